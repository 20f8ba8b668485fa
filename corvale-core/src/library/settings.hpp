#pragma once

// The program's persistent settings: key/value rows of the table "settings". Values are always texts
// (numbers as decimal text, structured values as one JSON text). A missing row means unset. Each call
// runs inside the caller's library step; a caller that changes several rows together wraps them in its
// own savepoint.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The stored text of a setting, or none when it is unset. A value stored as another type than text is
// the column-type error.
std::expected<std::optional<std::string>, LibraryError> query_setting_value(db::Connection& connection,
                                                                            std::string_view key);

// The desktop layer's name for the same read.
inline std::expected<std::optional<std::string>, LibraryError> get_setting(db::Connection& connection,
                                                                           std::string_view key) {
  return query_setting_value(connection, key);
}

// Inserts the setting or replaces its value.
std::expected<void, LibraryError> set_setting(db::Connection& connection, std::string_view key,
                                              std::string_view value);

// Removes the setting; returns the number of rows deleted (0 when it was unset, which is no error).
std::expected<std::int64_t, LibraryError> delete_setting(db::Connection& connection, std::string_view key);

}  // namespace corvale_core::library
