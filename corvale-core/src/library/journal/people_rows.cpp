/*
 * Translates between the columns of the people tables and the JSON group values that edits and
 * conflicts carry. Reading turns a whole row into one object keyed by group, and single-group
 * reads pick from that object; writing chooses the table by record type, then the columns by group
 * name. The two directions have to agree on group names and on what null means, or a value would
 * change by being stored and read again. Track-log entries are only written here, never read.
 * Unknown types and groups succeed without writing, so success alone does not prove that a column
 * changed.
 */
#include "library/journal/people_rows.hpp"

#include <cmath>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "driver_short_name.hpp"
#include "library/journal/people_values.hpp"
#include "library/record_helpers.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

using OptText = std::optional<std::string>;

json::JsonValue int_or_null(const std::optional<std::int64_t>& n) { return n ? json::JsonValue(*n) : json::JsonValue(); }

// A text value as a column value; NULL for anything else.
db::Param text_param(const json::JsonValue& value) {
  if (const std::string* text = value.as_string()) return db::Param(std::string_view(*text));
  return db::Param(nullptr);
}

// An integer value as a column value; NULL for anything else, a float included.
db::Param integer_param(const json::JsonValue& value) {
  if (value.kind() == json::JsonValue::Kind::real) return db::Param(nullptr);
  if (auto n = value.as_i64()) return db::Param(*n);
  return db::Param(nullptr);
}

std::expected<std::optional<json::JsonObject>, LibraryError> read_driver_groups(db::Connection& connection,
                                                                                const Scope& scope,
                                                                                std::string_view id) {
  // The column order here, the type list in `columns` and the names in the structured binding have
  // to match position by position, fourteen of each. Two swapped columns of the same type would
  // compile and put values under the wrong group.
  auto statement = connection.prepare_cached(
      "SELECT first_name, middle_names, last_name, short_name, short_name_source, nationalities, license_type, "
      "date_of_birth, height_cm, photo_url, bio, archived, age_group, guardian_confirmed_at IS NOT NULL FROM "
      "drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto groups = (*statement)->query_row(
      {scope.base_url, scope.account_user_id, id}, [](const db::Row& row) -> std::expected<json::JsonObject, db::Error> {
        auto c = row.columns<OptText, OptText, OptText, OptText, std::string, OptText, OptText, OptText,
                             std::optional<std::int64_t>, OptText, OptText, bool, OptText, bool>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [first, middle, last, short_name, source, nationalities, license, birth, height, photo, bio, archived,
               age, guardian] = *c;
        json::JsonObject out;
        out.insert_or_assign("name", json::JsonObject({{"first_name", text_or_null(first)},
                                                       {"middle_names", text_or_null(middle)},
                                                       {"last_name", text_or_null(last)}}));
        // An automatic short name is not a value anybody set, so it reads as null: "ABC" with
        // source "manual" gives "ABC", with "auto" null. Writing null goes the same way back, to
        // NULL and "auto".
        out.insert_or_assign("short_name", source == "manual" ? text_or_null(short_name) : json::JsonValue());
        json::JsonValue stored_nationalities;
        // Stored text that does not parse or does not validate gives null rather than failing the
        // read of the whole driver. Otherwise the validator's form is used, not the raw text.
        if (nationalities) {
          if (auto read = json::parse_json_value(*nationalities)) {
            auto normal = validate_people_group_value("driver", "nationalities", *read);
            if (normal) stored_nationalities = std::move(*normal);
          }
        }
        out.insert_or_assign("nationalities", std::move(stored_nationalities));
        out.insert_or_assign("license_type", text_or_null(license));
        out.insert_or_assign("date_of_birth", text_or_null(birth));
        out.insert_or_assign("height_cm", int_or_null(height));
        out.insert_or_assign("photo_url", text_or_null(photo));
        out.insert_or_assign("bio", text_or_null(bio));
        json::JsonValue age_value;
        // The guardian flag travels only inside this object. With no age group, or a word
        // `parse_age_group` does not know, the group is null even if a confirmation time is
        // stored.
        if (age && parse_age_group(*age)) {
          age_value = json::JsonObject({{"age_group", *age}, {"guardian_confirmed", guardian}});
        }
        out.insert_or_assign("age_group", std::move(age_value));
        // Drivers have no deleted column in this query; `archived` plays that part, and
        // `write_driver_group` writes the same column back.
        out.insert_or_assign("deleted", archived);
        return out;
      });
  if (!groups) {
    // A missing row is an answer, not an error; callers see an empty optional and can tell it from
    // a failed query.
    if (groups.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(groups.error())));
  }
  return std::move(*groups);
}

// The order has to follow columns 1 to 11 of the SELECT in `read_kart_profile_groups`, which walks
// this list while counting columns. A new text column belongs at the same place in both.
constexpr std::string_view kKartTextGroups[] = {"chassis",       "engine",       "class",          "engine_class",
                                                "notes",         "engine_make",  "engine_model",   "engine_serial",
                                                "chassis_make",  "chassis_model", "chassis_serial"};

std::expected<std::optional<json::JsonObject>, LibraryError> read_kart_profile_groups(db::Connection& connection,
                                                                                      const Scope& scope,
                                                                                      std::string_view id) {
  auto statement = connection.prepare_cached(
      "SELECT name, chassis, engine, class, engine_class, notes, engine_make, engine_model, engine_serial, "
      "chassis_make, chassis_model, chassis_serial, tires, chassis_year, deleted FROM kart_profiles WHERE "
      "base_url = ?1 AND account_user_id = ?2 AND id = ?3");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto groups = (*statement)->query_row(
      {scope.base_url, scope.account_user_id, id}, [](const db::Row& row) -> std::expected<json::JsonObject, db::Error> {
        json::JsonObject out;
        auto name = row.text(0);
        if (!name) return std::unexpected(std::move(name.error()));
        out.insert_or_assign("name", std::move(*name));
        int column = 1;
        for (std::string_view group : kKartTextGroups) {
          auto text = row.opt_text(column++);
          if (!text) return std::unexpected(std::move(text.error()));
          out.insert_or_assign(std::string(group), text_or_null(*text));
        }
        // The loop leaves `column` at 12, so tires is 12, chassis_year 13 and deleted 14; another
        // group in the list without its column in the SELECT would shift these three.
        auto tires = row.opt_text(column++);
        if (!tires) return std::unexpected(std::move(tires.error()));
        out.insert_or_assign("tires", *tires ? json_text_or_null(**tires) : json::JsonValue());
        auto year = row.opt_int64(column++);
        if (!year) return std::unexpected(std::move(year.error()));
        out.insert_or_assign("chassis_year", int_or_null(*year));
        auto deleted = row.flag(column);
        if (!deleted) return std::unexpected(std::move(deleted.error()));
        out.insert_or_assign("deleted", *deleted);
        return out;
      });
  if (!groups) {
    if (groups.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(groups.error())));
  }
  return std::move(*groups);
}

std::expected<std::optional<json::JsonObject>, LibraryError> read_weight_reading_groups(db::Connection& connection,
                                                                                        const Scope& scope,
                                                                                        std::string_view id) {
  auto groups = connection.query_row(
      "SELECT weight_kg, deleted FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "id = ?3",
      {scope.base_url, scope.account_user_id, id},
      [](const db::Row& row) -> std::expected<json::JsonObject, db::Error> {
        auto c = row.columns<std::optional<double>, bool>();
        if (!c) return std::unexpected(std::move(c.error()));
        const auto& [weight, deleted] = *c;
        json::JsonValue weight_value;
        // JSON has no number for infinity or NaN, so such a stored weight reads as null.
        if (weight && std::isfinite(*weight)) weight_value = *weight;
        return json::JsonObject({{"weight_kg", std::move(weight_value)}, {"deleted", deleted}});
      });
  if (!groups) {
    if (groups.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(groups.error())));
  }
  return std::move(*groups);
}

// Turns the result of `write_people_column` into this namespace's error type, so that the group
// writers can return it directly.
std::expected<void, LibraryError> write_column(db::Connection& connection, const Scope& scope, PeopleColumn column,
                                               std::string_view id, const db::Param& value) {
  auto done = write_people_column(connection, column, scope.base_url, scope.account_user_id, id, value);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// The three columns of a driver's age group (see the steps of `write_people_group_value`).
std::expected<void, LibraryError> write_age_group(db::Connection& connection, const Scope& scope, std::string_view id,
                                                  const json::JsonValue& value,
                                                  const std::optional<std::string>& edit_time) {
  // Stays empty for a null value, a missing member or an unknown word, and the update below then
  // clears the age group.
  std::optional<std::string> word;
  if (const json::JsonObject* object = value.as_object()) {
    if (const json::JsonValue* group = object->find("age_group")) {
      if (const std::string* text = group->as_string(); text && parse_age_group(*text)) word = *text;
    }
  }
  const db::Param keys[] = {scope.base_url, scope.account_user_id, id, word};
  if (auto done = db::run_cached(
          connection,
          "UPDATE drivers SET age_group = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", keys);
      !done)
    return done;
  // Clearing the group ends here: the times and accounts of earlier answers and confirmations stay
  // in the row.
  if (!word) return {};
  // Without an edit time the earlier answer time is kept instead of being replaced by a guess.
  if (edit_time) {
    const db::Param answer[] = {scope.base_url, scope.account_user_id, id, *edit_time};
    if (auto done = db::run_cached(
            connection,
            "UPDATE drivers SET age_group_answered_at = ?4, age_group_answered_by = ?2 WHERE base_url = "
            "?1 AND account_user_id = ?2 AND id = ?3",
            answer);
        !done)
      return done;
  }
  // `as_object` needs no null check here, because `word` is set only when the value is an object.
  const json::JsonValue* guardian = value.as_object()->find("guardian_confirmed");
  // False or absent does nothing, so a confirmation once stored is never withdrawn by this path.
  if (guardian == nullptr || guardian->as_bool() != true) return {};
  // With no edit time the database's current UTC time is used. The last condition keeps the first
  // confirmation: a second one, however late its time, matches no row. `store_people_record_facts`
  // has no such condition and overwrites the time with the cloud's.
  const db::Param confirm[] = {scope.base_url, scope.account_user_id, id, edit_time};
  return db::run_cached(
      connection,
      "UPDATE drivers SET guardian_confirmed_at = COALESCE(?4, strftime('%Y-%m-%dT%H:%M:%fZ','now')), "
      "guardian_confirmed_by = ?2 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3 AND "
      "guardian_confirmed_at IS NULL",
      confirm);
}

std::expected<void, LibraryError> write_driver_group(db::Connection& connection, const Scope& scope,
                                                     std::string_view id, std::string_view group,
                                                     const json::JsonValue& value,
                                                     const std::optional<std::string>& edit_time) {
  // The display name is derived from the three parts, so all four columns change in one statement
  // and cannot drift apart.
  if (group == "name") {
    const DriverNameColumns name = driver_name_columns(value);
    const db::Param params[] = {scope.base_url, scope.account_user_id, id, name.first, name.middle, name.last,
                                name.display};
    return db::run_cached(connection,
                          "UPDATE drivers SET first_name = ?4, middle_names = ?5, last_name = ?6, name = ?7 "
                          "WHERE base_url = ?1 "
                          "AND account_user_id = ?2 AND id = ?3",
                          params);
  }
  // A text makes the name "manual"; null or another kind gives the name back to automatic naming
  // by clearing it and setting the source to "auto".
  if (group == "short_name") {
    if (const std::string* text = value.as_string()) {
      const db::Param params[] = {scope.base_url, scope.account_user_id, id, *text};
      return db::run_cached(
          connection,
          "UPDATE drivers SET short_name = ?4, short_name_source = 'manual' WHERE base_url = ?1 AND "
          "account_user_id = ?2 AND id = ?3",
          params);
    }
    const db::Param params[] = {scope.base_url, scope.account_user_id, id};
    return db::run_cached(
        connection,
        "UPDATE drivers SET short_name = NULL, short_name_source = 'auto' WHERE base_url = ?1 AND "
        "account_user_id = ?2 AND id = ?3",
        params);
  }
  if (group == "nationalities") {
    // A value that is no array is stored as an empty list, not as NULL.
    const std::string text = value.is_array() ? json::write_value(value) : std::string("[]");
    return write_column(connection, scope, PeopleColumn::driver_nationalities, id, text);
  }
  if (group == "license_type") return write_column(connection, scope, PeopleColumn::driver_license_type, id, text_param(value));
  if (group == "date_of_birth") {
    return write_column(connection, scope, PeopleColumn::driver_date_of_birth, id, text_param(value));
  }
  if (group == "height_cm") return write_column(connection, scope, PeopleColumn::driver_height_cm, id, integer_param(value));
  if (group == "photo_url") return write_column(connection, scope, PeopleColumn::driver_photo_url, id, text_param(value));
  if (group == "bio") return write_column(connection, scope, PeopleColumn::driver_bio, id, text_param(value));
  if (group == "age_group") return write_age_group(connection, scope, id, value, edit_time);
  // Only a JSON true deletes; null or another kind counts as false. True gives archived 1 and
  // listed 0, false the reverse. The `refused IS NULL` condition matters for false: without it,
  // restoring a driver would list again one that `refuse_people_create` had taken off the list.
  if (group == "deleted") {
    const db::Param params[] = {scope.base_url, scope.account_user_id, id, value.as_bool() == true};
    return db::run_cached(
        connection,
        "UPDATE drivers SET archived = ?4, listed = NOT ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND "
        "id = ?3 AND refused IS NULL",
        params);
  }
  return {};
}

// Pairs a group name with the column it is written to, for the groups that are plain text.
struct KartColumn {
  std::string_view group;
  PeopleColumn column;
};

// Looked up by name, so the order is free here, unlike in `kKartTextGroups`. A group has to appear
// in both lists to be written as well as read back.
constexpr KartColumn kKartTextColumns[] = {
    {"chassis", PeopleColumn::kart_chassis},
    {"engine", PeopleColumn::kart_engine},
    {"class", PeopleColumn::kart_class},
    {"engine_class", PeopleColumn::kart_engine_class},
    {"notes", PeopleColumn::kart_notes},
    {"engine_make", PeopleColumn::kart_engine_make},
    {"engine_model", PeopleColumn::kart_engine_model},
    {"engine_serial", PeopleColumn::kart_engine_serial},
    {"chassis_make", PeopleColumn::kart_chassis_make},
    {"chassis_model", PeopleColumn::kart_chassis_model},
    {"chassis_serial", PeopleColumn::kart_chassis_serial},
};

std::expected<void, LibraryError> write_kart_profile_group(db::Connection& connection, const Scope& scope,
                                                           std::string_view id, std::string_view group,
                                                           const json::JsonValue& value) {
  if (group == "name") {
    // A name that is no text is ignored and the old one stays. The reader takes this column as a
    // required text, unlike the optional ones after it, so a NULL must not get in.
    if (!value.is_string()) return {};
    return write_column(connection, scope, PeopleColumn::kart_name, id, text_param(value));
  }
  for (const KartColumn& text : kKartTextColumns) {
    if (text.group == group) return write_column(connection, scope, text.column, id, text_param(value));
  }
  if (group == "tires") {
    std::optional<std::string> text;
    // Null becomes NULL; other kinds are stored as JSON text, so a plain string keeps its quotes.
    // The size limit is not applied here but in `check_kart_tires_value_size`.
    if (!value.is_null()) text = json::write_value(value);
    return write_column(connection, scope, PeopleColumn::kart_tires, id, text);
  }
  if (group == "chassis_year") {
    return write_column(connection, scope, PeopleColumn::kart_chassis_year, id, integer_param(value));
  }
  // Follows the same rule as a driver's deletion: `listed` is the opposite of `deleted`, and a
  // refused profile is left as it is.
  if (group == "deleted") {
    const db::Param params[] = {scope.base_url, scope.account_user_id, id, value.as_bool() == true};
    return db::run_cached(
        connection,
        "UPDATE kart_profiles SET deleted = ?4, listed = NOT ?4 WHERE base_url = ?1 AND account_user_id = ?2 "
        "AND id = ?3 AND refused IS NULL",
        params);
  }
  return {};
}

std::expected<void, LibraryError> write_weight_reading_group(db::Connection& connection, const Scope& scope,
                                                             std::string_view id, std::string_view group,
                                                             const json::JsonValue& value) {
  if (group == "weight_kg") {
    std::optional<double> weight;
    // Whole numbers and fractions are both accepted, unlike in `integer_param`: 62 is stored as
    // 62.0, while the text "62" is stored as NULL.
    if (value.is_number()) weight = value.as_f64();
    return write_column(connection, scope, PeopleColumn::weight_kg, id, weight);
  }
  if (group == "deleted") {
    // Only `deleted` changes, as no `listed` column is kept in step here; a refused reading is
    // skipped.
    const db::Param params[] = {scope.base_url, scope.account_user_id, id, value.as_bool() == true};
    return db::run_cached(connection,
                          "UPDATE driver_weight_readings SET deleted = ?4 WHERE base_url = ?1 AND "
                          "account_user_id = ?2 AND id = "
                          "?3 AND refused IS NULL",
                          params);
  }
  return {};
}

// The named text members of an object value, in order, each written to its column (NULL when
// absent or not a text).
std::expected<void, LibraryError> write_members(db::Connection& connection, const Scope& scope, std::string_view id,
                                                const json::JsonValue& value,
                                                std::initializer_list<std::pair<std::string_view, PeopleColumn>> members) {
  // A null or other non-object value clears every named column, which is how a whole group is
  // emptied. The columns are written one at a time, so an error midway leaves the earlier ones
  // written until the caller rolls back.
  const json::JsonObject* object = value.as_object();
  for (const auto& [member, column] : members) {
    std::optional<std::string> text;
    if (object != nullptr) text = text_member_of_json_object(*object, member);
    if (auto done = write_column(connection, scope, column, id, text); !done) return done;
  }
  return {};
}

std::expected<void, LibraryError> write_track_log_group(db::Connection& connection, const Scope& scope,
                                                        std::string_view id, std::string_view group,
                                                        const json::JsonValue& value) {
  using C = PeopleColumn;
  // Anything but an array is stored as an empty list, as with a driver's nationalities.
  if (group == "values") {
    const std::string text = value.is_array() ? json::write_value(value) : std::string("[]");
    return write_column(connection, scope, C::track_log_values, id, text);
  }
  if (group == "time") {
    // A group is replaced as a whole, not merged. A value {"person_time": "10:15"} stores that
    // time and sets the spoken time to NULL, so an edit has to carry both members to keep both.
    // The pair, confirm and tag groups work alike.
    return write_members(connection, scope, id, value,
                         {{"person_time", C::track_log_person_time}, {"spoken_time", C::track_log_spoken_time}});
  }
  if (group == "pair") {
    return write_members(connection, scope, id, value,
                         {{"person_driver_id", C::track_log_person_driver_id},
                          {"person_kart_profile_id", C::track_log_person_kart_profile_id}});
  }
  if (group == "place") {
    // `placed_by` never becomes NULL, so it is written apart from `write_members`, which would
    // store NULL for a missing member. A null place therefore means placed by "rule" with no
    // session chosen by a person.
    std::string placed_by = "rule";
    if (const json::JsonObject* object = value.as_object()) {
      placed_by = text_member_of_json_object(*object, "placed_by").value_or("rule");
    }
    if (auto done = write_column(connection, scope, C::track_log_placed_by, id, placed_by); !done) return done;
    return write_members(connection, scope, id, value, {{"person_session_id", C::track_log_person_session_id}});
  }
  if (group == "confirm") {
    return write_members(connection, scope, id, value,
                         {{"confirmed_at", C::track_log_confirmed_at},
                          {"confirmed_by_name", C::track_log_confirmed_by_name},
                          {"confirmed_by_role", C::track_log_confirmed_by_role}});
  }
  if (group == "tag") {
    return write_members(connection, scope, id, value,
                         {{"tag", C::track_log_tag}, {"note_for", C::track_log_note_for}});
  }
  // A deletion or a restore passes over a refused entry; the update then matches no row and still
  // succeeds.
  if (group == "deleted") {
    const db::Param params[] = {scope.base_url, scope.account_user_id, id, value.as_bool() == true};
    return db::run_cached(
        connection,
        "UPDATE track_log_entries SET deleted = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3 "
        "AND refused IS NULL",
        params);
  }
  return {};
}

}  // namespace

std::expected<std::optional<json::JsonObject>, LibraryError> read_people_record_groups_map(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view record_id) {
  const auto table = people_record_table(record_type);
  // An empty result has three causes: an unknown type, no such row, or a track-log entry, whose
  // groups are not read here. Callers cannot tell them apart.
  if (!table) return std::nullopt;
  switch (*table) {
    case PeopleTable::drivers:
      return read_driver_groups(connection, scope, record_id);
    case PeopleTable::kart_profiles:
      return read_kart_profile_groups(connection, scope, record_id);
    case PeopleTable::driver_weight_readings:
      return read_weight_reading_groups(connection, scope, record_id);
    case PeopleTable::track_log_entries:
      return std::nullopt;
  }
  return std::nullopt;
}

std::expected<std::optional<json::JsonValue>, LibraryError> read_people_group_value(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view record_type,
                                                                                    std::string_view record_id,
                                                                                    std::string_view group) {
  // The whole row is read to answer one group, so a caller that needs several groups does better
  // with a single call to the map function.
  auto groups = read_people_record_groups_map(connection, scope, record_type, record_id);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (!*groups) return std::nullopt;
  const json::JsonValue* value = (*groups)->find(group);
  // An empty optional means no record, while JSON null means that the record exists but the group
  // is empty or its name unknown. Callers should not treat the two alike.
  return value != nullptr ? *value : json::JsonValue();
}

std::expected<std::optional<json::JsonValue>, LibraryError> read_people_group_value_resolved(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view id,
    std::string_view group) {
  // The id is first turned into the one the local row goes by; an id that does not resolve gives
  // the same empty answer as a missing row.
  auto resolved = canonical_people_id(connection, scope, record_type, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::nullopt;
  return read_people_group_value(connection, scope, record_type, **resolved, group);
}

// Works for the record types the group map reads, not just for drivers. A missing record answers
// false, so false does not show that the record exists.
std::expected<bool, LibraryError> read_driver_deleted_group(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view record_id) {
  auto value = read_people_group_value(connection, scope, record_type, record_id, "deleted");
  if (!value) return std::unexpected(std::move(value.error()));
  return *value && (*value)->as_bool() == true;
}

DriverNameColumns driver_name_columns(const json::JsonValue& name) {
  // Stands in when `name` is null or no object, so the lookups below need no special case: the
  // first name becomes an empty text, the middle and last names stay absent. It is a local
  // variable so that the reference bound next stays valid.
  const json::JsonObject empty;
  const json::JsonObject& object = name.as_object() != nullptr ? *name.as_object() : empty;
  DriverNameColumns columns{text_member_of_json_object(object, "first_name").value_or(std::string()),
                            text_member_of_json_object(object, "middle_names"),
                            text_member_of_json_object(object, "last_name"), {}};
  columns.display = driver_short_name::collapse_name_whitespace(columns.first, columns.middle, columns.last);
  return columns;
}

std::expected<void, LibraryError> write_people_group_value(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_type, std::string_view record_id,
                                                           std::string_view group, const json::JsonValue& value,
                                                           const std::optional<std::string>& edit_time) {
  // Values are not judged here. The group writers turn an unfit value into NULL or a default, or
  // ignore it, so a caller that wants a refusal has to validate beforehand. `edit_time` matters
  // only for a driver's age group.
  const auto table = people_record_table(record_type);
  if (!table) return {};
  switch (*table) {
    case PeopleTable::drivers:
      return write_driver_group(connection, scope, record_id, group, value, edit_time);
    case PeopleTable::kart_profiles:
      return write_kart_profile_group(connection, scope, record_id, group, value);
    case PeopleTable::driver_weight_readings:
      return write_weight_reading_group(connection, scope, record_id, group, value);
    case PeopleTable::track_log_entries:
      return write_track_log_group(connection, scope, record_id, group, value);
  }
  return {};
}

std::expected<void, std::string> check_kart_tires_value_size(std::string_view record_type, std::string_view group,
                                                             const json::JsonValue& value) {
  constexpr std::size_t kMostTiresBytes = 4096;
  if (record_type != "kart_profile" || group != "tires") return {};
  // Measures the JSON text that `write_kart_profile_group` would store, counted in bytes: 4096
  // pass, 4097 are refused.
  if (json::write_value(value).size() > kMostTiresBytes) return std::unexpected(group_value_refusal(group));
  return {};
}

std::expected<void, SessionEditError> check_driver_short_name_free(db::Connection& connection, const Scope& scope,
                                                                   std::string_view driver_id,
                                                                   std::string_view short_name) {
  // The driver's own row is left out, so saving an unchanged short name does not clash with
  // itself. Archived, unlisted and refused drivers release their names, whereas automatic names
  // count as taken just like manual ones.
  auto statement = connection.prepare_cached(
      "SELECT name, short_name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND id <> ?3 AND "
      "archived = 0 AND listed = 1 AND refused IS NULL AND short_name IS NOT NULL");
  if (!statement) return std::unexpected(SessionEditError::library(std::move(statement.error())));
  auto rows = (*statement)->query({scope.base_url, scope.account_user_id, driver_id}, [](const db::Row& row) {
    return row.columns<std::string, std::string>();
  });
  if (!rows) return std::unexpected(SessionEditError::library(std::move(rows.error())));
  for (const auto& [name, other] : *rows) {
    // Only the stored name goes through `short_name_key`, so the caller has to pass `short_name`
    // already in that form; otherwise a clash could go unnoticed.
    if (short_name_key(other) == short_name) {
      return std::unexpected(SessionEditError::refused(std::string(short_name) + " is already used by " + name));
    }
  }
  return {};
}

// Uses the writer that also fills the JSON text columns above, so the result can be compared with
// text stored from there.
std::string canonical_json_text(const json::JsonValue& value) { return json::write_value(value); }

std::string people_change_identity_text(const json::JsonValue& value) {
  if (const json::JsonObject* object = value.as_object()) {
    // A blank id identifies nothing and would make unrelated changes look the same, so it falls
    // through to the stamp form. The trim is only for this test; the id itself is used unchanged.
    if (auto edit_id = text_member_of_json_object(*object, "edit_id"); edit_id && !trim_white_space(*edit_id).empty()) {
      return "edit " + *edit_id;
    }
  }
  // Without a usable id the whole value serves as identity. The prefixes keep the two kinds apart:
  // {"edit_id": "e7"} gives "edit e7", and a text starting with "stamp " can never equal it.
  return "stamp " + canonical_json_text(value);
}

}  // namespace corvale_core::library::journal
