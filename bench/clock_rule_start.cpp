// The clock rule's start-up step over a library of 50,000 sessions whose start time is not known to
// the second (recordings without GPS time, each of a logger of its own), run as the program runs it
// at start, with the program's log configuration writing into a fresh folder:
//   BM_ClockRuleStartUpLog/first0_later1:0  the first start after a change of the rule's version
//                                           (the rule runs over the whole library, then the listing);
//   BM_ClockRuleStartUpLog/first0_later1:1  a later start (the listing alone).
// Counters: log_bytes, the size of the log files after the step; log_lines, their lines; step_ms,
// the step's time. The library is made once per run and copied for each start.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/log.hpp"
#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;
namespace log = corvale_core::log;

constexpr std::int64_t kSessions = 50'000;

const fs::path& seeded_library() {
  static testkit::TempDir dir{"corvale-bench-clock-rule"};
  static const fs::path file = [] {
    (void)log::configure({.default_level = log::Level::off, .to_stdout = false});
    const fs::path path = dir / "library.sqlite";
    // Recordings without GPS time, each of a logger of its own: no start can be checked.
    testkit::seed_library_file(path, [](corvale_core::db::Connection& c) {
      testkit::seed_logged_sessions(c, {.sessions = kSessions, .tracks = 40, .loggers = kSessions, .laps = 1});
      testkit::run_sql(c, "UPDATE sessions SET gps_start_utc = NULL");
    });
    return path;
  }();
  return file;
}

void BM_ClockRuleStartUpLog(benchmark::State& state) {
  const bool first = state.range(0) == 0;
  for (auto _ : state) {
    state.PauseTiming();
    testkit::TempDir run{"corvale-bench-clock-rule-run"};
    const fs::path logs = run / "logs";
    auto connection = testkit::open_library_copy(seeded_library(), run / "library.sqlite");
    if (!first) library::run_clock_rule_at_start(connection);
    if (auto configured = log::configure(log::program_config(logs)); !configured) {
      return state.SkipWithError(configured.error().c_str());
    }
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    library::run_clock_rule_at_start(connection);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    (void)log::configure({.default_level = log::Level::off, .to_stdout = false});
    double bytes = 0;
    double lines = 0;
    for (const auto& entry : fs::directory_iterator(logs)) {
      bytes += static_cast<double>(fs::file_size(entry.path()));
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) ++lines;
    }
    state.counters["log_bytes"] = bytes;
    state.counters["log_lines"] = lines;
    state.counters["step_ms"] = ms;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClockRuleStartUpLog)->ArgName("first0_later1")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
