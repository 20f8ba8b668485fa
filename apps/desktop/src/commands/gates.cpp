/*
 * Turns gate requests into library calls and answers each refusal as plain text. A request enters
 * through one of the `_locked` bodies, which take the library lock and pass the open connection to
 * the matching unlocked function; that function parses the gate's ids or passes the texts on,
 * calls the library and flattens its errors to strings. The unlocked functions use the connection
 * as given, so their caller must already hold the lock. Nothing is kept here between calls.
 */
#include "commands/gates.hpp"

#include "base/text.hpp"
#include "answers/messages.hpp"
#include "library/comparison.hpp"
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
  // The result is nested: the outer level fails when the lock cannot be had, the inner one is the
  // body's own answer, refusals included, and passes through unchanged.
  auto outcome = library::with_library_lock(*library, std::forward<F>(body));
  if (!outcome) return std::unexpected(std::string(seam::kLibraryNotAvailable));
  return std::move(*outcome);
}

}  // namespace

std::expected<Gate, std::string> gate_from_input(const GateInput& input) {
  Gate gate;
  if (!input.id) {
    // The id is made before the store, so store_gate_input can find a new gate's row by the same
    // id afterwards. An id that is present but malformed is refused rather than replaced by a new
    // one.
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
  // Runs last because it judges the filled gate: a name given as "  Turn 3 " reaches it as "Turn
  // 3".
  if (auto checked = library::check_gate(gate); !checked) return std::unexpected(std::move(checked.error()));
  return gate;
}

Result<Gate> store_gate_input(db::Connection& connection, const GateInput& input) {
  auto gate = gate_from_input(input);
  if (!gate) return std::unexpected(std::move(gate.error()));
  if (auto stored = library::store_gate(connection, *gate); !stored) return std::unexpected(stored.error().to_string());
  auto row = library_error_to_text(library::find_gate(connection, gate->id));
  if (!row) return std::unexpected(std::move(row.error()));
  // The lookup has two levels: an error is handled above, an empty optional here means that no row
  // has the id.
  if (!*row) return std::unexpected(std::string("The gate was not read back after it was stored."));
  return std::move(**row);
}

Result<void> delete_gate_by_id(db::Connection& connection, std::string_view id) {
  auto gate_id = corvale_core::parse_uuid(id);
  if (!gate_id) return std::unexpected(std::string(kGateIdInvalid));
  auto removed = library_error_to_text(library::remove_gate(connection, *gate_id));
  if (!removed) return std::unexpected(std::move(removed.error()));
  // Removal answers a flag, so a well-formed id without a gate is a refusal here, not a silent
  // success.
  if (!*removed) return std::unexpected(std::string("The gate is not in the library."));
  return {};
}

Result<GateOptions> read_gate_options(db::Connection& connection, std::string_view track_id,
                                      std::string_view session_id) {
  auto sources = library_error_to_text(library::read_gate_options(connection, track_id, session_id));
  if (!sources) return std::unexpected(std::move(sources.error()));
  if (!*sources) return std::unexpected(std::string(kGateSessionNotInLibrary));
  // `sector_notice` is left out of the initializer and so stays empty.
  GateOptions options{.drawn = std::move((*sources)->gates), .sector_ends = std::move((*sources)->sector_ends)};
  // Taken by non-const reference so that each name can be moved out; `sources` is spent after this
  // loop.
  for (library::CornerRecord& corner : (*sources)->corners) {
    options.corners.push_back({corner.corner_number, std::move(corner.name), corner.gps_lat, corner.gps_lon});
  }
  return options;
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
  // The argument readers must stand in the order of the body's parameters.
  table.add("gate_options", Runs::task, gate_options_locked, state<LibraryConnection>("lib"), text("trackId"),
            text("sessionId"));
  table.add("save_gate", Runs::task, save_gate_locked, state<LibraryConnection>("lib"), record<GateInput>("gate"));
  table.add("delete_gate", Runs::task, delete_gate_locked, state<LibraryConnection>("lib"), text("id"));
}

}  // namespace corvale_desktop::commands
