#pragma once

// People records that the cloud erased for good (a people tombstone of the change feed). A driver
// or weight reading that this computer does not hold only loses what the journal knows of the
// cloud's copy (its server images and record revision). One that it holds is purged: removed with
// everything the journal keeps about it, or, when it is live here and a journal edit made after the
// erasure brought it back, kept under a new id that uploads again as a new record.

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "library/people_purge.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Applies a tombstone of a driver or weight reading (any other record type is ignored), its
// deletion time read as RFC 3339 (an unreadable one counts as the latest possible time, so that no
// local edit outlives it).
std::expected<people_purge::PurgeOutcome, LibraryError> run_people_tombstone(
    db::Connection& connection, const Scope& scope, const FeedRecordTombstone& tombstone);

// The step itself, in the savepoint "people_tombstone", with the deletion time in Unix ms.
std::expected<people_purge::PurgeOutcome, LibraryError> people_tombstone(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view record_id,
                                                                         std::int64_t deleted_ms);

}  // namespace corvale_core::library::journal
