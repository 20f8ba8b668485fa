#pragma once

// The journal side of track-log entries written on this computer: the listing of an entry's journal
// edits and the local trash mark of entries that the cloud refused to take.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "library/track_log_edits.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The journal edits recorded under any id that names the entry, newest first by journal order.
std::expected<std::vector<TrackLogEdit>, LibraryError> list_track_log_journal_edits(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view id);

// Sets (or, with none, clears) the entry's `local_deleted_at`.
std::expected<void, LibraryError> set_track_log_local_deleted_at(db::Connection& connection, const Scope& scope,
                                                                 std::string_view id,
                                                                 std::optional<std::string_view> when);

}  // namespace corvale_core::library::journal
