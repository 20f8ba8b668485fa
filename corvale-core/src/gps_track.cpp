/*
 * Merges the channel series of separate laps into one time-ordered list of GPS fixes. For the
 * track answer, the samples of all laps go onto one sorted time line, which is walked in groups of
 * equal time while the latest engine speed and distance are carried forward. The first fix found
 * on the way sets the zero of the elapsed times and, compared with the earliest sample, moves the
 * stored start time. The plain point list takes a shorter path: it collects the fixes lap by lap
 * and sorts them at the end.
 */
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
  // A lap without times has no positions, so loops bounded by this count can dereference the time
  // series without a check of their own.
  if (time == nullptr) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(lap.sample_count, time->size()));
}

// The instant moved forward by the difference `to` - `from` (positive).
DateTime shifted_by(const DateTime& start, const DateTime& from, const DateTime& to) {
  // The cast on the first operand makes the whole sum signed; in unsigned arithmetic a negative
  // result would wrap and the loops below could not correct it.
  std::int64_t nanos = static_cast<std::int64_t>(start.nanos) + to.nanos - from.nanos;
  std::int64_t seconds = (start.utc + (to.utc - from.utc)).time_since_epoch().count();
  // Borrows from the seconds: a start of 10.2 s moved from 5.9 to 7.1 gives 12 s and -600000000
  // ns, which becomes 11 s and 400000000 ns.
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
      // A fix needs both coordinates; a missing speed is kept as absent and does not drop the
      // point.
      if (!lat || !lon) continue;
      points.push_back(GpsTrackPoint{.gps_speed = series.gps_speed_at(i),
                                     .lap_type = info.lap_type,
                                     .time = seconds_to_datetime((*series.time)[i]),
                                     .lat = *lat,
                                     .lon = *lon,
                                     .lap_number = info.lap_number});
    }
  }
  // Sorted only after all laps are in, because laps may overlap in time.
  sort_by_time(points);
  return points;
}

std::optional<DateTime> earliest_time_sample(std::span<const ChannelSeriesMap> laps) {
  std::optional<double> earliest;
  for (const ChannelSeriesMap& lap : laps) {
    const std::vector<double>* time = lap.find(kTimeChannelKey);
    if (time == nullptr || time->empty()) continue;
    // Only the first value of a lap is looked at, not the minimum of its series.
    const double first = time->front();
    // Every comparison with a NaN is false, so without the isnan test a NaN from the first lap
    // would stay. First values of NaN, 12.5 and 8 give 12.5 and then 8.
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
  // The shift is made only when the fix comes strictly later, which keeps the difference positive
  // as shifted_by expects. With an earliest sample at 100 s and a first fix at 103.5 s, a start of
  // 10:00:00 becomes 10:00:03.5. Otherwise the stored start is used as it is.
  if (first_point && earliest_sample && earlier(*earliest_sample, *first_point)) {
    start = shifted_by(start, *earliest_sample, *first_point);
  }
  return format_rfc3339(start).value_or(std::string());
}

namespace {

// A sample of a lap on the session's time line.
struct TimedSample {
  DateTime time;
  // The index of the lap in the span, not its id or number; build_gps_track uses it to index its
  // own list of laps.
  std::uint32_t lap = 0;
  std::uint32_t position = 0;
};

// Every sample position of every lap with its time, sorted by time; equal times keep lap and
// position order.
std::vector<TimedSample> samples_on_time_line(std::span<const ChannelSeriesMap> laps) {
  std::vector<TimedSample> samples;
  samples.reserve(total_positions(laps));
  for (std::size_t l = 0; l < laps.size(); ++l) {
    const std::vector<double>* time = laps[l].find(kTimeChannelKey);
    const std::size_t n = sample_positions(laps[l], time);
    for (std::size_t i = 0; i < n; ++i) {
      samples.push_back(TimedSample{seconds_to_datetime((*time)[i]), static_cast<std::uint32_t>(l),
                                    static_cast<std::uint32_t>(i)});
    }
  }
  sort_by_time(samples);
  return samples;
}

// The series of one lap that the track reads, and its number and role.
struct TrackLap {
  telemetry_rows::LapSeries series;
  // Null when the lap has no such channel. The pointers lead into the caller's laps, so they must
  // not outlive them.
  const std::vector<double>* rpm;
  const std::vector<double>* distance;
  telemetry_rows::LapInfo info;
};

}  // namespace

GpsTrackAnswer build_gps_track(std::span<const ChannelSeriesMap> laps, const LapRoles& roles,
                               const std::optional<DateTime>& stored_start,
                               std::optional<std::string> session_time,
                               std::optional<std::string> time_sync_fidelity) {
  GpsTrackAnswer answer{.session_time = std::move(session_time),
                        .gps_start_utc = std::nullopt,
                        .time_sync_fidelity = std::move(time_sync_fidelity),
                        .points = {}};
  std::vector<TrackLap> track_laps;
  track_laps.reserve(laps.size());
  for (const ChannelSeriesMap& lap : laps) {
    // One entry for every lap, in the order of the span and without skipping any, since the
    // samples refer to laps by that index.
    track_laps.push_back(TrackLap{telemetry_rows::LapSeries(lap), lap.find("rpm"), lap.find("distance"),
                                  telemetry_rows::lap_info_of(roles, lap.lap_id)});
  }

  const std::vector<TimedSample> samples = samples_on_time_line(laps);
  answer.points.reserve(samples.size());
  // These carry over from group to group and across laps, so a fix in a lap without an rpm channel
  // shows the last value of an earlier lap. They stay absent until a first value is met.
  std::optional<double> rpm;
  std::optional<double> distance;
  std::optional<DateTime> first_fix;
  for (std::size_t group = 0, end = 0; group < samples.size(); group = end) {
    // The values recorded at the group's time count for every fix at that time.
    const DateTime& time = samples[group].time;
    // Finds the end of the group and takes in its values before any fix is written. If one lap has
    // a fix at 12.0 s and the next lap an rpm of 6000 at 12.0 s, the fix gets 6000. With several
    // values at one time, the last in lap order wins. The first sample always belongs to its own
    // group, so the outer loop moves on.
    for (end = group; end < samples.size() && !earlier(time, samples[end].time); ++end) {
      const TrackLap& lap = track_laps[samples[end].lap];
      if (auto v = series_value_at(lap.rpm, samples[end].position)) rpm = v;
      if (auto v = series_value_at(lap.distance, samples[end].position)) distance = v;
    }
    for (std::size_t k = group; k < end; ++k) {
      const TrackLap& lap = track_laps[samples[k].lap];
      const std::optional<double> lat = lap.series.gps_lat_at(samples[k].position);
      const std::optional<double> lon = lap.series.gps_lon_at(samples[k].position);
      if (!lat || !lon) continue;
      // Set before the point is built, so the first point gets an elapsed time of 0. Samples
      // before it only supply rpm and distance.
      if (!first_fix) first_fix = time;
      answer.points.push_back(GpsTrackAnswerPoint{.elapsed_s = telemetry_rows::seconds_between(*first_fix, time),
                                                  .lat = *lat,
                                                  .lon = *lon,
                                                  .speed = lap.series.gps_speed_at(samples[k].position),
                                                  .rpm = rpm,
                                                  .dist = distance,
                                                  .lap_number = lap.info.lap_number,
                                                  .lap_type = lap.info.lap_type});
    }
  }
  // Has to follow the loop, which finds the first fix. Without any fix the stored start is written
  // unmoved.
  answer.gps_start_utc = format_gps_start_utc(stored_start, first_fix, earliest_time_sample(laps));
  return answer;
}

}  // namespace corvale_core::gps_track
