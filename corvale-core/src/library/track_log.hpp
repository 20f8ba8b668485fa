#pragma once

// The track-day log in the library: the readers and writers of `track_log_entries`, its tombstones,
// late changes and route outcomes, and the track-log person of an account. Every query names the
// account scope (except the lookup of a route outcome by its edit id); none opens a transaction or
// savepoint of its own. Stored JSON that does not read is taken as null and never fails a read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "scope.hpp"
#include "track_log_parse.hpp"  // the model of a reading (src/track_log.hpp)

namespace corvale_core::library {

using db::LibraryError;

// The record type of a track-log entry in the journal, the cloud's records and the people aliases.
inline constexpr std::string_view kTrackLogRecordType = "track_log_entry";

// The state columns of one entry.
struct TrackLogEntryState {
  std::optional<std::string> cloud_id;
  std::optional<std::string> delete_applied_at;
  std::optional<std::string> local_deleted_at;
  std::optional<std::string> refused;
  std::optional<std::string> refused_code;
  std::optional<std::string> edit_refused;
  std::optional<std::string> edit_refused_code;

  friend bool operator==(const TrackLogEntryState&, const TrackLogEntryState&) = default;
};

// The answer that the local API gave to one track-log write, kept by the request's edit id.
struct TrackLogRouteOutcome {
  std::string base_url;
  std::string account_user_id;
  std::string record_id;
  std::string content_sha256;
  std::uint16_t status = 0;
  std::optional<std::string> code;
  std::optional<std::string> sentence;

  friend bool operator==(const TrackLogRouteOutcome&, const TrackLogRouteOutcome&) = default;
};

// The entry's eight group values ({confirm, deleted, facts, pair, place, tag, time, values}), or none
// when the scope holds no such row.
std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view id);
std::expected<std::optional<TrackLogEntryState>, LibraryError> read_track_log_entry_state(
    db::Connection& connection, const Scope& scope, std::string_view id);
// False when `refused` is NULL or there is no row.
std::expected<bool, LibraryError> is_track_log_entry_refused(db::Connection& connection, const Scope& scope,
                                                             std::string_view id);
std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry_facts(db::Connection& connection,
                                                                                       const Scope& scope,
                                                                                       std::string_view id);
// The entry's day; a missing row is the no-rows error.
std::expected<std::string, LibraryError> read_track_log_entry_day(db::Connection& connection, const Scope& scope,
                                                                  std::string_view id);
std::expected<std::int64_t, LibraryError> count_track_log_entries_of_day(db::Connection& connection,
                                                                         const Scope& scope, std::string_view day);
std::expected<bool, LibraryError> is_track_log_tombstoned(db::Connection& connection, const Scope& scope,
                                                          std::string_view id);

std::expected<std::optional<TrackLogRouteOutcome>, LibraryError> read_track_log_route_outcome(
    db::Connection& connection, std::string_view edit_id);
// An edit id that already has an outcome keeps the first.
std::expected<void, LibraryError> store_track_log_route_outcome(db::Connection& connection, std::string_view edit_id,
                                                                const TrackLogRouteOutcome& outcome);

std::expected<std::int64_t, LibraryError> count_track_log_late_changes(db::Connection& connection,
                                                                       const Scope& scope, std::string_view day);
std::expected<void, LibraryError> delete_track_log_late_changes(db::Connection& connection, const Scope& scope,
                                                                std::string_view day);

// The person this computer enters readings as, one per scope (a settings row).
std::expected<void, LibraryError> store_track_log_person(db::Connection& connection, const Scope& scope,
                                                         std::string_view name, std::string_view role);
std::expected<std::optional<TrackLogPerson>, LibraryError> read_track_log_person(db::Connection& connection,
                                                                                const Scope& scope);

}  // namespace corvale_core::library
