#pragma once

// GoPro GPMF telemetry: the camera samples that the video synchronisation reads, and the scale
// values of a stream's "SCAL" entry.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace corvale_core::gpmf {

// One accelerometer (m/s²) or gyroscope (rad/s) reading of the camera.
struct CameraImuSample {
  double time_s = 0.0;             // seconds from the start of the metadata track
  std::array<double, 3> values{};  // x, y, z in the camera's stored order, scaled

  bool operator==(const CameraImuSample&) const = default;
};

// One GPS fix of the camera.
struct CameraGpsSample {
  bool has_utc = false;
  double utc_s = 0.0;      // UTC seconds since 1970-01-01; meaningful only with `has_utc`
  double video_s = 0.0;    // seconds from the start of the recording
  double lat = 0.0;        // degrees
  double lon = 0.0;        // degrees
  double speed_mps = 0.0;  // ground speed
  double dop = 99.99;      // dilution of precision
  std::uint16_t fix = 0;   // 3 for a three-dimensional fix

  bool operator==(const CameraGpsSample&) const = default;
};

// The values of a "SCAL" entry's data, big-endian, by its type character: 'L' and 'l' unsigned and
// signed 32-bit, 'f' 32-bit float, 'S' and 's' unsigned and signed 16-bit, 'd' 64-bit float.
// Trailing bytes that fill no element are ignored; any other type gives no values.
std::vector<double> read_gpmf_scale_values(std::span<const std::uint8_t> payload, char type_char);

}  // namespace corvale_core::gpmf
