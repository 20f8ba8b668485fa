#pragma once

// The program's runtime: one pool of threads for tasks (commands, requests, background loops) and one
// for blocking work (library steps, file copies, parsing, hashing). A task that ends by an exception
// is logged and dropped; it never takes a worker thread or the process down with it.

#include <asio/any_io_executor.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace corvale_core::runtime {

// Logs an exception that escaped a task; the fixed text says which pool it came from.
void report_escaped_exception(std::string_view pool, std::exception_ptr error) noexcept;

class Runtime {
 public:
  // Zero threads means: as many as the machine has cores (tasks) or four times that (blocking).
  explicit Runtime(std::size_t task_threads = 0, std::size_t blocking_threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task; the caller does not wait for it.
  void spawn(std::function<void()> task);
  // Starts blocking work; the caller does not wait for it.
  void spawn_blocking(std::function<void()> work);

  // Runs blocking work and gives its result (or its exception) through a future.
  template <typename F>
  auto run_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto job = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = job->get_future();
    asio::post(blocking_, [job] { (*job)(); });
    return result;
  }

  asio::any_io_executor task_executor() { return tasks_.get_executor(); }
  asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }

  // Stops taking work, lets running work end and joins every thread. Called by the destructor.
  void shut_down();

 private:
  asio::thread_pool tasks_;
  asio::thread_pool blocking_;
  bool joined_ = false;
};

}  // namespace corvale_core::runtime
