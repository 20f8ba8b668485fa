#pragma once

// People records that the cloud erased for good (a people tombstone of the change feed). A driver
// or weight reading that this computer does not hold only loses what the journal knows of the
// cloud's copy (its server images and record revision). One that it holds is removed with
// everything the journal keeps about it (a driver's weight readings first, its session,
// device-assignment and track-log references cleared), unless a journal edit made after the erasure brought it back on
// this computer: such a record is kept as it is and the removal is logged as skipped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// One journal edit of a people record, as the purge weighs it against the erasure.
struct PersonJournalEdit {
  std::string group_name;
  std::string value;     // the stored JSON text
  std::string evidence;  // the time evidence (JSON text)
  std::optional<std::string> sent_evidence;
  std::string created_at;

  friend bool operator==(const PersonJournalEdit&, const PersonJournalEdit&) = default;
};

// The journal edits of one people record (record type and id) in the scope.
std::expected<std::vector<PersonJournalEdit>, LibraryError> read_person_journal_edits(db::Connection& connection,
                                                                                     const Scope& scope,
                                                                                     std::string_view record_type,
                                                                                     std::string_view record_id);

// Applies a tombstone of a driver or weight reading (any other record type is ignored), its
// deletion time read as RFC 3339 (an unreadable one counts as the latest possible time, so that no
// local edit outlives it). Answers the number of rows removed.
std::expected<std::int64_t, LibraryError> run_people_tombstone(db::Connection& connection, const Scope& scope,
                                                               const FeedRecordTombstone& tombstone);

// The step itself, in the savepoint "people_tombstone", with the deletion time in Unix ms.
std::expected<std::int64_t, LibraryError> people_tombstone(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_type, std::string_view record_id,
                                                           std::int64_t deleted_ms);

// Removes the record under every id that names it, with its journal edits, server images, record
// revisions, local stamps, history, conflicts and aliases; a driver's weight readings go first and
// its references are cleared. Answers the number of rows removed.
std::expected<std::int64_t, LibraryError> remove_erased_person(db::Connection& connection, const Scope& scope,
                                                               std::string_view record_type,
                                                               std::string_view record_id);

}  // namespace corvale_core::library::journal
