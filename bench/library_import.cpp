// The import of small logger files into libraries of 1,000, 10,000 and 50,000 sessions, as the
// `import_paths` command runs it. A library holds the sessions of ten loggers on 40 tracks
// (testkit::seed_logged_sessions, five laps each); the imported files are new recordings of the
// first logger on the first track (five laps of 40 s at 5 Hz, about 20 kB each), so every import
// meets that logger's history and that track's sessions.
//
//   BM_ImportPerFile    200 files in one command into a fresh copy of the library; ms_per_file is
//                       the mean time of one file (target: at 50,000 at most 1.5 times the figure at
//                       1,000). The second argument is the number of loggers: 10 gives the first
//                       logger a tenth of the library, 1,000 a history of its own of 50 sessions at
//                       50,000, which parts the cost of the library's size from that of the logger's.
//   BM_ImportLockHold   1,000 files in one command while a second thread takes the library lock
//                       over and over, as the local API would; lock_wait_max_ms is its longest wait,
//                       which bounds the longest hold
//
// Each reports the seconds the library's seeding took (seed_s), once per size.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "commands/library.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kLogger = 1;  // the first logger of testkit::seed_logged_sessions

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A library file of `sessions` sessions, seeded once per size.
struct SeededLibrary {
  testkit::TempDir dir{"corvale-bench-import"};
  fs::path file = dir / "seeded.sqlite";
  double seed_s = 0.0;

  SeededLibrary(std::int64_t sessions, std::uint32_t loggers) {
    const auto started = Clock::now();
    testkit::seed_library_file(file, [&](testkit::Connection& c) {
      testkit::seed_logged_sessions(c, {.sessions = sessions, .loggers = loggers});
    });
    seed_s = ms_since(started) / 1000.0;
  }
};

SeededLibrary& library_of(std::int64_t sessions, std::uint32_t loggers = 10) {
  static std::map<std::pair<std::int64_t, std::uint32_t>, std::unique_ptr<SeededLibrary>> made;
  auto& slot = made[{sessions, loggers}];
  if (!slot) slot = std::make_unique<SeededLibrary>(sessions, loggers);
  return *slot;
}

// `count` files of the first logger, each a recording of its own (its own clock and driver), written
// once into a folder of their own.
const std::vector<std::string>& picked_files(std::size_t count) {
  static testkit::TempDir dir{"corvale-bench-import-files"};
  static std::vector<std::string> files;
  while (files.size() < count) {
    const std::size_t i = files.size();
    char date[32];
    char time[32];
    std::snprintf(date, sizeof date, "2025-%02zu-%02zu", 1 + i / 600 % 12, 1 + i / 24 % 25);
    std::snprintf(time, sizeof time, "%02zu:%02zu:00", 8 + i % 24 / 2, i % 60);
    const testkit::Bytes bytes = testkit::lap_xrk({.laps = 5,
                                                   .lap_s = 40.0,
                                                   .rate_hz = 5.0,
                                                   .date = date,
                                                   .time = time,
                                                   .racer = "Driver " + std::to_string(i),
                                                   .device = kLogger});
    const fs::path file = dir / ("picked_" + std::to_string(i) + ".xrk");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files.push_back(file.string());
  }
  return files;
}

// A fresh copy of the seeded library with its folders, as the program holds it.
struct LibraryCopy {
  testkit::TempDir dir{"corvale-bench-import-run"};
  library::LibraryConnection connection;
  corvale_desktop::LibraryPaths paths;

  explicit LibraryCopy(const SeededLibrary& seeded)
      : connection(testkit::open_library_copy(seeded.file, dir / "library.sqlite")),
        paths(corvale_desktop::LibraryPathsSnapshot{dir / "library.sqlite", dir.path(), dir / "sessions",
                                                    std::nullopt, false}) {}
};

// Runs the command on the first `count` picked files; an error names the first file not imported.
std::optional<std::string> import_files(const LibraryCopy& copy, std::size_t count) {
  const auto& all = picked_files(count);
  const std::vector<std::string> files(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
  auto results = import_logger_files(copy.connection, copy.paths, files, std::nullopt);
  if (!results) return results.error();
  for (const auto& result : *results) {
    if (result.outcome != "imported") return result.outcome + ": " + result.error.value_or("?");
  }
  // Every new session is of the first logger and on the first track, as the seeded ones of both.
  auto joined = copy.connection.with([](corvale_core::db::Connection& c) {
    return testkit::query_int(c,
                              "SELECT count(*) FROM sessions WHERE device_id = '00000001' AND "
                              "track_id = '7ac07ac0-0000-4000-8000-000000000000' AND file_path NOT LIKE '/sessions/%'");
  });
  if (!joined || *joined != static_cast<std::int64_t>(count)) {
    return "the imported sessions are not all of the first logger on the first track";
  }
  return std::nullopt;
}

void BM_ImportPerFile(benchmark::State& state) {
  constexpr std::size_t kFiles = 200;
  const SeededLibrary& seeded = library_of(state.range(0), static_cast<std::uint32_t>(state.range(1)));
  (void)picked_files(kFiles);
  double total_ms = 0.0;
  std::int64_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LibraryCopy>(seeded);
    state.ResumeTiming();
    const auto started = Clock::now();
    const auto failed = import_files(*copy, kFiles);
    total_ms += ms_since(started);
    ++runs;
    state.PauseTiming();
    copy.reset();
    state.ResumeTiming();
    if (failed) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  state.counters["ms_per_file"] = total_ms / static_cast<double>(runs * kFiles);
  state.counters["sessions"] = static_cast<double>(state.range(0));
  state.counters["loggers"] = static_cast<double>(state.range(1));
  state.counters["seed_s"] = seeded.seed_s;
}
BENCHMARK(BM_ImportPerFile)
    ->Args({1'000, 10})
    ->Args({10'000, 10})
    ->Args({50'000, 10})
    ->Args({50'000, 1'000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ImportLockHold(benchmark::State& state) {
  constexpr std::size_t kFiles = 1'000;
  const SeededLibrary& seeded = library_of(state.range(0));
  (void)picked_files(kFiles);
  double longest_wait_ms = 0.0;
  double total_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<LibraryCopy>(seeded);
    std::atomic<bool> done = false;
    std::thread waiter([&] {
      while (!done.load()) {
        const auto asked = Clock::now();
        (void)copy->connection.with([](corvale_core::db::Connection&) {});
        longest_wait_ms = std::max(longest_wait_ms, ms_since(asked));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    state.ResumeTiming();
    const auto started = Clock::now();
    const auto failed = import_files(*copy, kFiles);
    total_ms += ms_since(started);
    state.PauseTiming();
    done = true;
    waiter.join();
    copy.reset();
    state.ResumeTiming();
    if (failed) {
      state.SkipWithError(failed->c_str());
      return;
    }
  }
  state.counters["lock_wait_max_ms"] = longest_wait_ms;
  state.counters["ms_per_file"] = total_ms / static_cast<double>(kFiles);
  state.counters["sessions"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_ImportLockHold)->Arg(1'000)->Arg(50'000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
