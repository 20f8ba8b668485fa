/*
 * Each builder drives the same circle through on_circle and writes the result in its own format.
 * The fraction of a lap comes from elapsed time over lap time, and the speed from the
 * circumference over the lap time, so positions and speeds agree. Samples fall at fixed intervals
 * from time zero, and the formats differ mainly in how a lap boundary is expressed: a mark, a list
 * of times, a column or a separate file.
 */
#include "testkit/import_files.hpp"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <optional>

#include "testkit/csv_writer.hpp"
#include "testkit/drk_writer.hpp"
#include "testkit/zip_builder.hpp"

namespace testkit {

namespace {

constexpr double kMetresPerDegree = 111'320.0;

// A point on the circle `fraction` of a lap past the start/finish point, driving anticlockwise;
// the circle's centre lies north of the start point.
struct CirclePoint {
  double lat;
  double lon;
  double heading_deg;
};

// The start is the circle's southernmost point, heading east (90). A quarter lap later the point
// lies radius_m north and east of it, heading 0. Fractions above 1 carry on around the circle, so
// callers can pass total time over lap time.
CirclePoint on_circle(double lat, double lon, double radius_m, double fraction) {
  const double angle = 2.0 * std::numbers::pi * fraction;
  const double north = radius_m * (1.0 - std::cos(angle));
  const double east = radius_m * std::sin(angle);
  const double heading = std::fmod(90.0 - angle * 180.0 / std::numbers::pi + 720.0, 360.0);
  // A degree of longitude shrinks with the cosine of the latitude; without that factor the circle
  // would be squashed from east to west. At 45 degrees it is about 78.7 km.
  return {lat + north / kMetresPerDegree,
          lon + east / (kMetresPerDegree * std::cos(lat * std::numbers::pi / 180.0)), heading};
}

}  // namespace

Bytes lap_xrk(const LapXrkSpec& spec) {
  XrkWriter writer;
  writer.begin_container();
  const auto period_us = static_cast<std::uint32_t>(1e6 / spec.rate_hz);
  for (std::size_t c = 0; c < spec.channels; ++c) {
    // The short name is cut to four characters, so channels from the third on share "Chan" and
    // differ by number and long name.
    const std::string name = c == 0 ? "RPM" : c == 1 ? "Water Temp" : "Chan " + std::to_string(c + 1);
    writer.channel({.number = static_cast<std::uint32_t>(c + 1), .short_name = name.substr(0, 4), .long_name = name,
                    .period_us = period_us});
  }
  writer.chunk("TRK", xrk_track_payload(spec.track, std::pair{spec.lat, spec.lon}))
      .text("TMD", spec.date)
      .text("TMT", spec.time)
      .text("RCR", spec.racer);
  if (spec.device != 0) writer.chunk("SRC", xrk_device_payload(spec.device));
  writer.end_container();

  // Each lap's end in milliseconds; the lap a time falls in drives the pace there.
  const bool own_times = !spec.lap_times_s.empty();
  const std::vector<double> lap_times = own_times ? spec.lap_times_s : std::vector<double>(spec.laps, spec.lap_s);
  std::vector<std::uint32_t> ends;
  std::uint32_t end_ms = 0;
  // Each lap is cut to whole milliseconds before it is added, so the ends match the sums of
  // lap_ms_of. Five laps of 40 s end at 40000, 80000 and so on up to 200000.
  for (double lap_s : lap_times) ends.push_back(end_ms += static_cast<std::uint32_t>(lap_s * 1000.0));
  const auto tail_ms = static_cast<std::uint32_t>(spec.tail_s * 1000.0);
  const auto total = static_cast<std::uint64_t>((end_ms + tail_ms) * spec.rate_hz / 1000.0);
  constexpr std::size_t kBlock = 10;
  std::vector<std::int64_t> block(kBlock);
  // With no laps at all the list is empty, and the fallback gives the tail a pace to drive at.
  const auto lap_s_of = [&](std::size_t k) { return k < lap_times.size() ? lap_times[k] : spec.lap_s; };
  const auto lap_ms_of = [&](std::size_t k) { return static_cast<std::uint32_t>(lap_s_of(k) * 1000.0); };
  std::size_t lap = 0;
  // Runs up to and including total, so that a fix can land on the final line: 200 s at 10 Hz gives
  // 2001 steps.
  for (std::uint64_t i = 0; i <= total; ++i) {
    const auto ms = static_cast<std::uint32_t>(static_cast<double>(i) * 1000.0 / spec.rate_hz);
    // Engine samples go out in blocks of ten stamped with the first one's time, ahead of the fixes
    // they span. They do not depend on the fix switches.
    if (i % kBlock == 0) {
      for (std::size_t c = 0; c < spec.channels; ++c) {
        for (std::size_t k = 0; k < kBlock; ++k) {
          block[k] = static_cast<std::int64_t>(c == 0 ? 9000 + 2000 * std::sin((i + k) * 0.05) : 50 + 10 * c + k % 3);
        }
        writer.samples(static_cast<std::uint16_t>(c + 1), ms, block);
      }
    }
    // A lap mark follows the fix at its end, which lies on the line.
    const std::optional<std::uint32_t> mark =
        lap < ends.size() && ms == ends[lap] ? std::optional(lap_ms_of(lap)) : std::nullopt;
    while (lap + 1 < ends.size() && ms >= ends[lap]) ++lap;
    // Read after lap has moved on, while the mark above still holds the time of the lap just
    // finished. A mark needs a step exactly on the lap's end, so lap times should be whole sample
    // periods: at 10 Hz, 40.0 s gets a mark and 40.05 s does not.
    const std::uint32_t lap_ms = lap_ms_of(lap);
    // Laps with their own times measure the fraction from their own start, since the pace changes
    // at each line. Equal laps can count from zero, because whole turns return to the same point.
    const std::uint32_t lap_start = own_times ? ends[lap] - lap_ms : 0;
    // The fix exactly at end_ms still belongs to the laps, so it follows `fixes` rather than
    // `tail_fixes`.
    if (ms > end_ms ? spec.tail_fixes : spec.fixes) {
      // Circumference over lap time, times 3.6 for km/h: a 150 m radius in 40 s gives about 84.8
      // km/h.
      const double speed_kmh = 2.0 * std::numbers::pi * spec.radius_m / lap_s_of(lap) * 3.6;
      const CirclePoint at =
          on_circle(spec.lat, spec.lon, spec.radius_m, static_cast<double>(ms - lap_start) / lap_ms);
      writer.gps({.logger_ms = ms,
                  .lat = at.lat,
                  .lon = at.lon,
                  .altitude = 100.0,
                  .speed_kmh = speed_kmh,
                  .heading_deg = at.heading_deg,
                  .time_of_week_ms = 200'000'000 + ms,
                  .week = 2300,
                  .gps_time_field = 200'000'000 + ms});
    }
    if (mark) writer.lap(*mark, ms);
  }
  return writer.bytes();
}

DrkRrkPair drk_rrk_pair(double lat, double lon, std::size_t laps, double lap_s, double tail_s) {
  DrkFile drk;
  // One value per second of the laps. Neither this channel nor the lap list covers the tail, which
  // exists only as fixes.
  drk.channels = {{"RPM", std::vector<std::uint16_t>(static_cast<std::size_t>(laps * lap_s), 40'000)}};
  drk.lap_times_ms.assign(laps, static_cast<std::uint32_t>(lap_s * 1000.0));
  std::vector<XrkGpsSpec> fixes;
  const double radius_m = 150.0;
  const double speed_kmh = 2.0 * std::numbers::pi * radius_m / lap_s * 3.6;
  constexpr std::int64_t kUtc = 1'628'173'800'000;  // 2021-08-05 14:30:00 UTC
  // Four fixes a second with the end included: five laps of 40 s give 801, the last one back on
  // the line.
  for (std::size_t i = 0; i <= static_cast<std::size_t>((laps * lap_s + tail_s) * 4); ++i) {
    const double t = static_cast<double>(i) / 4.0;
    const CirclePoint at = on_circle(lat, lon, radius_m, t / lap_s);
    XrkGpsSpec spec{.logger_ms = static_cast<std::uint32_t>(t * 1000.0),
                    .lat = at.lat,
                    .lon = at.lon,
                    .altitude = 100.0,
                    .speed_kmh = speed_kmh,
                    .heading_deg = at.heading_deg,
                    .gps_time_field = static_cast<std::uint32_t>(1000 + i)};
    fixes.push_back(gps_at_utc(spec, kUtc + static_cast<std::int64_t>(t * 1000.0)));
  }
  return {write_drk(drk), write_rrk(fixes)};
}

Bytes drk_rrk_zip(double lat, double lon, std::size_t laps, double lap_s, const std::string& stem, double tail_s) {
  const DrkRrkPair pair = drk_rrk_pair(lat, lon, laps, lap_s, tail_s);
  const auto text = [](const Bytes& bytes) {
    // Only a view of the bytes, which works because `pair` lives until the zip has been built.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  return ZipBuilder().add(stem + ".drk", text(pair.drk), true).add(stem + ".rrk", text(pair.rrk), true).build();
}

std::string lap_generic_csv(double lat, double lon, std::size_t laps, double lap_s, double tail_s) {
  std::string out = "time,lap,speed,lat,lon,rpm\n";
  const double radius_m = 150.0;
  const double speed_kmh = 2.0 * std::numbers::pi * radius_m / lap_s * 3.6;
  // There is no closing row on the final line: five laps of 40 s with a 3 s tail give 2030 rows,
  // the last at 202.9 s.
  const auto rows = static_cast<std::size_t>(laps * lap_s * 10) + static_cast<std::size_t>(std::lround(tail_s * 10));
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = static_cast<double>(i) / 10.0;
    const CirclePoint at = on_circle(lat, lon, radius_m, t / lap_s);
    // The lap number is the count of whole laps driven plus one, so the row at exactly 40.0 s
    // already carries lap 2, and tail rows carry the number after the last lap.
    out += fixed_text(t, 1) + "," + std::to_string(static_cast<std::size_t>(t / lap_s) + 1) + "," +
           fixed_text(speed_kmh, 2) + "," + fixed_text(at.lat, 7) + "," + fixed_text(at.lon, 7) + "," +
           std::to_string(9000 + i % 500) + "\n";
  }
  return out;
}

Bytes lap_alfano_zip(double lat, double lon, std::size_t laps, double lap_s, double tail_s) {
  AlfanoExport file;
  const double radius_m = 150.0;
  const double speed_kmh = 2.0 * std::numbers::pi * radius_m / lap_s * 3.6;
  const std::size_t files = laps + (tail_s > 0 ? 1 : 0);
  for (std::size_t lap = 0; lap < files; ++lap) {
    const bool tail = lap == laps;
    const auto count = static_cast<std::size_t>(std::lround((tail ? tail_s : lap_s) * 10));
    // Each full lap is listed 100 ms slower than the one before, although their files have equally
    // many rows: 40000, 40100, 40200. The tail is timed by its rows, so 30 rows give 3000 ms.
    const auto lap_ms = tail ? static_cast<long>(count) * 100 : static_cast<long>(lap_s * 1000.0) + static_cast<long>(lap) * 100;
    file.summary_rows.push_back(std::to_string(lap + 1) + "," + std::to_string(lap_ms) + ",,,");
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < count; ++i) {
      // i restarts with each file, so every lap and the tail begin on the line. The tail keeps the
      // full laps' pace because it is divided by lap_s, not by its own length.
      const CirclePoint at = on_circle(lat, lon, radius_m, static_cast<double>(i) / (lap_s * 10));
      // Values are written as scaled integers: speed in tenths of a km/h, heading in hundredths of
      // a degree, and position in millionths of a degree.
      lines.push_back(std::to_string(9000 + i % 300) + "," + std::to_string(static_cast<long>(speed_kmh * 10)) + "," +
                      std::to_string(static_cast<long>(at.heading_deg * 100)) + ",600,5000," +
                      std::to_string(std::lround(at.lat * 1e6)) + "," + std::to_string(std::lround(at.lon * 1e6)) +
                      ",2500,1000,1000");
    }
    file.lap_files.emplace_back("LAP_" + std::to_string(lap + 1) + "_run.csv", std::move(lines));
  }
  return build_alfano_export(file);
}

}  // namespace testkit
