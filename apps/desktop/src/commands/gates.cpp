#include "commands/gates.hpp"

#include <cmath>

#include "base/text.hpp"
#include "commands/messages.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "library/track_library.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::commands {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using library::LibraryConnection;

constexpr std::string_view kGateSessionNotInLibrary = "The session is not in the library.";
constexpr std::string_view kGateIdInvalid = "The gate's id is not valid.";

// The body under the lock; a poisoned lock answers "The library is not available.".
template <class F>
auto locked(const std::shared_ptr<LibraryConnection>& library, F&& body) -> std::invoke_result_t<F, db::Connection&> {
  auto outcome = library::with_library_lock(*library, std::forward<F>(body));
  if (!outcome) return std::unexpected(std::string(seam::kLibraryNotAvailable));
  return std::move(*outcome);
}

// The track's corners as marks: items with a 32-bit corner number and numeric positions, by number.
Result<std::vector<seam::GateCorner>> read_track_corner_marks(db::Connection& connection, std::string_view track_id) {
  auto stored = library::read_track_corners(connection, track_id);
  if (!stored) return std::unexpected(stored.error().to_string());
  std::vector<seam::GateCorner> corners;
  if (!*stored) return corners;
  const json::JsonArray* items = (*stored)->as_array();
  if (!items) return corners;
  for (const json::JsonValue& item : *items) {
    if (auto corner = library::read_corner_record(item))
      corners.push_back({corner->corner_number, std::move(corner->name), corner->gps_lat, corner->gps_lon});
  }
  return corners;
}

}  // namespace

std::expected<Gate, std::string> gate_from_input(const GateInput& input) {
  Gate gate;
  if (!input.id) {
    gate.id = corvale_core::new_uuid_v4();
  } else if (auto id = corvale_core::parse_uuid(*input.id)) {
    gate.id = *id;
  } else {
    return std::unexpected(std::string(kGateIdInvalid));
  }
  auto track_id = corvale_core::parse_uuid(input.track_id);
  if (!track_id) return std::unexpected("The gate's track is not valid.");
  gate.track_id = *track_id;
  gate.name = std::string(corvale_core::trim_white_space(input.name));
  gate.lat = input.lat;
  gate.lon = input.lon;
  gate.heading_deg = input.heading_deg;
  gate.width_m = input.width_m;
  if (auto checked = library::check_gate(gate); !checked) return std::unexpected(std::move(checked.error()));
  return gate;
}

Result<Gate> store_gate_input(db::Connection& connection, const GateInput& input) {
  auto gate = gate_from_input(input);
  if (!gate) return std::unexpected(std::move(gate.error()));
  if (auto stored = library::store_gate(connection, *gate); !stored) return std::unexpected(stored.error().to_string());
  auto row = library_error_to_text(library::find_gate(connection, gate->id));
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string("The gate was not read back after it was stored."));
  return std::move(**row);
}

Result<void> delete_gate_by_id(db::Connection& connection, std::string_view id) {
  auto gate_id = corvale_core::parse_uuid(id);
  if (!gate_id) return std::unexpected(std::string(kGateIdInvalid));
  auto removed = library_error_to_text(library::remove_gate(connection, *gate_id));
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (!*removed) return std::unexpected(std::string("The gate is not in the library."));
  return {};
}

Result<GateOptions> read_gate_options(db::Connection& connection, std::string_view track_id,
                                      std::string_view session_id) {
  using SessionTrack = std::tuple<std::string, std::optional<double>, std::optional<double>>;
  auto session = library_error_to_text(library::query_one(
      connection, "SELECT track_id, gps_offset_lat, gps_offset_lon FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
      {session_id}, [](const db::Row& row) {
        return row.columns<std::string, std::optional<double>, std::optional<double>>();
      }));
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::unexpected(std::string(kGateSessionNotInLibrary));
  const SessionTrack& facts = **session;
  if (std::get<0>(facts) != track_id)
    return std::unexpected(db::LibraryError::schema("the session does not belong to the requested track").to_string());

  auto boundaries = library_error_to_text(library::read_session_sector_boundaries(connection, session_id));
  if (!boundaries) return std::unexpected(std::move(boundaries.error()));
  if (!*boundaries) return std::unexpected(std::string(kGateSessionNotInLibrary));

  GateOptions options;
  options.sector_ends = shifted_sector_ends(std::move(**boundaries), std::get<1>(facts), std::get<2>(facts));
  if (auto track = corvale_core::parse_uuid(track_id)) {
    auto gates = library_error_to_text(library::list_track_gates(connection, *track));
    if (!gates) return std::unexpected(std::move(gates.error()));
    options.drawn = std::move(*gates);
  }
  auto corners = read_track_corner_marks(connection, track_id);
  if (!corners) return std::unexpected(std::move(corners.error()));
  options.corners = std::move(*corners);
  return options;
}

std::vector<corvale_core::SectorBoundary> shifted_sector_ends(std::vector<corvale_core::SectorBoundary> boundaries,
                                                              std::optional<double> offset_lat,
                                                              std::optional<double> offset_lon) {
  if (!offset_lat || !offset_lon || !std::isfinite(*offset_lat) || !std::isfinite(*offset_lon)) return boundaries;
  for (auto& boundary : boundaries) {
    boundary.lat += *offset_lat;
    boundary.lon += *offset_lon;
  }
  return boundaries;
}

Result<GateOptions> gate_options_locked(const std::shared_ptr<LibraryConnection>& library,
                                        const std::string& track_id, const std::string& session_id) {
  return locked(library, [&](db::Connection& c) { return read_gate_options(c, track_id, session_id); });
}

Result<Gate> save_gate_locked(const std::shared_ptr<LibraryConnection>& library, const GateInput& input) {
  return locked(library, [&](db::Connection& c) { return store_gate_input(c, input); });
}

Result<void> delete_gate_locked(const std::shared_ptr<LibraryConnection>& library, const std::string& id) {
  return locked(library, [&](db::Connection& c) { return delete_gate_by_id(c, id); });
}

void add_gate_commands(CommandTable& table) {
  table.add("gate_options", Runs::task, gate_options_locked, state<LibraryConnection>("lib"), text("trackId"),
            text("sessionId"));
  table.add("save_gate", Runs::task, save_gate_locked, state<LibraryConnection>("lib"), record<GateInput>("gate"));
  table.add("delete_gate", Runs::task, delete_gate_locked, state<LibraryConnection>("lib"), text("id"));
}

}  // namespace corvale_desktop::commands
