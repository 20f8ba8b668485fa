#pragma once

// Tells apart the two schemas that older programs both stored as version 9: the primary one with the
// GPS shift columns, and the legacy one with the gates table instead.

#include <expected>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library::migration_compat {

enum class Version9Schema {
  primary_gps,   // scripts 1 to 9: go on from version 9
  legacy_gates,  // scripts 1 to 8 and the gates table of script 11: repair with scripts 9 and 10
};

// Reads the schema of a version-9 library without changing anything. Anything else than one of the
// two known schemas is a schema-kind refusal naming what was found; SQLite failures are database-kind.
std::expected<Version9Schema, db::LibraryError> classify_version_9(db::Connection& connection);

}  // namespace corvale_core::library::migration_compat
