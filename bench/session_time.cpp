// Session time and telemetry packing: packing one 90 s lap at 25 Hz with 20 channels, the peaks of
// a 30-lap session, the device clock check of one logger's season (1,200 recordings over 100
// days), and the clock rule over a library of 5,000 sessions from 20 loggers.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/db/guards.hpp"
#include "library/clock_rule.hpp"
#include "library/connection.hpp"
#include "session_time_anchor.hpp"
#include "telemetry_pack.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_core;
using namespace std::chrono;

// One lap is 2,250 samples: 90 s at 25 samples a second.
constexpr int kLapSamples = 90 * 25;

// Builds the lap once, ahead of the timed loop. Row i carries its time twice, as seconds into the
// lap and as a timestamp, and the two must agree: row 50 is at 2.0 s and at start plus 2,000 ms.
LapRows lap_rows() {
  ChannelTable rows;
  rows.reserve(kLapSamples);
  const Timestamp start{sys_days{year{2024} / 5 / 4} + 10h};
  for (int i = 0; i < kLapSamples; ++i) {
    const std::size_t row = rows.add_row(i / 25.0, start + milliseconds(i * 40));
    // Adding the slot's number keeps the channels apart: in one row, neighbouring slots differ by
    // 1.
    for (ChannelSlot slot : kChannelSlots) rows.set(row, slot, 0.5 * i + static_cast<double>(slot));
    // These four go in by name rather than by slot, so the packing also meets extra channels.
    for (const char* extra : {"distance", "gps_nsat", "exhaust_lambda", "gear"})
      rows.set_extra(row, extra, i * 0.25);
  }
  return LapRows(std::move(rows));
}

void BM_PackLapTelemetry(benchmark::State& state) {
  const LapRows rows = lap_rows();
  const Uuid lap_id = new_uuid_v4();
  for (auto _ : state) benchmark::DoNotOptimize(pack_lap_telemetry(lap_id, rows));
  state.SetItemsProcessed(state.iterations() * kLapSamples);
}
BENCHMARK(BM_PackLapTelemetry)->Unit(benchmark::kMicrosecond);

void BM_SessionPeaks(benchmark::State& state) {
  std::vector<std::map<std::string, std::vector<double>>> stored(30);
  for (std::size_t lap = 0; lap < stored.size(); ++lap) {
    for (std::string_view key : kPeakChannelKeys) {
      auto& series = stored[lap][std::string(key)];
      for (int i = 0; i < kLapSamples; ++i) {
        // Multiplying by 7919, which shares no factor with 12000, scatters the values instead of
        // letting them climb: lap 0 begins 100, 8019, 3938. No value repeats within a series, all
        // lie from 100 to 12099, and the product stays within an int (at most 17,809,831).
        series.push_back(100.0 + (i * 7919 + static_cast<int>(lap)) % 12000);
      }
    }
  }
  std::vector<PeaksLap> laps;
  for (const auto& lap : stored) laps.push_back(peaks_lap_of(lap, kLapSamples));
  for (auto _ : state) benchmark::DoNotOptimize(compute_telemetry_peaks(laps));
  // An item is one sample of one lap, whatever the number of channels: 67,500 a round.
  state.SetItemsProcessed(state.iterations() * 30 * kLapSamples);
}
BENCHMARK(BM_SessionPeaks)->Unit(benchmark::kMillisecond);

// One logger's season: `days` days of `per_day` recordings about an hour late with a few seconds of
// jitter, every tenth one a minute further off.
std::vector<ClockSession> season(int day_count, int per_day, int first_id) {
  std::vector<ClockSession> sessions;
  for (int d = 0; d < day_count; ++d) {
    for (int k = 0; k < per_day; ++k) {
      // Runs on without gaps from first_id, so two seasons stay distinct as long as their number
      // ranges do not overlap.
      const int n = first_id + d * per_day + k;
      ClockSession s;
      Uuid::Bytes bytes{};
      // The number fills the last four bytes, highest first: 10,000 (hex 2710) gives 27 and 10 in
      // the last two.
      bytes[12] = static_cast<std::uint8_t>(n >> 24);
      bytes[13] = static_cast<std::uint8_t>(n >> 16);
      bytes[14] = static_cast<std::uint8_t>(n >> 8);
      bytes[15] = static_cast<std::uint8_t>(n);
      s.id = Uuid(bytes);
      s.file_hash = std::to_string(n);
      s.device_clock = local_days{year{2024} / 3 / 1} + days(d) + hours(9) + minutes(20 * k);
      // The jitter stays below 3 s and depends on n alone, so each run sees the same data.
      // Recording 10 is 3,600,000 + 370 + 60,000 = 3,660,370 ms off.
      const std::int64_t lateness = 3'600'000 + (n * 37) % 3'000 + (n % 10 == 0 ? 60'000 : 0);
      // Takes the local clock's digits as if they were UTC, then steps back by the lateness, so
      // the device clock reads ahead of GPS.
      const auto gps_ms = sys_time<milliseconds>(s.device_clock->time_since_epoch()) - milliseconds(lateness);
      DateTime gps;
      // Rounding down, not towards zero, keeps the remainder from 0 to 999 ms, as the unsigned
      // nanos need. Recording 1 has its clock at 09:20:00 and is 3,600,037 ms off: 08:19:59 and
      // 963,000,000 ns.
      gps.utc = floor<seconds>(gps_ms);
      gps.nanos = static_cast<std::uint32_t>((gps_ms - gps.utc).count() * 1'000'000);
      s.gps_start = gps;
      s.time_base_provenance = "synthesized";
      sessions.push_back(std::move(s));
    }
  }
  return sessions;
}

void BM_JudgeLoggerSeason(benchmark::State& state) {
  const std::vector<ClockSession> sessions = season(100, 12, 0);
  // 3,000 recordings numbered 10,000 to 12,999, clear of the judged 0 to 1,199. Both seasons start
  // on the same day, so every judged day has references.
  const std::vector<ClockSession> references = season(250, 12, 10'000);
  for (auto _ : state) benchmark::DoNotOptimize(judge_session_anchors(sessions, references));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(sessions.size()));
}
BENCHMARK(BM_JudgeLoggerSeason)->Unit(benchmark::kMillisecond);

void check(const std::expected<std::int64_t, db::Error>& result) {
  if (!result) throw std::runtime_error(result.error().message());
}

void BM_ClockRuleOverLibrary(benchmark::State& state) {
  testkit::TempDir dir;
  auto connection = library::open_library(dir / "library.sqlite");
  if (!connection) throw std::runtime_error(connection.error().to_string());
  db::Connection& c = *connection;
  {
    // A single transaction spares a commit for each of the 5,000 rows, and it ends before the
    // timing starts.
    db::Transaction tx(c);
    auto insert = c.prepare(
        "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
        "device_id, "
        "gps_start_utc, metadata, time_base_provenance) "
        "VALUES (?1, 'Session', 'Circuit', '2024-05-01', '/s.xrk', 'xrk', ?1, ?2, ?3, ?4, 'synthesized')");
    if (!insert) throw std::runtime_error("prepare failed");
    for (int n = 0; n < 5'000; ++n) {
      // The day moves on every 20 rows, once each logger has had its session, and returns to 1
      // after 28 days. Row 25 is logger-5 on 2 May at 13:00:00 by its clock and 12:00:04.5 by GPS,
      // 59 min 55.5 s apart.
      const int day = 1 + (n / 20) % 28;
      const int hour = 8 + n % 10;
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
      char gps[32];
      std::snprintf(gps, sizeof gps, "2024-05-%02dT%02d:00:%02d.5Z", day, hour - 1, n % 7);
      char metadata[64];
      std::snprintf(metadata, sizeof metadata, R"({"date":"2024-05-%02d","time":"%02d:00:00"})", day, hour);
      check(insert->execute({std::string_view(id), "logger-" + std::to_string(n % 20), std::string_view(gps),
                             std::string_view(metadata)}));
    }
    if (!tx.commit()) throw std::runtime_error("commit failed");
  }
  std::uint64_t written = 0;
  for (auto _ : state) {
    db::Savepoint run_transaction(c, "clock_rule");  // as the versioned run holds it
    auto run = library::run_clock_rule_over_library(c);
    if (!run) throw std::runtime_error(run.error().to_string());
    written = *run;
    // Releasing keeps what the round wrote, so later rounds run over a library the rule has
    // already been through, and the counter shows the last round's count.
    if (!run_transaction.release()) throw std::runtime_error("commit failed");
  }
  state.counters["written"] = static_cast<double>(written);
}
BENCHMARK(BM_ClockRuleOverLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
