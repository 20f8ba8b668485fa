#include "base/parallel.hpp"

#include <deque>
#include <vector>

namespace corvale_core::parallel {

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
  void share(const std::shared_ptr<Job>& job, std::size_t count) {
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
    std::shared_ptr<Job> job;
  };

  void serve(Helper& helper) {
    std::unique_lock lock(mutex_);
    for (;;) {
      helper.wake.wait(lock, [&] { return helper.job != nullptr; });
      std::shared_ptr<Job> job = std::move(helper.job);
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

void share(const std::shared_ptr<Job>& job, std::size_t helpers) {
  // Made once and never destroyed: its threads wait on it until the process ends.
  static Helpers* const kept = new Helpers;
  kept->share(job, helpers);
}

}  // namespace corvale_core::parallel
