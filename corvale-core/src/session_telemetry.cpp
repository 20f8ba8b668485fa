#include "session_telemetry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "chart_selection.hpp"
#include "parser.hpp"

namespace corvale_core::session_telemetry {

using telemetry_rows::earlier;
using telemetry_rows::seconds_to_datetime;

namespace {

constexpr std::size_t kChartBuckets = 1'500;
constexpr std::size_t kChartPointBudget = 25'000;
constexpr double kNegligibleShift = 0.000000001;

// The smallest first "time" value over the laps; a NaN never wins; none when it is not finite.
std::optional<double> earliest_first_time(std::span<const ChannelSeriesMap> laps) {
  double earliest = std::numeric_limits<double>::infinity();
  for (const ChannelSeriesMap& lap : laps) {
    const std::vector<double>* time = lap.find(kTimeChannelKey);
    if (time != nullptr && !time->empty() && time->front() < earliest) earliest = time->front();
  }
  if (!std::isfinite(earliest)) return std::nullopt;
  return earliest;
}

// A sample of the session on its time line.
struct TimedSample {
  DateTime time;
  std::size_t lap = 0;
  std::size_t position = 0;
};

// Every n-th sample of all laps together in time order, within the window; per lap, ascending.
std::vector<chart_selection::SamplePositions> every_nth_sample(
    std::span<const ChannelSeriesMap> laps, std::int32_t downsample,
    const std::optional<std::pair<DateTime, DateTime>>& window) {
  std::vector<TimedSample> samples;
  for (std::size_t l = 0; l < laps.size(); ++l) {
    const std::vector<double>* time = laps[l].find(kTimeChannelKey);
    // A lap whose times do not match its samples has no rows.
    if (time == nullptr || time->size() != laps[l].sample_count) continue;
    for (std::size_t j = 0; j < time->size(); ++j) {
      const DateTime t = seconds_to_datetime((*time)[j]);
      if (window && (earlier(t, window->first) || earlier(window->second, t))) continue;
      samples.push_back({t, l, j});
    }
  }
  telemetry_rows::sort_by_time(samples);

  const std::size_t step = downsample > 1 ? static_cast<std::size_t>(downsample) : 1;
  std::vector<chart_selection::SamplePositions> positions(laps.size());
  for (std::size_t i = 0; i < samples.size(); i += step) {
    positions[samples[i].lap].push_back(samples[i].position);
  }
  for (auto& list : positions) std::ranges::sort(list);
  return positions;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session telemetry

SessionTelemetryRows build_session_telemetry_rows(std::span<const ChannelSeriesMap> laps,
                                                  const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window) {
  SessionTelemetryRows out;
  const std::optional<double> earliest = earliest_first_time(laps);
  if (earliest) out.session_start = seconds_to_datetime(*earliest);
  const bool windowed = window.has_value() && earliest.has_value();

  std::vector<chart_selection::SamplePositions> positions;
  if (downsample) {
    std::optional<std::pair<DateTime, DateTime>> bounds;
    if (windowed) {
      bounds.emplace(seconds_to_datetime(*earliest + window->from_s),
                     seconds_to_datetime(*earliest + window->to_s));
    }
    positions = every_nth_sample(laps, *downsample, bounds);
  } else {
    chart_selection::ChartTimeWindow chart_window;
    if (windowed) chart_window = {true, *earliest + window->from_s, *earliest + window->to_s};
    positions = chart_selection::select_chart_samples_within_budget(laps, chart_window, kChartBuckets,
                                                                    std::nullopt, kChartPointBudget);
  }

  std::size_t total = 0;
  for (const auto& list : positions) total += list.size();
  out.rows.reserve(total);
  for (std::size_t j = 0; j < positions.size() && j < laps.size(); ++j) {
    if (positions[j].empty()) continue;
    session_telemetry_row(laps[j], telemetry_rows::lap_telemetry_rows_at(laps[j], positions[j]), roles,
                          session_channels, out.rows);
  }
  telemetry_rows::sort_by_time(out.rows);
  return out;
}

void session_telemetry_row(const ChannelSeriesMap& lap, std::vector<TelemetryRow> rows, const LapRoles& roles,
                           const ChannelKeySet& session_channels, std::vector<SessionTelemetryRow>& out) {
  const telemetry_rows::LapInfo info = telemetry_rows::lap_info_of(roles, lap.lap_id);
  const telemetry_rows::RowChannelMask allowed = telemetry_rows::allowed_row_channels(session_channels);
  for (TelemetryRow& row : rows) {
    out.push_back(SessionTelemetryRow{
        .gps_lat = row.gps_lat,
        .gps_lon = row.gps_lon,
        .gps_speed = row.gps_speed,
        .lap_type = info.lap_type,
        .time = row.time,
        .channels = telemetry_rows::row_channels_object(std::move(row.extra), row.channels, allowed),
        .lap_id = row.lap_id,
        .lap_number = info.lap_number});
  }
}

SessionTelemetry assemble_session_telemetry(std::vector<SessionTelemetryRow> rows,
                                            const std::optional<DateTime>& session_start,
                                            std::optional<std::string> session_time,
                                            std::optional<std::string> driver_short_name) {
  SessionTelemetry answer{.session_time = std::move(session_time),
                          .driver_short_name = std::move(driver_short_name),
                          .laps = {},
                          .data = {}};
  if (rows.empty()) return answer;

  const DateTime base = session_start.value_or(rows.front().time);
  answer.data.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SessionTelemetryRow& row = rows[i];
    SessionTelemetryPoint point{.elapsed_s = telemetry_rows::seconds_between(base, row.time),
                                .lap_number = row.lap_number,
                                .gps_lat = row.gps_lat,
                                .gps_lon = row.gps_lon,
                                .channels = std::move(row.channels).value_or(ChannelValues{})};
    if (row.gps_speed) point.channels.set("gps_speed", *row.gps_speed);
    answer.data.push_back(std::move(point));

    if (i == 0 || row.lap_number != rows[i - 1].lap_number) {
      if (!answer.laps.empty()) answer.laps.back().end_index = i - 1;
      answer.laps.push_back(SessionLapSpan{row.lap_number, std::move(row.lap_type), row.lap_id, i, i});
    }
  }
  answer.laps.back().end_index = rows.size() - 1;
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Session detail laps

std::vector<SectorTimeEntry> sector_time_entries(const json::JsonArray& sector_times,
                                                 std::span<const SectorBestTime> best_sectors) {
  std::vector<SectorTimeEntry> entries;
  for (std::size_t i = 0; i < sector_times.size(); ++i) {
    const std::optional<std::int64_t> value = sector_times[i].as_i64();
    if (!value) continue;
    SectorTimeEntry entry{.sector_number = numeric::saturating_narrow<std::int32_t>(i + 1),
                          .time_ms = numeric::saturating_narrow<std::int32_t>(*value),
                          .is_best = false,
                          .delta_to_best_ms = std::nullopt};
    auto best = std::ranges::find(best_sectors, entry.sector_number, &SectorBestTime::sector_number);
    if (best != best_sectors.end()) {
      entry.delta_to_best_ms =
          numeric::saturating_narrow<std::int32_t>(std::int64_t{entry.time_ms} - best->time_ms);
      entry.is_best = entry.time_ms == best->time_ms;
    }
    entries.push_back(entry);
  }
  return entries;
}

GpsShift effective_gps_shift(const SessionDetailValues& values) {
  GpsShift shift;
  for (const auto& pair : {values.first_offset, values.second_offset}) {
    if (!pair) continue;
    shift.lat += pair->lat;
    shift.lon += pair->lon;
  }
  if (std::fabs(shift.lat) < kNegligibleShift) shift.lat = 0.0;
  if (std::fabs(shift.lon) < kNegligibleShift) shift.lon = 0.0;
  return shift;
}

std::vector<SessionDetailLap> session_detail_laps(std::span<const StoredLapRow> rows,
                                                  const SessionDetailValues& values) {
  const GpsShift shift = effective_gps_shift(values);

  std::vector<SessionDetailLap> laps;
  laps.reserve(rows.size());
  for (const StoredLapRow& row : rows) {
    SessionDetailLap lap{.id = row.id,
                         .lap_number = row.lap_number,
                         .lap_time_ms = row.lap_time_ms,
                         .delta_to_best_ms = std::nullopt,
                         .sector_times = std::nullopt,
                         .is_best_lap = row.is_best_lap,
                         .lap_type = row.lap_type,
                         .needs_check = row.role_uncertain,
                         .role_uncertain_reason = row.role_uncertain_reason,
                         .top_speed_kmh = std::nullopt,
                         .gps_offset_lat = row.gps_offset_lat,
                         .gps_offset_lon = row.gps_offset_lon,
                         .gps_shift_effective = {shift.lat, shift.lon}};
    if (values.best_lap_ms && row.lap_time_ms > 0 && row.lap_type == "racing") {
      lap.delta_to_best_ms =
          numeric::saturating_narrow<std::int32_t>(std::int64_t{row.lap_time_ms} - *values.best_lap_ms);
    }
    if (const json::JsonArray* array = row.sector_times.as_array()) {
      lap.sector_times = sector_time_entries(*array, values.best_sectors);
    }
    laps.push_back(std::move(lap));
  }
  return laps;
}

}  // namespace corvale_core::session_telemetry
