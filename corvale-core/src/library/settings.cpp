/*
 * Stores and fetches single settings through cached SQL statements. Each function binds its
 * arguments as parameters, runs one statement and hands a database error back to the caller
 * unchanged. No function opens a savepoint of its own.
 */
#include "library/settings.hpp"

namespace corvale_core::library {

std::expected<std::optional<std::string>, LibraryError> query_setting_value(db::Connection& connection,
                                                                            std::string_view key) {
  auto statement = connection.prepare_cached("SELECT value FROM settings WHERE key = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // optional_row splits the two ways of getting no value: a missing row becomes an empty optional,
  // while a real failure stays an error and leaves at the next line.
  auto value =
      db::optional_row((*statement)->query_row({key}, [](const db::Row& row) { return row.text(0); }));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

std::expected<void, LibraryError> set_setting(db::Connection& connection, std::string_view key,
                                              std::string_view value) {
  // One statement covers both insert and update, so no earlier read is needed; a repeated key
  // overwrites the value and leaves one row.
  auto written = connection.execute_cached(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      {key, value});
  if (!written) return std::unexpected(std::move(written.error()));
  return {};
}

std::expected<std::int64_t, LibraryError> delete_setting(db::Connection& connection, std::string_view key) {
  auto deleted = connection.execute_cached("DELETE FROM settings WHERE key = ?1", {key});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return *deleted;
}

}  // namespace corvale_core::library
