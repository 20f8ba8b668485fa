/*
 * Both files are read in full before anything is merged: the GPS fixes and the engine-speed trace
 * become one time-ordered table through build_lap_channel_table, and laps_at_lap_times then
 * divides it into runs that share that table. A failure of either reader, of the table build or of
 * the lap limit check ends the read with that error. The steps hand their data on by moving it, so
 * what is needed from a value is taken before the step that consumes it.
 */
#include "drk_rrk.hpp"

#include <algorithm>

#include "aim_navsol.hpp"
#include "base/numeric.hpp"
#include "drk_parser.hpp"
#include "rrk_parser.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {

namespace {

// The engine-speed channel as the row table sees it.
const XrkChannelDescription kRpmChannel{.name = "RPM", .unit = "rpm", .channel_number = 0, .sample_rate_hz = 20.0};

// Laps at the DRK's lap times: a row belongs to the lap whose end is the first boundary after its
// time; rows past the last boundary belong to the last lap. The rows are in time order, so each
// lap is one run of the table.
std::vector<ParsedLap> laps_at_lap_times(ChannelTable rows, std::span<const std::uint64_t> lap_times_ms) {
  std::vector<ParsedLap> laps;
  const auto table = std::make_shared<const ChannelTable>(std::move(rows));
  const std::size_t n = table->size();
  // With no lap times, a non-empty table is one lap timed by its own span: rows from 2.0 s to 95.5
  // s give 93500 ms.
  if (lap_times_ms.empty()) {
    if (n == 0) return laps;
    ParsedLap lap;
    lap.number = 1;
    lap.lap_time_ms = numeric::round_to<std::int64_t>((table->time(n - 1) - table->time(0)) * 1000.0);
    lap.rows = LapRows(table, 0, n);
    laps.push_back(std::move(lap));
    return laps;
  }
  // One lap per stored time, even if no row falls into it; such a lap keeps its time and an empty
  // run of rows.
  laps.resize(lap_times_ms.size());
  std::uint64_t sum_ms = 0;
  std::size_t first = 0;
  const std::span<const double> times = table->times();
  for (std::size_t k = 0; k < laps.size(); ++k) {
    // The sum stays in whole milliseconds, so no rounding builds up. Times 60000, 61500 and 59000
    // put the first two boundaries at 60.0 s and 121.5 s; a row at exactly 60.0 s opens lap 2.
    sum_ms += lap_times_ms[k];
    const double boundary = static_cast<double>(sum_ms) / 1000.0;
    std::size_t end = n;
    if (k + 1 < laps.size()) {
      // Searching from `first` keeps `end` from falling below it, so the unsigned row count cannot
      // wrap.
      end = static_cast<std::size_t>(
          std::partition_point(times.begin() + static_cast<std::ptrdiff_t>(first), times.end(),
                               [&](double t) { return t < boundary; }) - times.begin());
    }
    laps[k].number = static_cast<std::uint32_t>(k + 1);
    laps[k].lap_time_ms = static_cast<std::int64_t>(lap_times_ms[k]);
    laps[k].rows = LapRows(table, first, end - first);
    first = end;
  }
  return laps;
}

}  // namespace

std::expected<ParsedSession, ParseError> read_drk_rrk_pair(std::span<const std::uint8_t> drk_bytes,
                                                           std::span<const std::uint8_t> rrk_bytes) {
  return read_drk_rrk_pair(drk_bytes, rrk_bytes, reading_base());
}

std::expected<ParsedSession, ParseError> read_drk_rrk_pair(std::span<const std::uint8_t> drk_bytes,
                                                           std::span<const std::uint8_t> rrk_bytes, Timestamp base) {
  auto fixes = read_rrk_file(rrk_bytes);
  if (!fixes) return std::unexpected(std::move(fixes.error()));
  auto drk = read_drk_file(drk_bytes);
  if (!drk) return std::unexpected(std::move(drk.error()));

  NamedSeries rpm{.name = kRpmChannel.name, .samples = {}};
  for (const auto& [time, value] : drk->rpm) rpm.samples.push_back({time, value});
  ChannelSeries series;
  series.push_back(std::move(rpm));
  ParsedSession session;
  // Must come before the table build, which takes the fixes away.
  session.gps_start_utc = gps_start_utc_of_fixes(*fixes);
  auto table = build_lap_channel_table(std::span(&kRpmChannel, 1), std::move(*fixes), std::move(series), base);
  if (!table) return std::unexpected(std::move(table.error()));

  session.laps = laps_at_lap_times(std::move(table->table), drk->lap_times_ms);
  if (auto fits = check_session_lap_limits(session.laps); !fits) return std::unexpected(std::move(fits.error()));
  session.channels = std::move(table->channels);
  session.track_name = std::move(drk->track_name);
  session.session_date = drk->session_date;
  const std::vector<std::uint32_t> time_fields = collect_rrk_gps_time_fields(rrk_bytes);
  session.gps_time_suspect = gps_time_suspect_flag(time_fields);
  return session;
}

}  // namespace corvale_core
