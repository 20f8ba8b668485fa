#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

namespace corvale_core::parallel {
namespace {

// How often each part ran, after for_each_part(count, ..., threads).
std::vector<int> runs_per_part(std::size_t count, std::size_t threads) {
  std::vector<std::atomic<int>> runs(count);
  for_each_part(count, [&](std::size_t i) { runs[i].fetch_add(1); }, threads);
  std::vector<int> out;
  for (const auto& r : runs) out.push_back(r.load());
  return out;
}

TEST(ParallelParts, EveryPartRunsOnceForEveryCountAndThreadNumber) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  for (const Case c : {Case{0, 4}, Case{1, 4}, Case{3, 8}, Case{64, 1}, Case{64, 2}, Case{1000, 8}}) {
    // The same calls again find the kept threads idle.
    for (int again = 0; again < 3; ++again) {
      EXPECT_EQ(runs_per_part(c.count, c.threads), std::vector<int>(c.count, 1))
          << c.count << " parts on " << c.threads << " threads";
    }
  }
}

TEST(ParallelParts, AFailingPartIsThrownOnceEveryOtherPartHasRun) {
  std::vector<std::atomic<int>> runs(200);
  EXPECT_THROW(for_each_part(runs.size(), [&](std::size_t i) {
    runs[i].fetch_add(1);
    if (i % 50 == 7) throw std::runtime_error("part failed");
  }, 8), std::runtime_error);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
}

TEST(ParallelParts, CallsFromPartsAndFromSeveralThreadsAtOnceEachRunTheirParts) {
  constexpr std::size_t kOuter = 6;
  constexpr std::size_t kInner = 50;
  std::vector<std::atomic<int>> runs(2 * kOuter * kInner);
  const auto nested = [&](std::size_t base) {
    for_each_part(kOuter, [&](std::size_t o) {
      for_each_part(kInner, [&](std::size_t i) { runs[base + o * kInner + i].fetch_add(1); }, 4);
    }, 4);
  };
  std::thread other([&] { nested(kOuter * kInner); });
  nested(0);
  other.join();
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
}

}  // namespace
}  // namespace corvale_core::parallel
