/*
 * Holds a library's write lock until release() is called or the hold time runs out; a second
 * thread then commits.
 */
#include "testkit/write_lock.hpp"

#include <stdexcept>
#include <string>

#include "testkit/library_seed.hpp"

namespace testkit {

HeldWriteLock::HeldWriteLock(const std::filesystem::path& file, std::chrono::milliseconds hold)
    : connection_(open_bare_library(file)) {
  // Begun before the thread starts, so the lock is already held when the constructor returns.
  if (auto begun = connection_.execute_batch("BEGIN IMMEDIATE"); !begun) {
    throw std::runtime_error("the other writer could not take the write lock: " + begun.error().message());
  }
  holder_ = std::thread([this, hold] {
    std::unique_lock lock(mutex_);
    released_changed_.wait_for(lock, hold, [this] { return released_; });
    (void)connection_.execute_batch("COMMIT");
  });
}

// Without release(), this waits out the remaining hold time.
HeldWriteLock::~HeldWriteLock() { holder_.join(); }

void HeldWriteLock::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_changed_.notify_all();
}

}  // namespace testkit
