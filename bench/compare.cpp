// The lap comparison's two reads of a car's two laps, GET /compare/sessions and GET
// /compare/telemetry, routed as the window's seam routes them (the library lock's part, then the
// body made after it), on a library holding one session imported from the 3.9 MB car logger's file
// of two laps (testkit::xrk_car_two_lap_session: 81 channels, 70 with samples, a 9.6 s out lap and
// a 170.6 s lap) on a track, against the parse of that file in the same run:
//
//   BM_CompareRead/sessions    the comparable sessions of the track ("read_ms", target: under
//                              100 ms; "locked_ms" the part under the library lock);
//   BM_CompareRead/telemetry   both laps' channels as the compare screen first asks for them, every
//                              common channel, aligned by distance (same counters and target);
//   "parse_ms" is the parse of the file's bytes in each iteration, "ratio" read over parse,
//   "answer_mb" the answer's size. Every telemetry answer is compared byte for byte with the text
//   the comparison record's own writer makes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "library/connection.hpp"
#include "library/comparison.hpp"
#include "library/import/import.hpp"
#include "library/queries.hpp"
#include "seam/router.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace {

namespace import = corvale_core::library::import;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTrackId = "00000000-0000-4000-8000-0000000000c1";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum class Read { sessions, telemetry };

void BM_CompareRead(benchmark::State& state) {
  const auto read = static_cast<Read>(state.range(0));
  const testkit::Bytes bytes = testkit::xrk_car_two_lap_session();
  testkit::TempDir dir{"corvale-bench-compare"};
  auto connection = corvale_core::library::open_library(dir / "library.sqlite");
  if (!connection) return state.SkipWithError(connection.error().to_string().c_str());
  auto imported =
      import::import_session_file(*connection, bytes, import::hash_file_sha256_hex(bytes), {"car.xrk", dir / "car.xrk"});
  if (!imported) return state.SkipWithError(import::to_string(imported.error()).c_str());
  const std::string session_id = corvale_core::to_string(imported->session_id);
  testkit::seed_track(*connection, kTrackId);
  if (auto placed = connection->execute("UPDATE sessions SET track_id = ?1 WHERE id = ?2", {kTrackId, session_id});
      !placed) {
    return state.SkipWithError(placed.error().to_string().c_str());
  }
  auto laps = corvale_core::library::query_all(*connection, "SELECT id FROM laps WHERE session_id = ?1 ORDER BY lap_number",
                                               {session_id}, [](const corvale_core::db::Row& row) { return row.text(0); });
  if (!laps || laps->size() != 2) return state.SkipWithError("the session does not hold two laps");

  const std::string path = read == Read::sessions ? "/api/v1/compare/sessions" : "/api/v1/compare/telemetry";
  const std::string query = read == Read::sessions
                                ? "track_id=" + std::string(kTrackId)
                                : "lap_ids=" + (*laps)[0] + "," + (*laps)[1] + "&reference=" + (*laps)[1] +
                                      "&align_by=distance";
  // The text the record's own writer makes of the same comparison, which every answer must be.
  std::string expected = "{\"sessions\":\"not compared\"}";
  if (read == Read::telemetry) {
    const std::vector<corvale_core::Uuid> ids{*corvale_core::parse_uuid((*laps)[0]), *corvale_core::parse_uuid((*laps)[1])};
    auto compared = corvale_core::library::compare_lap_telemetry(*connection, ids, ids[1], std::nullopt, "distance");
    if (!compared) return state.SkipWithError(compared.error().message.c_str());
    expected.clear();
    if (!corvale_core::json::append_json(expected, *compared)) return state.SkipWithError("the comparison could not be written");
  }
  double parse_ms = 0.0;
  double read_ms = 0.0;
  double locked_ms = 0.0;
  std::size_t answer_size = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    auto parsed = corvale_core::parse_xrk_file(bytes);
    if (!parsed) return state.SkipWithError(corvale_core::to_string(parsed.error()).c_str());
    benchmark::DoNotOptimize(parsed);
    parse_ms += ms_since(start);

    start = Clock::now();
    corvale_desktop::seam::SeamAnswer routed = corvale_desktop::seam::route_api_request(*connection, "GET", path, query, {});
    locked_ms += ms_since(start);
    const corvale_desktop::seam::SeamAnswer answer = corvale_desktop::seam::finish_answer(std::move(routed));
    const double took = ms_since(start);
    if (answer.status != 200) return state.SkipWithError(std::string(answer.text()).c_str());
    answer_size = answer.text().size();
    if (read == Read::telemetry && answer.text() != expected) {
      return state.SkipWithError("the answer differs from the record's own text");
    }
    read_ms += took;
    state.SetIterationTime(took / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["read_ms"] = read_ms / n;
  state.counters["locked_ms"] = locked_ms / n;
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["ratio"] = read_ms / parse_ms;
  state.counters["answer_mb"] = static_cast<double>(answer_size) / 1e6;
  state.counters["file_mb"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_CompareRead)
    ->ArgName("read")
    ->Arg(static_cast<int>(Read::sessions))
    ->Arg(static_cast<int>(Read::telemetry))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseManualTime();

}  // namespace
