#pragma once

// The local API's track-day log routes: the person who takes readings, the readings of a day, new
// readings, edits of one part of a reading, and the acknowledgement of a day's late changes. Every
// change of a reading is a journal edit of the record type "track_log_entry", which the sync pass
// sends to the cloud.
//
// Writes carry an edit id chosen by the page. The first answer 200, or 422 from a recorded refusal,
// is kept by that id: the same request again gets the reading as it is now, or the same refusal;
// the id with another body gets 422 edit_id_reused. Every refusal is {"code", "error"}; a library
// failure is 500 "Operation failed". The handlers run under the library lock; a write keeps its
// change and its outcome in one transaction.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/runtime/clock.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

// GET /track-log/person: the account's person, or null (also without an account).
SeamAnswer answer_track_log_person(corvale_core::db::Connection& connection);

// PUT /track-log/person {"name", "role"}: the checked person, stored for the account.
SeamAnswer put_track_log_person(corvale_core::db::Connection& connection, std::span<const std::uint8_t> body);

// GET /track-log/entries?day=YYYY-MM-DD: {"day", "entries", "late_change_readings"}.
SeamAnswer list_track_log_entries(corvale_core::db::Connection& connection, const ApiQuery& query,
                                  const corvale_core::runtime::Clock& clock);

// POST /track-log/entries {"edit_id", "record_id", "value"}: {"entry"} of the new reading.
SeamAnswer create_track_log_entry(corvale_core::db::Connection& connection, std::span<const std::uint8_t> body,
                                  const corvale_core::runtime::Clock& clock);

// PATCH /track-log/entries/{id} {"edit_id", "group", "value", "base": {"stamp"}}: {"entry"} after
// the edit of that group ("deleted" true or false deletes or restores the reading).
SeamAnswer patch_track_log_entry(corvale_core::db::Connection& connection, std::string_view id,
                                 std::span<const std::uint8_t> body, const corvale_core::runtime::Clock& clock);

// DELETE /track-log/late-changes/{day}: 204 once the day's late changes are acknowledged.
SeamAnswer delete_track_log_late_change(corvale_core::db::Connection& connection, std::string_view day);

}  // namespace corvale_desktop::seam
