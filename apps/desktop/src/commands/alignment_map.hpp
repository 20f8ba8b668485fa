#pragma once

// The answer of alignment_map_facts: what the line-correction map draws for a session, its
// track's start/finish line as stored and the start/finish position the session's logger used.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;

// The track's start/finish line, when all four of its values are stored.
struct AlignmentStartFinish {
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;
  std::optional<std::string> source;  // "admin", "device", or none when not stored
};

constexpr auto json_record(json::For<AlignmentStartFinish>) {
  using R = AlignmentStartFinish;
  return json::record<R>("AlignmentStartFinish", json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m),
                         json::field("source", &R::source));
}

// The start/finish position stored with the session, when both values are.
struct DeviceStart {
  double lat = 0.0;
  double lon = 0.0;
};

constexpr auto json_record(json::For<DeviceStart>) {
  return json::record<DeviceStart>("DeviceStart", json::field("lat", &DeviceStart::lat),
                                   json::field("lon", &DeviceStart::lon));
}

struct AlignmentMapFacts {
  std::optional<std::string> track_id;  // as stored; none without a track in the library
  std::optional<std::string> track_name;
  std::optional<AlignmentStartFinish> start_finish;
  std::optional<DeviceStart> device_start;
};

constexpr auto json_record(json::For<AlignmentMapFacts>) {
  using R = AlignmentMapFacts;
  return json::record<R>("AlignmentMapFacts", json::field("track_id", &R::track_id),
                         json::field("track_name", &R::track_name), json::field("start_finish", &R::start_finish),
                         json::field("device_start", &R::device_start));
}

inline constexpr std::string_view kSessionNotInLibrary = "This session is not in the library.";

// The facts of a live session; a session that is not stored (or is in the trash) is the no-rows
// error, every other failure the database's.
std::expected<AlignmentMapFacts, corvale_core::db::LibraryError> query_alignment_map_facts(
    corvale_core::db::Connection& connection, std::string_view session_id);

// The command body: "library lock" when the lock is poisoned, "This session is not in the
// library." for a missing session, else the database error's own text.
std::expected<AlignmentMapFacts, std::string> alignment_map_facts_body(
    const corvale_core::library::LibraryConnection& library, std::string_view session_id);

}  // namespace corvale_desktop::commands
