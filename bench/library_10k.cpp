// A library of 10,000 imported sessions, and the program's start to its first painted page with it.
//
// BM_Import10kSessions imports 10,000 small chunked recordings (five laps each, every one of
// other content) through the library import into one library file, as the program's data folder
// holds it, and reports the mean time of one import. The file stays in the folder named by
// CORVALE_BENCH_DATA (default: a fresh temporary folder, kept), so that the second benchmark can
// start the program on it.
//
// BM_StartToFirstPaint starts the program (CORVALE_PROGRAM, the built "corvale") in a private
// desktop session (Xvfb) and reports, as medians of five starts:
//   first_paint_ms  the process start to the page's first contentful paint (target: under 1 s);
//   list_shown_ms   the library page asking for the first page of the session list to the frame
//                   that shows it (target: under 300 ms).
// Argument 0 starts on an empty library of its own, argument 1 on the 10,000 sessions of
// BM_Import10kSessions. The program's log (program.log in the data folder) holds its start-up
// steps, each with the milliseconds since the process started. Without CORVALE_PROGRAM it is
// skipped.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/import_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace import = corvale_core::library::import;
using namespace std::chrono_literals;

constexpr int kSessions = 10'000;
constexpr std::string_view kIdentifier = "io.r7q.corvale.desktop";

fs::path data_folder() {
  static const fs::path folder = [] {
    if (const char* given = std::getenv("CORVALE_BENCH_DATA")) return fs::path(given);
    return fs::temp_directory_path() / ("corvale-10k-" + std::to_string(::getpid()));
  }();
  return folder;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void BM_Import10kSessions(benchmark::State& state) {
  (void)corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  for (auto _ : state) {
    const fs::path library_folder = data_folder() / kIdentifier;
    fs::remove_all(library_folder);
    auto connection = corvale_core::library::open_library(library_folder / "library.sqlite");
    if (!connection) {
      state.SkipWithError(connection.error().to_string().c_str());
      return;
    }
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kSessions; ++i) {
      // Each recording differs by its driver and place, so every file is new content.
      const auto bytes = testkit::lap_xrk({.lat = 45.0 + (i % 100) * 0.05,
                                           .lon = 10.0 + (i / 100) * 0.05,
                                           .laps = 5,
                                           .lap_s = 40.0,
                                           .rate_hz = 5.0,
                                           .racer = "Driver " + std::to_string(i)});
      const std::string name = "session_" + std::to_string(i) + ".xrk";
      auto outcome = import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes),
                                                 {name, library_folder / "sessions" / name});
      if (!outcome) {
        state.SkipWithError(import::to_string(outcome.error()).c_str());
        return;
      }
    }
    state.counters["import_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count() / kSessions;
  }
  state.counters["sessions"] = kSessions;
}
BENCHMARK(BM_Import10kSessions)->Unit(benchmark::kSecond)->Iterations(1);

void BM_StartToFirstPaint(benchmark::State& state) {
  const char* program = std::getenv("CORVALE_PROGRAM");
  if (program == nullptr) {
    state.SkipWithError("set CORVALE_PROGRAM to the built program");
    return;
  }
  const bool full = state.range(0) == 1;
  const fs::path root = full ? data_folder() : data_folder() / "empty";
  if (full && !fs::exists(root / kIdentifier / "library.sqlite")) {
    state.SkipWithError("no library of 10,000 sessions: run BM_Import10kSessions first");
    return;
  }
  for (auto _ : state) {
    testkit::DesktopSession session;
    const fs::path probe = root / "probe";
    fs::remove_all(probe);
    fs::create_directories(probe);
    auto env = testkit::program_environment(session, root, root, probe);
    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    const std::int64_t started_at = wall_ms();
    testkit::ChildProcess child({program}, env, root / "program.log");
    if (!testkit::wait_for_file(probe / "ready", 120s)) {
      state.SkipWithError("the program did not show its page");
      return;
    }
    const auto page = nlohmann::json::parse(testkit::read_text(probe / "page.json"));
    const double painted_at = page["timeOrigin"].get<double>() + page["firstContentfulPaint"].get<double>();
    state.counters["first_paint_ms"] = painted_at - static_cast<double>(started_at);
    // A program that does not measure its list (an older build) reports none.
    if (page["listShown"].is_number()) state.counters["list_shown_ms"] = page["listShown"].get<double>();
    child.terminate();
    (void)child.wait_for_exit(10s);
  }
  state.counters["sessions"] = full ? kSessions : 0;
}
BENCHMARK(BM_StartToFirstPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace
