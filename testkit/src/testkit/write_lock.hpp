#pragma once

// Another writer of a library file: a second connection to it that holds its write lock, as another
// program (or a second instance of this one) does while it writes.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/db/connection.hpp"

namespace testkit {

// Takes the file's write lock ("BEGIN IMMEDIATE" on a connection of its own) when constructed, and
// ends its transaction from a thread of its own once `hold` has passed or release() is called,
// whichever comes first. The destructor waits for that end. Failures throw std::runtime_error.
class HeldWriteLock {
 public:
  HeldWriteLock(const std::filesystem::path& file, std::chrono::milliseconds hold);
  ~HeldWriteLock();
  HeldWriteLock(const HeldWriteLock&) = delete;
  HeldWriteLock& operator=(const HeldWriteLock&) = delete;

  void release();

 private:
  corvale_core::db::Connection connection_;
  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::thread holder_;
};

}  // namespace testkit
