#pragma once

// The journal side of track-log entries written on this computer: the creation of an entry with its
// "create" edit, its deletion and restoration, each in one savepoint ("journal_log_create",
// "journal_log_delete", "journal_log_restore"); the local trash of entries that the cloud refused to
// take (never sent again, so only this computer changes); and the listing of an entry's journal edits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "clock.hpp"
#include "track_log_parse.hpp"

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "library/track_log_edits.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// No entry answers to the id.
struct TrackLogEntryNotFound {
  friend bool operator==(const TrackLogEntryNotFound&, const TrackLogEntryNotFound&) = default;
};

using JournalLogError = std::variant<LibraryError, TrackLogEntryNotFound>;

// The steps of the edit journal's people records that the track-log writes run inside their
// savepoints. The edit journal supplies them; tests may supply their own.
class JournalLogSteps {
 public:
  struct NewEdit {
    std::string edit_id;
    std::string evidence;  // the edit's evidence as JSON text
    std::int64_t wall_ms = 0;
  };

  virtual ~JournalLogSteps() = default;
  // The evidence of a new edit advanced past the last local edit, the new edit id, both recorded as
  // the last local edit.
  virtual std::expected<NewEdit, LibraryError> take_next_edit(db::Connection& connection, const TimeEvidence& now) = 0;
  // The journal edit of a creation (group "create", no base, source "edit") and its local stamp.
  virtual std::expected<void, LibraryError> insert_create_edit(db::Connection& connection, const Scope& scope,
                                                               std::string_view entry_id, const NewEdit& edit,
                                                               std::string_view edit_time,
                                                               const json::JsonValue& value) = 0;
  // A journalled edit of one group of the entry: row, journal edit, local stamp and history.
  virtual std::expected<void, JournalLogError> record_group_edit(db::Connection& connection, const Scope& scope,
                                                                 std::string_view entry_id, std::string_view group,
                                                                 const json::JsonValue& value,
                                                                 const TimeEvidence& now) = 0;
  // The moment of a clock stamp on the trash clock, which does not follow later wall-clock changes.
  virtual std::expected<std::int64_t, LibraryError> resolve_deletion_clock(db::Connection& connection,
                                                                           const TimeEvidence& stamp) = 0;
};

// Stores a new entry (checked and canonical) with its "create" edit; returns the edit id. The
// entry's `entered_device_id` is this computer's device id, whatever the facts hold.
std::expected<std::string, JournalLogError> run_journal_log_create(db::Connection& connection, const Scope& scope,
                                                                   std::string_view entry_id,
                                                                   const TrackLogEntry& entry,
                                                                   std::string_view device_id,
                                                                   const TimeEvidence& now, JournalLogSteps& steps);
// Deletes (or restores) an entry; nothing changes when it already is (or is not) deleted. A refused
// entry only moves into (or out of) the local trash.
std::expected<void, JournalLogError> run_journal_log_delete(db::Connection& connection, const Scope& scope,
                                                            std::string_view entry_id, const TimeEvidence& now,
                                                            JournalLogSteps& steps);
std::expected<void, JournalLogError> run_journal_log_restore(db::Connection& connection, const Scope& scope,
                                                             std::string_view entry_id, const TimeEvidence& now,
                                                             JournalLogSteps& steps);

// Turns the journalled deletion of an entry whose creation the cloud refused into a local trash mark,
// dated from the local delete or, failing that, from the row's creation.
std::expected<void, LibraryError> move_refused_track_log_entry_to_trash(db::Connection& connection,
                                                                        const Scope& scope, std::string_view entry_id,
                                                                        JournalLogSteps& steps);

// The journal edits recorded under any id that names the entry, newest first by journal order.
std::expected<std::vector<TrackLogEdit>, LibraryError> list_track_log_journal_edits(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view id);

// Sets (or, with none, clears) the entry's `local_deleted_at`.
std::expected<void, LibraryError> set_track_log_local_deleted_at(db::Connection& connection, const Scope& scope,
                                                                 std::string_view id,
                                                                 std::optional<std::string_view> when);

}  // namespace corvale_core::library::journal
