#pragma once

// People records that the cloud's change feed delivers, shown on this computer: the local row is
// found (or made, or joined to the record this computer created), every group that no pending local
// edit holds back shows the cloud's value, the record's facts are stored, and a deletion made on
// another device over a change of this computer is listed as a conflict. A pulled weight reading
// whose driver is not here yet, or whose day another synced reading of its driver holds, waits
// and is retried by `apply_waiting_readings`.
//
// Everything runs under the library lock inside the caller's savepoint (the page apply's), except
// `apply_waiting_readings`, which opens its own.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "library/journal/people_pull.hpp"
#include "library/people_pull_page.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Shows one pulled record whose server images are stored; answers the number of group values
// shown. `retry` is set only by the retry of waiting readings.
std::expected<std::uint64_t, LibraryError> show_pulled_people_record(db::Connection& connection, const Scope& scope,
                                                                     const FeedRecord& record,
                                                                     const PeoplePullPage* page, bool retry);

// The local reading a pulled weight reading stands as; none when it waits or cannot be placed.
std::expected<std::optional<std::string>, LibraryError> create_pulled_weight_reading(
    db::Connection& connection, const Scope& scope, std::string_view record_id, std::int64_t record_revision,
    const PeoplePullPage* page, bool retry);

// Lists a deletion from another device that overwrote a change of this computer, once per
// deletion; true when a new conflict row was written.
std::expected<bool, LibraryError> record_deleted_elsewhere_conflict(db::Connection& connection, const Scope& scope,
                                                                    std::string_view record_type,
                                                                    std::string_view local_id,
                                                                    std::string_view cloud_id);

// Retries the pulled weight readings that wait, in the savepoint "journal_waiting_readings";
// answers the number of values shown.
std::expected<std::uint64_t, LibraryError> apply_waiting_readings(db::Connection& connection, const Scope& scope);

// After a complete pull from the feed's beginning (started at `started_ms`): the synced drivers and
// kart profiles it did not deliver are unlisted and refused as not found, with every pending edit
// and session link that leans on them. Answers how many rows were set aside.
std::expected<std::uint64_t, LibraryError> set_aside_undelivered_people(db::Connection& connection, const Scope& scope,
                                                                        std::int64_t started_ms);

// The steps above as the change-feed pull calls them (`set_people_pull_steps`).
PeoplePullSteps journal_people_pull_steps();

// The not-found sentence a driver or kart profile is set aside with.
std::string_view people_not_found_text(std::string_view record_type);

}  // namespace corvale_core::library::journal
