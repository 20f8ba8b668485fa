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
#include "library/lap_stats.hpp"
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

// One lap's statistics, as the lap statistics route answers them.
using corvale_core::library::LapStats;

// Each appends the answer's text to `out`; none of these records can fail to be written.
std::expected<void, json::JsonWriteError> write_session_sectors_json(std::string& out, const SessionSectors& sectors);
std::expected<void, json::JsonWriteError> write_theoretical_best_json(
    std::string& out, const corvale_core::sectors::TheoreticalBest& best);
std::expected<void, json::JsonWriteError> write_lap_stats_json(std::string& out, const LapStats& stats);

}  // namespace corvale_desktop::seam
