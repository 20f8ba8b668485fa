#pragma once

// People rows as groups: which columns of its table each group of a driver, kart profile, weight
// reading or track-log entry covers, how the current values of a record read into a groups object
// (members in byte order of their names), and how one group value is written back into the row.
// Beside them: the size limit of a kart profile's tyres value, the short-name rule among listed
// drivers, and the canonical JSON text that names a stored change. Every statement addresses one
// row by scope and id and runs inside the caller's savepoint; none opens one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// The groups object of a driver, kart profile or weight reading; none for another record type or a
// record not in the scope. Track-log entries are read by the track-log storage.
std::expected<std::optional<json::JsonObject>, LibraryError> read_people_record_groups_map(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view record_id);

// One group of the record: none when the record is not found, null when the group is not read.
std::expected<std::optional<json::JsonValue>, LibraryError> read_people_group_value(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view record_type,
                                                                                    std::string_view record_id,
                                                                                    std::string_view group);

// The same after resolving the id through cloud ids and aliases.
std::expected<std::optional<json::JsonValue>, LibraryError> read_people_group_value_resolved(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view id,
    std::string_view group);

// True only when the record is found and its `deleted` group is true.
std::expected<bool, LibraryError> read_driver_deleted_group(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view record_id);

// The columns a driver's "name" group is written into: the first name (empty when missing), the
// middle names and the last name as given, and the name shown, the parts joined by single spaces.
struct DriverNameColumns {
  std::string first;
  std::optional<std::string> middle;
  std::optional<std::string> last;
  std::string display;
};
DriverNameColumns driver_name_columns(const json::JsonValue& name);

// Writes one group into the row; a group the record type does not write changes nothing. The edit
// time of a local edit dates an age answer; without it (a cloud value) only a guardian confirmation
// is dated, by SQLite's clock. The `deleted` writes leave a refused record unchanged.
std::expected<void, LibraryError> write_people_group_value(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_type, std::string_view record_id,
                                                           std::string_view group, const json::JsonValue& value,
                                                           const std::optional<std::string>& edit_time);

// Refuses a kart profile's `tires` value whose compact JSON text is longer than 4096 bytes with the
// group sentence; every other pair passes.
std::expected<void, std::string> check_kart_tires_value_size(std::string_view record_type, std::string_view group,
                                                             const json::JsonValue& value);

// Refuses (refused kind) a short name that another listed, unarchived, unrefused driver of the scope
// carries: "<short name> is already used by <name>".
std::expected<void, SessionEditError> check_driver_short_name_free(db::Connection& connection, const Scope& scope,
                                                                   std::string_view driver_id,
                                                                   std::string_view short_name);

// Compact JSON, object members in byte order of their names.
std::string canonical_json_text(const json::JsonValue& value);

// "edit " and the stamp's `edit_id` when that is a text that is not blank, else "stamp " and the
// canonical text of the whole value.
std::string people_change_identity_text(const json::JsonValue& value);

}  // namespace corvale_core::library::journal
