// The program's start to its first painted page, side by side with a bare web view window.
//
// Each start runs in a private desktop session (Xvfb): first the reference (a bare toolkit window
// with one web view of the same size loading a trivial page, bench_reference_bare_web_view), then
// the program (CORVALE_PROGRAM, the built "corvale"), each timed from just before it is started
// to its page's first contentful paint (the page's time origin plus the paint's time). Counters:
//   first_paint_ms       the program's start to its first paint;
//   reference_ms         the reference's start to its first paint;
//   paint_ratio          the two, program over reference            (target: within 1.1);
//   list_after_paint_ms  the program's first paint to the frame that shows the session list
//                        (target: within 300 ms);
//   list_shown_ms        the library page asking for the list's first page to that frame.
// Reported with their minimum and median over 15 starts of each, the reference's and the
// program's in turn (a start's time varies by a tenth from one to the next on a shared machine:
// five starts each left the median ratio a few hundredths either side of the line).
//
// Argument: 0 an empty library; 1 50,000 sessions whose pilots take 70 texts; 2 50,000 sessions
// each with a pilot of its own. The libraries are made once, in the folder named by
// CORVALE_BENCH_DATA (default: a fresh temporary folder, kept) and used again by later runs. The
// program's log (program.log in each library's folder) holds its start-up steps, each with the
// milliseconds since the process started. Without CORVALE_PROGRAM it is skipped;
// CORVALE_REFERENCE names the reference program (default: beside this benchmark).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/library_seed.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kSessions = 50'000;
constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";

fs::path data_root() {
  static const fs::path folder = [] {
    if (const char* given = std::getenv("CORVALE_BENCH_DATA")) return fs::path(given);
    return fs::temp_directory_path() / ("corvale-start-" + std::to_string(::getpid()));
  }();
  return folder;
}

fs::path reference_program() {
  if (const char* given = std::getenv("CORVALE_REFERENCE")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path() / "bench_reference_bare_web_view";
}

// The folder of one library shape, made on first use: the program's data folder below it holds
// the library file. Seeded rather than imported (importing 50,000 files takes far too long).
fs::path library_root(std::int64_t shape) {
  const fs::path root = data_root() / ("shape-" + std::to_string(shape));
  const fs::path library = root / kIdentifier / "library.sqlite";
  if (shape == 0 || fs::exists(root / "seeded")) return root;
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  fs::remove_all(root);
  fs::create_directories(library.parent_path());
  testkit::seed_library_file(library, [shape](corvale_core::db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = kSessions, .tracks = 40, .laps = 5});
    testkit::run_sql(c, shape == 1 ? "UPDATE sessions SET pilot = 'Pilot ' || (rowid % 70)"
                                   : "UPDATE sessions SET pilot = 'Pilot ' || rowid");
    testkit::run_sql(c, "ANALYZE");
    // The clock rule's one-time run, as the program's first start on the library does it: every
    // start measured here is a later one (the first is bench_clock_rule_start's).
    if (auto run = corvale_core::library::run_clock_rule(c); !run) throw std::runtime_error(run.error().to_string());
  });
  std::ofstream(root / "seeded");
  return root;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One start of `argv` in `session` with its probe in `root`/probe: the page's state once ready,
// and the wall time the process was started at.
struct Started {
  nlohmann::json page;
  double started_at = 0;
};

std::optional<Started> start_once(testkit::DesktopSession& session, const std::vector<std::string>& argv,
                                  const fs::path& root) {
  const fs::path probe = root / "probe";
  fs::remove_all(probe);
  fs::create_directories(probe);
  auto env = testkit::program_environment(session, root, root, probe);
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  std::vector<std::string> args = argv;
  if (args.size() == 1 && args[0] == reference_program()) args.push_back(probe.string());
  Started started;
  started.started_at = wall_ms();
  testkit::ChildProcess child(args, env, root / "program.log");
  const bool ready = testkit::wait_for_file(probe / "ready", 120s);
  if (ready) started.page = nlohmann::json::parse(testkit::read_text(probe / "page.json"));
  child.terminate();
  (void)child.wait_for_exit(10s);
  if (!ready) return std::nullopt;
  return started;
}

double painted_after_start(const Started& started) {
  return started.page["timeOrigin"].get<double>() + started.page["firstContentfulPaint"].get<double>() -
         started.started_at;
}

void BM_StartToFirstPaint(benchmark::State& state) {
  const char* program = std::getenv("CORVALE_PROGRAM");
  if (program == nullptr) {
    state.SkipWithError("set CORVALE_PROGRAM to the built program");
    return;
  }
  if (!fs::exists(reference_program())) {
    state.SkipWithError("the reference program bench_reference_bare_web_view is not built");
    return;
  }
  const fs::path root = library_root(state.range(0));
  const fs::path reference_root = data_root() / "reference";
  for (auto _ : state) {
    testkit::DesktopSession session;
    const auto reference = start_once(session, {reference_program().string()}, reference_root);
    const auto started = start_once(session, {program}, root);
    if (!reference || !started) {
      state.SkipWithError(!reference ? "the reference did not paint" : "the program did not show its page");
      return;
    }
    const double paint = painted_after_start(*started);
    const double reference_paint = painted_after_start(*reference);
    state.counters["first_paint_ms"] = paint;
    state.counters["reference_ms"] = reference_paint;
    state.counters["paint_ratio"] = paint / reference_paint;
    const auto& page = started->page;
    if (page["listShown"].is_number()) state.counters["list_shown_ms"] = page["listShown"].get<double>();
    if (page["listShownAt"].is_number()) {
      state.counters["list_after_paint_ms"] =
          page["listShownAt"].get<double>() - page["firstContentfulPaint"].get<double>();
    }
  }
  state.counters["sessions"] = state.range(0) == 0 ? 0 : static_cast<double>(kSessions);
}
BENCHMARK(BM_StartToFirstPaint)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::ranges::min_element(v); })
    ->ReportAggregatesOnly(true);

}  // namespace
