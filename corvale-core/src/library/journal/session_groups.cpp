/*
 * Checks, reads and applies the value of one group of a session: a lap's role, a part of the
 * setup, or some columns of the session's row. The check step writes nothing and holds the
 * strictest rules, such as the ranges of offsets; the apply step tests the shape of a value again
 * but not those ranges. Groups that just set columns are gathered as SQL assignments with their
 * values, which are either written at once for one session or queued by row and written in
 * batches. Groups that need a lookup or a new decision run their own statements after the
 * gathering step has passed them on. The pulled flag runs through all of the apply step: it leaves
 * the local update stamps empty and turns a target that cannot be used into a quiet no-change
 * instead of a refusal. An apply can take several statements and opens no savepoint of its own, so
 * a failure halfway is for the caller to roll back.
 */
#include "library/journal/session_groups.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/json.hpp"
#include "base/text.hpp"
#include "lap_classifier.hpp"
#include "library/clock_rule.hpp"
#include "library/import/lap_roles.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/redecide.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/session_values.hpp"
#include "library/people_aliases.hpp"
#include "library/record_helpers.hpp"
#include "library/setup.hpp"
#include "library/setup_storage.hpp"
#include "library/tracks.hpp"
#include "library/trash.hpp"
#include "library/values.hpp"
#include "parser.hpp"

namespace corvale_core::library::journal {

namespace {

// The limit is inclusive and holds for each axis alone; in latitude it is roughly 1.1 km. The
// refusal sentence in check_gps_offset spells the number out, so the two change together.
constexpr double kLargestGpsShiftDegrees = 0.01;
// One day: 24 * 60 * 60 * 1000 ms. The bound is inclusive in both directions, so 86,400,000 passes
// and 86,400,001 is refused.
constexpr std::int64_t kLargestClockOffsetMs = 86'400'000;

using Done = std::expected<void, SessionEditError>;

std::unexpected<SessionEditError> refused(std::string sentence) {
  return std::unexpected(SessionEditError::invalid(std::move(sentence)));
}

std::unexpected<SessionEditError> group_refusal(std::string_view group) { return refused(group_value_refusal(group)); }

// The text of the value as a sentence shows it: a text unchanged, anything else in its JSON form.
std::string shown_value(const json::JsonValue& value) {
  if (const std::string* text = value.as_string()) return *text;
  return json::write_value(value);
}

// A member that is absent, null or a text; anything else does not read.
bool member_is_optional_text(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* member = object.find(name);
  return member == nullptr || member->is_null() || member->is_string();
}

// ---------------------------------------------------------------------------------------------
// Checks

Done check_track(db::Connection& connection, const json::JsonValue& value) {
  // Null clears the track and passes. Otherwise an id wins over a name: with a text in track_id
  // the name is not looked at beyond its kind, and without one the name must hold more than white
  // space. So {"track_id": null, "track_name": "  "} is refused.
  if (value.is_null()) return {};
  const json::JsonObject* object = value.as_object();
  if (object == nullptr || !member_is_optional_text(*object, "track_id") ||
      !member_is_optional_text(*object, "track_name")) {
    return group_refusal("track");
  }
  const json::JsonValue* track_id = object->find("track_id");
  if (track_id != nullptr && track_id->is_string()) {
    auto exists = db::optional_row(query_track_exists_row(connection, *track_id->as_string()));
    if (!exists) return library_failure(std::move(exists.error()));
    if (!*exists) return refused("Track not found");
    return {};
  }
  const json::JsonValue* name = object->find("track_name");
  if (name == nullptr || !name->is_string() || trim_white_space(*name->as_string()).empty()) {
    return group_refusal("track");
  }
  return {};
}

// Three tests run in order, each with its own sentence: the id must be known, its record must not
// be marked as refused, and a kart profile must not be deleted. A database error in any of them
// goes out as a library failure, not as a refusal of the value.
Done check_person(db::Connection& connection, const std::optional<Scope>& scope, std::string_view group,
                  const json::JsonValue& value) {
  if (value.is_null()) return {};
  const std::string* id = value.as_string();
  if (id == nullptr) return group_refusal(group);
  auto known = is_known_person(connection, scope, group, *id);
  if (!known) return library_failure(std::move(known.error()));
  if (!*known) {
    return refused(group == "driver" ? "driver not found" : "kart_profile_id does not belong to the authenticated user");
  }
  auto message = refused_person_message(connection, scope, group, *id);
  if (!message) return library_failure(std::move(message.error()));
  if (*message) return refused(std::move(**message));
  if (group == "kart_profile") {
    auto deleted = is_kart_profile_deleted(connection, scope, *id);
    if (!deleted) return library_failure(std::move(deleted.error()));
    if (*deleted) return refused("This kart profile was deleted.");
  }
  return {};
}

Done check_gps_offset(const json::JsonValue& value) {
  if (value.is_null()) return {};
  const json::JsonObject* object = value.as_object();
  const json::JsonValue* lat = object != nullptr ? object->find("lat") : nullptr;
  const json::JsonValue* lon = object != nullptr ? object->find("lon") : nullptr;
  if (lat == nullptr || lon == nullptr || !lat->is_number() || !lon->is_number()) return group_refusal("gps_offset");
  const double y = *lat->as_f64();
  const double x = *lon->as_f64();
  // This test comes before the range test because a NaN compares false with any limit and would
  // pass it.
  if (!std::isfinite(y) || !std::isfinite(x)) return refused("a GPS shift must be a finite number of degrees");
  if (std::fabs(y) > kLargestGpsShiftDegrees || std::fabs(x) > kLargestGpsShiftDegrees) {
    return refused("a GPS shift must be at most 0.01 degrees in each direction");
  }
  return {};
}

Done check_clock_offset(const json::JsonValue& value) {
  if (value.is_null()) return {};
  // A JSON real is turned away by its kind, even when it is whole such as 5.0, so just integers
  // reach the range test. gather_clock_offset reads the value by the same rule.
  const auto ms = value.kind() == json::JsonValue::Kind::real ? std::nullopt : value.as_i64();
  if (!ms || *ms < -kLargestClockOffsetMs || *ms > kLargestClockOffsetMs) return group_refusal("clock_offset");
  return {};
}

// A text that must be one of the words, else "Invalid <name>: <text>"; null passes.
template <typename IsWord>
Done check_word(std::string_view group, std::string_view name, const json::JsonValue& value, IsWord is_word) {
  if (value.is_null()) return {};
  const std::string* text = value.as_string();
  if (text == nullptr) return group_refusal(group);
  if (!is_word(*text)) return refused("Invalid " + std::string(name) + ": " + *text);
  return {};
}

// The weight is checked on the normalized value, not on the one given. The normalized form is then
// dropped, as apply_setup converts the value to columns itself.
Done check_setup(SetupGroup group, const json::JsonValue& value) {
  auto normal = normalize_setup_group_value(group, value);
  if (!normal) return refused(std::move(normal.error()));
  if (auto weight = check_setup_driver_weight(*normal); !weight) return refused(std::move(weight.error()));
  return {};
}

}  // namespace

// The outer error is a failed read; an empty answer means nothing speaks against the id. That
// covers having no scope, an id that resolves to no record, and a record without a refusal.
std::expected<std::optional<std::string>, LibraryError> refused_person_message(db::Connection& connection,
                                                                               const std::optional<Scope>& scope,
                                                                               std::string_view record_type,
                                                                               std::string_view id) {
  if (!scope) return std::nullopt;
  auto resolved = resolve_people_alias(connection, *scope, record_type, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::nullopt;
  // The refusal is looked up under the id the alias leads to, so an alias of a refused record is
  // refused as well.
  auto reason = read_people_record_refused(connection, *scope, record_type, (*resolved)->id);
  if (!reason) return std::unexpected(std::move(reason.error()));
  if (!*reason) return std::nullopt;
  return people_refusal_message(record_type, **reason);
}

std::expected<void, SessionEditError> check_session_group_value(db::Connection& connection,
                                                                const std::optional<Scope>& people_scope,
                                                                std::string_view group, const json::JsonValue& value) {
  // The lap and setup groups are parsed before the plain names are compared, since a lap group
  // carries the lap's id after its prefix and so equals no fixed word. Whether that lap belongs to
  // the session is not tested here.
  if (lap_id_of_group(group)) {
    if (value.is_null()) return {};
    if (const std::string* text = value.as_string(); text != nullptr && parse_lap_role(*text)) return {};
    return refused("Invalid lap_type: " + shown_value(value));
  }
  if (auto setup = parse_setup_group(group)) return check_setup(*setup, value);
  if (group == "class") {
    return check_word(group, "class", value, [](std::string_view t) { return lap_classifier::is_known_kart_class(t); });
  }
  if (group == "session_type") {
    return check_word(group, "session_type", value, [](std::string_view t) { return parse_session_class(t).has_value(); });
  }
  if (group == "weather") {
    return check_word(group, "weather", value, [](std::string_view t) { return t == "dry" || t == "wet"; });
  }
  if (group == "track") return check_track(connection, value);
  if (group == "driver" || group == "kart_profile") return check_person(connection, people_scope, group, value);
  if (group == "gps_offset") return check_gps_offset(value);
  if (group == "clock_offset") return check_clock_offset(value);
  if (group == "pilot") {
    if (value.is_null() || value.is_string()) return {};
    return group_refusal(group);
  }
  if (group == "label") {
    if (value.is_null()) return {};
    const std::string* text = value.as_string();
    if (text == nullptr) return group_refusal(group);
    if (auto label = validate_session_label(*text); !label) return std::unexpected(label_error(label.error()));
    return {};
  }
  // Null is refused for these two, unlike the other groups that set session columns: they are
  // states that are either true or false, with no value to clear.
  if (group == "archived" || group == "deleted") {
    if (value.is_bool()) return {};
    return group_refusal(group);
  }
  // A name that no branch took is answered as a group that does not sync, so a new group needs a
  // branch in this chain before its values can pass.
  return refused(group_does_not_sync_sentence(group));
}

// ---------------------------------------------------------------------------------------------
// Reads

namespace {

// Gives the value as an edit would have written it. Where a column can also be filled by a guess,
// just a source of "manual" counts and anything else reads as null, so a guessed session type does
// not look like a person's choice.
json::JsonValue session_column_value(const SessionGroupColumns& s, std::string_view group) {
  const auto manual = [](const std::optional<std::string>& source) { return source == "manual"; };
  if (group == "class") return text_or_null(s.kart_class);
  if (group == "session_type") return manual(s.session_type_source) ? text_or_null(s.session_type) : nullptr;
  if (group == "track") {
    if (!manual(s.track_confidence)) return nullptr;
    // With an id the name reads as null, because the name in the row is then a copy of the track's
    // own name. A track set by name alone gives a null id and that name.
    return json::JsonObject({{"track_id", text_or_null(s.track_id)},
                             {"track_name", s.track_id ? json::JsonValue() : json::JsonValue(s.track_name)}});
  }
  if (group == "pilot") return manual(s.pilot_source) ? text_or_null(s.pilot) : nullptr;
  if (group == "driver") return text_or_null(s.driver_id);
  if (group == "kart_profile") return text_or_null(s.kart_profile_id);
  if (group == "weather") return text_or_null(s.weather);
  if (group == "gps_offset") {
    // Empty columns read as a shift of zero, not as null. gather_gps_offset stores a zero shift as
    // empty columns and returns zeros, so what is written and what is read back agree.
    return json::JsonObject({{"lat", s.gps_offset_lat.value_or(0.0)}, {"lon", s.gps_offset_lon.value_or(0.0)}});
  }
  if (group == "clock_offset") {
    if (!manual(s.sync_offset_source) || !s.sync_offset_ms) return nullptr;
    return *s.sync_offset_ms;
  }
  if (group == "label") return text_or_null(s.label);
  if (group == "archived") return s.archived_at.has_value();
  if (group == "deleted") return s.deleted_at.has_value();
  return nullptr;
}

}  // namespace

std::expected<std::optional<json::JsonValue>, LibraryError> read_session_group_value(db::Connection& connection,
                                                                                     std::string_view session_id,
                                                                                     std::string_view group) {
  // A fresh reader for each call, so the columns come from the database and not from an earlier
  // read.
  return SessionGroupValues(session_id).read(connection, group);
}

// An empty answer means the session or the lap does not exist; a JSON null means it exists but has
// no value set for the group. Callers must keep the two apart.
std::expected<std::optional<json::JsonValue>, LibraryError> SessionGroupValues::read(db::Connection& connection,
                                                                                     std::string_view group) {
  if (auto lap_id = lap_id_of_group(group)) {
    auto lap = db::optional_row(query_lap_role_row(connection, *lap_id, session_id_));
    if (!lap) return std::unexpected(LibraryError(std::move(lap.error())));
    if (!*lap) return std::nullopt;
    const auto& [role, source] = **lap;
    // A role that was not set by hand reads as null, which is also the value that apply_lap_role
    // takes to hand a lap back.
    return source == "manual" ? json::JsonValue(role) : json::JsonValue();
  }
  if (auto setup = parse_setup_group(group)) return read_setup_group_value(connection, session_id_, *setup);
  // The outer optional tells whether the row was read, the inner one whether the session exists,
  // so a missing session is also remembered and not queried again. Lap roles and setups are read
  // anew each time, but column groups keep the first state seen: after a write to the session, use
  // a new reader to see it.
  if (!row_) {
    auto columns = db::optional_row(query_session_group_columns_row(connection, session_id_));
    if (!columns) return std::unexpected(LibraryError(std::move(columns.error())));
    row_ = std::move(*columns);
  }
  if (!*row_) return std::nullopt;
  return session_column_value(**row_, group);
}

// ---------------------------------------------------------------------------------------------
// Apply

namespace {

// Drops the number of changed rows: an UPDATE that matches no row counts as success. Code that
// must know whether something changed calls execute_cached itself, as clear_clock_offset does.
Done run(db::Connection& connection, std::string_view sql, std::initializer_list<db::Param> params) {
  auto done = connection.execute_cached(sql, params);
  if (!done) return library_failure(std::move(done.error()));
  return {};
}

Done lift(std::expected<void, LibraryError> done) {
  if (!done) return library_failure(std::move(done.error()));
  return {};
}

// A lap's new role can change which lap is best, so the session's best lap is decided again.
Done apply_lap_role(db::Connection& connection, std::string_view session_id, std::string_view lap_id,
                    const json::JsonValue& value) {
  // Handing a lap back changes the source alone. The role in lap_type stays as it is, and this
  // path returns before the best lap is marked.
  if (value.is_null()) {
    return run(connection, "UPDATE laps SET lap_type_source = 'auto' WHERE id = ?1 AND session_id = ?2",
               {lap_id, session_id});
  }
  const std::string* role = value.as_string();
  if (role == nullptr || !parse_lap_role(*role)) return group_refusal("lap_role");
  // The doubt about the role is cleared in the same statement, so a role set by hand never stands
  // beside an old reason for uncertainty. The pair of ids in the WHERE keeps a lap of another
  // session untouched.
  if (auto set = run(connection,
                     "UPDATE laps SET lap_type = ?1, lap_type_source = 'manual', role_uncertain = 0, "
                     "role_uncertain_reason = NULL WHERE id = ?2 AND session_id = ?3",
                     {*role, lap_id, session_id});
      !set) {
    return set;
  }
  return lift(import::mark_best_lap(connection, session_id));
}

// ---- Values that only set columns of the session row

// The group's value as it reads once the gathered assignments are written; none when nothing was
// gathered (the group's apply does more).
using Gathered = std::expected<std::optional<json::JsonValue>, SessionEditError>;

// The parameter is a view of the text, which has to live until SessionColumnWrites::add has copied
// it.
db::Param optional_text(const std::string* text) {
  return text != nullptr ? db::Param(std::string_view(*text)) : db::Param(nullptr);
}

// Null is a real value here and is gathered, which empties the column. The stamp's CASE has no
// ELSE, so a pulled value sets class_updated_at to NULL while a local one sets it to the current
// time.
Gathered gather_class(const json::JsonValue& value, bool pulled, SessionColumnWrites& writes) {
  const std::string* text = value.as_string();
  if (!value.is_null() && (text == nullptr || !lap_classifier::is_known_kart_class(*text))) return group_refusal("class");
  writes.add("class = ?, class_updated_at = CASE WHEN ? THEN strftime('%Y-%m-%dT%H:%M:%fZ','now') END, "
             "class_sync_error = NULL",
             {optional_text(text), !pulled});
  return value;
}

// A null type is guessed again: not gathered.
Gathered gather_session_type(const json::JsonValue& value, SessionColumnWrites& writes) {
  if (value.is_null()) return std::nullopt;
  const std::string* text = value.as_string();
  if (text == nullptr || !parse_session_class(*text)) return group_refusal("session_type");
  writes.add("session_type = ?, session_type_confidence = 1.0, session_type_source = 'manual'", {*text});
  return value;
}

// An empty pilot is derived again: not gathered.
Gathered gather_pilot(const json::JsonValue& value, SessionColumnWrites& writes) {
  const std::string* text = value.as_string();
  if (!value.is_null() && text == nullptr) return group_refusal("pilot");
  // The trimmed text is what gets stored and returned: " kart 7 " becomes "kart 7". A caller that
  // compares or records the value must take the returned one, not the one it passed in.
  const std::string_view pilot = text != nullptr ? trim_white_space(*text) : std::string_view();
  if (pilot.empty()) return std::nullopt;
  writes.add("pilot = ?, pilot_source = 'manual'", {pilot});
  return json::JsonValue(std::string(pilot));
}

Gathered gather_weather(const json::JsonValue& value, SessionColumnWrites& writes) {
  const std::string* text = value.as_string();
  if (!value.is_null() && text == nullptr) return group_refusal("weather");
  writes.add("weather = ?", {optional_text(text)});
  return value;
}

Gathered gather_label(const json::JsonValue& value, SessionColumnWrites& writes) {
  std::optional<std::string> label;
  if (!value.is_null()) {
    const std::string* text = value.as_string();
    if (text == nullptr) return group_refusal("label");
    auto checked = validate_session_label(*text);
    if (!checked) return std::unexpected(label_error(checked.error()));
    label = std::move(*checked);
  }
  // What is written and returned is the label as validate_session_label gives it back. When that
  // is none, the column becomes NULL and the answer is a JSON null, the same as for a null value.
  writes.add("label = ?", {label});
  return label ? json::JsonValue(*label) : json::JsonValue();
}

// A member that is missing or not a number counts as zero. check_gps_offset refuses such members,
// but the apply step accepts them.
double offset_or_zero(const json::JsonObject& object, std::string_view name) {
  const json::JsonValue* member = object.find(name);
  return member != nullptr ? member->as_f64().value_or(0.0) : 0.0;
}

Gathered gather_gps_offset(const json::JsonValue& value, bool pulled, SessionColumnWrites& writes) {
  std::optional<double> lat;
  std::optional<double> lon;
  if (!value.is_null()) {
    const json::JsonObject* object = value.as_object();
    if (object == nullptr) return group_refusal("gps_offset");
    const double y = offset_or_zero(*object, "lat");
    const double x = offset_or_zero(*object, "lon");
    // Both columns are set together or not at all. A shift of 0.001 and 0 stores both numbers,
    // while 0 and 0 stores two NULLs, exactly as a null value does, so no shift has a single
    // stored form.
    if (y != 0.0 || x != 0.0) {
      lat = y;
      lon = x;
    }
  }
  writes.add("gps_offset_lat = ?, gps_offset_lon = ?, gps_offset_updated_at = CASE WHEN ? THEN "
             "strftime('%Y-%m-%dT%H:%M:%fZ','now') END",
             {lat, lon, !pulled});
  return json::JsonValue(json::JsonObject({{"lat", lat.value_or(0.0)}, {"lon", lon.value_or(0.0)}}));
}

// A null offset hands the session back to the clock rules: not gathered.
Gathered gather_clock_offset(const json::JsonValue& value, bool pulled, SessionColumnWrites& writes) {
  if (value.is_null()) return std::nullopt;
  const auto ms = value.kind() == json::JsonValue::Kind::real ? std::nullopt : value.as_i64();
  // Just the kind is tested here; the limit of one day is kept by check_clock_offset alone.
  if (!ms) return group_refusal("clock_offset");
  // The confidence and the evidence belong to an offset that was worked out, so they are emptied
  // along with setting the manual source; otherwise they would describe a number that is no longer
  // there.
  writes.add("sync_offset_ms = ?, sync_offset_source = 'manual', sync_offset_confidence = NULL, "
             "sync_offset_evidence = NULL, sync_offset_updated_at = CASE WHEN ? THEN "
             "strftime('%Y-%m-%dT%H:%M:%fZ','now') END",
             {*ms, !pulled});
  return json::JsonValue(*ms);
}

Gathered gather_archived(const json::JsonValue& value, SessionColumnWrites& writes) {
  const auto archived = value.as_bool();
  if (!archived) return group_refusal("archived");
  // Archiving again keeps the first time, since COALESCE prefers the one already stored. With
  // false the CASE has no branch to take and yields NULL, which takes the session out of the
  // archive.
  writes.add("archived_at = CASE WHEN ? THEN COALESCE(archived_at, strftime('%Y-%m-%dT%H:%M:%fZ','now')) END",
             {*archived});
  return json::JsonValue(*archived);
}

// ---- Values whose apply does more

// A null type: a manual one is guessed again.
Done apply_guessed_session_type(db::Connection& connection, std::string_view session_id) {
  auto manual = db::optional_row(query_manual_session_type_row(connection, session_id));
  if (!manual) return library_failure(std::move(manual.error()));
  // A missing session and one whose type is not manual both end here without a change, so clearing
  // a type twice guesses it just once.
  if (!*manual) return {};
  return lift(reguess_session_type(connection, session_id));
}

Done apply_track(db::Connection& connection, std::string_view session_id, const json::JsonValue& value, bool pulled) {
  if (value.is_null()) return lift(redecide_cleared_track(connection, session_id));
  const auto track = read_track_value(value);
  if (!track) return group_refusal("track");
  if (track->track_id) {
    // The alias is resolved before the name is read, so the row stores the primary track's id and
    // name even when the value holds the id of a track that was merged into it.
    auto primary = resolve_track_alias(connection, *track->track_id);
    if (!primary) return library_failure(std::move(primary.error()));
    auto name = db::optional_row(query_journal_row_c(connection, *primary));
    if (!name) return library_failure(std::move(name.error()));
    if (!*name) {
      // A pulled track that is not in the library leaves the session's track as it was and still
      // answers success, so success does not prove that the row changed. A local edit is refused
      // instead.
      if (pulled) return {};
      return group_refusal("track");
    }
    return run(connection,
               "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = 'manual' WHERE id = ?3",
               {*primary, **name, session_id});
  }
  if (!track->track_name || track->track_name->empty()) return group_refusal("track");
  // A track known by name alone must drop the old id; if it stayed, session_column_value would
  // report that id and hide the new name.
  return run(connection,
             "UPDATE sessions SET track_id = NULL, track_name = ?1, track_confidence = 'manual' WHERE id = ?2",
             {*track->track_name, session_id});
}

Done apply_person(db::Connection& connection, std::string_view session_id, std::string_view group,
                  const json::JsonValue& value, bool pulled, const std::optional<Scope>& scope) {
  // Two fixed statements instead of one built from the group's name, as a column name cannot be
  // bound as a parameter.
  const std::string_view sql = group == "driver" ? "UPDATE sessions SET driver_id = ?1 WHERE id = ?2"
                                                 : "UPDATE sessions SET kart_profile_id = ?1 WHERE id = ?2";
  if (value.is_null()) return run(connection, sql, {nullptr, session_id});
  const std::string* id = value.as_string();
  if (id == nullptr) return group_refusal(group);
  auto canonical = resolve_driver_or_kart_alias(connection, scope, group, *id);
  if (!canonical) return library_failure(std::move(canonical.error()));
  // An id that resolves to nothing is skipped when pulled, which keeps the current person, and
  // refused when local. Otherwise the id written is the one the alias leads to, not the one in the
  // value.
  if (!*canonical) {
    if (pulled) return {};
    return group_refusal(group);
  }
  return run(connection, sql, {**canonical, session_id});
}

// A null offset: a manual one goes and the clock rules decide the session's offset again.
Done clear_clock_offset(db::Connection& connection, std::string_view session_id, bool pulled) {
  auto cleared = connection.execute_cached(
      "UPDATE sessions SET sync_offset_ms = NULL, sync_offset_source = NULL, sync_offset_confidence = NULL, "
      "sync_offset_evidence = NULL, sync_offset_updated_at = CASE WHEN ?1 THEN strftime('%Y-%m-%dT%H:%M:%fZ','now') "
      "END WHERE id = ?2 AND sync_offset_source = 'manual'",
      {!pulled, session_id});
  if (!cleared) return library_failure(std::move(cleared.error()));
  // The WHERE matches manual offsets only, so zero rows means there was none to clear. Returning
  // here leaves an offset set by the clock rules, with its evidence, untouched.
  if (*cleared == 0) return {};
  auto device = db::optional_row(query_journal_row_a(connection, session_id));
  if (!device) return library_failure(std::move(device.error()));
  // No row and a row without a device both become none, and the clock rules are then applied to
  // this session without a device.
  std::optional<std::string> device_id = *device ? std::move(**device) : std::nullopt;
  auto ruled = apply_clock_rule_to_sessions(
      connection, device_id ? std::optional<std::string_view>(*device_id) : std::nullopt, session_id);
  if (!ruled) return library_failure(std::move(ruled.error()));
  return {};
}

Done apply_deleted(db::Connection& connection, std::string_view session_id, const json::JsonValue& value, bool pulled,
                   const std::optional<std::string>& deletion_time) {
  const auto deleted = value.as_bool();
  if (!deleted) return group_refusal("deleted");
  if (*deleted) {
    // Just a live session is changed, so deleting it twice keeps the first time. The time given by
    // the caller is used when there is one, else the current time.
    return run(connection,
               "UPDATE sessions SET deleted_at = COALESCE(?1, strftime('%Y-%m-%dT%H:%M:%fZ','now')) WHERE id = ?2 AND "
               "deleted_at IS NULL",
               {deletion_time, session_id});
  }
  // Taking a session out of the trash could leave two live sessions of one file, so a live twin is
  // looked for first. When there is one, a pulled value leaves the session in the trash and
  // answers success; a local edit is refused and the error carries what the search found.
  auto twin = find_live_duplicate(connection, session_id);
  if (!twin) return library_failure(std::move(twin.error()));
  if (*twin) {
    if (pulled) return {};
    return std::unexpected(SessionEditError{SessionEditError::SameFileLive{std::move(**twin)}});
  }
  return run(connection, "UPDATE sessions SET deleted_at = NULL WHERE id = ?1", {session_id});
}

Done apply_setup(db::Connection& connection, std::string_view session_id, SetupGroup group,
                 const json::JsonValue& value) {
  auto columns = setup_group_value_to_columns(group, value);
  if (!columns) return refused(std::move(columns.error()));
  return lift(write_session_setup_groups(connection, session_id, group, *columns));
}

// Makes an owning copy of a parameter. Texts and blobs in a parameter are views, and gathered
// values can outlive the JSON value or local variable they were taken from.
db::Value owned_value(const db::Param& param) {
  return std::visit(
      [](const auto& value) -> db::Value {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::string_view>) {
          return std::string(value);
        } else if constexpr (std::is_same_v<T, db::Blob>) {
          return std::vector<std::uint8_t>(value.bytes.begin(), value.bytes.end());
        } else {
          return value;
        }
      },
      param.value());
}

// The way back from owned_value, with an empty value becoming a NULL parameter. Texts and blobs
// are views again, so the value passed in must stay unchanged until the statement has run.
db::Param param_of(const db::Value& value) {
  return std::visit(
      [](const auto& held) -> db::Param {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          return db::Blob{held};
        } else {
          return held;
        }
      },
      value);
}

}  // namespace

// The assignments must hold one bare ? for each value, in the same order. Adding "weather = ?" and
// then "label = ?" gives "weather = ?, label = ?" with two values. Numbered parameters such as ?1
// would clash between calls and with the session id that write binds last.
void SessionColumnWrites::add(std::string_view assignments, std::initializer_list<db::Param> values) {
  if (!assignments_.empty()) assignments_ += ", ";
  assignments_ += assignments;
  for (const db::Param& value : values) values_.push_back(owned_value(value));
}

// Needs at least one gathered assignment, since an UPDATE with an empty SET list is not valid SQL.
// apply_session_group_value keeps to this by calling it only after a gather returned a value.
std::expected<void, LibraryError> SessionColumnWrites::write(db::Connection& connection,
                                                             std::string_view session_id) {
  std::vector<db::Param> params;
  params.reserve(values_.size() + 1);
  for (const db::Value& value : values_) params.push_back(param_of(value));
  params.emplace_back(session_id);
  auto written = connection.execute_cached("UPDATE sessions SET " + assignments_ + " WHERE id = ?", params);
  // Cleared only now because the parameters are views of these values. It happens on failure too,
  // so the object is empty after each call and a failed write cannot be repeated from it.
  assignments_.clear();
  values_.clear();
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  return {};
}

// Rows stay queued, in the order they came, until write is called; the id is copied, so the
// caller's text need not outlive this call.
void SessionRowWrites::add(std::string_view session_id, SessionColumnWrites writes) {
  rows_.emplace_back(std::string(session_id), std::move(writes));
}

namespace {

// Rows alike are written 16 a statement, and those left over one at a time: more rows a statement
// gain next to nothing (the statement's own cost is spread thin by then), and each other count of
// rows would be a statement of its own to prepare.
constexpr std::size_t kRowsAnUpdate = 16;

}  // namespace

std::expected<void, LibraryError> SessionRowWrites::write(db::Connection& connection) {
  // The rows by their assignments, each set in the order its first row came.
  std::map<std::string_view, std::vector<std::size_t>> alike;
  // The map sorts by the text of the assignments, so this list keeps the order of arrival.
  // Pointers into a std::map stay valid while more keys are added.
  std::vector<const std::vector<std::size_t>*> order;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    // The keys are views of the queued rows' own text. All rows are sorted into groups before the
    // first write, because writing a single row clears the text its key points to.
    auto [rows, added] = alike.try_emplace(rows_[i].second.assignments_);
    if (added) order.push_back(&rows->second);
    rows->second.push_back(i);
  }
  for (const std::vector<std::size_t>* rows : order) {
    for (std::size_t at = 0; at < rows->size();) {
      // A group of 35 rows goes out as 16, 16, 1, 1 and 1: five statements to run, but just two
      // different SQL texts to prepare.
      const std::size_t count = rows->size() - at >= kRowsAnUpdate ? kRowsAnUpdate : 1;
      if (auto written = write_alike(connection, std::span(*rows).subspan(at, count)); !written) return written;
      at += count;
    }
  }
  rows_.clear();
  return {};
}

// One UPDATE of rows with the same assignments: each row's id and values in a row of VALUES, which
// the assignments read in place of their parameters.
std::expected<void, LibraryError> SessionRowWrites::write_alike(db::Connection& connection,
                                                                std::span<const std::size_t> rows) {
  if (rows.size() == 1) return rows_[rows.front()].second.write(connection, rows_[rows.front()].first);
  const SessionColumnWrites& first = rows_[rows.front()].second;
  std::string sql = "UPDATE sessions SET ";
  // column1 of the VALUES table is the session id, so the first ? becomes v.column2. "class = ?,
  // class_updated_at = CASE WHEN ? ..." turns into v.column2 and v.column3. Each question mark
  // counts, so the assignments must not contain one inside a quoted text.
  std::size_t column = 2;
  for (char c : first.assignments_) {
    if (c == '?') {
      sql += "v.column" + std::to_string(column++);
    } else {
      sql += c;
    }
  }
  std::string values_row = "(?";
  for (std::size_t i = 0; i < first.values_.size(); ++i) values_row += ", ?";
  values_row += ")";
  sql += " FROM (VALUES ";
  std::vector<db::Param> params;
  // One id and the values for each row: 16 rows with two values each bind 48 parameters. Equal
  // assignments have equally many question marks, so the first row's count holds for the whole
  // batch.
  params.reserve(rows.size() * (1 + first.values_.size()));
  for (std::size_t row : rows) {
    if (row != rows.front()) sql += ", ";
    sql += values_row;
    params.emplace_back(rows_[row].first);
    for (const db::Value& value : rows_[row].second.values_) params.push_back(param_of(value));
  }
  // If one session were in the batch twice, SQLite would use just one of its matching rows, and
  // which one is not defined.
  sql += ") AS v WHERE sessions.id = v.column1";
  auto written = connection.execute_cached(sql, params);
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  return {};
}

// There are three outcomes: an error for a value of the wrong shape, the value as it will read
// once written, or none. None means that nothing was added to the writes and that the caller has
// to go through the group's own apply, be it for a null to decide again or for a group with no
// gather.
std::expected<std::optional<json::JsonValue>, SessionEditError> gather_session_column_writes(std::string_view group,
                                                                   const json::JsonValue& value, bool pulled,
                                                                   SessionColumnWrites& writes) {
  if (group == "class") return gather_class(value, pulled, writes);
  if (group == "session_type") return gather_session_type(value, writes);
  if (group == "pilot") return gather_pilot(value, writes);
  if (group == "weather") return gather_weather(value, writes);
  if (group == "label") return gather_label(value, writes);
  if (group == "gps_offset") return gather_gps_offset(value, pulled, writes);
  if (group == "clock_offset") return gather_clock_offset(value, pulled, writes);
  if (group == "archived") return gather_archived(value, writes);
  return std::nullopt;
}

std::expected<void, SessionEditError> apply_session_group_value(db::Connection& connection,
                                                                std::string_view session_id, std::string_view group,
                                                                const json::JsonValue& value, bool pulled,
                                                                const std::optional<std::string>& deletion_time,
                                                                const std::optional<Scope>& people_scope) {
  // Lap and setup groups leave before the gathering, as their writes go through apply_lap_role and
  // apply_setup and not through gathered session columns.
  if (auto lap_id = lap_id_of_group(group)) return apply_lap_role(connection, session_id, *lap_id, value);
  if (auto setup = parse_setup_group(group)) return apply_setup(connection, session_id, *setup, value);
  SessionColumnWrites writes;
  auto gathered = gather_session_column_writes(group, value, pulled, writes);
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  if (*gathered) return lift(writes.write(connection, session_id));
  // What is left of these groups is a value that was not gathered.
  if (group == "session_type") return apply_guessed_session_type(connection, session_id);
  if (group == "pilot") return lift(rederive_session_pilot(connection, session_id));
  if (group == "clock_offset") return clear_clock_offset(connection, session_id, pulled);
  if (group == "track") return apply_track(connection, session_id, value, pulled);
  if (group == "driver" || group == "kart_profile") {
    return apply_person(connection, session_id, group, value, pulled, people_scope);
  }
  if (group == "deleted") return apply_deleted(connection, session_id, value, pulled, deletion_time);
  return group_refusal(group);
}

std::expected<bool, LibraryError> group_values_equal_via_aliases(db::Connection& connection,
                                                                 const std::optional<Scope>& people_scope,
                                                                 std::string_view group, const json::JsonValue& a,
                                                                 const json::JsonValue& b) {
  // Null against an id is not handled here and falls through to the plain comparison below. Two
  // texts are equal when they match or when both lead to the same record: if the alias of B is A,
  // then A and B are equal.
  if ((group == "driver" || group == "kart_profile") && a.is_string() && b.is_string()) {
    if (*a.as_string() == *b.as_string()) return true;
    if (!people_scope) return false;
    auto first = resolve_people_alias(connection, *people_scope, group, *a.as_string());
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = resolve_driver_or_kart_alias(connection, people_scope, group, *b.as_string());
    if (!second) return std::unexpected(std::move(second.error()));
    // Both ids must resolve; two ids that lead nowhere are different, not equal.
    return *first && *second && (*first)->id == **second;
  }
  return session_values_equal(group, a, b);
}

std::expected<void, LibraryError> reset_session_upload(db::Connection& connection, std::string_view session_id) {
  // The cloud id goes together with the error and the payload of the earlier upload, so the
  // pending row keeps nothing of it. An id that matches no session is still a success.
  auto reset = connection.execute_cached(
      "UPDATE sessions SET cloud_id = NULL, sync_state = 'pending', sync_error = NULL, sync_payload = NULL WHERE id = "
      "?1",
      {session_id});
  if (!reset) return std::unexpected(LibraryError(std::move(reset.error())));
  return {};
}

}  // namespace corvale_core::library::journal
