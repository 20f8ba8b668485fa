#pragma once

// Small operations on library rows that the people-record journal, the line correction and the
// desktop layer share: a local edit's recorded value, a group's local stamp, one people column, and
// the checks that tell landmark references apart. Row operations run inside the caller's library
// step and return SQLite's failures unchanged (database kind); none retries.

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/json.hpp"
#include "change_feed.hpp"
#include "library/conflicts.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The value text of the first history row that recorded the edit as a local edit; the no-rows
// error when there is none.
std::expected<std::string, LibraryError> read_local_edit_value(db::Connection& connection, std::string_view edit_id);

// The edit id and edit time of the last local edit of a record's group.
struct LocalStamp {
  std::string edit_id;
  std::string edit_time;

  friend bool operator==(const LocalStamp&, const LocalStamp&) = default;
};

// The local stamp of the group in the account scope, or none when the group was never edited here.
std::expected<std::optional<LocalStamp>, LibraryError> read_local_stamp(
    db::Connection& connection, std::string_view base_url, std::string_view account_user_id,
    std::string_view record_type, std::string_view record_key, std::string_view group_name);

// The people columns that a group write sets one at a time. The table is part of the name, so a
// column can only ever be written in its own table, and no text from outside reaches the SQL.
enum class PeopleColumn {
  driver_nationalities,
  driver_license_type,
  driver_date_of_birth,
  driver_height_cm,
  driver_photo_url,
  driver_bio,
  kart_name,
  kart_chassis,
  kart_engine,
  kart_class,
  kart_engine_class,
  kart_notes,
  kart_engine_make,
  kart_engine_model,
  kart_engine_serial,
  kart_chassis_make,
  kart_chassis_model,
  kart_chassis_serial,
  kart_tires,
  kart_chassis_year,
  weight_kg,
  track_log_values,
  track_log_person_time,
  track_log_spoken_time,
  track_log_person_driver_id,
  track_log_person_kart_profile_id,
  track_log_placed_by,
  track_log_person_session_id,
  track_log_confirmed_at,
  track_log_confirmed_by_name,
  track_log_confirmed_by_role,
  track_log_tag,
  track_log_note_for,
};

// The table of the column ("drivers", "kart_profiles", "driver_weight_readings",
// "track_log_entries") and the column's name as written in SQL ("values" quoted).
std::string_view people_table(PeopleColumn column);
std::string_view people_column_sql(PeopleColumn column);

// Sets one column of the record with this id in the account scope; the number of rows changed
// (0 when the record is not in that scope).
std::expected<std::int64_t, LibraryError> write_people_column(db::Connection& connection, PeopleColumn column,
                                                              std::string_view base_url,
                                                              std::string_view account_user_id,
                                                              std::string_view record_id, const db::Param& value);

// The text of a fact of a weight reading ("fact:driver_id" or "fact:recorded_on") in the stored
// server image of the reading with this cloud id; none when no image is stored or its value is not a
// JSON text.
std::expected<std::optional<std::string>, LibraryError> read_stored_weight_fact(db::Connection& connection,
                                                                                std::string_view base_url,
                                                                                std::string_view account_user_id,
                                                                                std::string_view cloud_id,
                                                                                std::string_view fact_group);

// The failure of a line-proposal insert that cannot find the row it has just written.
LibraryError queued_proposal_not_read_back();

// A copy of the text of a JSON string; none for any other kind.
std::optional<std::string> text_of_json_value(const json::JsonValue& value);
// A copy of the object's member when it is a JSON string; none otherwise.
std::optional<std::string> text_member_of_json_object(const json::JsonObject& object, std::string_view member);

// The group sentence of a value that does not suit the group.
std::string group_value_refusal(std::string_view group);

// One member ("first_name", "middle_names" or "last_name") of a driver's `name` group: its text,
// none when missing or null, and the group sentence naming `name` for any other kind.
std::expected<std::optional<std::string>, std::string> read_name_member(const json::JsonObject& name,
                                                                        std::string_view member);

// The `nationalities` group as a list: null or a list of texts, the elements trimmed and blank ones
// dropped; the group sentence naming `nationalities` for anything else.
std::expected<std::vector<std::string>, std::string> nationalities_list_value(const json::JsonValue& value);

// Whether the object has an `edit_id` member equal to the value (same kind and content).
bool edit_id_matches(const json::JsonObject& object, const json::JsonValue& edit_id);

// The side of a conflict that this computer holds.
ConflictSide conflict_side_from_this_computer(std::string time, json::JsonValue value);

// Whether the first of the pair is the boolean true.
bool is_json_true(std::pair<json::JsonValue, json::JsonValue> pair);

// Reads the value as the record part of the cloud's answer to a people create or edit; none when
// it does not read as one.
std::optional<RecordAnswer> read_record_answer(const json::JsonValue& value);

// A driver's age group, in this order.
enum class AgeGroup { under_14, from_14_to_17, adult };

// "under_14", "14_to_17" or "adult" exactly; none for any other text.
std::optional<AgeGroup> parse_age_group(std::string_view text);
std::string_view to_text(AgeGroup group);

// Landmark references: the records of the line correction that tie a landmark passage in a video to
// the session's GPS trace (session time `elapsed_s`, time offset `offset_s`, distance `distance_m`, and
// the matched position `lat`, `lon`).
template <typename T>
concept LandmarkReference = requires(const T& r) {
  { r.elapsed_s } -> std::convertible_to<double>;
  { r.offset_s } -> std::convertible_to<double>;
  { r.distance_m } -> std::convertible_to<double>;
  { r.lat } -> std::convertible_to<double>;
  { r.lon } -> std::convertible_to<double>;
};

// Two readings agree when both are finite and lie within 1e-7 of each other.
inline bool same_reading(double a, double b) {
  return std::isfinite(a) && std::isfinite(b) && std::abs(a - b) <= 1e-7;
}

// Whether two references lie 0.50000001 s or less apart in session time, so that they do not
// describe independent passages.
template <LandmarkReference R>
bool landmark_passages_too_close(std::span<const R> references) {
  for (std::size_t i = 0; i < references.size(); ++i) {
    for (std::size_t j = i + 1; j < references.size(); ++j) {
      if (std::abs(references[i].elapsed_s - references[j].elapsed_s) <= 0.50000001) return true;
    }
  }
  return false;
}

// Whether two lists of equal length differ at some position in session time, time offset, distance
// or matched position (a NaN or infinite value on either side differs).
template <LandmarkReference R>
bool landmark_references_differ(std::span<const R> a, std::span<const R> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (!same_reading(a[i].elapsed_s, b[i].elapsed_s) || !same_reading(a[i].offset_s, b[i].offset_s) ||
        !same_reading(a[i].distance_m, b[i].distance_m) || !same_reading(a[i].lat, b[i].lat) ||
        !same_reading(a[i].lon, b[i].lon))
      return true;
  }
  return false;
}

// Whether two lists of equal length of (latitude, longitude) points differ at some position.
bool landmark_points_differ(std::span<const std::pair<double, double>> a,
                            std::span<const std::pair<double, double>> b);

}  // namespace corvale_core::library
