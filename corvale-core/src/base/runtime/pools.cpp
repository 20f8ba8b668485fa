/*
 * Work for either pool is wrapped before it is posted, so that an exception ends in the log and
 * not in a worker thread. Shutting down joins both pools, and the destructor does the same when
 * nobody has done it before.
 */
#include "base/runtime/pools.hpp"

#include "base/log.hpp"

#include <algorithm>
#include <thread>

namespace corvale_core::runtime {

namespace {

constexpr std::string_view kTarget = "corvale_core::runtime";

std::size_t cores() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

// The closure keeps only a view of the pool name, so the name must outlive the task; the callers
// here pass literals.
std::function<void()> guarded(std::string_view pool, std::function<void()> fn) {
  return [pool, fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      report_escaped_exception(pool, std::current_exception());
    }
  };
}

}  // namespace

void report_escaped_exception(std::string_view pool, std::exception_ptr error) noexcept {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    log::error(kTarget, "a task ended by an unexpected failure; dropping it", {{"pool", pool}, {"error", e.what()}});
  } catch (...) {
    log::error(kTarget, "a task ended by an unexpected failure; dropping it", {{"pool", pool}, {"error", "unknown"}});
  }
}

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : tasks_(task_threads ? task_threads : cores()), blocking_(blocking_threads ? blocking_threads : 4 * cores()) {}

Runtime::~Runtime() { shut_down(); }

void Runtime::spawn(std::function<void()> task) { asio::post(tasks_, guarded("tasks", std::move(task))); }

void Runtime::spawn_blocking(std::function<void()> work) {
  asio::post(blocking_, guarded("blocking", std::move(work)));
}

void Runtime::shut_down() {
  if (joined_) return;
  joined_ = true;
  // Tasks are joined first: blocking work they post while ending still finds threads, and the
  // second join waits for it.
  tasks_.join();
  blocking_.join();
}

}  // namespace corvale_core::runtime
