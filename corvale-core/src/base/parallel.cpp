#include "base/parallel.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <deque>
#include <utility>
#include <vector>

namespace corvale_core::parallel {

void lower_this_threads_priority() {
  // A thread's nice value is its own on Linux: this thread alone gives way. Where it cannot be
  // lowered, the thread runs as it is.
  constexpr int kAhead = 10;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAhead);
}

void Job::work() {
  for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
    try {
      run_(part_, i);
    } catch (...) {
      const std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
    if (ended_.fetch_add(1) + 1 == count_) {
      const std::lock_guard lock(mutex_);
      all_ended_.notify_all();
    }
  }
}

void Job::wait() {
  std::unique_lock lock(mutex_);
  all_ended_.wait(lock, [&] { return ended_.load() == count_; });
  if (failure_) std::rethrow_exception(failure_);
}

namespace {

// The kept threads: each waits for a job of its own, works on it, and is idle again. A thread is
// added when a call finds none idle, so calls on several threads at once each get their helpers.
class Helpers {
 public:
  void share(const std::shared_ptr<Work>& job, std::size_t count) {
    const std::lock_guard lock(mutex_);
    for (std::size_t n = 0; n < count; ++n) {
      if (idle_.empty()) {
        Helper& helper = helpers_.emplace_back();
        helper.job = job;
        std::thread([this, &helper] { serve(helper); }).detach();
        continue;
      }
      Helper* helper = idle_.back();
      idle_.pop_back();
      helper->job = job;
      helper->wake.notify_one();
    }
  }

 private:
  struct Helper {
    std::condition_variable wake;
    std::shared_ptr<Work> job;
  };

  void serve(Helper& helper) {
    std::unique_lock lock(mutex_);
    for (;;) {
      helper.wake.wait(lock, [&] { return helper.job != nullptr; });
      std::shared_ptr<Work> job = std::move(helper.job);
      helper.job = nullptr;
      lock.unlock();
      job->work();
      job.reset();
      lock.lock();
      idle_.push_back(&helper);
    }
  }

  std::mutex mutex_;
  std::deque<Helper> helpers_;  // never shrinks: the threads serve to the end of the process
  std::vector<Helper*> idle_;
};

}  // namespace

void share(const std::shared_ptr<Work>& job, std::size_t helpers) {
  // Made once and never destroyed: its threads wait on it until the process ends.
  static Helpers* const kept = new Helpers;
  kept->share(job, helpers);
}

// The parts of a stream not yet taken, and who is still in it.
class PartStream::Queue final : public Work {
 public:
  explicit Queue(std::size_t helpers) : inside_(helpers) {}

  void add(std::function<void()> part) {
    {
      const std::lock_guard lock(mutex_);
      parts_.push_back(std::move(part));
    }
    more_.notify_one();
  }

  // A helper's share: takes and runs parts until the stream is closed and none is left.
  void work() override {
    take_parts();
    const std::lock_guard lock(mutex_);
    if (--inside_ == 0) left_.notify_all();
  }

  // Closes the stream; `drop` lets go of the parts not yet taken. Then waits for every helper
  // to leave, the caller taking parts beside them.
  void close(bool drop) {
    std::deque<std::function<void()>> dropped;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop) dropped.swap(parts_);
    }
    dropped.clear();  // let go of before the wait, outside the lock
    more_.notify_all();
    take_parts();
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return inside_ == 0; });
  }

  // `count` more helpers come into the stream.
  void expect(std::size_t count) {
    const std::lock_guard lock(mutex_);
    inside_ += count;
  }

  void rethrow_failure() {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void take_parts() {
    std::unique_lock lock(mutex_);
    for (;;) {
      more_.wait(lock, [&] { return closed_ || !parts_.empty(); });
      if (parts_.empty()) return;
      std::function<void()> part = std::move(parts_.front());
      parts_.pop_front();
      lock.unlock();
      std::exception_ptr failed;
      try {
        part();
      } catch (...) {
        failed = std::current_exception();
      }
      part = nullptr;
      lock.lock();
      if (failed && !failure_) failure_ = std::move(failed);
    }
  }

  std::mutex mutex_;
  std::condition_variable more_;
  std::condition_variable left_;
  std::deque<std::function<void()>> parts_;
  std::size_t inside_;  // helpers not yet gone
  bool closed_ = false;
  std::exception_ptr failure_;
};

PartStream::PartStream(std::size_t helpers) : queue_(std::make_shared<Queue>(helpers)) {
  if (helpers > 0) share(queue_, helpers);
}

PartStream::~PartStream() { stop(); }

void PartStream::add(std::function<void()> part) { queue_->add(std::move(part)); }

void PartStream::finish(std::size_t more_helpers) {
  if (more_helpers > 0) {
    queue_->expect(more_helpers);
    share(queue_, more_helpers);
  }
  queue_->close(false);
  queue_->rethrow_failure();
}

void PartStream::stop() { queue_->close(true); }

}  // namespace corvale_core::parallel
