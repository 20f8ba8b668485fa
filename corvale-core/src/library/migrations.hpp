#pragma once

// Brings a library file to the schema version this program knows, refusing files of a newer program
// and the historical schemas it does not recognise.

#include <cstdint>
#include <expected>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The setup groups and the label group that start to sync with the migrations that add their columns;
// their stored cloud values are shown again after such a migration.
inline constexpr std::string_view kSetupGroups[] = {
    "setup_gearing", "setup_tires",  "setup_pressures_cold", "setup_pressures_hot", "setup_carburetor",
    "setup_chassis", "setup_brakes", "setup_driver_weight",  "setup_session_type",  "setup_track_layout",
    "setup_custom",  "setup_notes",  "setup_tire_details",
};
inline constexpr std::string_view kLabelGroups[] = {"label"};

// Brings the open library to the current schema version: reads the stored version, refuses a newer
// one (LibraryError::is_newer_schema) and an unrecognised version-9 schema, repairs the legacy gates
// schema of version 9, runs each missing script in its own transaction, then shows the stored cloud
// values of the groups that start to sync. A failed script leaves the versions committed before it.
std::expected<void, LibraryError> migrate_library(db::Connection& connection);

// Runs scripts from+1 .. to, each in its own deferred transaction that also sets the user version.
// Stops at the first failure; the scripts committed before it stay.
std::expected<void, LibraryError> run_schema_scripts(db::Connection& connection, std::uint32_t from,
                                                     std::uint32_t to);

// A session's recording date as its logger wrote it: the metadata's "date" member, NULL when the
// metadata is not JSON or has none. Written the same in an index and in the queries it serves.
inline constexpr std::string_view kSessionDayKeySql =
    "CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.date') END";

// The indexes of the library's lookups that the schema scripts do not create: sessions by file path,
// by device id, and by device or by track with the recording date (kSessionDayKeySql). Created when the library is opened, without changing the schema version, so
// that the file stays one every program of this schema version reads. A no-op when they exist.
std::expected<void, LibraryError> create_lookup_indexes(db::Connection& connection);

// The stored schema version ("PRAGMA user_version").
std::expected<std::uint32_t, LibraryError> read_schema_version(db::Connection& connection);

// The stored schema version, refused (LibraryError::is_newer_schema) when it is newer than this
// program's. Only reads.
std::expected<std::uint32_t, LibraryError> read_known_schema_version(db::Connection& connection);

}  // namespace corvale_core::library
