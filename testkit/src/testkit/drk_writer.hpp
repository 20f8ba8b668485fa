#pragma once

// Byte builders of the older AiM pair: a ".drk" (header texts, MMX channel blocks, GGX lap blocks,
// sample arrays at the end) and a ".rrk" (a HEAD record and 64-byte NSOL navigation records).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"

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

Bytes write_drk(const DrkFile& file);

// A navigation solution at a UTC time: the GPS week and time of week that stand for it.
XrkGpsSpec gps_at_utc(XrkGpsSpec spec, std::int64_t utc_ms);

// One 64-byte record of an ".rrk": "NSOL" and the navigation solution, zero-padded.
Bytes rrk_record(const XrkGpsSpec& spec);

// A HEAD record followed by one NSOL record per fix.
Bytes write_rrk(const std::vector<XrkGpsSpec>& fixes);

}  // namespace testkit
