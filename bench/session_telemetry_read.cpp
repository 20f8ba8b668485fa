// The session page's telemetry read, GET /sessions/{id}/telemetry?roles=all, of a session imported
// from a 3.5 MB ".xrk" shaped like a real car logger's file (81 channels in 14 groups at unrelated
// rates, testkit::xrk_car_like_session), against the parse of that file in the same run:
//
//   BM_SessionTelemetryReadAgainstParse   each iteration parses the file's bytes (the reference,
//                                         "parse_ms"), then answers the read from the library,
//                                         the JSON answer written ("read_ms"; "locked_ms" the part
//                                         that holds the library lock, the statements and their
//                                         copies; "read_cpu_ms" and "read_faults" the processor
//                                         time of all threads and the page faults the read
//                                         takes); "ratio" is the one over the other (target: at
//                                         most 1), "answer_mb" the answer's size. Every answer is
//                                         compared byte for byte with the one the row-by-row
//                                         steps make of the same session.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <string>

#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "library/read.hpp"
#include "seam/session_reads.hpp"
#include "seam/telemetry.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace {

namespace import = corvale_core::library::import;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What all the process's threads have taken so far: processor time, user and system, in
// milliseconds, and page faults that found the page in memory (a fresh page is one).
struct ProcessUse {
  double cpu_ms = 0.0;
  double faults = 0.0;

  static ProcessUse now() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return {ms(usage.ru_utime) + ms(usage.ru_stime), static_cast<double>(usage.ru_minflt)};
  }
};

// The answer the row-by-row steps make of the session: a record per data row, written whole.
std::string record_answer(corvale_core::db::Connection& connection, const std::string& session_id) {
  auto read = corvale_core::library::read_session_telemetry(connection, session_id, std::nullopt, true, std::nullopt);
  std::string out;
  if (!read || !*read || !corvale_desktop::seam::write_session_telemetry_json(out, **read)) return {};
  return out;
}

void BM_SessionTelemetryReadAgainstParse(benchmark::State& state) {
  const testkit::Bytes bytes = state.range(0) == 0 ? testkit::xrk_car_like_session() : testkit::xrk_car_two_lap_session();
  testkit::TempDir dir{"corvale-bench-session-telemetry"};
  auto connection = corvale_core::library::open_library(dir / "library.sqlite");
  if (!connection) return state.SkipWithError(connection.error().to_string().c_str());
  auto imported =
      import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes), {"car.xrk", dir / "car.xrk"});
  if (!imported) return state.SkipWithError(import::to_string(imported.error()).c_str());
  const std::string session_id = corvale_core::to_string(imported->session_id);

  const std::string expected = record_answer(*connection, session_id);
  double parse_ms = 0.0;
  double read_ms = 0.0;
  double locked_ms = 0.0;
  double read_cpu_ms = 0.0;
  double read_faults = 0.0;
  std::string answer_text;
  for (auto _ : state) {
    auto start = Clock::now();
    auto parsed = corvale_core::parse_xrk_file(bytes);
    if (!parsed) return state.SkipWithError(corvale_core::to_string(parsed.error()).c_str());
    benchmark::DoNotOptimize(parsed);
    parse_ms += ms_since(start);

    start = Clock::now();
    const ProcessUse use_start = ProcessUse::now();
    corvale_desktop::seam::SeamAnswer read =
        corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true});
    locked_ms += ms_since(start);
    const corvale_desktop::seam::SeamAnswer answer = corvale_desktop::seam::finish_answer(std::move(read));
    const double took = ms_since(start);
    const ProcessUse use_end = ProcessUse::now();
    read_cpu_ms += use_end.cpu_ms - use_start.cpu_ms;
    read_faults += use_end.faults - use_start.faults;
    if (answer.status != 200) return state.SkipWithError(std::string(answer.text()).c_str());
    answer_text = answer.text();
    if (answer_text != expected) return state.SkipWithError("the answer differs from the one the row-by-row steps make");
    read_ms += took;
    state.SetIterationTime(took / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read_ms / n;
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["locked_ms"] = locked_ms / n;
  state.counters["read_cpu_ms"] = read_cpu_ms / n;
  state.counters["read_faults"] = read_faults / n;
  state.counters["ratio"] = read_ms / parse_ms;
  state.counters["answer_mb"] = static_cast<double>(answer_text.size()) / 1e6;
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_SessionTelemetryReadAgainstParse)->ArgName("two_laps")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
