// The clock rule's start-up step over a library of 50,000 sessions whose start time is not known to
// the second (recordings without GPS time, each of a logger of its own), run as the program runs it
// at start, with the program's log configuration writing into a fresh folder:
//   BM_ClockRuleStartUpLog/first0_later1:0  the first start after a change of the rule's version
//                                           (the rule runs over the whole library, then the listing);
//   BM_ClockRuleStartUpLog/first0_later1:1  a later start (the listing alone).
// Counters: log_bytes, the size of the log files after the step; log_lines, their lines; step_ms,
// the step's time.
//   BM_ListFirstPageAtStart                 the list's first page (list_sessions_page, no filter),
//                                           asked under the library lock as the window's first
//                                           frame asks for it, right after the start-up step has
//                                           begun on its thread: each round a first start after a
//                                           change of the rule's version ("first_page_ms") and a
//                                           later start ("later_page_ms"), one after the other;
//                                           each with its min and median, and "first_step_ms" the
//                                           step's own time at the first start. Argument: 0 the
//                                           sessions above, each of a logger of its own; 1 a
//                                           team's library, the same sessions from ten loggers
//                                           of 5,000 sessions each.
// The libraries are made once per run and copied for each start.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "base/log.hpp"
#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "library/session_list.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;
namespace log = corvale_core::log;

constexpr std::int64_t kSessions = 50'000;

constexpr std::uint32_t kTeamLoggers = 10;

// Recordings without GPS time, each of a logger of its own (or, for a team, of one of ten
// loggers): no start can be checked.
fs::path seed_library(const fs::path& path, std::uint32_t loggers) {
  (void)log::configure({.default_level = log::Level::off, .to_stdout = false});
  testkit::seed_library_file(path, [loggers](corvale_core::db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = kSessions, .tracks = 40, .loggers = loggers, .laps = 1});
    testkit::run_sql(c, "UPDATE sessions SET gps_start_utc = NULL");
  });
  return path;
}

const fs::path& seeded_library(bool team = false) {
  static testkit::TempDir dir{"corvale-bench-clock-rule"};
  static const fs::path own = seed_library(dir / "library.sqlite", kSessions);
  if (!team) return own;
  static const fs::path shared = seed_library(dir / "team.sqlite", kTeamLoggers);
  return shared;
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

double ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// One start on a fresh copy: the start-up step begun on its thread, then the first page asked.
// The page's time from the ask to its rows; `step_ms` the step's own time.
double first_page_at_start(const fs::path& seeded, bool rule_current, double& step_ms) {
  testkit::TempDir run{"corvale-bench-clock-rule-page"};
  auto connection = testkit::open_library_copy(seeded, run / "library.sqlite");
  if (rule_current) library::run_clock_rule_at_start(connection);
  std::chrono::steady_clock::time_point step_end;
  const auto step_start = std::chrono::steady_clock::now();
  std::thread step([&] {
    library::run_clock_rule_at_start(connection);
    step_end = std::chrono::steady_clock::now();
  });
  // The window's first frame comes a moment after the step has begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto asked = std::chrono::steady_clock::now();
  auto page = connection.with([](corvale_core::db::Connection& c) { return library::list_sessions_page(c, {}); });
  const double page_ms = ms_between(asked, std::chrono::steady_clock::now());
  step.join();
  step_ms = ms_between(step_start, step_end);
  if (!page || page->rows.empty()) return -1.0;
  return page_ms;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

void BM_ListFirstPageAtStart(benchmark::State& state) {
  const fs::path& seeded = seeded_library(state.range(0) == 1);
  std::vector<double> first;
  std::vector<double> later;
  std::vector<double> steps;
  for (auto _ : state) {
    double step_ms = 0.0;
    first.push_back(first_page_at_start(seeded, false, step_ms));
    steps.push_back(step_ms);
    later.push_back(first_page_at_start(seeded, true, step_ms));
    if (first.back() < 0 || later.back() < 0) return state.SkipWithError("the list's first page was not read");
  }
  state.counters["first_page_min_ms"] = std::ranges::min(first);
  state.counters["first_page_median_ms"] = median(first);
  state.counters["later_page_min_ms"] = std::ranges::min(later);
  state.counters["later_page_median_ms"] = median(later);
  state.counters["first_step_median_ms"] = median(steps);
}
BENCHMARK(BM_ListFirstPageAtStart)->ArgName("team")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
