// The session page's telemetry read, GET /sessions/{id}/telemetry?roles=all, of a session imported
// from an ".xrk" shaped like a real car logger's file, against the parse of that file in the same
// run. The shapes ("shape"):
//
//   0  testkit::xrk_car_like_session: 3.5 MB, 81 channels in 14 groups at unrelated rates, 466 s
//   1  testkit::xrk_car_two_lap_session: two laps over 180.2 s, rows of about 70 channels
//   2  testkit::xrk_car_sparse_two_lap_session: two laps over 180.2 s, the timed lap 95 % of the
//      session, about 25,000 sparse rows each holding the few channels sampled at that instant
//   3  testkit::xrk_car_real_size_two_lap_session: the real car's file in size and shape, 3.9 MB,
//      two laps over 180.2 s, 101 channels at unrelated rates, about 57,000 rows
//
// "kept", where the chart's samples that an earlier read chose are kept: 0 nowhere, so that the read
// chooses them (the first read of a session, or after its series changed: the library's choice is
// removed before each read), 1 in the library only (the program's own choices forgotten, as after a
// start), 2 in the program as well (a read again); and "opened": 1 when each read is the first on a
// connection opened anew, as the first read after a start is, whose pages of the library file are
// all yet to be touched, 0 when the reads share one connection.
//
//   BM_SessionTelemetryReadAgainstParse   each iteration parses the file's bytes (the reference,
//                                         "parse_ms"), then answers the read from the library,
//                                         the JSON answer written ("read_ms"; "locked_ms" the part
//                                         that holds the library lock, the statements and their
//                                         copies; "read_cpu_ms" and "read_faults" the processor
//                                         time of all threads and the page faults the read
//                                         takes); "ratio" is the one over the other (target: at
//                                         most 1), "answer_mb" the answer's size; "parse_min",
//                                         "parse_median", "read_min" and "read_median" the
//                                         iterations' own figures, each parse beside its read.
//                                         Every answer is compared byte for byte with the one the
//                                         row-by-row steps make of the same session.
//   BM_FirstReadAfterImport               the real car's file (shape 3) imported into a fresh
//                                         library each round, then read once, as the session's
//                                         first opening after its import reads it: each round
//                                         times the file's read step alone (read_import_file, the
//                                         import's reference, "read_step_"), the whole import
//                                         ("import_"), the file's parse ("parse_", the read's
//                                         reference) and the first read with its JSON answer
//                                         written ("first_read_"), one after the other, then a
//                                         read again ("later_read_", the first read's target),
//                                         both answers compared with the row-by-row one; min and median of each, and of the
//                                         page faults each read takes ("first_faults_",
//                                         "later_faults_"); "import_ratio" the import's median
//                                         over its read step's (target: at most 4), "read_ratio"
//                                         the first read's over the parse's.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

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

testkit::Bytes shaped_file(std::int64_t shape) {
  switch (shape) {
    case 0: return testkit::xrk_car_like_session();
    case 1: return testkit::xrk_car_two_lap_session();
    case 2: return testkit::xrk_car_sparse_two_lap_session();
    default: return testkit::xrk_car_real_size_two_lap_session();
  }
}

// The session's stored rows: each lap's samples, summed over its laps.
double stored_rows(corvale_core::db::Connection& connection, const std::string& session_id) {
  auto sources = corvale_core::library::read_session_telemetry_sources(connection, session_id, true);
  double rows = 0.0;
  if (sources && *sources) {
    for (const auto& lap : (*sources)->laps) rows += static_cast<double>(lap.sample_count);
  }
  return rows;
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

void BM_SessionTelemetryReadAgainstParse(benchmark::State& state) {
  const testkit::Bytes bytes = shaped_file(state.range(0));
  testkit::TempDir dir{"corvale-bench-session-telemetry"};
  auto connection = corvale_core::library::open_library(dir / "library.sqlite");
  if (!connection) return state.SkipWithError(connection.error().to_string().c_str());
  auto imported =
      import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes), {"car.xrk", dir / "car.xrk"});
  if (!imported) return state.SkipWithError(import::to_string(imported.error()).c_str());
  const std::string session_id = corvale_core::to_string(imported->session_id);

  const std::string expected = record_answer(*connection, session_id);
  const std::int64_t kept = state.range(1);
  const auto telemetry_read = [&] {
    return corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true});
  };
  corvale_desktop::seam::finish_answer(telemetry_read());
  // Before each read: what is kept of the earlier reads' choices, as `kept` says, and the connection.
  const bool opened = state.range(2) == 1;
  const auto forget = [&]() -> std::expected<void, std::string> {
    if (kept < 2) {
      const std::string sql = std::string(kept == 0 ? "DELETE FROM kept_chart_choices; " : "") +
                              "UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'chart_samples'";
      if (auto moved = connection->execute_batch(sql); !moved) {
        return std::unexpected(moved.error().to_string());
      }
    }
    if (opened) connection = corvale_core::library::open_library(dir / "library.sqlite");
    if (!connection) return std::unexpected(connection.error().to_string());
    return {};
  };
  double parse_ms = 0.0;
  double read_ms = 0.0;
  double locked_ms = 0.0;
  double read_cpu_ms = 0.0;
  double read_faults = 0.0;
  std::string answer_text;
  std::vector<double> parse_times;
  std::vector<double> read_times;
  for (auto _ : state) {
    auto start = Clock::now();
    auto parsed = corvale_core::parse_xrk_file(bytes);
    if (!parsed) return state.SkipWithError(corvale_core::to_string(parsed.error()).c_str());
    benchmark::DoNotOptimize(parsed);
    parse_times.push_back(ms_since(start));
    parse_ms += parse_times.back();

    if (auto forgot = forget(); !forgot) return state.SkipWithError(forgot.error().c_str());
    start = Clock::now();
    const ProcessUse use_start = ProcessUse::now();
    corvale_desktop::seam::SeamAnswer read = telemetry_read();
    locked_ms += ms_since(start);
    const corvale_desktop::seam::SeamAnswer answer = corvale_desktop::seam::finish_answer(std::move(read));
    const double took = ms_since(start);
    const ProcessUse use_end = ProcessUse::now();
    read_cpu_ms += use_end.cpu_ms - use_start.cpu_ms;
    read_faults += use_end.faults - use_start.faults;
    if (answer.status != 200) return state.SkipWithError(answer.whole_text().c_str());
    answer_text = answer.whole_text();
    if (answer_text != expected) return state.SkipWithError("the answer differs from the one the row-by-row steps make");
    read_ms += took;
    read_times.push_back(took);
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
  state.counters["rows"] = stored_rows(*connection, session_id);
  state.counters["parse_min"] = std::ranges::min(parse_times);
  state.counters["parse_median"] = median(parse_times);
  state.counters["read_min"] = std::ranges::min(read_times);
  state.counters["read_median"] = median(read_times);
}
BENCHMARK(BM_SessionTelemetryReadAgainstParse)
    ->ArgNames({"shape", "kept", "opened"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(9)
    ->UseManualTime();

void BM_FirstReadAfterImport(benchmark::State& state) {
  const testkit::Bytes bytes = shaped_file(3);
  const std::string hash = import::hash_file_sha256_hex(bytes);
  std::vector<double> read_step, imports, parses, first_reads, later_reads, first_faults, later_faults;
  for (auto _ : state) {
    testkit::TempDir dir{"corvale-bench-first-read"};
    auto connection = corvale_core::library::open_library(dir / "library.sqlite");
    if (!connection) return state.SkipWithError(connection.error().to_string().c_str());
    const import::ImportRequest request{"car.xrk", dir / "car.xrk"};

    auto start = Clock::now();
    auto read = import::read_import_file(bytes, request);
    read_step.push_back(ms_since(start));
    if (!read) return state.SkipWithError(import::to_string(read.error()).c_str());
    benchmark::DoNotOptimize(read);

    start = Clock::now();
    auto imported = import::import_session_file(*connection, bytes, hash, request);
    imports.push_back(ms_since(start));
    if (!imported) return state.SkipWithError(import::to_string(imported.error()).c_str());
    const std::string session_id = corvale_core::to_string(imported->session_id);

    start = Clock::now();
    auto parsed = corvale_core::parse_xrk_file(bytes);
    parses.push_back(ms_since(start));
    if (!parsed) return state.SkipWithError(corvale_core::to_string(parsed.error()).c_str());
    benchmark::DoNotOptimize(parsed);

    const ProcessUse use_first = ProcessUse::now();
    start = Clock::now();
    const corvale_desktop::seam::SeamAnswer answer = corvale_desktop::seam::finish_answer(
        corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true}));
    first_reads.push_back(ms_since(start));
    first_faults.push_back(ProcessUse::now().faults - use_first.faults);
    const ProcessUse use_later = ProcessUse::now();
    if (answer.status != 200) return state.SkipWithError(answer.whole_text().c_str());
    state.SetIterationTime(first_reads.back() / 1000.0);
    start = Clock::now();
    const corvale_desktop::seam::SeamAnswer again = corvale_desktop::seam::finish_answer(
        corvale_desktop::seam::answer_session_telemetry(*connection, session_id, {.all_roles = true}));
    later_reads.push_back(ms_since(start));
    later_faults.push_back(ProcessUse::now().faults - use_later.faults);
    if (again.whole_text() != answer.whole_text()) return state.SkipWithError("the later read differs from the first");
    if (answer.whole_text() != record_answer(*connection, session_id)) {
      return state.SkipWithError("the answer differs from the one the row-by-row steps make");
    }
  }
  const auto report = [&](const std::string& name, const std::vector<double>& times) {
    state.counters[name + "min"] = std::ranges::min(times);
    state.counters[name + "median"] = median(times);
  };
  report("read_step_", read_step);
  report("import_", imports);
  report("parse_", parses);
  report("first_read_", first_reads);
  report("later_read_", later_reads);
  report("first_faults_", first_faults);
  report("later_faults_", later_faults);
  state.counters["import_ratio"] = median(imports) / median(read_step);
  state.counters["read_ratio"] = median(first_reads) / median(parses);
}
BENCHMARK(BM_FirstReadAfterImport)->Unit(benchmark::kMillisecond)->Iterations(15)->UseManualTime();

}  // namespace
