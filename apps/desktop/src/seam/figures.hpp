#pragma once

// The sector and lap figure answers, written straight into the answer's bytes in the order of
// their fields: a session's sector times per lap, the theoretical best (sectors::TheoreticalBest)
// and one lap's statistics. Floats that are not finite are written as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "library/read.hpp"
#include "sectors.hpp"
#include "session_telemetry.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::Uuid;

using SectorTime = corvale_core::session_telemetry::SectorBestTime;

// The sector records live with the read that fills them.
using corvale_core::library::SectorLap;
using corvale_core::library::SessionSectors;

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

// Each appends the answer's text to `out`; none of these records can fail to be written.
std::expected<void, json::JsonWriteError> write_session_sectors_json(std::string& out, const SessionSectors& sectors);
std::expected<void, json::JsonWriteError> write_theoretical_best_json(
    std::string& out, const corvale_core::sectors::TheoreticalBest& best);
std::expected<void, json::JsonWriteError> write_lap_stats_json(std::string& out, const LapStats& stats);

}  // namespace corvale_desktop::seam
