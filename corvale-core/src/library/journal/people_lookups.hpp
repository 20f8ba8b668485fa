#pragma once

// Small reads that every step asks before it touches a people record: whether the cloud refused
// the record's create, its cloud id, its pending journal edits under all its ids, whether a pending
// edit holds back a group, its title in conflict rows; and the withdrawal of a track-log entry's
// edit refusal. A record type without a people table gives none without a statement.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// One pending journal edit of a people record, under the id it was written with.
struct PendingPeopleEdit {
  std::string edit_id;
  std::string record_id;
  std::string group_name;
  json::JsonValue value;  // null when the stored text does not read

  friend bool operator==(const PendingPeopleEdit&, const PendingPeopleEdit&) = default;
};

std::expected<std::optional<std::string>, LibraryError> read_people_record_refused(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view record_type,
                                                                                   std::string_view id);

std::expected<std::optional<std::string>, LibraryError> read_people_record_cloud_id(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view record_type,
                                                                                    std::string_view id);

// The pending edits of the record under any of its ids (`list_people_alias_ids`), in journal order.
std::expected<std::vector<PendingPeopleEdit>, LibraryError> list_pending_people_edits(db::Connection& connection,
                                                                                      const Scope& scope,
                                                                                      std::string_view record_type,
                                                                                      std::string_view id);

std::expected<bool, LibraryError> has_pending_people_group_edit(db::Connection& connection, const Scope& scope,
                                                                std::string_view record_type, std::string_view id,
                                                                std::string_view group);
// Whether one of the record's pending edits (as `list_pending_people_edits` lists them) is of the
// group: a step that asks of several groups lists the edits once.
bool edits_hold_group(std::span<const PendingPeopleEdit> edits, std::string_view group);

// A track-log entry's day; a weight reading's "<driver name>, <date>" (the date alone without a
// name); a driver's or kart profile's name; none otherwise.
std::expected<std::optional<std::string>, LibraryError> read_people_record_title(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view record_type,
                                                                                 std::string_view id);

std::expected<void, LibraryError> clear_track_log_edit_refusal(db::Connection& connection, const Scope& scope,
                                                               std::string_view entry_id);

}  // namespace corvale_core::library::journal
