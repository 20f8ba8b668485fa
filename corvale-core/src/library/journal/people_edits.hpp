#pragma once

// Local edits of people records through the journal: one group of a driver, kart profile, weight
// reading or track-log entry is checked, written into the row and recorded as a journal edit with
// its base, its local stamp and a history row of the value it replaced, all in one savepoint, so
// that either everything or nothing happens. Also the create, the soft delete and the revive of a
// driver, kart profile or weight reading, each in a savepoint of its own.
//
// Every operation runs on the caller's connection under the library lock. `now` is the caller's
// evidence of the moment (see `evidence_now`); the journal advances it past the last edit.

#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

inline constexpr std::string_view kDriverNameTaken = "A driver with that name already exists";
inline constexpr std::string_view kWeightReadingDateTaken = "A weight reading on that date already exists.";

// One local edit of a people record's group; the record id may be a local id, a cloud id or an
// alias. Runs in the savepoint "journal_record_edit". Returns the edit id.
std::expected<std::string, SessionEditError> edit_people_record(db::Connection& connection, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view record_id, std::string_view group,
                                                                const json::JsonValue& value,
                                                                const TimeEvidence& now);

// The same with the source "restore", inside the caller's savepoint (the conflict restore's).
std::expected<std::string, SessionEditError> restore_people_group_edit(db::Connection& connection,
                                                                       const Scope& scope,
                                                                       std::string_view record_type,
                                                                       std::string_view record_id,
                                                                       std::string_view group,
                                                                       const json::JsonValue& value,
                                                                       const TimeEvidence& now);

// The edit's body; must run inside a savepoint of the caller, which rolls back on an error.
std::expected<std::string, SessionEditError> record_people_group_edit(db::Connection& connection,
                                                                      const Scope& scope,
                                                                      std::string_view record_type,
                                                                      std::string_view record_id,
                                                                      std::string_view group,
                                                                      const json::JsonValue& value,
                                                                      const TimeEvidence& now, JournalSource source);

// A driver that comes back from deletion keeps a short name no other listed driver carries: a
// clashing manual one is cleared through an edit, a clashing automatic one derived anew.
std::expected<void, SessionEditError> settle_revived_short_name(db::Connection& connection, const Scope& scope,
                                                                std::string_view driver_id, const TimeEvidence& now);

// Refuses (refused kind) a name that another unrefused driver of the scope has, archived included.
std::expected<void, SessionEditError> check_driver_name_free(db::Connection& connection, const Scope& scope,
                                                             const std::optional<std::string_view>& own_id,
                                                             const json::JsonValue& name);

// The words of a name object's parts joined by single spaces, trimmed, lower-cased.
std::string driver_name_key(const json::JsonValue& name);

// The sentence of a record the cloud refused.
std::string people_refusal_message(std::string_view record_type, std::string_view reason);

// The three rows of a people edit.
struct PeopleJournalRow {
  std::string_view edit_id;
  std::string_view record_type;
  std::string_view record_id;
  std::string_view group;
  const json::JsonValue& value;
  std::string_view evidence_text;
  std::optional<std::string> base;  // JSON text
  JournalSource source = JournalSource::edit;
  std::string_view edit_time;
};
std::expected<void, LibraryError> insert_people_journal_edit(db::Connection& connection, const Scope& scope,
                                                             const PeopleJournalRow& row);
std::expected<void, LibraryError> upsert_people_local_stamp(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view record_id,
                                                            std::string_view group, std::string_view edit_id,
                                                            std::string_view edit_time);
struct PeopleHistoryRow {
  std::string_view record_type;
  std::string_view record_id;
  std::string_view group;
  const json::JsonValue& value;
  json::JsonValue stamp;  // null is stored as NULL
  HistoryReason reason = HistoryReason::local_edit;
  std::optional<std::string> edit_id;
  std::optional<std::string> note;
};
std::expected<void, LibraryError> insert_people_history(db::Connection& connection, const Scope& scope,
                                                        const PeopleHistoryRow& row);

// Writes the pending edits of a weight reading into its row again, without journalling (after two
// readings of one day were joined).
std::expected<void, LibraryError> replay_weight_reading_edits(db::Connection& connection, const Scope& scope,
                                                              std::string_view reading_id);

// ---------------------------------------------------------------------------------------------
// Create, delete, revive

// The checked values object of a create (all groups of the type, normalised), or the sentence.
std::expected<json::JsonObject, std::string> validate_create_values(std::string_view record_type,
                                                                    const json::JsonValue& values);

// A copy of the values where a driver's missing or null `nationalities` becomes [].
json::JsonObject default_create_nationalities(std::string_view record_type, json::JsonObject values);

// The name keys (driver_name_key) of the account's drivers that a new driver may not take, as
// check_driver_name_free reads them, for a caller that makes many drivers in one run.
struct TakenDriverNames {
  std::set<std::string, std::less<>> keys;
};
std::expected<TakenDriverNames, LibraryError> read_taken_driver_names(db::Connection& connection,
                                                                      const Scope& scope);

// A new driver, kart profile or weight reading with its "create" edit, in the savepoint
// "journal_record_create". Returns (new record id, edit id).
std::expected<std::pair<std::string, std::string>, SessionEditError> create_people_record(
    db::Connection& connection, std::string_view record_type, const json::JsonValue& values, const Scope& scope,
    const TimeEvidence& now);

// The driver and day of a weight reading's create: the resolved driver and the normalised day.
std::expected<std::pair<std::string, std::string>, SessionEditError> check_weight_reading_create(
    db::Connection& connection, const Scope& scope, const json::JsonValue& values);

struct PeopleDeleteOutcome {
  enum class Kind { deleted, already_deleted, removed_because_refused };
  Kind kind = Kind::deleted;
  std::optional<std::string> edit_id;  // for `deleted`

  friend bool operator==(const PeopleDeleteOutcome&, const PeopleDeleteOutcome&) = default;
};

// The soft delete of a record (its "deleted" group set to true), in the savepoint
// "journal_record_delete". A record the cloud refused is removed from this computer instead.
std::expected<PeopleDeleteOutcome, SessionEditError> delete_people_record(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id,
                                                                          const TimeEvidence& now);

// Brings back the archived driver of the same name (the smallest id), with the request's non-empty
// values journalled where they differ, in the savepoint "journal_revive_driver". None when no
// driver of that name exists; refused when a live one does.
std::expected<std::optional<std::string>, SessionEditError> revive_driver(db::Connection& connection,
                                                                          const json::JsonValue& values,
                                                                          const Scope& scope,
                                                                          const TimeEvidence& now);

// Journals a value without checking it or writing the row: the edit id.
std::expected<std::string, LibraryError> journal_people_value(db::Connection& connection, const Scope& scope,
                                                              std::string_view record_type,
                                                              std::string_view record_id, std::string_view group,
                                                              const json::JsonValue& value, const TimeEvidence& now);

// Journals a record again as a new create (a record that the cloud erased but this computer keeps),
// inside the caller's savepoint: the create's edit id.
std::expected<std::string, LibraryError> journal_record_again_as_create(db::Connection& connection,
                                                                        const Scope& scope,
                                                                        std::string_view record_type,
                                                                        std::string_view record_id,
                                                                        const TimeEvidence& now);

// The pending edits of a weight reading leave the journal, each with a history row that keeps it as
// refused for the sentence. Inside the caller's savepoint.
std::expected<void, LibraryError> refuse_pending_weight_edits(db::Connection& connection, const Scope& scope,
                                                              std::string_view reading_id, std::string_view sentence);

// Removes a row that the cloud will never hold (a create it refused, a weight reading that never
// reached it), inside the caller's savepoint: its local stamps and aliases go, its session and
// device-assignment references are cleared (`repoint_people_references`), then the row. A driver's
// weight readings go first, their pending edits refused with the driver's refusal sentence. The
// record's own journal rows and server images stay. A track-log entry is never removed here.
std::expected<void, LibraryError> remove_local_people_row(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type, std::string_view record_id);

}  // namespace corvale_core::library::journal
