// The import of logger files into a library file, as the `import_paths` command runs it:
//
// - a session of 30 laps, 2,000 samples a lap and 40 channels (2.4 million values) as an ".xrk":
//   the parse alone (the read with its laps prepared for the store), the whole import (read,
//   duplicate test, stored copy, store) and the store alone, which is what the library lock is
//   held for;
// - an ".xrz" near the parse limits (about 50 MB inflated, 7.2 million values), the same figures;
// - a 3.5 MB ".xrk" shaped like a real car logger's file (81 channels in 14 groups at unrelated
//   rates), the same figures.
//
// The lock hold is measured from outside as well: while the command imports a file, a second
// thread takes the library lock over and over, as the local API would, and the longest wait is
// reported ("lock_wait_max_ms"; "lock_wait_first_ms" for a run whose memory is fresh from the
// system, as a process's first import is). Peak memory is the growth of the process's resident
// size over the import ("peak_rss_mb"). Targets: the 30-lap import within 1.5 times its parse
// alone, and no lock hold longer than 1 second.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <thread>

#include "base/log.hpp"
#include "commands/library.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/import/store.hpp"
#include "testkit/import_files.hpp"
#include "testkit/process_status.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;
namespace import = corvale_core::library::import;
using Clock = std::chrono::steady_clock;

struct Sample {
  std::string name;
  testkit::Bytes bytes;
};

const Sample& thirty_laps() {
  static const Sample sample{"thirty.xrk", testkit::lap_xrk({.laps = 30, .lap_s = 40.0, .rate_hz = 50.0, .channels = 40})};
  return sample;
}

const Sample& large_xrz() {
  static const Sample sample{
      "large.xrz",
      testkit::zlib_compress(testkit::lap_xrk({.laps = 120, .lap_s = 60.0, .rate_hz = 50.0, .channels = 20}))};
  return sample;
}

const Sample& car_like() {
  static const Sample sample{"car.xrk", testkit::xrk_car_like_session()};
  return sample;
}

// The sample of a benchmark: argument 0 for the 30 laps, 1 for the large ".xrz", 2 for the
// car-shaped file.
const Sample& sample_of(const benchmark::State& state) {
  switch (state.range(0)) {
    case 0: return thirty_laps();
    case 1: return large_xrz();
    default: return car_like();
  }
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_ParseOnly(benchmark::State& state) {
  const Sample& sample = sample_of(state);
  for (auto _ : state) {
    auto read = import::read_import_file(sample.bytes, {sample.name, "/sessions/" + sample.name});
    if (!read) state.SkipWithError(import::to_string(read.error()).c_str());
    benchmark::DoNotOptimize(read);
  }
  state.counters["file_mb"] = static_cast<double>(sample.bytes.size()) / 1e6;
}
BENCHMARK(BM_ParseOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store alone, into a fresh library each time: the library lock's hold for one file.
void BM_StoreOnly(benchmark::State& state) {
  const Sample& sample = sample_of(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testkit::TempDir>();
    auto c = std::make_optional(std::move(*library::open_library(*dir / "library.sqlite")));
    auto read = import::read_import_file(sample.bytes, {sample.name, *dir / sample.name});
    const std::string hash = import::hash_file_sha256_hex(sample.bytes);
    state.ResumeTiming();
    auto stored = import::store_read_import(*c, std::move(*read), hash);
    state.PauseTiming();
    if (!stored) state.SkipWithError(import::to_string(stored.error()).c_str());
    // Closing and removing the library are not the store's.
    c.reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

struct CommandRun {
  std::optional<std::string> error;
  double longest_wait_ms = 0.0;
  double peak_rss_mb = 0.0;
};

// The command on one picked file in a fresh folder and library, with a second thread waiting for
// the lock meanwhile; `run_timed` runs the command alone (the folder, the library and their removal
// are not the command's). With `measure_memory` the process first gives back the memory freed by
// earlier runs, so that the peak counts this run's own.
template <typename RunTimed>
CommandRun import_once(const Sample& sample, bool measure_memory, RunTimed&& run_timed) {
  CommandRun run;
  testkit::TempDir dir;
  const fs::path file = dir / sample.name;
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(sample.bytes.data()), static_cast<std::streamsize>(sample.bytes.size()));
  auto connection = library::open_library(dir / "library.sqlite");
  library::LibraryConnection lib(std::move(*connection));
  corvale_desktop::LibraryPaths paths(
      corvale_desktop::LibraryPathsSnapshot{dir / "library.sqlite", dir.path(), dir / "sessions", std::nullopt, false});
  std::atomic<bool> done = false;
  std::thread waiter([&] {
    while (!done.load()) {
      const auto asked = Clock::now();
      (void)lib.with([](corvale_core::db::Connection&) {});
      run.longest_wait_ms = std::max(run.longest_wait_ms, ms_since(asked));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  if (measure_memory) ::malloc_trim(0);
  testkit::reset_peak_resident_size();
  const double rss_before = testkit::process_status_bytes("VmRSS");
  std::expected<std::vector<corvale_desktop::answers::ImportFileResult>, std::string> results;
  run_timed([&] {
    results = import_logger_files(lib, paths, {file.string()}, std::nullopt);
  });
  run.peak_rss_mb = (testkit::process_status_bytes("VmHWM") - rss_before) / 1e6;
  done = true;
  waiter.join();
  if (!results) {
    run.error = results.error();
  } else if (results->front().outcome != "imported") {
    run.error = results->front().error.value_or("?");
  }
  return run;
}

void BM_ImportPaths(benchmark::State& state) {
  const Sample& sample = sample_of(state);
  double longest_wait_ms = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    const CommandRun run = import_once(sample, false, [&](auto&& command) {
      state.ResumeTiming();
      command();
      state.PauseTiming();
    });
    if (run.error) state.SkipWithError(run.error->c_str());
    longest_wait_ms = std::max(longest_wait_ms, run.longest_wait_ms);
    state.ResumeTiming();
  }
  // Memory is measured on a run of its own: giving memory back to the system would make the timed
  // runs pay for taking it again. That run's lock hold is the one of a process's first import.
  const CommandRun measured = import_once(sample, true, [](auto&& command) { command(); });
  state.counters["lock_wait_max_ms"] = longest_wait_ms;
  state.counters["lock_wait_first_ms"] = measured.longest_wait_ms;
  state.counters["peak_rss_mb"] = measured.peak_rss_mb;
}
BENCHMARK(BM_ImportPaths)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
