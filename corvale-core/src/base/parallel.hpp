#pragma once

// Independent parts of one large piece of work run on a few threads at once: the laps and the row
// ranges of the session telemetry answer. The calling thread works as one of them; the others are
// kept from call to call, so that a call does not pay for starting threads.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>

namespace corvale_core::parallel {

// The processors this process may run on.
inline std::size_t usable_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// At most four threads: the parts are memory-bound, and the window's own work goes on beside them.
inline std::size_t default_threads() {
  return std::clamp<std::size_t>(usable_processors(), 1, 4);
}

// Up to eight threads, for work split into many small parts that each stay in the cache: the
// decoding of stored series and the writing of answer text.
inline std::size_t wide_threads() {
  return std::clamp<std::size_t>(usable_processors(), 1, 8);
}

// Lowers the calling thread's priority below that of the threads whose answers a person waits for:
// for work done ahead of the moment it is wanted, which then takes the processors they leave.
void lower_this_threads_priority();

// Work a kept helper thread takes part in: it returns when the thread has nothing more to do in it.
class Work {
 public:
  virtual ~Work() = default;
  virtual void work() = 0;
};

// One call's parts as the threads that share them see them: each thread takes the next part not
// yet taken until none is left; the caller waits until every part has ended.
class Job final : public Work {
 public:
  Job(std::size_t count, void (*run)(void*, std::size_t), void* part) : count_(count), run_(run), part_(part) {}

  // Takes and runs parts until none is left. An exception of a part is kept (the first one) and
  // the other parts still run.
  void work() override;
  // Waits until every part has ended; throws the kept exception, if any.
  void wait();

 private:
  const std::size_t count_;
  void (*const run_)(void*, std::size_t);
  void* const part_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> ended_{0};
  std::mutex mutex_;
  std::condition_variable all_ended_;
  std::exception_ptr failure_;
};

// Hands `job` to `helpers` threads kept for this, each taking its parts beside the caller. The
// threads are made on first need and then wait for the next job: a call costs no thread start.
void share(const std::shared_ptr<Work>& job, std::size_t helpers);

// Parts handed over one at a time while the caller goes on with other work: kept helper threads
// run each part as it comes, in the order given. The helpers stay with the stream until finish()
// or stop().
class PartStream {
 public:
  explicit PartStream(std::size_t helpers);
  ~PartStream();  // stops the stream when it was not finished
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  void add(std::function<void()> part);
  // Runs the parts not yet taken on the calling thread as well, with `more_helpers` more kept
  // threads, and returns once every part has ended and the helpers have let the stream go. An
  // exception of a part is kept (the first one), the other parts still run, and it is thrown here.
  void finish(std::size_t more_helpers = 0);
  // Drops the parts not yet taken and waits for those running; their exceptions are dropped.
  void stop();

 private:
  class Queue;
  std::shared_ptr<Queue> queue_;
};

// Runs part(i) for every i below `count`, each once, on up to `threads` threads at once; returns
// when every part has ended. An exception of a part is thrown again here once all have ended.
template <class Part>
void for_each_part(std::size_t count, Part part, std::size_t threads = default_threads()) {
  const std::size_t workers = std::min(count, threads);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) part(i);
    return;
  }
  const auto job = std::make_shared<Job>(
      count, [](void* p, std::size_t i) { (*static_cast<Part*>(p))(i); }, static_cast<void*>(&part));
  share(job, workers - 1);
  job->work();
  job->wait();
}

}  // namespace corvale_core::parallel
