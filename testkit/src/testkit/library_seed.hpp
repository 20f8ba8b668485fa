#pragma once

// Library files for tests: a file at any older schema version, rows with every required column filled
// in, and small query helpers. Failures throw std::runtime_error (these are test fixtures).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/statement.hpp"
#include "library/connection.hpp"
#include "track_identity.hpp"

namespace testkit {

using corvale_core::db::Connection;

// Opens (creating) a library file with the program's connection settings but runs no script. Writes are
// not synced to disk (fixtures only).
Connection open_bare_library(const std::filesystem::path& path);

// A library file as an older program left it: scripts 1 .. version, each in its own transaction.
Connection library_at_version(const std::filesystem::path& path, std::uint32_t version);

// A new library at `path`, as the program creates and opens it. It is a copy of one library created
// once per test run (the file CTest names in CORVALE_LIBRARY_TEMPLATE) or, outside CTest, once per
// process: creating a library runs every schema script, which costs more than most tests that need one.
// A test of the creation itself opens a missing file with the program's own open instead.
Connection new_library(const std::filesystem::path& path);
// Creates the file that new_library copies: a library at `path` as the program creates it.
void make_library_template(const std::filesystem::path& path);

// One column of a seeded row; names are the test's own constants.
struct Column {
  std::string_view name;
  corvale_core::db::Param value;
};

// Inserts one row naming exactly these columns.
void insert_row(Connection& connection, std::string_view table, std::initializer_list<Column> columns);

// Rows whose required columns (those of version 1, or 2 for recordings) hold plain values; `extra` adds
// columns or replaces the defaults.
void seed_track(Connection& connection, std::string_view id, std::initializer_list<Column> extra = {});
void seed_session(Connection& connection, std::string_view id, std::initializer_list<Column> extra = {});
void seed_lap(Connection& connection, std::string_view id, std::string_view session_id, std::int64_t number,
              std::initializer_list<Column> extra = {});
void seed_recording(Connection& connection, std::string_view id, std::initializer_list<Column> extra = {});

// A session as the import stores it: its logger file written into `sessions_dir` (named after the
// id), the session row with the import's columns and the file's SHA-256, one channel, and `laps` laps
// with one telemetry row each (lap ids "<id>-lap<n>"). Returns the stored file's path.
std::filesystem::path seed_stored_session(Connection& connection, const std::filesystem::path& sessions_dir,
                                          std::string_view id, int laps = 2,
                                          std::initializer_list<Column> extra = {});
// The lap's series stored as the import stores them: one `lap_telemetry` row per channel, "time",
// "gps_lat" and "gps_lon" as 8-byte values and every other channel as 4-byte values, each channel
// registered in `telemetry_channels` on first use. The lap row must exist.
void seed_lap_telemetry(Connection& connection, const corvale_core::ChannelSeriesMap& lap);
// One `session_channels` row.
void seed_session_channel(Connection& connection, std::string_view session_id, std::string_view key,
                          std::optional<std::string_view> unit = std::nullopt,
                          std::optional<std::string_view> original_name = std::nullopt);

// A library as years of a team's logging leave it, for benchmarks at any size.
struct LoggedLibrarySpec {
  std::int64_t sessions = 1'000;
  int tracks = 40;           // "Track <n>", the first at (lat, lon), each next one 0.1 degree north
  std::uint32_t loggers = 10;  // session i is of logger number 1 + i % loggers (device id "%08x")
  int laps = 5;              // laps of each session
  double lat = 45.0;
  double lon = 10.0;
};
// Adds the tracks and the sessions of `spec` with their laps in one transaction: each session on a
// track, of a logger, with its logger's clock and the GPS start an hour apart from the previous one,
// its own file path and hash. Ids are "7ac07ac0-0000-4000-8000-<n>" for tracks and
// "5e55105e-0000-4000-8000-<n>" for sessions, n in 12 digits from 0.
void seed_logged_sessions(Connection& connection, const LoggedLibrarySpec& spec);

// Runs statements; fails the test on an error.
void run_sql(Connection& connection, std::string_view sql);
// The first column of the first row, as text ("NULL" for NULL) or as an integer.
std::string query_text(Connection& connection, std::string_view sql);
std::int64_t query_int(Connection& connection, std::string_view sql);

// Every schema object (type, name, table, SQL), ordered by type and name, one block per object.
std::string schema_dump(Connection& connection);

// For runs that change a library and must each start from the same one: a library file created at
// `path` as the program creates it, filled by `seed`, its log folded into the file.
void seed_library_file(const std::filesystem::path& path, const std::function<void(Connection&)>& seed);
// Replaces the library file `to` (with its -wal and -shm files) by a copy of such a file.
void copy_library_file(const std::filesystem::path& from, const std::filesystem::path& to);
// A fresh copy of such a file at `to`, opened as the program opens its library.
corvale_core::library::LibraryConnection open_library_copy(const std::filesystem::path& from,
                                                           const std::filesystem::path& to);

}  // namespace testkit
