/*
 * A repeating timer is a chain of single waits: arming starts one, its handler runs the tick,
 * moves the due time on and arms again. Ticks of one interval therefore never overlap. The pending
 * handler shares ownership of the state, which can thus outlive the Interval that made it.
 */
#include "base/runtime/timer.hpp"

#include "base/runtime/pools.hpp"

#include <asio/steady_timer.hpp>

#include <atomic>
#include <mutex>

namespace corvale_core::runtime {

struct Interval::State : std::enable_shared_from_this<Interval::State> {
  State(asio::any_io_executor executor, std::chrono::milliseconds p, std::function<void()> fn)
      : timer(executor), period(p), tick(std::move(fn)) {}

  asio::steady_timer timer;
  std::chrono::milliseconds period;
  std::function<void()> tick;
  std::chrono::steady_clock::time_point due;
  std::atomic<bool> stopped{false};
  std::mutex mutex;  // guards the timer object against stop() from another thread

  void arm() {
    std::lock_guard lock(mutex);
    if (stopped) return;
    timer.expires_at(due);
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->stopped) return;
      self->fire();
    });
  }

  void fire() {
    try {
      // The mutex is not held here, so a tick may itself call stop(); arm() then sees the flag and
      // ends the chain.
      tick();
    } catch (...) {
      report_escaped_exception("timer", std::current_exception());
    }
    // Skip every tick that fell due while this one ran.
    const auto now = std::chrono::steady_clock::now();
    due += period;
    if (due <= now) {
      // With a period of 100 ms, a tick due at 1000 that ends at 1350 moves `due` to 1100, is 3
      // periods behind, and comes next at 1400. The period must not be zero, as it divides here.
      const auto behind = (now - due) / period + 1;
      due += behind * period;
    }
    arm();
  }
};

Interval::Interval(asio::any_io_executor executor, std::chrono::milliseconds period, std::function<void()> tick)
    : state_(std::make_shared<State>(executor, period, std::move(tick))) {
  state_->due = std::chrono::steady_clock::now();
  state_->arm();
}

Interval::~Interval() { stop(); }

void Interval::stop() {
  std::lock_guard lock(state_->mutex);
  state_->stopped = true;
  state_->timer.cancel();
}

void run_after(asio::any_io_executor executor, std::chrono::milliseconds delay, std::function<void()> fn) {
  // The handler holds the timer, since destroying it on return would cancel the wait.
  auto timer = std::make_shared<asio::steady_timer>(executor, delay);
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (ec) return;
    try {
      fn();
    } catch (...) {
      report_escaped_exception("timer", std::current_exception());
    }
  });
}

}  // namespace corvale_core::runtime
