#pragma once

// Track-log entries that the cloud sends or removes: the test that pulled facts are complete, the
// row of a pulled entry, the tombstone of a removed entry with the late changes it may leave, the
// erasing of an entry with everything the journal keeps about it, and the purge of refused entries
// after 30 days in the local trash.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "change_feed.hpp"
#include "library/track_log.hpp"
#include "scope.hpp"

namespace corvale_core::library {

// Whether a row can be made from a pulled facts object.
bool are_track_log_facts_complete(const json::JsonValue& facts);

// Inserts the entry's row from the cloud's image of its `facts`; nothing when there is no image. An
// existing row, or facts that break the table's rules, fail.
std::expected<void, LibraryError> insert_pulled_track_log_entry(db::Connection& connection, const Scope& scope,
                                                                std::string_view id);

struct TrackLogTombstoneResult {
  bool erased = false;
  std::optional<std::string> late_change_day;  // the day of the late change it left

  friend bool operator==(const TrackLogTombstoneResult&, const TrackLogTombstoneResult&) = default;
};

// Records the tombstone (once) and erases the local entry it names, keeping a late change when
// local changes are lost. Tombstones of other record types are left alone.
std::expected<TrackLogTombstoneResult, LibraryError> apply_track_log_tombstone(db::Connection& connection,
                                                                               const Scope& scope,
                                                                               const FeedRecordTombstone& tombstone);

// Whether erasing the entry loses changes that the cloud never took.
std::expected<bool, LibraryError> has_late_track_log_changes(db::Connection& connection, const Scope& scope,
                                                             std::string_view id,
                                                             const std::optional<TrackLogEntryState>& state);

// Removes the entry and, under every id that names it, its journal edits, server images, sync
// records, local stamps, history, conflicts and route outcomes, all or nothing (savepoint
// "track_log_erase"). Aliases and tombstones stay.
std::expected<void, LibraryError> erase_track_log_entry(db::Connection& connection, const Scope& scope,
                                                        std::string_view id);

// Erases the refused entries whose local trash time is 30 days or more before the purge moment (Unix
// ms); a trash time that cannot be right starts again at the purge moment. Returns the number erased.
// Each entry is erased whole or not at all; a failure stops the purge and keeps what was erased.
std::expected<std::int64_t, LibraryError> purge_refused_track_log_entries(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::int64_t purge_ms);

}  // namespace corvale_core::library
