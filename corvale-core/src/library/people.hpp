#pragma once

// The people of a cloud account as the library keeps them: drivers, kart profiles and the weight
// readings of a driver. The account scope a caller reads and writes in, the row records with their
// fixed column lists and readers, the reads of single records and lists, the JSON answers in the
// cloud's shapes, and the session edits that name a person.
//
// Every statement on a people table filters by the scope's base_url and account_user_id. All
// operations read only, on the caller's connection inside the caller's library step; database
// failures and refused rows come back as the database kind of LibraryError.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "driver_short_name.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

// ---------------------------------------------------------------------------------------------
// Account scope

// The scope stored under a settings key ("sync_scope" or "sync_last_scope"); none when the key is
// absent or does not hold a readable scope.
std::expected<std::optional<Scope>, LibraryError> read_scope_setting(db::Connection& connection,
                                                                     std::string_view key);

// Stores the signed-in account under "sync_scope" and then "sync_last_scope"; without one (signed
// out) removes "sync_scope" and keeps the last account.
std::expected<void, LibraryError> store_sync_scope(db::Connection& connection, const std::optional<Scope>& scope);

// The signed-in account ("sync_scope"), else the last one ("sync_last_scope"), else none.
std::expected<std::optional<Scope>, LibraryError> current_people_scope(db::Connection& connection);

// The scope of a session's sync records (rows of record type 'session' for its cloud id): the last
// account's when one row is in it, else the newest row's, else none.
std::expected<std::optional<Scope>, LibraryError> session_sync_scope(db::Connection& connection,
                                                                     std::string_view cloud_id);

// The scope the people of a session live in: the signed-in account, else the session's sync scope,
// else the last account, else none. A missing session is no failure.
std::expected<std::optional<Scope>, LibraryError> session_people_scope(db::Connection& connection,
                                                                       std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// Rows

inline constexpr std::string_view DRIVER_COLUMNS =
    "id, cloud_id, base_url, account_user_id, name, first_name, middle_names, last_name, short_name, "
    "short_name_source, archived, listed, downloaded_at, nationalities, license_type, date_of_birth, height_cm, "
    "photo_url, bio, created_at, refused, age_group, guardian_confirmed_at";

inline constexpr std::string_view KART_PROFILE_COLUMNS =
    "id, cloud_id, base_url, account_user_id, name, chassis, engine, class, engine_class, listed, downloaded_at, "
    "tires, notes, engine_make, engine_model, engine_serial, chassis_make, chassis_model, chassis_year, "
    "chassis_serial, created_at, refused";

inline constexpr std::string_view WEIGHT_READING_COLUMNS =
    "id, cloud_id, base_url, account_user_id, driver_id, recorded_on, weight_kg, deleted, created_at, refused";

using OptText = std::optional<std::string>;

struct DriverRow {
  std::string id;
  OptText cloud_id;
  Scope scope;
  std::string name;
  std::string first_name;
  OptText middle_names;
  OptText last_name;
  OptText short_name;
  std::string short_name_source;
  bool archived = false;
  bool listed = false;
  std::string downloaded_at;
  std::vector<std::string> nationalities;  // empty when the stored text is no array of texts
  OptText license_type;
  OptText date_of_birth;
  std::optional<std::int64_t> height_cm;
  OptText photo_url;
  OptText bio;
  OptText created_at;
  OptText refused;
  OptText age_group;  // as stored, not checked
  OptText guardian_confirmed_at;

  bool operator==(const DriverRow&) const = default;
};

struct KartProfileRow {
  std::string id;
  OptText cloud_id;
  Scope scope;
  std::string name;
  OptText chassis;
  OptText engine;
  OptText kart_class;  // column `class`
  OptText engine_class;
  bool listed = false;
  std::string downloaded_at;
  std::optional<json::JsonValue> tires;  // none when NULL or not JSON
  OptText notes;
  OptText engine_make;
  OptText engine_model;
  OptText engine_serial;
  OptText chassis_make;
  OptText chassis_model;
  std::optional<std::int64_t> chassis_year;
  OptText chassis_serial;
  OptText created_at;
  OptText refused;

  bool operator==(const KartProfileRow&) const = default;
};

struct WeightReadingRow {
  std::string id;
  OptText cloud_id;
  Scope scope;
  std::string driver_id;
  std::string recorded_on;
  std::optional<double> weight_kg;
  bool deleted = false;
  std::string created_at;
  OptText refused;

  bool operator==(const WeightReadingRow&) const = default;
};

// Each reads a row whose select list is exactly the matching column list; the first column that
// breaks its type refuses the whole row.
std::expected<DriverRow, db::Error> read_driver_row(const db::Row& row);
std::expected<KartProfileRow, db::Error> read_kart_profile_row(const db::Row& row);
std::expected<WeightReadingRow, db::Error> read_weight_reading_row(const db::Row& row);

// ---------------------------------------------------------------------------------------------
// Lists that the merges and the cloud's people lists read: each statement with the reader of its
// rows (run with query_all; ?1 .. ?n bound as the comment says).

// The journal edits of the "deleted" group of records of one type, newest first: ?1 the record type,
// ?2 and ?3 the scope, ?4 the records' ids as a JSON list (one record's aliases, read by the index).
inline constexpr std::string_view kPeopleDeletionEdits =
    "SELECT record_id, value FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND account_user_id = ?3 "
    "AND record_id IN (SELECT value FROM json_each(?4)) AND group_name = 'deleted' ORDER BY seq DESC";
// (`record_id`, `value` as the stored JSON text).
std::expected<std::pair<std::string, std::string>, db::Error> read_people_deletion_edit_row(const db::Row& row);

// The weight readings of one driver in date order, then by id: ?1 and ?2 the scope, ?3 the driver.
inline constexpr std::string_view kDriverWeightIds =
    "SELECT id, recorded_on, cloud_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
    "driver_id = ?3 ORDER BY recorded_on, id";
struct DriverWeightIdRow {
  std::string id;
  std::string recorded_on;
  OptText cloud_id;

  bool operator==(const DriverWeightIdRow&) const = default;
};
std::expected<DriverWeightIdRow, db::Error> read_driver_weight_id_row(const db::Row& row);

// ---------------------------------------------------------------------------------------------
// Reads (ids are local ids; resolving aliases is the caller's step)

// The test of a live weight reading: not deleted, not refused, with a weight.
inline constexpr std::string_view LIVE_WEIGHT_READING = "deleted = 0 AND refused IS NULL AND weight_kg IS NOT NULL";

std::expected<std::optional<DriverRow>, LibraryError> read_driver(db::Connection& connection, const Scope& scope,
                                                                  std::string_view id);
// Listed, not refused, by name (bytes) then id.
std::expected<std::vector<DriverRow>, LibraryError> list_listed_drivers(db::Connection& connection,
                                                                        const Scope& scope);

// A part of the listed drivers in the same order: those whose name holds `search` (letters of any
// case alike; every driver when it is empty), the `limit` of them after the first `offset`, and how
// many there are in all.
struct DriverPage {
  std::vector<DriverRow> drivers;
  std::uint64_t total = 0;
};
// With `deleted`, the drivers deleted on this computer or in the cloud (archived, refused by the
// cloud or not) instead of the listed ones.
std::expected<DriverPage, LibraryError> list_listed_drivers_page(db::Connection& connection, const Scope& scope,
                                                                 std::string_view search, std::uint64_t offset,
                                                                 std::uint64_t limit, bool deleted = false);
std::expected<std::optional<KartProfileRow>, LibraryError> read_kart_profile(db::Connection& connection,
                                                                             const Scope& scope, std::string_view id);
// Listed, not deleted, not refused, by name then id.
std::expected<std::vector<KartProfileRow>, LibraryError> list_listed_kart_profiles(db::Connection& connection,
                                                                                   const Scope& scope);
std::expected<std::optional<WeightReadingRow>, LibraryError> read_weight_reading(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view id);
// The reading of that driver and date, whatever its state.
std::expected<std::optional<WeightReadingRow>, LibraryError> find_weight_reading_on_date(db::Connection& connection,
                                                                                         const Scope& scope,
                                                                                         std::string_view driver_id,
                                                                                         std::string_view date);
// The live readings, oldest date first, then by id.
std::expected<std::vector<WeightReadingRow>, LibraryError> list_live_weight_readings(db::Connection& connection,
                                                                                     const Scope& scope,
                                                                                     std::string_view driver_id);

struct LatestWeight {
  double weight_kg = 0.0;
  std::string recorded_on;

  bool operator==(const LatestWeight&) const = default;
};

// The newest live reading (greatest date, then greatest id), or none.
std::expected<std::optional<LatestWeight>, LibraryError> latest_live_weight(db::Connection& connection,
                                                                            const Scope& scope,
                                                                            std::string_view driver_id);

// None when the session does not exist; else the name of its kart profile (picked by the session's
// sync scope, the current account, the last account, then any) when that profile is not deleted,
// else the metadata's "vehicle" text, else an absent vehicle.
std::expected<std::optional<OptText>, LibraryError> read_session_vehicle(db::Connection& connection,
                                                                         std::string_view session_id);

// The driver ids that the account's live sessions (and the cloud's images of them) name and that no
// driver of the scope answers to, sorted, without repeats.
std::expected<std::vector<std::string>, LibraryError> list_unknown_session_driver_ids(db::Connection& connection,
                                                                                      const Scope& scope);

// ---------------------------------------------------------------------------------------------
// Answers (objects with members in ascending byte order)

// A map from a folded name (trimmed, lower-cased) to the short name shown for it.
using DriverNameMap = driver_short_name::ShortNameMap;

// The stored short names (when not blank) of the current account's listed drivers and of the
// drivers sessions name, under their folded names; every other driver name and session pilot text
// gets a derived short name.
std::expected<DriverNameMap, LibraryError> load_driver_name_map(db::Connection& connection);
// The same map, kept with the connection until a column it reads has changed (see kept_values);
// after a change of sessions it is brought up to date for the pilot texts the change moved.
std::expected<std::shared_ptr<const DriverNameMap>, LibraryError> kept_driver_name_map(db::Connection& connection);
// Brings the map the connection keeps from before a change up to date for the pilot texts the
// changes since moved; false where it keeps none, or the changes cannot all be told (the map is
// then worked out again in full when it is next wanted).
bool bring_kept_driver_name_map_up_to_date(db::Connection& connection);

// The first part of that map: the stored short names and the drivers' names, which get their short
// names before any pilot text does, so each name it holds maps as in the whole map. Kept as the
// whole map is.
struct DriversNameMap {
  DriverNameMap names;
};
std::expected<std::shared_ptr<const DriversNameMap>, LibraryError> kept_drivers_name_map(db::Connection& connection);

// The map to look these driver names up in: the drivers' part where it holds each of them (a name
// it holds maps there as in the whole map), else the whole map.
std::expected<std::shared_ptr<const DriverNameMap>, LibraryError> driver_name_map_holding(
    db::Connection& connection, std::span<const std::string_view> names);

json::JsonValue driver_to_json(const DriverRow& driver);
// The driver object whose absent or blank short name is completed from the map by the folded name.
json::JsonValue driver_to_json_with_short_name(const DriverRow& driver, const DriverNameMap& short_names);
// The driver objects with short names completed (the map loaded once, only when needed) and the
// newest live weight added.
std::expected<std::vector<json::JsonValue>, LibraryError> drivers_to_json_with_latest_weight(
    db::Connection& connection, const std::vector<DriverRow>& drivers);
json::JsonValue kart_profile_to_json(const KartProfileRow& profile);
json::JsonValue weight_reading_to_json(const WeightReadingRow& reading);

// ---------------------------------------------------------------------------------------------
// Session edits that name a person

// The journal edits of the session group ("driver" or "kart_profile") in the scope whose value
// names the person under any of its ids, in journal order.
std::expected<std::vector<std::string>, LibraryError> list_session_edits_naming_person(db::Connection& connection,
                                                                                       const Scope& scope,
                                                                                       std::string_view group,
                                                                                       std::string_view person_id);

// The person ids that the scope's session edits name and that this computer must fetch: ids it does
// not hold, and the cloud ids of known unlisted records; sorted, without repeats. Empty for record
// types other than "driver" and "kart_profile".
std::expected<std::vector<std::string>, LibraryError> list_person_ids_to_fetch(db::Connection& connection,
                                                                               const Scope& scope,
                                                                               std::string_view record_type);

// a when it is not blank, else b when it is not blank, else none; answered untrimmed.
std::optional<std::string> first_non_blank_text(std::optional<std::string_view> a, std::optional<std::string_view> b);

}  // namespace corvale_core::library
