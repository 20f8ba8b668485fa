#include "library/migrations.hpp"

#include <initializer_list>
#include <string>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "library/journal/show_stored_groups.hpp"
#include "library/migration_compat.hpp"
#include "library/schema.hpp"

namespace corvale_core::library {

namespace {

constexpr std::string_view kMigrationsLogTarget = "corvale_core::library";

// Runs the scripts in one transaction that ends by setting `version`, when the library still holds
// `from` once the transaction has the write lock: another process that opened the file at the same
// time may have brought it further meanwhile, and then nothing runs. On a failure the transaction
// rolls back whole: no part of a script and no version change stays. Gives the version the library
// holds at the end.
std::expected<std::uint32_t, LibraryError> run_in_transaction(db::Connection& connection,
                                                              std::initializer_list<std::uint32_t> scripts,
                                                              std::uint32_t from, std::uint32_t version) {
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto held = read_known_schema_version(connection);
  if (!held) return std::unexpected(std::move(held.error()));
  if (*held != from) return *held;  // the transaction ends unwritten
  for (std::uint32_t script : scripts) {
    if (auto ran = connection.execute_batch(schema_script(script)); !ran) {
      return std::unexpected(std::move(ran.error()));
    }
  }
  // The version is our own number, not outside text.
  if (auto set = connection.execute_batch("PRAGMA user_version = " + std::to_string(version)); !set) {
    return std::unexpected(std::move(set.error()));
  }
  if (auto committed = transaction->commit(); !committed)
    return std::unexpected(std::move(committed.error()));
  return version;
}

// Shows the stored cloud values of groups that start to sync with this migration; a failure is logged
// and never fails the open.
void show_stored_groups(db::Connection& connection, std::span<const std::string_view> groups,
                        std::string_view shown_message, std::string_view failed_message) {
  auto shown = journal::show_stored_groups_after_migration(connection, groups);
  if (!shown) {
    log::warn(kMigrationsLogTarget, failed_message, {{"error", shown.error().to_string()}});
    return;
  }
  if (*shown > 0) log::info(kMigrationsLogTarget, shown_message, {{"shown", *shown}});
}

// Sessions by file path (the import's and the purge's lookups); sessions, drivers and kart profiles
// by cloud id, record revisions by record whatever their account, and people aliases by the alias
// (the journal's and the cloud transfers' lookups of what a cloud record names, across accounts);
// an account's listed drivers and its deleted ones by name (the drivers listing's pages, walked in
// their order and stopped at their limit, and the names of the drivers' map),
// and acknowledged edits by the time the feed passed them (the page's clearing of old ones);
// sessions by device or track with the
// recording's date as the logger wrote it (the clock rule's reads of a few days; a device's index
// also serves the reads by device alone); the sessions in the session list's two orders, and by
// trash and archive state, whether their day reads, driver and weather (the list's counts, answered
// from the index alone); by driver, and by pilot text with each text's first session (the drivers'
// short names). The live sessions by track with their days, and by driver, pilot, racer and vehicle
// (the menus' choices, each distinct value found by one seek). The live sessions by start (the
// dashboard's latest sessions), by pilot text and start (its roster's counts and last outings), and
// by track, trash and archive state and day (its track tiles' counts and last visits); and the
// live sessions by weather, newest first (the list sorted by weather, walked a group at a time); the
// sessions by trash and archive state, whether their day reads, weather and date (the count of
// those without weather, walked over them alone and from the index alone); the live sessions alone
// by their state in the cloud (the account status's counts, from the index alone: an index that
// began with the trash state would be taken for other reads of live sessions, and lose their
// order); the sessions by track,
// state, weather and the list's order (a filtered page and its count follow the matching
// sessions); the live sessions by driver, and by kart profile and vehicle text, newest first (the
// list sorted by the driver's name or the vehicle, walked a name at a time); and those whose track
// id is stored in another form (so a filter by track knows in one seek whether it must read ids as
// UUIDs); and the laps by session, role, validity and time (a session's best valid racing lap in
// one seek, for the track list's figures); and the drivers by name (the driver-name map brought up to
// date for the names a change moved).
std::string lookup_indexes_sql() {
  const std::string day = "(" + std::string(kSessionDayKeySql) + ")";
  const std::string start(kSessionStartKeySql);
  return "CREATE INDEX IF NOT EXISTS idx_sessions_file_path ON sessions (file_path);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_cloud_id ON sessions (cloud_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sync_records_record ON sync_records (record_type, record_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_drivers_cloud_id ON drivers (cloud_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_drivers_name ON drivers (name);\n"
         "CREATE INDEX IF NOT EXISTS idx_drivers_listed_name ON drivers (base_url, account_user_id, name, id) WHERE "
         "listed = 1 AND refused IS NULL;\n"
         "CREATE INDEX IF NOT EXISTS idx_drivers_archived_name ON drivers (base_url, account_user_id, name, id) WHERE "
         "archived = 1;\n"
         "CREATE INDEX IF NOT EXISTS idx_kart_profiles_cloud_id ON kart_profiles (cloud_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_people_aliases_alias ON people_aliases (record_type, alias_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sync_acked_edits_passed ON sync_acked_edits (passed_at) WHERE passed_at IS "
         "NOT NULL;\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_device_day ON sessions (device_id, " + day + ");\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_track_day ON sessions (track_id, " + day + ");\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_list_day ON sessions (" + std::string(kSessionListDaySql) +
         " DESC, created_at DESC, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_list_created ON sessions (created_at, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_driver ON sessions (driver_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_pilot ON sessions (pilot, created_at);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live ON sessions (deleted_at, archived_at, (" +
         std::string(kSessionListDayIsValidSql) + "), driver_id, weather, session_date, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_track_live ON sessions (track_id, deleted_at, session_date);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_driver ON sessions (deleted_at, driver_id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_pilot ON sessions (deleted_at, pilot);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_racer ON sessions (deleted_at, (" +
         std::string(kSessionRacerSql) + "));\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_vehicle ON sessions (deleted_at, kart_profile_id, (" +
         std::string(kSessionVehicleSql) + "));\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_start ON sessions (deleted_at, (" + start +
         "), created_at);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_pilot_start ON sessions (deleted_at, pilot, (" + start + "));\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_track_shown ON sessions (track_id, deleted_at, archived_at, "
         "session_date);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_weather ON sessions (deleted_at, weather, created_at DESC, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_state_weather ON sessions (deleted_at, archived_at, (" +
         std::string(kSessionListDayIsValidSql) + "), weather, session_date);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_sync_state ON sessions (sync_state) WHERE deleted_at IS NULL;\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_list_track ON sessions (track_id, deleted_at, archived_at, (" +
         std::string(kSessionListDayIsValidSql) + "), weather, " + std::string(kSessionListDaySql) +
         " DESC, created_at DESC, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_driver_created ON sessions (deleted_at, driver_id, "
         "created_at DESC, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_live_vehicle_created ON sessions (deleted_at, kart_profile_id, (" +
         std::string(kSessionVehicleSql) + "), created_at DESC, id);\n"
         "CREATE INDEX IF NOT EXISTS idx_sessions_track_other_form ON sessions (track_id) WHERE " +
         std::string(kTrackIdInOtherFormSql) + ";\n"
         "CREATE INDEX IF NOT EXISTS idx_laps_session_best ON laps (session_id, lap_type, is_valid, lap_time_ms);";
}

}  // namespace

std::expected<void, LibraryError> create_lookup_indexes(db::Connection& connection) {
  if (auto created = connection.execute_batch(lookup_indexes_sql()); !created) {
    return std::unexpected(std::move(created.error()));
  }
  return {};
}

std::expected<std::uint32_t, LibraryError> read_schema_version(db::Connection& connection) {
  auto version =
      connection.query_row("PRAGMA user_version", {}, [](const db::Row& row) { return row.uint32(0); });
  if (!version) return std::unexpected(std::move(version.error()));
  return *version;
}

std::expected<void, LibraryError> run_schema_scripts(db::Connection& connection, std::uint32_t from,
                                                     std::uint32_t to) {
  for (std::uint32_t held = from; held < to;) {
    auto ran = run_in_transaction(connection, {held + 1}, held, held + 1);
    if (!ran) return std::unexpected(std::move(ran.error()));
    held = *ran;
  }
  return {};
}

std::expected<std::uint32_t, LibraryError> read_known_schema_version(db::Connection& connection) {
  auto stored = read_schema_version(connection);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (*stored > kSchemaVersion) return std::unexpected(LibraryError::newer_schema(*stored, kSchemaVersion));
  return *stored;
}

std::expected<void, LibraryError> migrate_library(db::Connection& connection) {
  auto stored = read_known_schema_version(connection);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::uint32_t start = *stored;
  if (start == kSchemaVersion) return {};

  if (start == 9) {
    auto form = migration_compat::classify_version_9(connection);
    if (!form) return std::unexpected(std::move(form.error()));
    if (*form == migration_compat::Version9Schema::legacy_gates) {
      // The gates table of script 11 is already there: add what scripts 9 and 10 add, as version 11.
      auto repaired = run_in_transaction(connection, {9, 10}, 9, 11);
      if (!repaired) return std::unexpected(std::move(repaired.error()));
      start = *repaired;
    }
  }

  if (auto ran = run_schema_scripts(connection, start, kSchemaVersion); !ran) return ran;

  // Setup columns arrive with versions 24 and 31, the session label with version 35.
  if (start <= 30) {
    show_stored_groups(connection, kSetupGroups, "showed the stored setup images",
                       "the stored setup images were not shown");
  }
  if (start <= 34) {
    show_stored_groups(connection, kLabelGroups, "showed the stored label images",
                       "the stored label images were not shown");
  }
  return {};
}

}  // namespace corvale_core::library
