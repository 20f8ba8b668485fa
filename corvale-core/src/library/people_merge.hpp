#pragma once

// Adoption of a cloud id by a local people record, and the merge it can cause. When the journal
// learns that local record X holds cloud id C (the cloud answered X's create, or sent X), X takes C.
// When another local record of the scope held C already, the two are one record: the other one is
// removed and everything that named it (sessions, track-log entries, weight readings, local stamps,
// history and conflicts) moves to X, while its id lives on as an alias of X. Weight readings merge
// only with a reading of the same driver and date.
//
// Every operation runs on the caller's connection under the library lock. `merge_people_record`
// holds all its writes in the savepoint "people_merge"; the helpers run inside the caller's
// savepoint and open none.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

inline constexpr std::string_view kPeopleLogTarget = "corvale_core::library::people";

// Makes record X of the type hold cloud id C, merging the record that held C into X. Answers the id
// of the record that the merge removed; none when nothing was removed (also for a record type
// without a table, where nothing runs).
std::expected<std::optional<std::string>, LibraryError> merge_people_record(db::Connection& connection,
                                                                            const Scope& scope,
                                                                            std::string_view record_type,
                                                                            std::string_view record_id,
                                                                            std::string_view cloud_id);

// Two readings of one driver and date become the surviving one: the removed id (and its cloud id)
// become aliases of it, its stamps move, its row goes, and the surviving reading's waiting journal
// values are written into its row again.
std::expected<void, LibraryError> merge_weight_readings_of_one_date(db::Connection& connection, const Scope& scope,
                                                                    std::string_view removed_id,
                                                                    std::string_view surviving_id);

// The readings of the removed driver move to the surviving one; a reading on a date where the
// surviving driver has one already merges with it (the one holding a cloud id survives, the
// surviving driver's when both or neither do).
std::expected<void, LibraryError> move_driver_weight_readings(db::Connection& connection, const Scope& scope,
                                                              std::string_view removed_driver_id,
                                                              std::string_view surviving_driver_id);

// The local stamps (the greater edit id wins per group), history and conflicts of the old record
// key move to the new one.
std::expected<void, LibraryError> move_people_stamps(db::Connection& connection, const Scope& scope,
                                                     std::string_view record_type, std::string_view old_key,
                                                     std::string_view new_key);

}  // namespace corvale_core::library
