/*
 * Maps the journal's enums and record types to the exact texts kept in SQL, and lists the groups
 * that belong to each record type. Text lookups run on constant arrays, so the returned views and
 * spans stay valid for the whole run. The statements below run on the caller's connection and open
 * no savepoint, so a caller that needs several of them to succeed together must wrap them. Errors
 * come back as values: a failed setting or statement is passed up as a LibraryError.
 */
#include "library/journal/journal.hpp"

#include <algorithm>
#include <array>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "library/settings.hpp"

namespace corvale_core::library::journal {

namespace {

// The order must follow the enumerators of SyncRecordType, because to_text indexes this array by
// enum value and parse_sync_record_type casts the index back. "driver_weight" sits at index 4, the
// value of SyncRecordType::driver_weight. A new enumerator needs its text at the same position.
constexpr std::array<std::string_view, 6> kRecordTypeTexts{"session",       "lap",           "driver",
                                                           "kart_profile",  "driver_weight", "track_log_entry"};

// The size is spelled out here and in the arrays below, so it must change with the list. Too large
// a size still compiles and leaves empty views at the end, which is_people_record_group would then
// accept as a group.
constexpr std::array<std::string_view, 10> kDriverGroups{
    "name", "short_name", "nationalities", "license_type", "date_of_birth", "height_cm", "photo_url", "bio",
    "age_group", "deleted"};

constexpr std::array<std::string_view, 15> kKartProfileGroups{
    "name",          "chassis",      "engine",        "class",         "engine_class",
    "tires",         "notes",        "engine_make",   "engine_model",  "engine_serial",
    "chassis_make",  "chassis_model", "chassis_year", "chassis_serial", "deleted"};

constexpr std::array<std::string_view, 2> kWeightReadingGroups{"weight_kg", "deleted"};

constexpr std::array<std::string_view, 8> kTrackLogEntryGroups{"facts", "values", "time",  "pair",
                                                               "place", "confirm", "tag", "deleted"};

constexpr std::array<std::string_view, 25> kSessionGroups{
    "class",          "session_type",        "track",
    "pilot",          "driver",              "kart_profile",
    "weather",        "gps_offset",          "clock_offset",
    "label",          "setup_gearing",       "setup_tires",
    "setup_pressures_cold", "setup_pressures_hot", "setup_carburetor",
    "setup_chassis",  "setup_brakes",        "setup_driver_weight",
    "setup_session_type", "setup_track_layout", "setup_custom",
    "setup_notes",    "setup_tire_details",  "archived",
    "deleted"};

}  // namespace

// The index is not range checked, so the value must be one of the enumerators.
std::string_view to_text(SyncRecordType type) { return kRecordTypeTexts[static_cast<std::size_t>(type)]; }

// Compares exact bytes: "lap" matches at index 1 and gives SyncRecordType::lap, while "Lap" or an
// empty text gives none.
std::optional<SyncRecordType> parse_sync_record_type(std::string_view text) {
  for (std::size_t i = 0; i < kRecordTypeTexts.size(); ++i) {
    if (kRecordTypeTexts[i] == text) return static_cast<SyncRecordType>(i);
  }
  return std::nullopt;
}

std::optional<PeopleTable> people_record_table(std::string_view record_type) {
  return people_table_name(record_type);
}

bool is_people_record_type(std::string_view record_type) { return people_record_table(record_type).has_value(); }

std::span<const std::string_view> people_record_groups(std::string_view record_type) {
  const auto table = people_record_table(record_type);
  if (!table) return {};
  // There is no default label, so compilers that warn about unhandled enumerators can point here
  // when PeopleTable grows. A value outside the four cases falls through to the empty span.
  switch (*table) {
    case PeopleTable::drivers:
      return kDriverGroups;
    case PeopleTable::kart_profiles:
      return kKartProfileGroups;
    case PeopleTable::driver_weight_readings:
      return kWeightReadingGroups;
    case PeopleTable::track_log_entries:
      return kTrackLogEntryGroups;
  }
  return {};
}

// An unknown record type has an empty list, so the answer is false for whatever group is asked,
// not an error.
bool is_people_record_group(std::string_view record_type, std::string_view group) {
  const auto groups = people_record_groups(record_type);
  return std::ranges::find(groups, group) != groups.end();
}

std::span<const std::string_view> session_record_groups() { return kSessionGroups; }

std::string_view to_text(JournalSource source) {
  switch (source) {
    case JournalSource::edit:
      return "edit";
    case JournalSource::restore:
      return "restore";
    case JournalSource::migrated:
      return "migrated";
  }
  // Reached only by a value outside the enumerators; it then reads as an ordinary edit.
  return "edit";
}

std::string_view to_text(HistoryReason reason) {
  switch (reason) {
    case HistoryReason::local_edit:
      return "local_edit";
    case HistoryReason::pull:
      return "pull";
    case HistoryReason::lost:
      return "lost";
    case HistoryReason::refused:
      return "refused";
    case HistoryReason::replaced_remote:
      return "replaced_remote";
    case HistoryReason::unmatched_lap:
      return "unmatched_lap";
  }
  return "local_edit";
}

Scope make_sync_scope(std::string_view base_url, std::string_view account_user_id) {
  // White space goes first, because a trailing blank would hide the slashes from the loop: "
  // host/api// " becomes "host/api//" and then "host/api". Scopes are matched by plain equality in
  // SQL, so spellings of one address must end up as one text.
  std::string_view base = trim_white_space(base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return Scope{std::string(base), std::string(account_user_id)};
}

std::string library_error_display(const LibraryError& error) { return error.to_string(); }

std::string to_string(const SessionEditError& error) {
  // One overload per alternative of the variant: a new alternative without its own overload fails
  // to compile here.
  struct Display {
    std::string operator()(const LibraryError& e) const { return library_error_display(e); }
    std::string operator()(const SessionEditError::InvalidValue& e) const { return e.sentence; }
    std::string operator()(const SessionEditError::NotFound&) const { return "session not found"; }
    std::string operator()(const SessionEditError::SameFileLive& e) const {
      return "the same file is live as session " + e.session_id;
    }
    std::string operator()(const SessionEditError::Refused& e) const { return e.sentence; }
  };
  return std::visit(Display{}, error.error);
}

std::expected<std::string, LibraryError> get_or_create_device_id(db::Connection& connection) {
  auto stored = get_setting(connection, "device_id");
  if (!stored) return std::unexpected(std::move(stored.error()));
  // The outer level says whether the read worked, the inner one whether the setting exists. An
  // existing id is returned untouched, so later calls keep giving the same one.
  if (*stored) return std::move(**stored);
  std::string id = to_string(new_uuid_v4());
  // The new id is handed out only once it is stored. Otherwise the caller could use an id that the
  // next call would not find, and that call would make another.
  if (auto written = set_setting(connection, "device_id", id); !written) {
    return std::unexpected(std::move(written.error()));
  }
  return id;
}

std::expected<void, LibraryError> bind_journal_edit_scope(db::Connection& connection,
                                                          std::span<const std::string> edit_ids, const Scope& scope) {
  if (edit_ids.empty()) return {};
  // One statement for the whole list, found by edit id (the unary plus keeps the planner off the
  // index of unbound edits, which may hold the whole journal).
  json::JsonArray ids(edit_ids.begin(), edit_ids.end());
  // The ids travel as one JSON array parameter, such as ["a","b"], so the statement text stays the
  // same for a list of any length and suits the statement cache. The number of changed rows is not
  // looked at, which is why missing or already bound ids are no failure.
  auto bound = connection.execute_cached(
      "UPDATE sync_journal SET base_url = ?1, account_user_id = ?2 WHERE edit_id IN (SELECT value FROM "
      "json_each(?3)) AND +base_url IS NULL",
      {scope.base_url, scope.account_user_id, json::write_value(json::JsonValue(std::move(ids)))});
  if (!bound) return std::unexpected(LibraryError(std::move(bound.error())));
  return {};
}

std::expected<void, LibraryError> insert_session_history(db::Connection& connection, const SessionHistoryRow& row) {
  // Both scope columns are filled together or both stay NULL.
  std::optional<std::string> base_url;
  std::optional<std::string> account;
  if (row.scope) {
    base_url = row.scope->base_url;
    account = row.scope->account_user_id;
  }
  std::optional<std::string> stamp;
  // A null stamp must skip write_value, which would turn it into the JSON text "null" instead of
  // an SQL NULL. The value column below does go through write_value, so a null value is stored as
  // that text.
  if (!row.stamp.is_null()) stamp = json::write_value(row.stamp);
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_history (base_url, account_user_id, session_id, group_name, value, stamp, reason, edit_id, "
      "note) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {base_url, account, row.session_id, row.group_name, json::write_value(row.value), stamp,
       to_text(row.reason), row.edit_id, row.note});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return {};
}

std::expected<void, LibraryError> upsert_journal_setting(db::Connection& connection, std::string_view key,
                                                         std::string_view value) {
  return set_setting(connection, key, value);
}

}  // namespace corvale_core::library::journal
