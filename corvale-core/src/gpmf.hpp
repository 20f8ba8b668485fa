#pragma once

// GoPro GPMF telemetry: the key-length-value items that the camera writes into its metadata
// track, decoded into time-stamped accelerometer, gyroscope and GPS samples for the video
// synchronisation. Damaged telemetry never fails: a truncated item ends its list, an item of the
// wrong size or type is skipped. Memory is bounded by a budget that the caller passes and that a
// file's read spends only when it succeeds.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "mp4_meta.hpp"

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

// One item: a four-byte key, the element type, the bytes per entry, the entry count and the
// struct size × repeat data bytes (without the alignment bytes that follow them).
struct GpmfItem {
  std::array<char, 4> key{};
  char type_char = 0;
  std::uint8_t struct_size = 0;
  std::uint16_t repeat = 0;
  std::span<const std::uint8_t> data;

  bool is(std::string_view k) const { return std::string_view(key.data(), 4) == k; }
};

// A file's decoded telemetry; every list in file order.
struct GpmfTelemetry {
  std::vector<CameraImuSample> accel;
  std::vector<CameraImuSample> gyro;
  std::vector<CameraGpsSample> gps;
  std::uint32_t mskp_nonzero_count = 0;

  bool operator==(const GpmfTelemetry&) const = default;
};

// What one recording's telemetry may still take: the bytes of metadata samples read and the bytes
// of decoded samples (32 per accelerometer or gyroscope entry, 64 per GPS entry).
struct TelemetryBudget {
  std::uint64_t payload_bytes_left = 0;
  std::uint64_t decoded_bytes_left = 0;
};

// The budget of one recording: 128 MiB of sample bytes and 128 MiB of decoded samples.
inline constexpr std::uint64_t kRecordingTelemetryBytes = 134'217'728;
inline TelemetryBudget recording_telemetry_budget() {
  return {kRecordingTelemetryBytes, kRecordingTelemetryBytes};
}

// The items that follow one another in `bytes`; a truncated item ends the list. The items point
// into `bytes`.
std::vector<GpmfItem> parse_gpmf_items(std::span<const std::uint8_t> bytes);

// The samples of every stream ("STRM" inside "DEVC") of every metadata sample.
GpmfTelemetry decode_gpmf_samples(std::span<const mp4_meta::MetadataSample> samples);

// Reads the file's metadata samples and decodes them, within the budget; on success the budget
// shrinks by what the file took, on failure it stays as it was.
std::expected<GpmfTelemetry, mp4_meta::Mp4Error> read_gpmf_telemetry(const std::filesystem::path& path,
                                                                     TelemetryBudget& budget);

// The values of a "SCAL" entry's data, big-endian, by its type character: 'L' and 'l' unsigned and
// signed 32-bit, 'f' 32-bit float, 'S' and 's' unsigned and signed 16-bit, 'd' 64-bit float.
// Trailing bytes that fill no element are ignored; any other type gives no values.
std::vector<double> read_gpmf_scale_values(std::span<const std::uint8_t> payload, char type_char);

}  // namespace corvale_core::gpmf
