/*
 * Converts a logger's binary GPS records into fixes and works out the wall-clock start of a
 * recording from them. decode_xrk_gps_record makes one fix per record; gps_start_utc_of_fixes then
 * runs median_gps_clock_offset_ms and unix_ms_to_datetime over a whole set of fixes. The functions
 * share only constants and keep no state between calls, and a result that cannot be had comes back
 * as nullopt.
 */
#include "aim_navsol.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <vector>

#include "base/numeric.hpp"
#include "le_bytes.hpp"

namespace corvale_core {

namespace {

constexpr double kEquatorialRadius = 6'378'137.0;
constexpr double kPolarRadius = 6'356'752.314245184;
// In metres, and derived from the two radii a and b: this is (a*a - b*b) / b and the next is (a*a
// - b*b) / a. A change of ellipsoid must change all five constants together.
constexpr double kLatitudeTermSin = 42'841.311513304936;
constexpr double kLatitudeTermCos = 42'697.672707171565;
constexpr double kEccentricitySquared = 0.00669437999014;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
constexpr double kHeadingEpsilon = 2.220446049250313e-16;
constexpr std::int64_t kGpsEpochUnixMs = 315'964'782'000;  // 6 January 1980, less 18 leap seconds
constexpr std::int64_t kWeekMs = 604'800'000;

}  // namespace

std::optional<XrkGpsFix> decode_xrk_gps_record(std::span<const std::uint8_t> payload) {
  // The last byte read below is at offset 51, so this one check covers every read.
  if (payload.size() < kGpsRecordBytes) return std::nullopt;
  const auto logger_ms = read_le<std::uint32_t>(payload, 0);
  const auto time_of_week = read_le<std::uint32_t>(payload, 4);
  const auto week = read_le<std::uint16_t>(payload, 12);
  const double x = read_le<std::int32_t>(payload, 16) / 100.0;
  const double y = read_le<std::int32_t>(payload, 20) / 100.0;
  const double z = read_le<std::int32_t>(payload, 24) / 100.0;
  const double pos_accuracy = read_le<std::uint32_t>(payload, 28) / 10.0;
  const double vx = read_le<std::int32_t>(payload, 32) / 100.0;
  const double vy = read_le<std::int32_t>(payload, 36) / 100.0;
  const double vz = read_le<std::int32_t>(payload, 40) / 100.0;
  const double spd_accuracy = read_le<std::uint32_t>(payload, 44) / 100.0;
  const std::uint8_t satellites = payload[51];

  const double p = std::sqrt(x * x + y * y);
  const double theta = std::atan2(z * kEquatorialRadius, p * kPolarRadius);
  const double sin_theta = std::sin(theta);
  const double cos_theta = std::cos(theta);
  // Bowring's closed formula, which needs no iteration. A record whose position is all zeros gives
  // atan2(0, -42697.67) = pi, a latitude of 180 degrees, and so fails the plausibility test below.
  const double phi = std::atan2(z + kLatitudeTermSin * sin_theta * sin_theta * sin_theta,
                                p - kLatitudeTermCos * cos_theta * cos_theta * cos_theta);
  const double lambda = std::atan2(y, x);
  const double sin_phi = std::sin(phi);
  const double cos_phi = std::cos(phi);
  const double sin_lambda = std::sin(lambda);
  const double cos_lambda = std::cos(lambda);

  const double lat = phi * kDegreesPerRadian;
  const double lon = lambda * kDegreesPerRadian;
  const double altitude = p / cos_phi - kEquatorialRadius / std::sqrt(1.0 - kEccentricitySquared * sin_phi * sin_phi);
  const double speed = std::sqrt(vx * vx + vy * vy + vz * vz) * 3.6;

  // Rotates the earth-fixed velocity into the local east, north and up axes at the position just
  // found.
  const double east = -sin_lambda * vx + cos_lambda * vy;
  const double north = -sin_phi * cos_lambda * vx - sin_phi * sin_lambda * vy + cos_phi * vz;
  const double up = cos_phi * cos_lambda * vx + cos_phi * sin_lambda * vy + sin_phi * vz;
  const double horizontal = std::sqrt(east * east + north * north);
  // Clockwise from north: east 1 and north 0 give 90. Without horizontal movement there is no
  // direction to measure, so the heading is 0.
  const double heading = horizontal > kHeadingEpsilon ? std::atan2(east, north) * kDegreesPerRadian : 0.0;
  const double slope = std::atan2(up, horizontal) * kDegreesPerRadian;

  std::optional<std::int64_t> utc_ms;
  // An unusable week or time of week costs the fix only its UTC time, not its position. Week 2200
  // at time 0 gives 2200 * 604800000 + 315964782000 = 1646524782000.
  if (time_of_week <= 604'799'999 && week >= 1000 && week <= 3999) {
    utc_ms = week * kWeekMs + time_of_week + kGpsEpochUnixMs;
  }

  const bool plausible = std::isfinite(lat) && std::isfinite(lon) && std::abs(lat) <= 90.0 &&
                         std::abs(lon) <= 180.0 && std::isfinite(altitude) && altitude >= -1000.0 &&
                         altitude <= 20'000.0 && std::isfinite(speed) && speed >= 0.0 && speed <= 500.0 &&
                         std::isfinite(heading) && std::abs(heading) <= 180.0 && std::isfinite(slope) &&
                         std::abs(slope) <= 90.0 && std::isfinite(pos_accuracy) && pos_accuracy <= 100'000.0 &&
                         std::isfinite(spd_accuracy) && spd_accuracy <= 1000.0 && satellites <= 64;
  if (!plausible) return std::nullopt;

  XrkGpsFix fix;
  fix.lat = lat;
  fix.lon = lon;
  fix.speed = speed;
  fix.altitude = altitude;
  fix.heading = heading;
  fix.utc_ms = utc_ms;
  fix.extra = {pos_accuracy, spd_accuracy, slope, static_cast<double>(satellites)};
  fix.time = logger_ms / 1000.0;
  return fix;
}

std::optional<std::int64_t> median_gps_clock_offset_ms(std::span<const XrkGpsFix> fixes) {
  std::vector<std::int64_t> offsets;
  for (const XrkGpsFix& fix : fixes) {
    if (!fix.utc_ms) continue;
    const auto sample_ms = numeric::round_to<std::int64_t>(fix.time * 1000.0);
    std::int64_t offset = 0;
    // Subtracting a negative sample time can only overflow upwards and a positive one only
    // downwards, hence the two clamps. Both extremes lie outside the years that
    // unix_ms_to_datetime accepts.
    if (__builtin_sub_overflow(*fix.utc_ms, sample_ms, &offset)) {
      offset = sample_ms < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
    offsets.push_back(offset);
  }
  return numeric::upper_median(std::move(offsets));
}

std::optional<UtcMillis> unix_ms_to_datetime(std::int64_t unix_ms) {
  using namespace std::chrono;
  constexpr sys_days kFirst{year{-9999} / January / 1};
  constexpr sys_days kPastLast{year{10000} / January / 1};
  const UtcMillis instant{milliseconds{unix_ms}};
  // The upper bound is exclusive, so the last millisecond of year 9999 still passes.
  if (instant < kFirst || instant >= kPastLast) return std::nullopt;
  return instant;
}

std::optional<UtcMillis> gps_start_utc_of_fixes(std::span<const XrkGpsFix> fixes) {
  auto offset = median_gps_clock_offset_ms(fixes);
  if (!offset) return std::nullopt;
  return unix_ms_to_datetime(*offset);
}

std::optional<bool> gps_time_suspect_flag(std::span<const std::uint32_t> gps_time_fields) {
  if (gps_time_fields.empty()) return std::nullopt;
  std::vector<std::uint32_t> non_zero;
  for (std::uint32_t field : gps_time_fields) {
    if (field != 0) non_zero.push_back(field);
  }
  const std::uint64_t n = gps_time_fields.size();
  const std::uint64_t z = non_zero.size();
  // std::unique merges only neighbouring equals, so the distinct count needs sorted values.
  std::sort(non_zero.begin(), non_zero.end());
  const auto d = static_cast<std::uint64_t>(std::unique(non_zero.begin(), non_zero.end()) - non_zero.begin());
  // True means suspect. Of 100 fields, 95 non-zero with 12 distinct values give 120 < 100 and 950
  // < 900, so false; with 9 distinct values 90 < 100 makes it true.
  return d * 10 < n || z * 10 < n * 9;
}

}  // namespace corvale_core
