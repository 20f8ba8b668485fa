/*
 * Each state change is made under the mutex and announced after it is released, so a woken thread
 * does not run straight into a held lock. Waits test their condition under that same mutex, which
 * covers spurious wake-ups and changes made before the wait began.
 */
#include "base/runtime/sync.hpp"

namespace corvale_core::runtime {

std::optional<OneHolderLock::Holding> OneHolderLock::try_acquire() {
  std::lock_guard lock(mutex_);
  if (held_) return std::nullopt;
  held_ = true;
  return Holding(this);
}

OneHolderLock::Holding OneHolderLock::acquire() {
  std::unique_lock lock(mutex_);
  released_.wait(lock, [&] { return !held_; });
  held_ = true;
  return Holding(this);
}

bool OneHolderLock::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void OneHolderLock::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

void Notifier::notify_all() {
  {
    std::lock_guard lock(mutex_);
    ++version_;
  }
  changed_.notify_all();
}

std::uint64_t Notifier::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool Notifier::wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // With `seen` 3 and the version already at 4, this returns true without waiting.
  return changed_.wait_for(lock, timeout, [&] { return version_ != seen; });
}

}  // namespace corvale_core::runtime
