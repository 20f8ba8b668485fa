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
// time; rows past the last boundary belong to the last lap.
std::vector<ParsedLap> laps_at_lap_times(RowList rows, std::span<const std::uint64_t> lap_times_ms) {
  std::vector<ParsedLap> laps;
  if (lap_times_ms.empty()) {
    if (rows.empty()) return laps;
    ParsedLap lap;
    lap.number = 1;
    lap.lap_time_ms = numeric::round_to<std::int64_t>((rows.back().time - rows.front().time) * 1000.0);
    lap.rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    laps.push_back(std::move(lap));
    return laps;
  }
  std::vector<double> boundaries;
  std::uint64_t sum_ms = 0;
  for (std::uint64_t lap_ms : lap_times_ms) {
    sum_ms += lap_ms;
    boundaries.push_back(static_cast<double>(sum_ms) / 1000.0);
  }
  laps.resize(lap_times_ms.size());
  for (std::size_t k = 0; k < laps.size(); ++k) {
    laps[k].number = static_cast<std::uint32_t>(k + 1);
    laps[k].lap_time_ms = static_cast<std::int64_t>(lap_times_ms[k]);
  }
  while (!rows.empty()) {
    ChannelRow& row = rows.front();
    const auto passed = static_cast<std::size_t>(std::upper_bound(boundaries.begin(), boundaries.end(), row.time) -
                                                 boundaries.begin());
    laps[std::min(passed, laps.size() - 1)].rows.push_back(std::move(row));
    rows.pop_front();  // gives the row table's memory back as it goes
  }
  return laps;
}

}  // namespace

std::expected<ParsedSession, ParseError> read_drk_rrk_pair(std::span<const std::uint8_t> drk_bytes,
                                                           std::span<const std::uint8_t> rrk_bytes) {
  return read_drk_rrk_pair(drk_bytes, rrk_bytes,
                           std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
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
  auto table = build_lap_channel_table(std::span(&kRpmChannel, 1), *fixes, std::move(series), base);
  if (!table) return std::unexpected(std::move(table.error()));

  ParsedSession session;
  session.laps = laps_at_lap_times(std::move(table->rows), drk->lap_times_ms);
  if (auto fits = check_session_lap_limits(session.laps); !fits) return std::unexpected(std::move(fits.error()));
  session.channels = std::move(table->channels);
  session.track_name = std::move(drk->track_name);
  session.session_date = drk->session_date;
  session.gps_start_utc = gps_start_utc_of_fixes(*fixes);
  const std::vector<std::uint32_t> time_fields = collect_rrk_gps_time_fields(rrk_bytes);
  session.gps_time_suspect = gps_time_suspect_flag(time_fields);
  return session;
}

}  // namespace corvale_core
