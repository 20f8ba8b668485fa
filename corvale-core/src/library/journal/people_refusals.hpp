#pragma once

// Values of a people record that belong to the cloud alone (its facts), and what happens when the
// cloud refuses a record created on this computer: the record is marked refused, the refusal is
// journalled with a conflict, and everything that leaned on the record (its other pending edits,
// session edits that name the person, a driver's unsent weight readings) is refused with it.
//
// Everything runs inside the caller's savepoint under the library lock.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/conflicts.hpp"
#include "library/journal/edit_rows.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Stores the members of the facts object the record's type keeps; absent members are left alone,
// a date-time that does not read is skipped with a warning.
std::expected<void, LibraryError> store_people_record_facts(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view local_id,
                                                            const json::JsonValue& facts);

// The create left the journal refused with the cloud's sentence (and code).
std::expected<void, LibraryError> refuse_people_create(db::Connection& connection, const Scope& scope,
                                                       std::string_view record_type, std::string_view local_id,
                                                       const JournalEdit& create, std::string_view sentence,
                                                       const std::optional<std::string>& code);

// A conflict row of a people record; a track-log entry gets none and answers the empty id.
struct PeopleConflict {
  std::string_view record_type;
  std::string_view record_id;
  std::string_view group;
  std::string_view kind;  // "replaced" or "refused"
  std::optional<ConflictSide> kept;
  ConflictSide replaced;
  std::optional<std::string> reason;
};
std::expected<std::string, LibraryError> insert_people_conflict(db::Connection& connection, const Scope& scope,
                                                                const PeopleConflict& conflict);

// Whether the cloud's final refusal only holds back a cleared driver detail that the driver's age
// group may not show.
std::expected<bool, LibraryError> refused_value_is_age_hold(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view id,
                                                            std::string_view group, const json::JsonValue& value);

// The weight readings of the driver that never reached the cloud are refused with the sentence,
// their pending edits with them.
std::expected<void, LibraryError> refuse_unsent_driver_readings(db::Connection& connection, const Scope& scope,
                                                                std::string_view driver_id,
                                                                std::string_view sentence);

// Everything of this computer that leans on the person is refused with the sentence: its pending
// edits (history rows with reason "refused"), the session edits that link to it and, for a driver,
// its weight readings that never reached the cloud.
std::expected<void, LibraryError> refuse_edits_leaning_on_person(db::Connection& connection, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view local_id, std::string_view sentence);

// The edit time of a journal edit on the cloud's clock, as RFC 3339 with milliseconds.
std::string journal_edit_time_text(const JournalEdit& edit);

}  // namespace corvale_core::library::journal
