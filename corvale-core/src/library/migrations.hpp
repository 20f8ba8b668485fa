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

// Runs scripts from+1 .. to, each in its own transaction that also sets the user version. Each
// transaction takes the write lock before it reads the version, so that a script that another open
// of the file ran meanwhile is not run again. Stops at the first failure; the scripts committed
// before it stay.
std::expected<void, LibraryError> run_schema_scripts(db::Connection& connection, std::uint32_t from,
                                                     std::uint32_t to);

// A session's recording date as its logger wrote it: the metadata's "date" member, NULL when the
// metadata is not JSON or has none. Written the same in an index and in the queries it serves.
inline constexpr std::string_view kSessionDayKeySql =
    "CASE WHEN json_valid(metadata) THEN json_extract(metadata, '$.date') END";

// A text member of a session's metadata, NULL when the metadata is not JSON or the member is missing
// or no text: the vehicle and racer texts that the session list's menus offer. Written the same in
// an index and in the queries it serves.
#define CORVALE_SESSION_METADATA_TEXT(member)                                                  \
  "CASE WHEN json_valid(metadata) AND json_type(metadata, '$." member "') = 'text' THEN json_extract(" \
  "metadata, '$." member "') END"
inline constexpr std::string_view kSessionVehicleSql = CORVALE_SESSION_METADATA_TEXT("vehicle");
inline constexpr std::string_view kSessionRacerSql = CORVALE_SESSION_METADATA_TEXT("racer");
#undef CORVALE_SESSION_METADATA_TEXT

// A session's listing day: the first ten characters of its date, the key the session list orders by.
#define CORVALE_SESSION_LIST_DAY "substr(session_date, 1, 10)"
inline constexpr std::string_view kSessionListDaySql = CORVALE_SESSION_LIST_DAY;

// 1 when the listing day is a day that exists ("YYYY-MM-DD", four-digit year, leap years of the
// Gregorian calendar), else 0: the sessions the list can show. Written the same in an index and in
// the list's queries; date() is not used, as an index may not hold it.
inline constexpr std::string_view kSessionListDayIsValidSql =
    "CASE WHEN " CORVALE_SESSION_LIST_DAY " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]'"
    " AND substr(session_date, 6, 2) BETWEEN '01' AND '12'"
    " AND substr(session_date, 9, 2) BETWEEN '01' AND CASE substr(session_date, 6, 2)"
    " WHEN '02' THEN CASE WHEN (CAST(substr(session_date, 1, 4) AS INTEGER) % 4 = 0"
    " AND CAST(substr(session_date, 1, 4) AS INTEGER) % 100 <> 0)"
    " OR CAST(substr(session_date, 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE '28' END"
    " WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END"
    " THEN 1 ELSE 0 END";
#undef CORVALE_SESSION_LIST_DAY

// True when a session's track id is stored in a form other than the lower-case 36-character one
// that the program writes (upper case, without hyphens, braced, "urn:uuid:"), which only the
// program's own reading matches to a track; NULL, so not true, without a track. Such ids are the
// few a partial index keeps. Written the same in the index and in the queries it serves.
inline constexpr std::string_view kTrackIdInOtherFormSql =
    "(length(track_id) <> 36 OR track_id <> lower(track_id))";

// A session's start on the time line as whole milliseconds since 1970, rounded toward the past: the
// GPS start moved by the sync offset, else midnight UTC of the session date; the order of the
// dashboard's latest sessions and of its roster's last outings. kNoStartKey (below every start)
// when the session has neither; NULL when its texts are in a form that only the program's own
// reading can judge (a GPS start not written "YYYY-MM-DDTHH:MM:SS[.fraction]Z" with a year from 1000
// to 8999 and a time before 24:00:00, an offset that is no integer or past 30,000,000,000,000 ms, a
// date whose year starts with 0). SQLite's date functions take any day of a month up to 31 and hour
// 24, so the day and time are checked here, and they only ever see a date and time (an index may
// not hold them with "now"). Written the same in an index and in the queries it serves.
#define CORVALE_DAY_EXISTS(d)                                                                       \
  "substr(" d ", 6, 2) BETWEEN '01' AND '12' AND substr(" d ", 9, 2) BETWEEN '01' AND CASE substr(" d \
  ", 6, 2) WHEN '02' THEN CASE WHEN (CAST(substr(" d ", 1, 4) AS INTEGER) % 4 = 0 AND CAST(substr(" d   \
  ", 1, 4) AS INTEGER) % 100 <> 0) OR CAST(substr(" d ", 1, 4) AS INTEGER) % 400 = 0 THEN '29' ELSE "   \
  "'28' END WHEN '04' THEN '30' WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END"
#define CORVALE_GPS_FRACTION "substr(gps_start_utc, 21, max(length(gps_start_utc) - 21, 0))"
inline constexpr std::string_view kSessionStartKeySql =
    "CASE WHEN gps_start_utc IS NULL THEN"
    " CASE WHEN session_date GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]' THEN"
    " CASE WHEN substr(session_date, 1, 1) = '0' THEN NULL"
    " WHEN " CORVALE_DAY_EXISTS("session_date") " THEN unixepoch(session_date) * 1000"
    " ELSE -9000000000000000000 END"
    " ELSE -9000000000000000000 END"
    " WHEN gps_start_utc GLOB '[1-8][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]*Z'"
    " AND (length(gps_start_utc) = 20 OR (substr(gps_start_utc, 20, 1) = '.' AND length(gps_start_utc) >= 22"
    " AND " CORVALE_GPS_FRACTION " NOT GLOB '*[^0-9]*'))"
    " AND (sync_offset_ms IS NULL OR (typeof(sync_offset_ms) = 'integer'"
    " AND sync_offset_ms BETWEEN -30000000000000 AND 30000000000000)) THEN"
    " CASE WHEN " CORVALE_DAY_EXISTS("gps_start_utc") " AND substr(gps_start_utc, 12, 2) <= '23'"
    " AND substr(gps_start_utc, 15, 2) <= '59' AND substr(gps_start_utc, 18, 2) <= '59'"
    " THEN unixepoch(substr(gps_start_utc, 1, 19)) * 1000 + CAST(substr(" CORVALE_GPS_FRACTION " || '000', 1, 3)"
    " AS INTEGER) + COALESCE(sync_offset_ms, 0) END"
    " END";
#undef CORVALE_GPS_FRACTION
#undef CORVALE_DAY_EXISTS
inline constexpr std::int64_t kNoStartKey = -9'000'000'000'000'000'000;

// The indexes of the library's lookups that the schema scripts do not create: sessions by file path,
// by device id, and by device or by track with the recording date (kSessionDayKeySql); and the
// session list's: the sessions by listing day (newest first, then by creation time and id), by
// creation time and id, and by trash and archive state, valid day, driver, weather, date and id (its counts and its
// sessions whose day does not read, answered from the index alone). Created when the library is opened, without changing the schema version, so
// that the file stays one every program of this schema version reads. A no-op when they exist.
std::expected<void, LibraryError> create_lookup_indexes(db::Connection& connection);

// The stored schema version ("PRAGMA user_version").
std::expected<std::uint32_t, LibraryError> read_schema_version(db::Connection& connection);

// The stored schema version, refused (LibraryError::is_newer_schema) when it is newer than this
// program's. Only reads.
std::expected<std::uint32_t, LibraryError> read_known_schema_version(db::Connection& connection);

}  // namespace corvale_core::library
