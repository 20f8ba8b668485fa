#pragma once

// Byte builders of the older AiM pair: a ".drk" (header text, MMX channel blocks, GGX lap blocks,
// sample arrays at the end) and a ".rrk" (a HEAD record and 64-byte NSOL navigation records).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

struct DrkChannel {
  std::string name;
  std::vector<std::uint16_t> samples;
  float highest_valid = 0.0F;
};

struct DrkFile {
  // Texts written into the header area, each followed by a zero byte.
  std::vector<std::string> header_texts{"05-08-21 14:30:00", "TRACK_20210805_143000_KART.drk"};
  std::vector<DrkChannel> channels;
  std::vector<std::uint32_t> lap_times_ms;
};

std::vector<std::uint8_t> write_drk(const DrkFile& file);

// One navigation solution as the logger's GPS receiver reports it.
struct NavFix {
  double time_s = 0.0;  // logger clock
  double lat = 45.0;
  double lon = 7.0;
  double altitude_m = 250.0;
  double speed_kmh = 0.0;
  double heading_deg = 0.0;
  std::optional<std::int64_t> utc_ms;  // written as GPS week and time of week; none writes week 0
  std::uint32_t gps_time_field = 0;    // the field the GPS-time flag counts
  std::uint8_t satellites = 9;
};

// The 60-byte payload of an NSOL record (the navigation solution of a "GPS" chunk, zero-padded).
std::vector<std::uint8_t> nav_payload(const NavFix& fix);

// A HEAD record followed by one 64-byte record per fix.
std::vector<std::uint8_t> write_rrk(const std::vector<NavFix>& fixes);

}  // namespace testkit
