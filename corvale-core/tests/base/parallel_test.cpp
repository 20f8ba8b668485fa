#include "base/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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

TEST(PartStream, EveryPartHandedOverRunsOnceByTheEndOfFinish) {
  struct Threads {
    std::size_t helpers;  // in the stream from the start
    std::size_t more;     // joining at the finish
  };
  for (const Threads t : {Threads{0, 0}, Threads{1, 0}, Threads{3, 0}, Threads{7, 0}, Threads{0, 3}, Threads{1, 6}}) {
    for (const std::size_t count : {0, 1, 5, 300}) {
      std::vector<std::atomic<int>> runs(count);
      PartStream stream(t.helpers);
      for (std::size_t i = 0; i < count; ++i) {
        stream.add([&runs, i] { runs[i].fetch_add(1); });
        if (i % 50 == 0) std::this_thread::yield();
      }
      stream.finish(t.more);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "part " << i << " of " << count << " with " << t.helpers << " + " << t.more
                                     << " helpers";
      }
    }
  }
  // The helpers are free again: a call right after runs all its parts.
  EXPECT_EQ(runs_per_part(64, 8), std::vector<int>(64, 1));
}

TEST(PartStream, AFailingPartIsThrownByFinishOnceEveryOtherPartHasRun) {
  std::vector<std::atomic<int>> runs(100);
  PartStream stream(3);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    stream.add([&runs, i] {
      runs[i].fetch_add(1);
      if (i % 40 == 3) throw std::runtime_error("part failed");
    });
  }
  EXPECT_THROW(stream.finish(), std::runtime_error);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "part " << i;
}

TEST(PartStream, StopDropsThePartsNotBegunAndWaitsForThoseRunning) {
  // Each part holds a mark that counts when the part is let go. The first part runs until the
  // marks of the dropped parts count, so it is still running while stop drops the others.
  struct Mark {
    std::atomic<int>& gone;
    ~Mark() { gone.fetch_add(1); }
  };
  std::atomic<int> gone{0};
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
  PartStream stream(1);
  for (int i = 0; i < 20; ++i) {
    stream.add([&, mark = std::make_shared<Mark>(gone)] {
      if (begun.fetch_add(1) == 0) {
        while (gone.load() == 0) std::this_thread::yield();
      }
      ended.fetch_add(1);
    });
  }
  while (begun.load() == 0) std::this_thread::yield();
  stream.stop();
  EXPECT_EQ(begun.load(), 1);
  EXPECT_EQ(ended.load(), 1);
  EXPECT_EQ(gone.load(), 20);
  stream.finish();  // nothing is left to run
  EXPECT_EQ(begun.load(), 1);
}

}  // namespace
}  // namespace corvale_core::parallel
