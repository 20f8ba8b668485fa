/*
 * Turns a generated scenario into stored data. The camera's fixes are cut into one-second GPMF
 * samples and wrapped in an MP4. The session's GPS points and accelerometer samples are merged
 * into rows by time, cut into laps at the lap starts and seeded into a library. Both sides are
 * walked once in time order: the fixes must arrive sorted, while the session's rows are sorted by
 * their map.
 */
#include "testkit/sync_scenario_files.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/time_text.hpp"
#include "telemetry_rows.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/numbers.hpp"
#include "testkit/telemetry_laps.hpp"

namespace testkit {

namespace {

namespace vs = corvale_core::video_sync;
using corvale_core::gpmf::CameraGpsSample;

// "GPSU" text of a UTC time: yymmddhhmmss.sss.
std::string gps_clock_text(double utc_s) {
  using namespace std::chrono;
  // Rounded to milliseconds before it is split, so that 59.9996 s carries into the next minute
  // instead of printing as 60.000. For example, 1,700,000,000 s gives "231114221320.000".
  const std::int64_t ms = std::llround(utc_s * 1000.0);
  const sys_days day = floor<days>(sys_seconds(seconds(ms / 1000)));
  const year_month_day date(day);
  const std::int64_t of_day = ms - duration_cast<milliseconds>(day.time_since_epoch()).count();
  char text[64];
  std::snprintf(text, sizeof text, "%02d%02u%02u%02lld%02lld%02lld.%03lld",
                static_cast<int>(date.year()) % 100, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long long>(of_day / 3'600'000),
                static_cast<long long>(of_day / 60'000 % 60), static_cast<long long>(of_day / 1000 % 60),
                static_cast<long long>(of_day % 1000));
  return text;
}

Bytes gps_second(std::span<const CameraGpsSample> fixes) {
  if (fixes.empty()) return gpmf_device({});
  std::vector<std::array<std::int32_t, 5>> entries;
  for (const CameraGpsSample& fix : fixes) {
    // Integers in the order of the scale list below: latitude, longitude, altitude (0 here) and
    // speed twice, in mm/s and cm/s. A longitude of 180 degrees becomes 1.8 billion, which still
    // fits 32 bits.
    entries.push_back({static_cast<std::int32_t>(std::llround(fix.lat * 1e7)),
                       static_cast<std::int32_t>(std::llround(fix.lon * 1e7)), 0,
                       static_cast<std::int32_t>(std::llround(fix.speed_mps * 1000.0)),
                       static_cast<std::int32_t>(std::llround(fix.speed_mps * 100.0))});
  }
  // Fix type and precision are constants; the samples' own fix and dop are not read.
  return gpmf_device(
      {{gpmf_text("GPSU", gps_clock_text(fixes.front().utc_s)),
        gpmf_item("GPSF", 'L', 4, 1, Bytes{0, 0, 0, 3}), gpmf_item("GPSP", 'S', 2, 1, Bytes{0, 120}),
        gpmf_scale_s32({10'000'000, 10'000'000, 1000, 1000, 100}), gpmf_gps5(entries)}});
}

// One stored row of the session: NaN where it has no value.
struct SessionRow {
  double lat = kNaN, lon = kNaN, speed = kNaN;
  std::array<double, 3> accel{kNaN, kNaN, kNaN};
};

// The order must match the values array in seed_sync_session, which pairs the two by index.
constexpr std::string_view kRowChannels[] = {"gps_lat",        "gps_lon",        "gps_speed",
                                             "accelerometerx", "accelerometery", "accelerometerz"};

}  // namespace

Bytes gps_camera_mp4(std::span<const CameraGpsSample> gps, std::uint32_t seconds) {
  CameraFileSpec spec;
  spec.meta_sample_duration = 1000;
  spec.movie_duration = static_cast<std::uint64_t>(seconds) * 1000;
  // Carries on from second to second, so each fix lands in one sample at most. At 18 Hz, fixes 0
  // to 17 fall in the first second and fix 18, at 1.0 s, opens the next. Fixes at or after the end
  // of the file are left out.
  std::size_t next = 0;
  for (std::uint32_t s = 0; s < seconds; ++s) {
    const std::size_t first = next;
    while (next < gps.size() && gps[next].video_s < s + 1.0) ++next;
    spec.meta_samples.push_back(gps_second(gps.subspan(first, next - first)));
  }
  return camera_mp4(spec);
}

void seed_sync_session(corvale_core::db::Connection& connection, std::string_view session_id,
                       const vs::SessionSyncInput& side, std::uint32_t first_lap) {
  const double start_utc_s = side.start_utc_s.value_or(0.0);
  // A GPS point and an accelerometer sample share a row only when their times are exactly equal,
  // as those of make_sync_scenario are. Of two points with the same time the later one stays.
  std::map<double, SessionRow> rows;
  for (const vs::SessionGpsPoint& point : side.gps_points) {
    SessionRow& row = rows[point.elapsed_s];
    row.lat = point.lat;
    row.lon = point.lon;
    row.speed = point.speed.value_or(kNaN);
  }
  for (const vs::SessionAccelSample& sample : side.accel_samples)
    rows[sample.elapsed_s].accel = sample.values;

  // Kept in a named string because the column below is given only a view of it.
  const std::string start =
      corvale_core::format_rfc3339(corvale_core::telemetry_rows::seconds_to_datetime(start_utc_s)).value();
  seed_session(connection, session_id, {{"gps_start_utc", std::string_view(start)}});
  // Without lap starts the whole session becomes one lap, so its rows are still stored.
  const std::size_t laps = std::max<std::size_t>(side.lap_starts.size(), 1);
  // Shared by all laps, so no row is stored twice. Only a lap's end is tested, so rows before the
  // first lap start go into the first lap.
  auto row = rows.begin();
  for (std::size_t n = 0; n < laps; ++n) {
    const bool last = n + 1 == laps;
    const double end = last ? INFINITY : side.lap_starts[n + 1];
    corvale_core::ChannelSeriesMap lap;
    lap.lap_id = numbered_lap_id(first_lap + static_cast<std::uint32_t>(n));
    std::vector<double>& time = lap.channels["time"];
    std::array<std::vector<double>*, 6> columns{};
    // These pointers are held while further channels are inserted, which relies on the map not
    // moving its values.
    for (std::size_t k = 0; k < columns.size(); ++k) columns[k] = &lap.channels[std::string(kRowChannels[k])];
    for (; row != rows.end() && row->first < end; ++row) {
      const SessionRow& r = row->second;
      time.push_back(start_utc_s + row->first);
      const double values[] = {r.lat, r.lon, r.speed, r.accel[0], r.accel[1], r.accel[2]};
      for (std::size_t k = 0; k < columns.size(); ++k) columns[k]->push_back(values[k]);
    }
    lap.sample_count = time.size();
    // Measured from the lap's first row to its last, so at 25 Hz it is 0.04 s shorter than the
    // time to the next lap's first row.
    const double lap_s = time.empty() ? 0.0 : time.back() - time.front();
    seed_lap(connection, corvale_core::to_string(lap.lap_id), session_id, static_cast<std::int64_t>(n + 1),
             {{"lap_time_ms", static_cast<std::int64_t>(std::llround(lap_s * 1000.0))}});
    seed_lap_telemetry(connection, lap);
  }
  // Channels are registered once for the session, even those that hold NaN in every row.
  for (std::string_view key : kRowChannels) seed_session_channel(connection, session_id, key);
  seed_session_channel(connection, session_id, "time");
}

}  // namespace testkit
