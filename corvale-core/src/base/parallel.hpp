#pragma once

// Independent parts of one large piece of work run on a few threads at once: the laps and the row
// ranges of the session telemetry answer. The calling thread works as one of them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <future>
#include <sched.h>
#include <thread>
#include <vector>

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

// Runs part(i) for every i below `count`, each once, on up to `threads` threads at once; returns
// when every part has ended. An exception of a part is thrown again here once all have ended.
template <class Part>
void for_each_part(std::size_t count, Part part, std::size_t threads = default_threads()) {
  const std::size_t workers = std::min(count, threads);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) part(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) part(i);
  };
  std::vector<std::future<void>> others;
  others.reserve(workers - 1);
  for (std::size_t w = 1; w < workers; ++w) others.push_back(std::async(std::launch::async, work));
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  for (auto& other : others) {
    try {
      other.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace corvale_core::parallel
