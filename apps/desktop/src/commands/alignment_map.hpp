#pragma once

// The body of the `alignment_map_facts` command: the few facts that the map of the video
// alignment and line-correction screens draws for one session — its track, the track's stored
// start/finish line, and where the logger reported the session's start.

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

struct MapStartFinish {
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;
  std::optional<std::string> source;

  bool operator==(const MapStartFinish&) const = default;
};

constexpr auto json_record(json::For<MapStartFinish>) {
  using R = MapStartFinish;
  return json::record<R>("MapStartFinish", json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m),
                         json::field("source", &R::source));
}

struct MapDeviceStart {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const MapDeviceStart&) const = default;
};

constexpr auto json_record(json::For<MapDeviceStart>) {
  using R = MapDeviceStart;
  return json::record<R>("MapDeviceStart", json::field("lat", &R::lat), json::field("lon", &R::lon));
}

struct AlignmentMapFacts {
  std::optional<std::string> track_id;
  std::optional<std::string> track_name;
  std::optional<MapStartFinish> start_finish;  // only when all four numbers are stored
  std::optional<MapDeviceStart> device_start;  // only when both are stored

  bool operator==(const AlignmentMapFacts&) const = default;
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
