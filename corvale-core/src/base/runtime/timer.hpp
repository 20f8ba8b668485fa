#pragma once

// Timers on the runtime's executors: a repeating interval whose first tick comes at once and whose
// missed ticks are skipped (never made up), and a one-shot delay.

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace corvale_core::runtime {

class Interval {
 public:
  // Calls `tick` every `period` on the executor until stopped or destroyed. A tick that falls due
  // while the previous one still runs is skipped; the next one keeps the original rhythm.
  Interval(asio::any_io_executor executor, std::chrono::milliseconds period, std::function<void()> tick);
  ~Interval();
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;

  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Calls `fn` once after `delay` on the executor. The call cannot be taken back.
void run_after(asio::any_io_executor executor, std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace corvale_core::runtime
