#pragma once

// The people writes of the local API: drivers and kart profiles created, removed and linked to
// sessions, and drivers made from the pilot names of sessions. No route writes a people row
// itself: it checks and shapes the values and hands them to the edit journal, which writes the
// row, its journal edit and its history in one savepoint. A driver's guarded details (photo link,
// biography, height) are taken only as the age rules and the driver-details switch allow.

#include <string_view>

#include "base/db/connection.hpp"
#include "library/driver_age.hpp"
#include "scope.hpp"
#include "seam/answer.hpp"
#include "seam/people.hpp"
#include "seam/writes.hpp"

namespace corvale_desktop::seam {

enum class PeopleKind { driver, kart_profile };

// POST /drivers and POST /kart-profiles: 201 with the new (or revived) record.
SeamAnswer seam_create_person(corvale_core::db::Connection& connection, Body body, PeopleKind kind, Date today);
// PATCH /drivers/{id} and PATCH /kart-profiles/{id}: the groups the body changes, all or none;
// 200 with the stored record.
SeamAnswer seam_update_person(corvale_core::db::Connection& connection, std::string_view id, Body body, PeopleKind kind,
                              Date today);
// DELETE /kart-profiles/{id}: 204; DELETE /drivers/{id}: 200 {"archived": true}.
SeamAnswer seam_delete_person(corvale_core::db::Connection& connection, std::string_view id, PeopleKind kind);
SeamAnswer seam_delete_driver(corvale_core::db::Connection& connection, std::string_view id);
// POST /drivers/backfill-from-pilots: 200 {"drivers": n, "sessions_linked": n}. While it runs, every
// page hears where it stands ("make-drivers-progress": {"phase", "sessions_done", "sessions_total"},
// the counts once the sessions are read), and at its end the phase "finished" or "failed".
SeamAnswer seam_backfill_drivers(corvale_core::db::Connection& connection, const RouteEvents& events = {});

// PUT /sessions/{id}/driver {"driver_id": id or null}: 204.
SeamAnswer put_session_driver(corvale_core::db::Connection& connection, std::string_view id, Body body, Date today);
// POST /sessions/bulk-assign-driver and /bulk-assign-kart-profile: 200 {"updated": n}.
SeamAnswer bulk_assign_person(corvale_core::db::Connection& connection, Body body, PeopleKind kind, Date today);

// GET /drivers/{id}/weights: the live readings, oldest day first; [] when the driver's weights may
// not be shown.
SeamAnswer seam_list_driver_weights(corvale_core::db::Connection& connection, std::string_view id, Date today);
// POST /drivers/{id}/weights {"recorded_on", "weight_kg"}: 201 with the new reading.
SeamAnswer seam_add_driver_weight(corvale_core::db::Connection& connection, std::string_view id, Body body, Date today);
// DELETE /drivers/{id}/weights/{weight_id}: 204.
SeamAnswer seam_delete_driver_weight(corvale_core::db::Connection& connection, std::string_view id,
                                     std::string_view weight_id);
// POST /drivers/age-answers {"answers": [...]}: all stored or none; 200 {"drivers": [cards]}.
SeamAnswer seam_save_age_answers(corvale_core::db::Connection& connection, Body body, Date today);

// A refusal of the journal as an answer, a record it cannot find answered 404 with the sentence.
SeamAnswer answer_people_edit_error(const corvale_core::library::journal::SessionEditError& error,
                                    std::string_view not_found);

// The age answers a driver body carries: its age group (422 for a value that is no group), its date
// of birth (given or not, and its day) and the guardian box.
std::expected<corvale_core::library::AgeAnswer, SeamAnswer> parse_driver_age_answers(
    const corvale_core::json::JsonObject& body);

// The stored record as the page sees it: a driver's card or a kart profile; 404 with the kind's
// sentence when the id names none.
std::expected<corvale_core::json::JsonValue, SeamAnswer> people_record_answer(corvale_core::db::Connection& connection,
                                                                              const corvale_core::Scope& scope,
                                                                              PeopleKind kind, std::string_view id,
                                                                              Date today);

}  // namespace corvale_desktop::seam
