// The session page's and the lap comparison's first chart in the real window: the program
// (CORVALE_PROGRAM, else the "corvale" built beside this benchmark) started in a private desktop
// session (Xvfb) on a library holding one session imported from the 3.5 MB car-shaped ".xrk"
// (testkit::xrk_car_like_session, 81 channels) on a track, its pages opened by the driver page
// checks/chart-check.js:
//
//   BM_SessionPageFirstChart   per start of the program (repetitions), the milliseconds from a
//                              click to the first chart drawn in a new frame (the pages' marks
//                              "telemetry-chart-drawn" and "compare-chart-drawn"):
//     cold_ms      the session page opened in a new frame, the front end loading with it;
//     library_ms   the median of five openings by a click on the session's row in the library,
//                  as a person opens it (target: under 300 ms); library_max_ms the slowest;
//     compare_first_ms  the comparison of the session's first two laps, opened by a click on
//                  "Compare chosen laps" on the session page for the first time in the program's
//                  run (target: under 300 ms); compare_ms the median of five such openings
//                  (the first among them), compare_max_ms the slowest;
//     compare_early_ms  the median of five such openings with the click as soon as the session
//                  page has drawn its first chart, its other panels still loading (target: under
//                  300 ms); compare_early_max_ms the slowest;
//     read_ms      the telemetry read of the same session answered in this process, for reference.
//
// Any script error the program's pages report fails the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "seam/session_reads.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"

namespace {

namespace fs = std::filesystem;
namespace import = corvale_core::library::import;
using namespace std::chrono_literals;

constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";
constexpr int kRounds = 5;
constexpr std::string_view kTrackId = "00000000-0000-4000-8000-0000000000c1";

fs::path program_path() {
  if (const char* given = std::getenv("CORVALE_PROGRAM")) return given;
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "apps" / "desktop" / "corvale";
}

// The car-shaped session imported into the library of the data folder; its id, or the error.
std::string import_car_session(const fs::path& data, std::string& error) {
  const fs::path folder = data / kIdentifier;
  fs::create_directories(folder);
  auto connection = corvale_core::library::open_library(folder / "library.sqlite");
  if (!connection) {
    error = connection.error().to_string();
    return {};
  }
  const testkit::Bytes bytes = testkit::xrk_car_like_session();
  auto imported = import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes),
                                              {"car.xrk", folder / "sessions" / "car.xrk"});
  if (!imported) {
    error = import::to_string(imported.error());
    return {};
  }
  // Laps are compared on a track, so the session is put on one.
  const std::string id = corvale_core::to_string(imported->session_id);
  testkit::seed_track(*connection, kTrackId);
  if (auto placed = connection->execute("UPDATE sessions SET track_id = ?1 WHERE id = ?2", {kTrackId, id}); !placed) {
    error = placed.error().to_string();
    return {};
  }
  return id;
}

double telemetry_read_ms(const fs::path& data, const std::string& session_id) {
  auto connection = corvale_core::library::open_library(data / kIdentifier / "library.sqlite");
  if (!connection) return 0.0;
  const auto start = std::chrono::steady_clock::now();
  const auto answer = corvale_desktop::seam::finish_answer(
      corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true}));
  benchmark::DoNotOptimize(answer);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The "ms" of each opening the driver reported, in ascending order.
std::vector<double> sorted_ms(const nlohmann::json& openings) {
  std::vector<double> out;
  for (const auto& opening : openings) out.push_back(opening["ms"].get<double>());
  std::ranges::sort(out);
  return out;
}

void BM_SessionPageFirstChart(benchmark::State& state) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  const fs::path program = program_path();
  if (!fs::exists(program)) return state.SkipWithError(("no program at " + program.string()).c_str());
  testkit::TempDir root{"corvale-bench-session-page"};
  const fs::path data = root / "data";
  std::string error;
  const std::string session_id = import_car_session(data, error);
  if (session_id.empty()) return state.SkipWithError(error.c_str());

  for (auto _ : state) {
    testkit::DesktopSession session;
    const fs::path probe = root / "probe";
    fs::remove_all(probe);
    fs::create_directories(probe);
    auto env = testkit::program_environment(session, root.path(), data, probe);
    env["CORVALE_TEST_PROBE_PAGE"] =
        "/checks/app-check.html?check=chart&session=" + session_id + "&rounds=" + std::to_string(kRounds);
    testkit::ChildProcess child({program.string()}, env, root / "program.log");
    const bool shown = testkit::wait_for_file(probe / "ready", 180s);
    child.terminate();
    (void)child.wait_for_exit(30s);
    if (!shown) return state.SkipWithError("the driver page never finished; see program.log");
    const std::string page_errors = testkit::read_text(probe / "page-errors.txt");
    if (!page_errors.empty()) return state.SkipWithError(("the pages reported errors: " + page_errors).c_str());
    const auto result = nlohmann::json::parse(testkit::read_text(probe / "page.json")).value("result", nlohmann::json{});
    if (result.contains("error")) return state.SkipWithError(result["error"].get<std::string>().c_str());

    const std::vector<double> rounds = sorted_ms(result["rounds"]);
    const std::vector<double> compare = sorted_ms(result["compare"]);
    const std::vector<double> early = sorted_ms(result["early"]);
    if (rounds.empty() || compare.empty() || early.empty()) return state.SkipWithError("the driver page reported no openings");
    state.counters["cold_ms"] = result["cold"]["ms"].get<double>();
    state.counters["library_ms"] = rounds[rounds.size() / 2];
    state.counters["library_max_ms"] = rounds.back();
    state.counters["points"] = result["cold"]["points"].get<double>();
    state.counters["compare_first_ms"] = result["compare"][0]["ms"].get<double>();
    state.counters["compare_ms"] = compare[compare.size() / 2];
    state.counters["compare_max_ms"] = compare.back();
    state.counters["compare_points"] = result["compare"][0]["points"].get<double>();
    state.counters["compare_early_ms"] = early[early.size() / 2];
    state.counters["compare_early_max_ms"] = early.back();
  }
  state.counters["read_ms"] = telemetry_read_ms(data, session_id);
}
BENCHMARK(BM_SessionPageFirstChart)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace
