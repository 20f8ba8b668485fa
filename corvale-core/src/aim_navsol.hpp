#pragma once

// The logger's GPS navigation solutions: the 52-byte record shared by the XRK "GPS" chunk and the
// RRK "NSOL" record, decoded from earth-centred coordinates into a GPS fix, plus the rules that
// derive the wall-clock time of a recording's time zero and judge the file's GPS time field.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "parser.hpp"

namespace corvale_core {

// The names of a fix's quality figures, in the order of `XrkGpsFix::extra`.
inline constexpr std::array<std::string_view, 4> kGpsFixExtraNames{"gps_posaccuracy", "gps_spdaccuracy",
                                                                   "gps_slope", "gps_nsat"};

// One GPS fix.
struct XrkGpsFix {
  std::optional<double> lat;       // degrees
  std::optional<double> lon;       // degrees
  std::optional<double> speed;     // km/h
  std::optional<double> altitude;  // metres above the ellipsoid
  std::optional<double> heading;   // degrees, -180 to 180
  std::optional<std::int64_t> utc_ms;  // milliseconds since 1970
  // Position accuracy, speed accuracy, slope in degrees and satellites (names above).
  std::array<double, 4> extra{};
  double time = 0.0;  // seconds on the logger's clock, later on the session's axis
};

// The smallest navigation-solution payload that decodes.
inline constexpr std::size_t kGpsRecordBytes = 52;

// Decodes one navigation-solution payload; none when it is shorter than 52 bytes or implausible.
std::optional<XrkGpsFix> decode_xrk_gps_record(std::span<const std::uint8_t> payload);

// The Unix milliseconds at sample time 0: the upper median over the fixes with a UTC time of
// utc_ms - round(time * 1000). None when no fix has a UTC time.
std::optional<std::int64_t> median_gps_clock_offset_ms(std::span<const XrkGpsFix> fixes);

// Unix milliseconds as a date-time; none outside the years -9999 to 9999.
std::optional<UtcMillis> unix_ms_to_datetime(std::int64_t unix_ms);

// The wall-clock time of the recording's time zero, from fixes already on the session's axis.
std::optional<UtcMillis> gps_start_utc_of_fixes(std::span<const XrkGpsFix> fixes);

// Whether the file's GPS time field can be trusted: none for no fields, true when it barely
// changes (distinct non-zero values x 10 < n) or is mostly zero (non-zero x 10 < n x 9).
std::optional<bool> gps_time_suspect_flag(std::span<const std::uint32_t> gps_time_fields);

}  // namespace corvale_core
