#pragma once

// Small shared primitives of the runtime: a once-set cell whose readers can wait for it, a lock with
// one holder at a time and a try-acquire, stop flags shared between a control and its task, and a
// broadcast notifier that wakes every waiter.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace corvale_core::runtime {

// Empty at creation, set exactly once, never emptied. Copies of a cell share the one value, so a
// cell can be captured before the value exists. T is usually a shared handle, cheap to copy.
template <typename T>
class OnceCell {
 public:
  OnceCell() : shared_(std::make_shared<Shared>()) {}

  // Sets the value; false (and nothing changes) when it was already set.
  bool set(T value) const {
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->value) return false;
      shared_->value.emplace(std::move(value));
    }
    shared_->changed.notify_all();
    return true;
  }

  bool is_set() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value.has_value();
  }

  // The value if set, without waiting.
  std::optional<T> get() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
  }

  // Waits as long as it takes.
  T wait() const {
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->value.has_value(); });
    return *shared_->value;
  }

  // Waits at most `timeout`; nothing when the cell is still empty then.
  template <typename Rep, typename Period>
  std::optional<T> wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_for(lock, timeout, [&] { return shared_->value.has_value(); })) return std::nullopt;
    return shared_->value;
  }

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
  };
  std::shared_ptr<Shared> shared_;
};

// A lock that one holder at a time may hold; others either wait for it or learn at once that it is
// taken. The holding ends when the Holding object goes away.
class OneHolderLock {
 public:
  class Holding {
   public:
    Holding(Holding&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Holding& operator=(Holding&&) = delete;
    Holding(const Holding&) = delete;
    ~Holding() {
      if (lock_) lock_->release();
    }

   private:
    friend class OneHolderLock;
    explicit Holding(OneHolderLock* lock) : lock_(lock) {}
    OneHolderLock* lock_;
  };

  OneHolderLock() = default;
  OneHolderLock(const OneHolderLock&) = delete;
  OneHolderLock& operator=(const OneHolderLock&) = delete;

  std::optional<Holding> try_acquire();
  Holding acquire();
  bool held() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// A stop request shared between the control that sets it and the long task that tests it at its
// safe points. Copies share one flag.
class StopFlag {
 public:
  StopFlag() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void request_stop() const { flag_->store(true); }
  bool stop_requested() const { return flag_->load(); }
  // Clears the request, for a control that starts its next run.
  void reset() const { flag_->store(false); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// A signal that wakes every waiter each time it is notified. Waiters remember the version they saw
// and wait for a later one, so no notification between two looks is missed.
class Notifier {
 public:
  void notify_all();
  std::uint64_t version() const;
  bool notified() const { return version() > 0; }

  // Waits until the version differs from `seen` or the time-out passes; true when it changed.
  bool wait_for_change(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t version_ = 0;
};

}  // namespace corvale_core::runtime
