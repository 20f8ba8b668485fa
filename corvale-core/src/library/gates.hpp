#pragma once

// The gates of a track, and the probes that read the schema definitions SQLite keeps, which the
// migration uses to tell the two layouts of a version-9 library apart.
//
// A gate is a named timing line that the user draws across a track's map, like the start/finish
// line a position, a heading and a width. Gates stay on this computer: they are neither journalled
// nor synced. The functions run on the caller's connection under the library lock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

// A gate as stored in `gates`.
struct Gate {
  Uuid id;
  Uuid track_id;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;  // clockwise from north, as for the start/finish line
  double width_m = 0.0;      // length across the track

  friend bool operator==(const Gate&, const Gate&) = default;
};

constexpr auto json_record(json::For<Gate>) {
  using R = Gate;
  return json::record<R>("Gate", json::field("id", &R::id), json::field("track_id", &R::track_id),
                         json::field("name", &R::name), json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m));
}

// Whether the gate may be stored: nothing, or the sentence of the first rule it breaks, in this order:
//   "A gate needs a name."  (the name is blank once Unicode white space is trimmed)
//   "The gate's position is not a place on the map."  (off the globe, or a number not finite)
//   "The gate's direction must be at least 0 and less than 360 degrees."
//   "The gate's width must be at least 1 m and at most 200 m."
std::expected<void, std::string> check_gate(const Gate& gate);

// Inserts the gate, or replaces the name, position, heading and width of the stored gate with its
// id (renewing `updated_at`); a stored gate keeps its track and `created_at`. The name is stored
// trimmed. The gate is expected to have passed check_gate; the table refuses it otherwise.
std::expected<void, db::LibraryError> store_gate(db::Connection& connection, const Gate& gate);

// The stored gate with the id, or none.
std::expected<std::optional<Gate>, db::LibraryError> find_gate(db::Connection& connection, const Uuid& id);

// The track's gates ordered by name (SQLite's byte order), then id.
std::expected<std::vector<Gate>, db::LibraryError> list_track_gates(db::Connection& connection,
                                                                    const Uuid& track_id);

// One row of (id, track_id, name, lat, lon, heading_deg, width_m); a malformed id is the column
// conversion error.
std::expected<Gate, db::Error> read_gate_row(const db::Row& row);

// Whether a gate with the id was there to delete.
std::expected<bool, db::LibraryError> remove_gate(db::Connection& connection, const Uuid& id);

// The stored CREATE statement of a schema object ("table", "index") by name, or none when there is
// no such object. A stored NULL definition is the column-type error.
std::expected<std::optional<std::string>, db::LibraryError> stored_schema_sql(db::Connection& connection,
                                                                              std::string_view type,
                                                                              std::string_view name);

// The text with every run of Unicode white space made one blank and the ends trimmed, so that two
// definitions compare equal whatever their line breaks and indentation.
std::string collapse_sql_whitespace(std::string_view sql);

}  // namespace corvale_core::library
