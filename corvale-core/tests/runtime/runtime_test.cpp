/*
 * Checks the concurrency helpers and the clocks, using real threads and short waits. Copies of a
 * OnceCell or a StopFlag share one state, while a Notifier hands out a version number that a
 * waiter later compares with the current one. Interval ticks on the executor of a Runtime, so the
 * Runtime is created first and outlives it. Results cross between threads through atomics,
 * promises or a mutex.
 */
#include "base/log.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/pools.hpp"
#include "base/runtime/sync.hpp"
#include "base/runtime/timer.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvale_core::runtime {
namespace {

using namespace std::chrono_literals;

TEST(OnceCell, IsSetOnceAndSharedByCopies) {
  OnceCell<int> cell;
  OnceCell<int> copy = cell;
  EXPECT_FALSE(copy.get());
  EXPECT_FALSE(copy.wait_for(10ms));
  EXPECT_TRUE(cell.set(7));
  // A second set is refused and leaves the first value in place, so readers cannot see the value
  // change.
  EXPECT_FALSE(cell.set(8));
  EXPECT_EQ(copy.get(), 7);
  EXPECT_EQ(copy.wait(), 7);
}

TEST(OnceCell, WakesReadersWaitingBeforeTheValue) {
  OnceCell<std::string> cell;
  std::vector<std::thread> readers;
  std::atomic<int> seen{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      if (cell.wait_for(10s) == "library") ++seen;
    });
  }
  // Gives the readers time to block before the value arrives. A reader that starts late finds the
  // value already set and still counts, so a slow machine does not fail the test.
  std::this_thread::sleep_for(20ms);
  cell.set("library");
  for (auto& t : readers) t.join();
  EXPECT_EQ(seen, 4);
}

TEST(OneHolderLock, HasOneHolderAtATime) {
  OneHolderLock lock;
  {
    auto first = lock.try_acquire();
    ASSERT_TRUE(first);
    EXPECT_TRUE(lock.held());
    EXPECT_FALSE(lock.try_acquire());
  }
  EXPECT_FALSE(lock.held());

  // The optional lets the test release the lock at a chosen moment with reset() instead of at the
  // end of a scope.
  auto holding = std::make_optional(lock.acquire());
  std::atomic<bool> second_in{false};
  std::thread waiter([&] {
    auto h = lock.acquire();
    second_in = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_in);
  holding.reset();
  waiter.join();
  EXPECT_TRUE(second_in);
}

TEST(StopFlag, CopiesShareTheRequest) {
  StopFlag control;
  StopFlag task = control;
  EXPECT_FALSE(task.stop_requested());
  control.request_stop();
  EXPECT_TRUE(task.stop_requested());
  // The flag is shared in both directions: a reset through the copy also withdraws the request
  // seen by the original.
  task.reset();
  EXPECT_FALSE(control.stop_requested());
}

TEST(Notifier, WakesEveryWaiterAndMissesNoNotification) {
  Notifier notifier;
  // The version is read before the waiters start. A thread that begins to wait only after
  // notify_all() then still finds a newer version and returns true, which is why no sleep is
  // needed before the notification.
  const auto seen = notifier.version();
  EXPECT_FALSE(notifier.wait_for_change(seen, 5ms));
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (notifier.wait_for_change(seen, 10s)) ++woken;
    });
  }
  notifier.notify_all();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken, 3);
  // A waiter that looks after the notification still sees it.
  EXPECT_TRUE(notifier.wait_for_change(seen, 0ms));
  EXPECT_TRUE(notifier.notified());
}

TEST(Runtime, RunsTasksAndSurvivesTheirExceptions) {
  log::Capture capture;
  Runtime rt(2, 2);
  rt.spawn([] { throw std::runtime_error("boom"); });
  std::promise<int> done;
  rt.spawn([&] { done.set_value(1); });
  EXPECT_EQ(done.get_future().get(), 1);

  EXPECT_EQ(rt.run_blocking([] { return 41 + 1; }).get(), 42);
  auto failing = rt.run_blocking([]() -> int { throw std::runtime_error("disk"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The second task's result does not prove that the first task's failure has been logged, so the
  // log is read only after the shutdown.
  rt.shut_down();
  const auto logged = capture.with_message("a task ended by an unexpected failure; dropping it");
  // Only the spawned task leaves this message. The "disk" failure went to the caller through its
  // future and must not be counted here.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("error"), "boom");
}

TEST(Interval, TicksAtOnceThenSkipsMissedTicks) {
  Runtime rt(2, 1);
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> ticks;
  std::promise<void> enough;
  const auto start = std::chrono::steady_clock::now();
  {
    Interval interval(rt.task_executor(), 40ms, [&] {
      std::lock_guard lock(mutex);
      ticks.push_back(std::chrono::steady_clock::now());
      if (ticks.size() == 1) std::this_thread::sleep_for(200ms);  // five ticks fall due meanwhile
      // Tested for exactly 3 because a fourth tick may run before stop(), and setting a promise
      // twice throws.
      if (ticks.size() == 3) enough.set_value();
    });
    enough.get_future().wait();
    interval.stop();
  }
  std::lock_guard lock(mutex);
  EXPECT_LT(ticks[0] - start, 1s);
  // Missed ticks are not made up in a burst: the tick after the slow one waits for the next
  // whole period of the original rhythm (40 ms steps from the start), never earlier.
  EXPECT_GE(ticks[1] - start, 240ms);
}

// There is no call to stop() here: leaving the scope must end the ticks by itself. The count is
// read after that, so a tick still running past the destructor could show up as a difference.
TEST(Interval, StopEndsTheTicks) {
  Runtime rt(1, 1);
  std::atomic<int> count{0};
  {
    Interval interval(rt.task_executor(), 5ms, [&] { ++count; });
    while (count < 2) std::this_thread::sleep_for(1ms);
  }
  const int after_stop = count;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(count, after_stop);
}

TEST(Clock, SystemClockReadsTheBootIdentity) {
  testkit::TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // clock reads it. The expected identity has no trailing newline.
  std::ofstream(dir / "boot_id") << "6f0c1d3e-0000-4000-8000-000000000001\n";
  SystemClock clock(dir / "boot_id");
  EXPECT_EQ(clock.boot_id(), "6f0c1d3e-0000-4000-8000-000000000001");
  const auto a = clock.monotonic_ms();
  EXPECT_LE(a, clock.monotonic_ms());
  EXPECT_GT(clock.wall_ms(), 1'600'000'000'000);
  // A file that cannot be read gives an empty identity, not an exception.
  EXPECT_EQ(SystemClock(dir / "missing").boot_id(), "");
  EXPECT_EQ(system_clock()->boot_id().size(), 36u);
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(1'700'000'000'000, 5'000, "boot-a");
  clock.advance_ms(250);
  EXPECT_EQ(clock.wall_ms(), 1'700'000'000'250);
  EXPECT_EQ(clock.monotonic_ms(), 5'250);
  // Setting the wall clock leaves the monotonic one alone, while advance_ms moved both by 250. A
  // reboot replaces the identity and restarts the monotonic clock at the given 10 ms.
  clock.set_wall_ms(1'000);
  EXPECT_EQ(clock.monotonic_ms(), 5'250);
  clock.reboot("boot-b", 10);
  EXPECT_EQ(clock.boot_id(), "boot-b");
  EXPECT_EQ(clock.monotonic_ms(), 10);
}

}  // namespace
}  // namespace corvale_core::runtime
