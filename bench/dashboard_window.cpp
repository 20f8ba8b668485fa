// The Dashboard screen in the real window at 50, 5,000 and 50,000 distinct pilots (argument), on a
// library of 50,000 sessions: the program (CORVALE_PROGRAM, else the "corvale" built beside this
// benchmark) started in a private desktop session (Xvfb), its pages driven by
// checks/dashboard-check.js, which opens the Dashboard from the Library page ten times, each time
// followed by a click on Library one second after the click on Dashboard. Per start of the program
// (repetitions), milliseconds and megabytes:
//   dashboard_ms, dashboard_max_ms  the median and slowest of the ten openings, the click to the
//                                   frame that shows the driver list (target: within 300 ms);
//   library_ms, library_max_ms      the Library click one second after, to the frame that shows its
//                                   list;
//   program_mb, web_mb              each process's resident size before the first opening;
//   program_peak_mb, web_peak_mb    the most above it while the ten openings ran (target: at most
//                                   100 MB);
//   program_after_mb, web_after_mb  above it a second after the tenth (target: at most 100 MB);
//   program_anon_peak_mb, web_anon_peak_mb,
//   program_anon_after_mb, web_anon_after_mb  the same of the memory of their own alone (RssAnon:
//                                   the pages of the library file that the program reads through
//                                   its mapping count in its resident size, and are the page
//                                   cache's).
// The resident sizes are read from /proc every 20 ms; the web process is the program's child
// named WebKitWebProcess. The libraries are made once, in the folder named by CORVALE_BENCH_DATA
// (default: a fresh temporary folder, kept) and used again by later runs. Any script error the
// program's pages report fails the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "library/clock_rule.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/probe_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::MemorySample;

constexpr std::int64_t kSessions = 50'000;
constexpr int kOpenings = 10;
constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";

fs::path program_path() {
  if (const char* given = std::getenv("CORVALE_PROGRAM")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps" / "desktop" / "corvale";
}

fs::path data_root() {
  static const fs::path folder = [] {
    if (const char* given = std::getenv("CORVALE_BENCH_DATA")) return fs::path(given);
    return fs::temp_directory_path() / ("corvale-dashboard-" + std::to_string(::getpid()));
  }();
  return folder;
}

// The folder of the library of `pilots` pilots, made on first use; the program's data folder.
fs::path library_root(std::int64_t pilots) {
  const fs::path root = data_root() / ("pilots-" + std::to_string(pilots));
  const fs::path library = root / kIdentifier / "library.sqlite";
  if (fs::exists(root / "seeded")) return root;
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  fs::remove_all(root);
  fs::create_directories(library.parent_path());
  testkit::seed_library_file(library, [pilots](corvale_core::db::Connection& c) {
    testkit::seed_logged_sessions(c, {.sessions = kSessions, .tracks = 40, .laps = 2});
    testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || (rowid % " + std::to_string(pilots) + ")");
    testkit::run_sql(c, "ANALYZE");
    // The clock rule's one-time run, as the program's first start on the library does it: every
    // start measured here is a later one (the first is bench_clock_rule_start's).
    if (auto run = corvale_core::library::run_clock_rule(c); !run) throw std::runtime_error(run.error().to_string());
  });
  std::ofstream(root / "seeded");
  return root;
}

double median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// Each of `peak`'s sizes raised to the sample's where the sample's is larger.
void raise_to(MemorySample& peak, const MemorySample& sample) {
  peak.program = std::max(peak.program, sample.program);
  peak.web = std::max(peak.web, sample.web);
  peak.program_anon = std::max(peak.program_anon, sample.program_anon);
  peak.web_anon = std::max(peak.web_anon, sample.web_anon);
}

void BM_DashboardOpenings(benchmark::State& state) {
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  const fs::path root = library_root(state.range(0));
  for (auto _ : state) {
    auto run = testkit::run_probe_page(
        program, root, "/checks/app-check.html?check=dashboard&step=openings&rounds=" + std::to_string(kOpenings), 600s);
    if (!run) return state.SkipWithError(run.error().c_str());
    const nlohmann::json& result = run->result;
    const auto& openings = result["openings"];
    if (openings.size() != kOpenings) return state.SkipWithError("not every opening was reported");

    std::vector<double> dashboard;
    std::vector<double> library;
    for (const auto& opening : openings) {
      dashboard.push_back(opening["dashboard_ms"].get<double>());
      library.push_back(opening["library_ms"].get<double>());
    }
    const double began = openings.front()["began"].get<double>();
    const double ended = openings.back()["ended"].get<double>();
    MemorySample before;
    MemorySample peak;
    MemorySample after;
    for (const MemorySample& sample : run->samples) {
      if (sample.at <= began) before = sample;
      if (sample.at > began && sample.at <= ended + 1000) {
        raise_to(peak, sample);
        after = sample;
      }
    }
    state.counters["dashboard_ms"] = median(dashboard);
    state.counters["dashboard_max_ms"] = *std::ranges::max_element(dashboard);
    state.counters["library_ms"] = median(library);
    state.counters["library_max_ms"] = *std::ranges::max_element(library);
    state.counters["program_mb"] = before.program;
    state.counters["web_mb"] = before.web;
    state.counters["program_peak_mb"] = peak.program - before.program;
    state.counters["web_peak_mb"] = peak.web - before.web;
    state.counters["program_after_mb"] = after.program - before.program;
    state.counters["web_after_mb"] = after.web - before.web;
    state.counters["program_anon_peak_mb"] = peak.program_anon - before.program_anon;
    state.counters["web_anon_peak_mb"] = peak.web_anon - before.web_anon;
    state.counters["program_anon_after_mb"] = after.program_anon - before.program_anon;
    state.counters["web_anon_after_mb"] = after.web_anon - before.web_anon;
  }
}

// The Dashboard opened once and its driver list scrolled to its end, then through again from the
// top a view at a time (checks/dashboard-check.js, step "requests"): each process's resident size
// when the Dashboard was opened ("program_mb", "web_mb"), the most above it while the list was
// scrolled ("program_peak_mb", "web_peak_mb"; target: at most 100 MB), the same of their own
// memory alone ("program_anon_peak_mb", "web_anon_peak_mb": RssAnon, as for the openings), the
// seconds it took, and the drivers the list showed.
void BM_DashboardScrolledToItsEnd(benchmark::State& state) {
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  const fs::path root = library_root(state.range(0));
  for (auto _ : state) {
    auto run = testkit::run_probe_page(program, root, "/checks/app-check.html?check=dashboard&step=requests", 1700s);
    if (!run) return state.SkipWithError(run.error().c_str());
    const nlohmann::json& result = run->result;
    const double began = result.at("began").get<double>();
    const double ended = result.at("ended").get<double>();
    MemorySample before;
    MemorySample peak;
    for (const MemorySample& sample : run->samples) {
      if (sample.at <= began) before = sample;
      if (sample.at > began && sample.at <= ended) raise_to(peak, sample);
    }
    state.counters["program_mb"] = before.program;
    state.counters["web_mb"] = before.web;
    state.counters["program_peak_mb"] = peak.program - before.program;
    state.counters["web_peak_mb"] = peak.web - before.web;
    state.counters["program_anon_peak_mb"] = peak.program_anon - before.program_anon;
    state.counters["web_anon_peak_mb"] = peak.web_anon - before.web_anon;
    state.counters["scroll_s"] = (ended - began) / 1000.0;
    state.counters["drivers_shown"] = result.value("distinctAtTheEnd", 0);
    state.counters["rows_drawn_at_the_end"] = result.value("rowsAtTheEnd", 0);
  }
}

BENCHMARK(BM_DashboardScrolledToItsEnd)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

BENCHMARK(BM_DashboardOpenings)->Arg(50)->Arg(5'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
