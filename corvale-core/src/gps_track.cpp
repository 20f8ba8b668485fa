#include "gps_track.hpp"

#include <algorithm>
#include <cmath>

#include "parser.hpp"

namespace corvale_core::gps_track {

using telemetry_rows::earlier;
using telemetry_rows::seconds_to_datetime;
using telemetry_rows::series_value_at;
using telemetry_rows::sort_by_time;

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The sample positions of a lap: up to the smaller of its sample count and its "time" length.
std::size_t sample_positions(const ChannelSeriesMap& lap, const std::vector<double>* time) {
  if (time == nullptr) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(lap.sample_count, time->size()));
}

// The instant moved forward by the difference `to` - `from` (positive).
DateTime shifted_by(const DateTime& start, const DateTime& from, const DateTime& to) {
  std::int64_t nanos = static_cast<std::int64_t>(start.nanos) + to.nanos - from.nanos;
  std::int64_t seconds = (start.utc + (to.utc - from.utc)).time_since_epoch().count();
  while (nanos < 0) {
    nanos += kNanosPerSecond;
    --seconds;
  }
  while (nanos >= kNanosPerSecond) {
    nanos -= kNanosPerSecond;
    ++seconds;
  }
  return DateTime{std::chrono::sys_seconds{std::chrono::seconds{seconds}}, static_cast<std::uint32_t>(nanos),
                  0};
}

// The sample positions of every lap together: the room a list of samples needs at most.
std::size_t total_positions(std::span<const ChannelSeriesMap> laps) {
  std::size_t total = 0;
  for (const ChannelSeriesMap& lap : laps) total += sample_positions(lap, lap.find(kTimeChannelKey));
  return total;
}

}  // namespace

std::vector<GpsTrackPoint> build_gps_points_utc(std::span<const ChannelSeriesMap> laps,
                                                const LapRoles& roles) {
  std::vector<GpsTrackPoint> points;
  points.reserve(total_positions(laps));
  for (const ChannelSeriesMap& lap : laps) {
    const telemetry_rows::LapInfo info = telemetry_rows::lap_info_of(roles, lap.lap_id);
    const telemetry_rows::LapSeries series(lap);
    const std::size_t n = sample_positions(lap, series.time);
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<double> lat = series.gps_lat_at(i);
      const std::optional<double> lon = series.gps_lon_at(i);
      if (!lat || !lon) continue;
      points.push_back(GpsTrackPoint{.gps_speed = series.gps_speed_at(i),
                                     .lap_type = info.lap_type,
                                     .time = seconds_to_datetime((*series.time)[i]),
                                     .lat = *lat,
                                     .lon = *lon,
                                     .lap_number = info.lap_number});
    }
  }
  sort_by_time(points);
  return points;
}

std::vector<TimedValue> timed_channel_values(std::span<const ChannelSeriesMap> laps, std::string_view key) {
  std::vector<TimedValue> values;
  values.reserve(total_positions(laps));
  for (const ChannelSeriesMap& lap : laps) {
    const std::vector<double>* time = lap.find(kTimeChannelKey);
    const std::vector<double>* series = lap.find(key);
    const std::size_t n = sample_positions(lap, time);
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<double> v = series_value_at(series, i);
      if (v) values.push_back(TimedValue{seconds_to_datetime((*time)[i]), *v});
    }
  }
  sort_by_time(values);
  return values;
}

std::optional<DateTime> earliest_time_sample(std::span<const ChannelSeriesMap> laps) {
  std::optional<double> earliest;
  for (const ChannelSeriesMap& lap : laps) {
    const std::vector<double>* time = lap.find(kTimeChannelKey);
    if (time == nullptr || time->empty()) continue;
    const double first = time->front();
    if (!earliest || std::isnan(*earliest) || first < *earliest) earliest = first;
  }
  if (!earliest) return std::nullopt;
  return seconds_to_datetime(*earliest);
}

std::optional<std::string> format_gps_start_utc(const std::optional<DateTime>& stored_start,
                                                const std::optional<DateTime>& first_point,
                                                const std::optional<DateTime>& earliest_sample) {
  if (!stored_start) return std::nullopt;
  DateTime start{stored_start->utc, stored_start->nanos, 0};
  if (first_point && earliest_sample && earlier(*earliest_sample, *first_point)) {
    start = shifted_by(start, *earliest_sample, *first_point);
  }
  return format_rfc3339(start).value_or(std::string());
}

GpsTrackAnswer build_gps_track(std::span<const GpsTrackPoint> points, std::span<const TimedValue> rpm,
                               std::span<const TimedValue> distance, std::optional<std::string> session_time,
                               std::optional<std::string> gps_start_utc,
                               std::optional<std::string> time_sync_fidelity) {
  GpsTrackAnswer answer{.session_time = std::move(session_time),
                        .gps_start_utc = std::move(gps_start_utc),
                        .time_sync_fidelity = std::move(time_sync_fidelity),
                        .points = {}};
  if (points.empty()) return answer;

  // A forward cursor into a time-sorted list carrying the last value at or before a time.
  struct Carried {
    std::span<const TimedValue> values;
    std::size_t next = 0;
    std::optional<double> value;

    std::optional<double> at(const DateTime& time) {
      while (next < values.size() && !earlier(time, values[next].time)) value = values[next++].value;
      return value;
    }
  };
  Carried carried_rpm{rpm};
  Carried carried_distance{distance};

  const DateTime base = points.front().time;
  answer.points.reserve(points.size());
  for (const GpsTrackPoint& p : points) {
    answer.points.push_back(GpsTrackAnswerPoint{.elapsed_s = telemetry_rows::seconds_between(base, p.time),
                                                .lat = p.lat,
                                                .lon = p.lon,
                                                .speed = p.gps_speed,
                                                .rpm = carried_rpm.at(p.time),
                                                .dist = carried_distance.at(p.time),
                                                .lap_number = p.lap_number,
                                                .lap_type = p.lap_type});
  }
  return answer;
}

}  // namespace corvale_core::gps_track
