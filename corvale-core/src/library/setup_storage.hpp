#pragma once

// Session setups in the library: the row of `session_setups` of a session as JSON, one setup
// group's value for the journal, the write of one group's fields (insert, update or delete of the
// row), the setup view that borrows the newest other session's setup when a session has none, and
// the account's setup field definitions. Runs inside the caller's lock; only the replace of the
// definitions opens a savepoint of its own.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "library/setup.hpp"
#include "library/values.hpp"
#include "scope.hpp"

namespace corvale_core::library {

// One stored setup row; `values` holds all twenty fields (null for an empty column).
struct SessionSetup {
  std::string id;
  std::string session_id;
  std::string created_at;
  std::string updated_at;
  SetupValues values;

  friend bool operator==(const SessionSetup&, const SessionSetup&) = default;
};

struct SessionSetupView {
  std::optional<SessionSetup> setup;
  bool carried_over = false;  // the setup shown is another session's
};

std::expected<std::optional<SessionSetup>, LibraryError> read_session_setup_row(db::Connection& connection,
                                                                               std::string_view session_id);
// One field's column as JSON. An object text that does not read is logged and read as null.
std::expected<json::JsonValue, db::Error> read_setup_column_value(const db::Row& row, int index, SetupField field);
// {id, session_id, the twenty fields, created_at, updated_at}.
json::JsonObject setup_record_to_json(const SessionSetup& setup);
SetupValues read_setup_value_map(const SessionSetup& setup);

// The group's value for the journal (null without a row or when all its fields are empty); none
// when there is no such session.
std::expected<std::optional<json::JsonValue>, LibraryError> read_setup_group_value(db::Connection& connection,
                                                                                  std::string_view session_id,
                                                                                  SetupGroup group);
// Writes the checked field values of one group: inserts the row, updates the group's columns, or
// deletes the row when no field holds a value any more.
std::expected<void, LibraryError> write_session_setup_groups(
    db::Connection& connection, std::string_view session_id, SetupGroup group,
    std::span<const std::pair<SetupField, json::JsonValue>> values);
// The column value of a field of that kind (NULL for a value the kind does not take).
db::Value setup_value_to_sql(SetupFieldKind kind, const json::JsonValue& value);

std::expected<SessionSetupView, LibraryError> answer_session_setup_view(db::Connection& connection,
                                                                        std::string_view session_id);
// The setup of the most recent other live session of the session's account; none when none has one.
std::expected<std::optional<SessionSetup>, LibraryError> build_session_setup_view(db::Connection& connection,
                                                                                 std::string_view session_id);
// Whether any setup group of the session was edited here or set with a stamp by the cloud.
std::expected<bool, LibraryError> session_has_setup_history(db::Connection& connection, std::string_view session_id);

// The definitions of the account, by sort order then key.
std::expected<std::vector<SetupFieldDefinition>, LibraryError> list_setup_field_definitions(db::Connection& connection,
                                                                                           const Scope& scope);
// Replaces the account's definitions with these, all or nothing (savepoint "setup_fields_replace").
std::expected<void, LibraryError> replace_setup_field_definitions(db::Connection& connection, const Scope& scope,
                                                                  std::span<const SetupFieldDefinition> definitions);
// The type of a definition that the cloud sends without one.
std::string_view setup_field_default_kind();

}  // namespace corvale_core::library
