#pragma once

// The read routes of one stored session and of one lap: the session detail (with the members the
// edit routes need, whether its video panel has a recording to offer, and on each lap "in_cloud":
// whether the cloud holds a record of it that its summary and coaching can be asked of), its channels, its
// telemetry, its GPS track, its sector times and theoretical best, and a lap's telemetry and
// statistics. Each takes the id text as it arrived in the path and answers 200 with the record,
// 404 when no live session or lap has the id, and 500 "Operation failed" when the library cannot
// be read.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "seam/answer.hpp"
#include "session_telemetry.hpp"

namespace corvale_desktop::seam {

inline constexpr std::string_view kNoTrackAssigned = "Session has no track assigned";
inline constexpr std::string_view kNoSectorDefinitions = "No sector definitions for this track";
inline constexpr std::string_view kNotEnoughSectorData =
    "Not enough data to compute theoretical best (some sectors have no valid times)";

SeamAnswer answer_session_detail(corvale_core::db::Connection& connection, std::string_view session_id);
SeamAnswer answer_session_channels(corvale_core::db::Connection& connection, std::string_view session_id);

// What GET /sessions/{id}/telemetry asks for, its query already checked.
struct SessionTelemetryAsk {
  std::optional<std::uint32_t> downsample;
  bool all_roles = false;
  std::optional<corvale_core::session_telemetry::TimeWindow> window;
};
// Reads the session's telemetry under the library lock and leaves the answer's body, made from
// what was read, for after the lock.
SeamAnswer answer_session_telemetry(corvale_core::db::Connection& connection, std::string_view session_id,
                                    const SessionTelemetryAsk& ask);
SeamAnswer answer_gps_track(corvale_core::db::Connection& connection, std::string_view session_id);
SeamAnswer answer_session_sectors(corvale_core::db::Connection& connection, std::string_view session_id);
SeamAnswer answer_theoretical_best(corvale_core::db::Connection& connection, std::string_view session_id);
SeamAnswer answer_lap_telemetry(corvale_core::db::Connection& connection, std::string_view lap_id,
                                std::optional<std::uint32_t> downsample);
SeamAnswer answer_lap_stats(corvale_core::db::Connection& connection, std::string_view lap_id);

// A downsample value of the query as the reads take it. A value given below 2 keeps every point,
// which differs from no value (the session reads then cap the points).
std::optional<std::uint32_t> query_downsample(std::optional<std::int32_t> value);

}  // namespace corvale_desktop::seam
