#pragma once

// A lap's channels summed up: smallest, largest and mean value of each logged channel with its
// unit, and the share of throttle samples above 90 per cent. The lap statistics answer picks its
// figures (top speed, rpm range, temperatures, full-throttle share) from this list.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "base/uuid.hpp"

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

// Peak and average figures of one lap; a figure is none when the lap has no channel for it.
struct LapStats {
  Uuid lap_id;
  std::optional<double> top_speed_kmh;
  std::optional<double> avg_speed_kmh;
  std::optional<double> max_rpm;
  std::optional<double> min_rpm;
  std::optional<double> distance_meters;
  std::optional<double> full_throttle_pct;
  std::optional<double> max_water_temp;
  std::optional<double> min_water_temp;
  std::optional<double> max_egt;
  std::optional<double> min_egt;
  std::optional<double> max_lateral_g;
  std::optional<double> max_braking_g;
  bool cached = false;

  friend bool operator==(const LapStats&, const LapStats&) = default;
};

constexpr auto json_record(json::For<LapStats>) {
  using R = LapStats;
  using json::field;
  return json::record<R>("LapStats", field("lap_id", &R::lap_id), field("top_speed_kmh", &R::top_speed_kmh),
                         field("avg_speed_kmh", &R::avg_speed_kmh), field("max_rpm", &R::max_rpm),
                         field("min_rpm", &R::min_rpm), field("distance_meters", &R::distance_meters),
                         field("full_throttle_pct", &R::full_throttle_pct),
                         field("max_water_temp", &R::max_water_temp), field("min_water_temp", &R::min_water_temp),
                         field("max_egt", &R::max_egt), field("min_egt", &R::min_egt),
                         field("max_lateral_g", &R::max_lateral_g), field("max_braking_g", &R::max_braking_g),
                         field("cached", &R::cached));
}

// The figures picked from a lap's channel statistics: speed from "gps_speed", engine speed from
// "rpm", temperatures from "water_temp" and "egt" (else "exhaust_temp"), the full-throttle share,
// and the largest lateral and braking accelerations (by magnitude, over "lat_g" and "gps_latacc",
// "lon_g" and "gps_lonacc").
LapStats build_lap_stats(const Uuid& lap_id, const std::vector<ChannelStat>& stats, std::optional<double> distance_m);

// The distance along a lap's GPS fixes in metres (great circles on a sphere of 6371 km); a sample
// whose latitude or longitude is NaN is skipped. None with fewer than two fixes.
std::optional<double> lap_gps_distance_m(std::span<const double> lat, std::span<const double> lon);

// The statistics of a live lap from its stored telemetry, computed afresh; none when the lap does
// not exist or its session is in the trash.
std::expected<std::optional<LapStats>, LibraryError> compute_lap_stats(db::Connection& connection,
                                                                       std::string_view lap_id);

}  // namespace corvale_core::library
