#pragma once

// A lap's channels summed up: smallest, largest and mean value of each logged channel with its
// unit, and the share of throttle samples above 90 per cent. The lap statistics answer picks its
// figures (top speed, rpm range, temperatures, full-throttle share) from this list.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// A lap's samples per channel key, in sample order.
using LapChannels = std::map<std::string, std::vector<double>, std::less<>>;
// A session's channel units per channel key (none when the channel has no unit).
using ChannelUnits = std::map<std::string, std::optional<std::string>, std::less<>>;

struct ChannelStat {
  std::string name;  // the channel key, or "full_throttle_pct"
  std::optional<std::string> unit;
  std::optional<double> min;
  std::optional<double> max;
  std::optional<double> mean;  // the percentage, for the full-throttle figure
  std::uint64_t count = 0;     // samples used (not-a-number samples are left out)

  friend bool operator==(const ChannelStat&, const ChannelStat&) = default;
};

// One entry per channel that has a sample other than NaN (the time and GPS position, heading and
// altitude channels left out), plus "full_throttle_pct" when the session lists a "throttle" channel
// and the lap has throttle samples; ordered by name in byte order.
std::vector<ChannelStat> lap_channel_statistics(const LapChannels& lap_channels, const ChannelUnits& units);

// The stored samples of one lap per channel key, from the f4 or f8 little-endian blobs of
// `lap_telemetry`; a blob whose length does not match its sample count fails the read.
std::expected<LapChannels, LibraryError> read_stored_lap_channels(db::Connection& connection,
                                                                  std::string_view lap_id);

// The channel units of the session that the lap belongs to.
std::expected<ChannelUnits, LibraryError> read_lap_channel_units(db::Connection& connection, std::string_view lap_id);

}  // namespace corvale_core::library
