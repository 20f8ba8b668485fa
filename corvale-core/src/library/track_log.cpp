/*
 * Keeps the track log's rows in the library database: entries, tombstones, route outcomes, late
 * changes, and one setting that holds a person's name and role. Apart from the route outcomes,
 * which are found by edit id alone, everything is looked up by the scope's base URL and account,
 * so accounts sharing a database don't see each other's rows. An entry is read as one row and
 * reshaped into named JSON groups; the facts reader takes its answer from that result, and the
 * refusal check from the state reader. Database errors are handed back as `LibraryError`, and no
 * function here opens a transaction.
 */
#include "library/track_log.hpp"

#include <utility>

#include "base/json/json.hpp"
#include "library/settings.hpp"
#include "library/values.hpp"

namespace corvale_core::library {

namespace {

// The reader and the writer of the person both build their key here, so they must keep agreeing on
// it. Base URL `B` and account `U` give "track_log_person B U". Changing the format would leave
// already stored persons unfound.
std::string person_key(const Scope& scope) {
  return "track_log_person " + scope.base_url + " " + scope.account_user_id;
}

// The 27 columns of `read_track_log_entry` as the entry's group values.
std::expected<json::JsonObject, db::Error> track_log_entry_groups_from_row(const db::Row& row) {
  // Columns are matched by position: this type list, the names bound below and the SELECT in
  // `read_track_log_entry` must keep the same order. Many neighbours share a type, so two swapped
  // names would still compile and put values under the wrong member.
  auto columns = row.columns<std::string, std::int64_t, std::string, std::optional<std::string>, std::string,
                             std::string, std::optional<std::string>, std::optional<std::string>, std::string,
                             std::optional<std::int64_t>, std::string, std::string, std::string, std::string,
                             std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::string, std::optional<std::string>,
                             std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::optional<std::string>, std::int64_t,
                             std::optional<std::string>>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  // The names refer into `columns`, and the texts are moved out of it further down, so a value
  // must not be read again after its move.
  auto& [day, offset, way_in, read_by, entered_at, entered_device_id, picture_time, device_clock, clock_source,
         device_memory, entered_by_name, entered_by_role, read_values, values, person_time, spoken_time,
         person_driver_id, person_kart_profile_id, placed_by, person_session_id, confirmed_at, confirmed_by_name,
         confirmed_by_role, tag, note_for, deleted, local_deleted_at] = *columns;

  // This group is always an object, even when its optional members are null;
  // `read_track_log_entry_facts` relies on that.
  json::JsonObject facts;
  facts.insert_or_assign("day", std::move(day));
  facts.insert_or_assign("utc_offset_minutes", offset);
  facts.insert_or_assign("way_in", std::move(way_in));
  facts.insert_or_assign("read_by", text_or_null(std::move(read_by)));
  facts.insert_or_assign("entered_at", std::move(entered_at));
  facts.insert_or_assign("entered_device_id", std::move(entered_device_id));
  facts.insert_or_assign("picture_time", text_or_null(std::move(picture_time)));
  facts.insert_or_assign("device_clock", text_or_null(std::move(device_clock)));
  facts.insert_or_assign("clock_source", std::move(clock_source));
  facts.insert_or_assign("device_memory", device_memory ? json::JsonValue(*device_memory) : json::JsonValue());
  facts.insert_or_assign("entered_by_name", std::move(entered_by_name));
  facts.insert_or_assign("entered_by_role", std::move(entered_by_role));
  // The column holds JSON text; it goes in as the parsed value, not as a string.
  facts.insert_or_assign("read_values", json_text_or_null(read_values));

  // A pair of optional members, or null when the group is empty.
  const auto group = [](std::string_view a, std::optional<std::string> va, std::string_view b,
                        std::optional<std::string> vb, bool empty) -> json::JsonValue {
    // The caller decides what counts as empty, because for the place group that isn't simply two
    // absent values.
    if (empty) return nullptr;
    json::JsonObject out;
    out.insert_or_assign(std::string(a), text_or_null(std::move(va)));
    out.insert_or_assign(std::string(b), text_or_null(std::move(vb)));
    return out;
  };
  // The four flags are worked out before the groups are built, since building them moves these
  // values away. One present value is enough to keep a group: with only `spoken_time` set, the
  // time group is an object whose `person_time` is null.
  const bool no_time = !person_time && !spoken_time;
  const bool no_pair = !person_driver_id && !person_kart_profile_id;
  // `placed_by` always has a value, so "rule" without a session is what stands for an empty group.
  // "rule" with a session, or any other `placed_by` even without one, gives an object.
  const bool no_place = placed_by == "rule" && !person_session_id;
  const bool no_tag = !tag && !note_for;

  json::JsonObject groups;
  groups.insert_or_assign("facts", std::move(facts));
  groups.insert_or_assign("values", json_text_or_null(values));
  groups.insert_or_assign("time", group("person_time", std::move(person_time), "spoken_time", std::move(spoken_time), no_time));
  groups.insert_or_assign("pair", group("person_driver_id", std::move(person_driver_id), "person_kart_profile_id",
                                        std::move(person_kart_profile_id), no_pair));
  groups.insert_or_assign("place", group("placed_by", std::move(placed_by), "person_session_id",
                                         std::move(person_session_id), no_place));
  // `confirmed_at` alone decides whether there is a confirmation; a name or role stored without it
  // isn't passed on.
  if (confirmed_at) {
    json::JsonObject confirm;
    confirm.insert_or_assign("confirmed_at", std::move(*confirmed_at));
    confirm.insert_or_assign("confirmed_by_name", text_or_null(std::move(confirmed_by_name)));
    confirm.insert_or_assign("confirmed_by_role", text_or_null(std::move(confirmed_by_role)));
    groups.insert_or_assign("confirm", std::move(confirm));
  } else {
    // Null is put in explicitly so that the member is present in every answer, as with the other
    // groups.
    groups.insert_or_assign("confirm", nullptr);
  }
  groups.insert_or_assign("tag", group("tag", std::move(tag), "note_for", std::move(note_for), no_tag));
  // Either mark is enough: `deleted` 0 with a `local_deleted_at` gives true, and only 0 with no
  // local time gives false.
  groups.insert_or_assign("deleted", deleted != 0 || local_deleted_at.has_value());
  return groups;
}

// Turns a missing row into none and keeps other database failures as errors, so callers can tell
// "not there" from "could not read".
template <class T>
std::expected<std::optional<T>, LibraryError> optional_result(std::expected<T, db::Error> result) {
  auto row = db::optional_row(std::move(result));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  return std::move(*row);
}

// The statement must take the base URL, account and day as ?1 to ?3 and return the number in its
// first column. With `count(*)` there is a row even when nothing matches, so an empty day gives 0,
// not an error.
std::expected<std::int64_t, LibraryError> count(db::Connection& connection, std::string_view sql, const Scope& scope,
                                                std::string_view day) {
  auto n = connection.query_row(sql, {scope.base_url, scope.account_user_id, day},
                                [](const db::Row& row) { return row.int64(0); });
  if (!n) return std::unexpected(LibraryError(std::move(n.error())));
  return *n;
}

}  // namespace

// None when this scope has no such entry. An entry marked deleted is still returned, with its
// `deleted` group true.
std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view id) {
  // "values" is quoted because it is an SQL keyword.
  return optional_result(connection.query_row(
      "SELECT day, utc_offset_minutes, way_in, read_by, entered_at, entered_device_id, picture_time, device_clock, "
      "clock_source, device_memory, entered_by_name, entered_by_role, read_values, \"values\", person_time, "
      "spoken_time, person_driver_id, person_kart_profile_id, placed_by, person_session_id, confirmed_at, "
      "confirmed_by_name, confirmed_by_role, tag, note_for, deleted, local_deleted_at FROM track_log_entries "
      "WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, id}, track_log_entry_groups_from_row));
}

// All seven columns are optional texts handed over by position, so the SELECT, the bound names and
// the fields of `TrackLogEntryState` must stay in step; the compiler would not notice a swap.
std::expected<std::optional<TrackLogEntryState>, LibraryError> read_track_log_entry_state(
    db::Connection& connection, const Scope& scope, std::string_view id) {
  return optional_result(connection.query_row(
      "SELECT cloud_id, delete_applied_at, local_deleted_at, refused, refused_code, edit_refused, edit_refused_code "
      "FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, id}, [](const db::Row& row) -> std::expected<TrackLogEntryState, db::Error> {
        using T = std::optional<std::string>;
        auto c = row.columns<T, T, T, T, T, T, T>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [a, b, d, e, f, g, h] = *c;
        return TrackLogEntryState{std::move(a), std::move(b), std::move(d), std::move(e),
                                  std::move(f), std::move(g), std::move(h)};
      }));
}

// Goes by whether `refused` is present, not by its text. A missing entry gives false, and so does
// one where only `edit_refused` is set.
std::expected<bool, LibraryError> is_track_log_entry_refused(db::Connection& connection, const Scope& scope,
                                                             std::string_view id) {
  auto state = read_track_log_entry_state(connection, scope, id);
  if (!state) return std::unexpected(std::move(state.error()));
  return *state && (*state)->refused.has_value();
}

std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry_facts(db::Connection& connection,
                                                                                       const Scope& scope,
                                                                                       std::string_view id) {
  auto groups = read_track_log_entry(connection, scope, id);
  if (!groups) return std::unexpected(std::move(groups.error()));
  if (!*groups) return std::nullopt;
  // Needs no check for a missing member, as the row reader always puts in "facts" as an object.
  // The object is copied out because `groups` ends with this call.
  return *(*groups)->find("facts")->as_object();
}

// Unlike the entry and state readers, this one doesn't go through `optional_result`: an id without
// a row comes back as an error, so call it for entries known to exist.
std::expected<std::string, LibraryError> read_track_log_entry_day(db::Connection& connection, const Scope& scope,
                                                                  std::string_view id) {
  auto day = connection.query_row("SELECT day FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                                  {scope.base_url, scope.account_user_id, id},
                                  [](const db::Row& row) { return row.text(0); });
  if (!day) return std::unexpected(LibraryError(std::move(day.error())));
  return std::move(*day);
}

// Entries marked deleted are counted too, as the statement filters by scope and day only.
std::expected<std::int64_t, LibraryError> count_track_log_entries_of_day(db::Connection& connection,
                                                                         const Scope& scope, std::string_view day) {
  return count(connection,
               "SELECT count(*) FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
               scope, day);
}

// Looks at the tombstones alone, whether or not the entry still has a row.
std::expected<bool, LibraryError> is_track_log_tombstoned(db::Connection& connection, const Scope& scope,
                                                          std::string_view id) {
  auto found = connection.exists(
      "SELECT 1 FROM track_log_tombstones WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_id = ?4",
      {scope.base_url, scope.account_user_id, "track_log_entry", id});
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return *found;
}

// The edit id is the whole key; the base URL and account come back in the outcome, so a caller can
// compare them with its own scope.
std::expected<std::optional<TrackLogRouteOutcome>, LibraryError> read_track_log_route_outcome(
    db::Connection& connection, std::string_view edit_id) {
  return optional_result(connection.query_row(
      "SELECT base_url, account_user_id, record_id, content_sha256, status, code, sentence FROM "
      "track_log_route_outcomes WHERE edit_id = ?1",
      {edit_id}, [](const db::Row& row) -> std::expected<TrackLogRouteOutcome, db::Error> {
        auto c = row.columns<std::string, std::string, std::string, std::string, std::uint16_t,
                             std::optional<std::string>, std::optional<std::string>>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [base_url, account, record, sha, status, code, sentence] = *c;
        return TrackLogRouteOutcome{std::move(base_url), std::move(account), std::move(record), std::move(sha),
                                    status, std::move(code), std::move(sentence)};
      }));
}

// The first outcome of an edit stays. If status 200 is stored and the same edit id comes again
// with 409, the call succeeds and the row still says 200, so success doesn't mean that a row was
// written.
std::expected<void, LibraryError> store_track_log_route_outcome(db::Connection& connection, std::string_view edit_id,
                                                                const TrackLogRouteOutcome& outcome) {
  return db::done(connection.execute(
      "INSERT INTO track_log_route_outcomes (edit_id, base_url, account_user_id, record_id, content_sha256, "
      "status, "
      "code, sentence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (edit_id) DO NOTHING",
      {edit_id, outcome.base_url, outcome.account_user_id, outcome.record_id, outcome.content_sha256,
       static_cast<std::int64_t>(outcome.status), outcome.code, outcome.sentence}));
}

std::expected<std::int64_t, LibraryError> count_track_log_late_changes(db::Connection& connection,
                                                                       const Scope& scope, std::string_view day) {
  return count(connection,
               "SELECT count(*) FROM track_log_late_changes WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
               scope, day);
}

// Removes all of the day's late changes in this scope, after which their count is 0. A day without
// any is no error.
std::expected<void, LibraryError> delete_track_log_late_changes(db::Connection& connection, const Scope& scope,
                                                                std::string_view day) {
  return db::done(connection.execute(
      "DELETE FROM track_log_late_changes WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3",
      {scope.base_url, scope.account_user_id, day}));
}

// Name and role go into one JSON text under one key, so they are stored together.
std::expected<void, LibraryError> store_track_log_person(db::Connection& connection, const Scope& scope,
                                                         std::string_view name, std::string_view role) {
  json::JsonObject person;
  person.insert_or_assign("name", name);
  person.insert_or_assign("role", role);
  return set_setting(connection, person_key(scope), json::write_value(person));
}

// Only a failed settings read is an error. A missing setting, or stored text that isn't an object
// with both members as strings, gives none.
std::expected<std::optional<TrackLogPerson>, LibraryError> read_track_log_person(db::Connection& connection,
                                                                                const Scope& scope) {
  auto stored = query_setting_value(connection, person_key(scope));
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::nullopt;
  // `object`, `name` and `role` point into this value, so it has to live until the strings are
  // copied at the end.
  const json::JsonValue value = json_text_or_null(**stored);
  const json::JsonObject* object = value.as_object();
  if (object == nullptr) return std::nullopt;
  const json::JsonValue* name = object->find("name");
  const json::JsonValue* role = object->find("role");
  // Half a person is no person: a stored name without a role gives none. Empty strings are
  // accepted.
  if (name == nullptr || role == nullptr || !name->is_string() || !role->is_string()) return std::nullopt;
  return TrackLogPerson{*name->as_string(), *role->as_string()};
}

}  // namespace corvale_core::library
