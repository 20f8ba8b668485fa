/*
 * Reads and writes single values of library rows, and turns JSON members, text and enumerators
 * into one another. The row functions each run one cached statement inside the given account scope
 * or for one edit id, and pass a database failure on as their error. A people column is resolved
 * by one switch that pairs it with its table, so an update's SQL is built from fixed text while
 * the values are bound. The JSON readers return copies, and those that return an expected also
 * tell an absent value from one of the wrong kind. Nothing here keeps state between calls.
 */
#include "library/record_helpers.hpp"

#include <array>

#include "base/text.hpp"

namespace corvale_core::library {
namespace {

// Both views point at string literals, so they outlive the struct. That is why people_table and
// people_column_sql can return a member of a temporary.
struct ColumnName {
  std::string_view table;
  std::string_view column;
};

// The switch has no default, which lets a compiler warn when a new enumerator has no case. The
// throw below it is reached only by a value that is none of the enumerators, such as a bad cast.
ColumnName column_name(PeopleColumn column) {
  constexpr std::string_view drivers = "drivers";
  constexpr std::string_view karts = "kart_profiles";
  constexpr std::string_view weights = "driver_weight_readings";
  constexpr std::string_view track_log = "track_log_entries";
  switch (column) {
    case PeopleColumn::driver_nationalities: return {drivers, "nationalities"};
    case PeopleColumn::driver_license_type: return {drivers, "license_type"};
    case PeopleColumn::driver_date_of_birth: return {drivers, "date_of_birth"};
    case PeopleColumn::driver_height_cm: return {drivers, "height_cm"};
    case PeopleColumn::driver_photo_url: return {drivers, "photo_url"};
    case PeopleColumn::driver_bio: return {drivers, "bio"};
    case PeopleColumn::kart_name: return {karts, "name"};
    case PeopleColumn::kart_chassis: return {karts, "chassis"};
    case PeopleColumn::kart_engine: return {karts, "engine"};
    case PeopleColumn::kart_class: return {karts, "class"};
    case PeopleColumn::kart_engine_class: return {karts, "engine_class"};
    case PeopleColumn::kart_notes: return {karts, "notes"};
    case PeopleColumn::kart_engine_make: return {karts, "engine_make"};
    case PeopleColumn::kart_engine_model: return {karts, "engine_model"};
    case PeopleColumn::kart_engine_serial: return {karts, "engine_serial"};
    case PeopleColumn::kart_chassis_make: return {karts, "chassis_make"};
    case PeopleColumn::kart_chassis_model: return {karts, "chassis_model"};
    case PeopleColumn::kart_chassis_serial: return {karts, "chassis_serial"};
    case PeopleColumn::kart_tires: return {karts, "tires"};
    case PeopleColumn::kart_chassis_year: return {karts, "chassis_year"};
    case PeopleColumn::weight_kg: return {weights, "weight_kg"};
    // VALUES is an SQL keyword, so the column name carries its own double quotes. Code that
    // compares this name with a plain column name must allow for them.
    case PeopleColumn::track_log_values: return {track_log, "\"values\""};
    case PeopleColumn::track_log_person_time: return {track_log, "person_time"};
    case PeopleColumn::track_log_spoken_time: return {track_log, "spoken_time"};
    case PeopleColumn::track_log_person_driver_id: return {track_log, "person_driver_id"};
    case PeopleColumn::track_log_person_kart_profile_id: return {track_log, "person_kart_profile_id"};
    case PeopleColumn::track_log_placed_by: return {track_log, "placed_by"};
    case PeopleColumn::track_log_person_session_id: return {track_log, "person_session_id"};
    case PeopleColumn::track_log_confirmed_at: return {track_log, "confirmed_at"};
    case PeopleColumn::track_log_confirmed_by_name: return {track_log, "confirmed_by_name"};
    case PeopleColumn::track_log_confirmed_by_role: return {track_log, "confirmed_by_role"};
    case PeopleColumn::track_log_tag: return {track_log, "tag"};
    case PeopleColumn::track_log_note_for: return {track_log, "note_for"};
  }
  throw std::invalid_argument("not a people column");
}

}  // namespace

// Takes the row with the lowest id when the edit was recorded more than once. The result of
// query_row is not passed through optional_row, so a missing row comes back as an error, unlike in
// read_local_stamp.
std::expected<std::string, LibraryError> read_local_edit_value(db::Connection& connection, std::string_view edit_id) {
  auto statement = connection.prepare_cached(
      "SELECT value FROM sync_history WHERE edit_id = ?1 AND reason = 'local_edit' ORDER BY id LIMIT 1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto value = (*statement)->query_row({edit_id}, [](const db::Row& row) { return row.text(0); });
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

std::expected<std::optional<LocalStamp>, LibraryError> read_local_stamp(
    db::Connection& connection, std::string_view base_url, std::string_view account_user_id,
    std::string_view record_type, std::string_view record_key, std::string_view group_name) {
  auto statement = connection.prepare_cached(
      "SELECT edit_id, edit_time FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "record_type = ?3 AND record_key = ?4 AND group_name = ?5");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // optional_row turns the no-rows error into an empty optional and leaves other failures as
  // errors. The caller can therefore tell "no stamp" from "the read failed".
  auto stamp = db::optional_row((*statement)->query_row(
      {base_url, account_user_id, record_type, record_key, group_name},
      [](const db::Row& row) -> std::expected<LocalStamp, db::Error> {
        // A column that does not read as text fails the whole row, so a stamp is never returned
        // with only one of its two parts.
        auto columns = row.columns<std::string, std::string>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        return LocalStamp{std::move(std::get<0>(*columns)), std::move(std::get<1>(*columns))};
      }));
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  return std::move(*stamp);
}

std::string_view people_table(PeopleColumn column) { return column_name(column).table; }
std::string_view people_column_sql(PeopleColumn column) { return column_name(column).column; }

// Changes at most the rows that match base URL, account and id together, so the same id in another
// account scope stays as it is. Zero rows is a success, and a caller that needs the record to
// exist must check the count.
std::expected<std::int64_t, LibraryError> write_people_column(db::Connection& connection, PeopleColumn column,
                                                              std::string_view base_url,
                                                              std::string_view account_user_id,
                                                              std::string_view record_id, const db::Param& value) {
  // The table and the name come from the same entry, so they cannot be mixed up between two
  // columns.
  const auto [table, name] = column_name(column);
  std::string sql = "UPDATE ";
  sql += table;
  sql += " SET ";
  sql += name;
  // The parameters are numbered, so the array below follows the numbers and not their order in the
  // text: the new value is ?4 although it appears first. For weight_kg the text reads UPDATE
  // driver_weight_readings SET weight_kg = ?4 and so on, and each column gives one fixed text for
  // the statement cache.
  sql += " = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3";
  const std::array<db::Param, 4> params{base_url, account_user_id, record_id, value};
  auto changed = connection.execute_cached(sql, params);
  if (!changed) return std::unexpected(std::move(changed.error()));
  return *changed;
}

LibraryError queued_proposal_not_read_back() {
  return LibraryError::schema("the queued line proposal was not read back");
}

// Compares with the output of to_text, so the accepted spellings are the written ones: "14_to_17"
// gives from_14_to_17, while "from_14_to_17" and "Adult" give none. A new group must be added to
// this list as well as to the switch, or its text will not parse.
std::optional<AgeGroup> parse_age_group(std::string_view text) {
  for (const AgeGroup group : {AgeGroup::under_14, AgeGroup::from_14_to_17, AgeGroup::adult}) {
    if (to_text(group) == text) return group;
  }
  return std::nullopt;
}

std::string_view to_text(AgeGroup group) {
  switch (group) {
    case AgeGroup::under_14:
      return "under_14";
    case AgeGroup::from_14_to_17:
      return "14_to_17";
    case AgeGroup::adult:
      return "adult";
  }
  return "adult";
}

// Compares only up to the end of the shorter list: lists of 3 and 5 points that agree in the first
// 3 count as not differing, and so do two empty lists. Callers compare the lengths themselves. A
// difference of 0.0000002 degrees in one coordinate is over the 1e-7 limit and counts.
bool landmark_points_differ(std::span<const std::pair<double, double>> a,
                            std::span<const std::pair<double, double>> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!same_reading(a[i].first, b[i].first) || !same_reading(a[i].second, b[i].second)) return true;
  }
  return false;
}

}  // namespace corvale_core::library

namespace corvale_core::library {

std::expected<std::optional<std::string>, LibraryError> read_stored_weight_fact(db::Connection& connection,
                                                                                std::string_view base_url,
                                                                                std::string_view account_user_id,
                                                                                std::string_view cloud_id,
                                                                                std::string_view fact_group) {
  auto statement = connection.prepare_cached(
      "SELECT value FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
      "'driver_weight' AND record_id = ?3 AND group_name = ?4");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto stored = db::optional_row((*statement)->query_row({base_url, account_user_id, cloud_id, fact_group},
                                                         [](const db::Row& row) { return row.text(0); }));
  if (!stored) return std::unexpected(std::move(stored.error()));
  // No stored image is an ordinary result here. The three ways to get none are a missing row, a
  // value that does not parse as JSON and a JSON value that is not a string; only a failed read is
  // an error.
  if (!*stored) return std::optional<std::string>();
  auto value = json::parse_json_value(**stored);
  if (!value) return std::optional<std::string>();
  return text_of_json_value(*value);
}

std::optional<std::string> text_of_json_value(const json::JsonValue& value) {
  if (const auto* text = value.as_string()) return *text;
  return std::nullopt;
}

std::optional<std::string> text_member_of_json_object(const json::JsonObject& object, std::string_view member) {
  const auto* found = object.find(member);
  return found ? text_of_json_value(*found) : std::nullopt;
}

std::string group_value_refusal(std::string_view group) {
  return "This value is not valid for the group " + std::string(group) + ".";
}

// A missing member and a JSON null give the same empty result, while an empty string is kept as a
// text. A number or a list is refused, so a caller cannot mistake a malformed name for a cleared
// one.
std::expected<std::optional<std::string>, std::string> read_name_member(const json::JsonObject& name,
                                                                        std::string_view member) {
  const auto* found = name.find(member);
  if (!found || found->is_null()) return std::optional<std::string>();
  if (const auto* text = found->as_string()) return std::optional<std::string>(*text);
  return std::unexpected(group_value_refusal("name"));
}

// Keeps order and duplicates: ["GB", " ", " FR "] gives GB and FR. Null and an empty list both
// give an empty list.
std::expected<std::vector<std::string>, std::string> nationalities_list_value(const json::JsonValue& value) {
  std::vector<std::string> list;
  if (value.is_null()) return list;
  const auto* array = value.as_array();
  if (!array) return std::unexpected(group_value_refusal("nationalities"));
  for (const auto& element : *array) {
    const auto* text = element.as_string();
    // One element that is not a string, null included, refuses the whole list, so no shortened
    // list is returned.
    if (!text) return std::unexpected(group_value_refusal("nationalities"));
    const auto trimmed = trim_white_space(*text);
    // The emptiness test comes after trimming, so an element of white space alone is dropped and
    // not refused.
    if (!trimmed.empty()) list.emplace_back(trimmed);
  }
  return list;
}

// A missing member never matches, even when the value compared with is JSON null.
bool edit_id_matches(const json::JsonObject& object, const json::JsonValue& edit_id) {
  const auto* member = object.find("edit_id");
  return member && *member == edit_id;
}

// The label "this_mac" is fixed text, the same on every platform; code that reads conflict sides
// sees exactly this text.
ConflictSide conflict_side_from_this_computer(std::string time, json::JsonValue value) {
  return {"this_mac", std::move(time), std::move(value)};
}

// Looks at the first value only. The pair is taken by value, so passing a named pair copies both
// values.
bool is_json_true(std::pair<json::JsonValue, json::JsonValue> pair) { return pair.first.as_bool() == true; }

// Drops the reason why the value did not read, so the caller learns only that there is no answer.
std::optional<RecordAnswer> read_record_answer(const json::JsonValue& value) {
  auto answer = json::from_value<RecordAnswer>(value);
  if (!answer) return std::nullopt;
  return std::move(*answer);
}

}  // namespace corvale_core::library
