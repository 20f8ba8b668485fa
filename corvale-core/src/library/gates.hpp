#pragma once

// The gates of a track, and the probes that read the schema definitions SQLite keeps, which the
// migration uses to tell the two layouts of a version-9 library apart.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

// The stored CREATE statement of a schema object ("table", "index") by name, or none when there is
// no such object. A stored NULL definition is the column-type error.
std::expected<std::optional<std::string>, db::LibraryError> stored_schema_sql(db::Connection& connection,
                                                                              std::string_view type,
                                                                              std::string_view name);

// The text with every run of Unicode white space made one blank and the ends trimmed, so that two
// definitions compare equal whatever their line breaks and indentation.
std::string collapse_sql_whitespace(std::string_view sql);

}  // namespace corvale_core::library
