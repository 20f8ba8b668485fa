#pragma once

// The timing gate commands. A gate is a named line across a track, with a position, a direction
// and a width (library/gates keeps them). save_gate reads a GateInput and answers the stored Gate;
// delete_gate removes one; gate_options answers what the lap comparison can time between on a
// session's map: the track's gates, the session's sector ends and the track's corners. Each body
// holds the library lock for its whole run; a poisoned lock answers "The library is not
// available.".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "answers/shared_records.hpp"
#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "commands/dispatcher.hpp"
#include "geo.hpp"
#include "library/connection.hpp"
#include "library/gates.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;
using corvale_core::Uuid;

// The `gate` argument of save_gate; `id` names the gate to replace, absent for a new gate.
struct GateInput {
  std::optional<std::string> id;
  std::string track_id;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;

  friend bool operator==(const GateInput&, const GateInput&) = default;
};

constexpr auto json_record(json::For<GateInput>) {
  using R = GateInput;
  return json::record<R>("GateInput", json::field("id", &R::id), json::field("track_id", &R::track_id),
                         json::field("name", &R::name), json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m));
}

using corvale_core::library::Gate;

// The answer of gate_options; `sector_notice` is always none there.
struct GateOptions {
  std::vector<Gate> drawn;
  std::vector<corvale_core::SectorBoundary> sector_ends;
  std::optional<std::string> sector_notice;
  std::vector<answers::GateCorner> corners;
};

constexpr auto json_record(json::For<GateOptions>) {
  using R = GateOptions;
  return json::record<R>("GateOptions", json::field("drawn", &R::drawn), json::field("sector_ends", &R::sector_ends),
                         json::field("sector_notice", &R::sector_notice), json::field("corners", &R::corners));
}

// The gate to store for an input: a new random id when the input names none, the name without
// white space at its ends, and the checks of a gate (check_gate). The refusals, in order:
//   "The gate's id is not valid."  "The gate's track is not valid."  then those of check_gate.
std::expected<Gate, std::string> gate_from_input(const GateInput& input);

// Checks and stores the gate, then answers the row as stored: a re-save of a stored id with another
// track keeps, and answers, the stored track.
Result<Gate> store_gate_input(corvale_core::db::Connection& connection, const GateInput& input);

// Removes the gate: "The gate's id is not valid." or "The gate is not in the library." when there
// is none to remove.
Result<void> delete_gate_by_id(corvale_core::db::Connection& connection, std::string_view id);

// The gates, sector ends and corners of a live session on the track named by `track_id` (the
// session's stored track text, byte for byte): "The session is not in the library." for a session
// that is not live; "schema: the session does not belong to the requested track" for another
// track, and for a session without a track.
Result<GateOptions> read_gate_options(corvale_core::db::Connection& connection, std::string_view track_id,
                                      std::string_view session_id);

// The command bodies: the functions above under the library lock.
Result<GateOptions> gate_options_locked(const std::shared_ptr<corvale_core::library::LibraryConnection>& library,
                                        const std::string& track_id, const std::string& session_id);
Result<Gate> save_gate_locked(const std::shared_ptr<corvale_core::library::LibraryConnection>& library,
                              const GateInput& input);
Result<void> delete_gate_locked(const std::shared_ptr<corvale_core::library::LibraryConnection>& library,
                                const std::string& id);

// gate_options (trackId, sessionId), save_gate (gate), delete_gate (id).
void add_gate_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
