/*
 * Adds members to session answers that were already built as JSON, reading them from the database
 * and writing them into the caller's object in place. A list item gets only the revision and the
 * pilot source, through the helper that the detail uses too; the detail also gets its pilot, track
 * naming, lap validity, time zone and upload state. The helpers return plain values instead of
 * errors, so the two public functions have no failure to pass on.
 */
#include "seam/writes_extras.hpp"

#include <map>
#include <utility>

#include "library/journal/revisions.hpp"
#include "library/time_zones.hpp"
#include "seam/writes.hpp"
#include "video/linked_sessions.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;
namespace json = corvale_core::json;

namespace {

// One text column of a session, null when it holds none.
json::JsonValue read_session_text(db::Connection& connection, std::string_view column, std::string_view session_id) {
  // A column name cannot be bound as a parameter, so it is joined into the SQL text. Callers pass
  // fixed names from this file; a name taken from a request must never get here.
  auto value = connection.query_row("SELECT " + std::string(column) + " FROM sessions WHERE id = ?1", {session_id},
                                    [](const db::Row& row) { return row.opt_text(0); });
  // The outer test covers a read that gave no value, the inner one a column that is null.
  if (!value || !*value) return nullptr;
  return json::JsonValue(std::move(**value));
}

json::JsonValue read_session_pilot_source(db::Connection& connection, std::string_view session_id) {
  return read_session_text(connection, "pilot_source", session_id);
}

// The revision and the pilot source of one session.
void add_session_sync_members(db::Connection& connection, std::string_view session_id, json::JsonObject& object) {
  // The member is written only when the revision could be read, unlike pilot_source below, which
  // is then present as null.
  if (auto revision = corvale_core::library::journal::session_record_revision(connection, session_id)) object.insert_or_assign("sync_revision", *revision);
  object.insert_or_assign("pilot_source", read_session_pilot_source(connection, session_id));
}

// The defaults, no texts and false, are also what a session without a readable track reports.
struct TrackNaming {
  std::optional<std::string> name_state;
  std::optional<std::string> osm_next_try_at;
  bool admin_set = false;
};

TrackNaming read_track_naming(db::Connection& connection, std::string_view session_id) {
  // The inner join gives no row for a session without a track, which ends in the default naming
  // below.
  auto naming = connection.query_row(
      "SELECT t.name_state, t.osm_next_try_at, t.name_admin_set FROM sessions s JOIN tracks t ON t.id = s.track_id "
      "WHERE s.id = ?1",
      {session_id}, [](const db::Row& row) -> std::expected<TrackNaming, db::Error> {
        auto columns = row.columns<std::optional<std::string>, std::optional<std::string>, std::optional<bool>>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto& [state, next_try, admin] = *columns;
        return TrackNaming{std::move(state), std::move(next_try), admin.value_or(false)};
      });
  return naming.value_or(TrackNaming{});
}

// The time zone the session's track lies in, else its logger's start position; null without one.
json::JsonValue read_session_time_zone(db::Connection& connection, std::string_view session_id) {
  using D = std::optional<double>;
  // The left join keeps the row of a session without a track, so that its logger's start position
  // can still give the zone.
  auto places = connection.query_row(
      "SELECT t.lat, t.lon, s.device_start_lat, s.device_start_lon FROM sessions s LEFT JOIN tracks t ON t.id = "
      "s.track_id WHERE s.id = ?1",
      {session_id}, [](const db::Row& row) { return row.columns<D, D, D, D>(); });
  if (!places) return nullptr;
  const auto& [lat, lon, start_lat, start_lon] = *places;
  // A place counts only with both coordinates; a latitude without a longitude gives no point.
  const auto point = [](D a, D b) {
    return a && b ? std::optional<video::GeoPoint>(video::GeoPoint{*a, *b}) : std::nullopt;
  };
  corvale_core::library::wait_for_time_zones(connection);
  auto zone = video::session_time_zone(point(lat, lon), point(start_lat, start_lon));
  return zone ? json::JsonValue(std::move(*zone)) : json::JsonValue();
}

// Each lap's stored validity on the laps of the detail, by lap number: "is_valid" (true unless the
// import judged the lap not valid) and "invalid_reason" (the judgement's word, null for a valid lap).
void add_lap_validity(db::Connection& connection, std::string_view session_id, json::JsonObject& object) {
  json::JsonValue* laps = object.find("laps");
  json::JsonArray* items = laps ? laps->as_array() : nullptr;
  // Without laps in the answer there is nothing to mark, so the query is not run.
  if (!items || items->empty()) return;
  auto statement = connection.prepare("SELECT lap_number, is_valid, invalid_reason FROM laps WHERE session_id = ?1");
  if (!statement || !statement->bind({session_id})) return;
  // Collected by lap number first, so that one query serves all the laps and neither the order of
  // the rows nor that of the array matters.
  std::map<std::int64_t, std::pair<bool, json::JsonValue>> validity;
  // Ends at the last row or at the first failed step; rows read before a failure are still used.
  for (auto stepped = statement->step(); stepped && *stepped; stepped = statement->step()) {
    auto columns = statement->row().columns<std::int64_t, std::optional<std::int64_t>, std::optional<std::string>>();
    if (!columns) continue;
    auto& [number, valid, reason] = *columns;
    // A null is_valid counts as valid, and any number other than 0 does too. Should a lap number
    // come twice, the later row wins.
    validity[number] = {valid.value_or(1) != 0, reason ? json::JsonValue(std::move(*reason)) : json::JsonValue()};
  }
  for (json::JsonValue& item : *items) {
    json::JsonObject* lap = item.as_object();
    const json::JsonValue* number = lap ? lap->find("lap_number") : nullptr;
    const auto found = number && number->as_i64() ? validity.find(*number->as_i64()) : validity.end();
    // A lap without a whole lap_number, or without a stored row, keeps its members as they were.
    if (found == validity.end()) continue;
    lap->insert_or_assign("is_valid", found->second.first);
    // A reason is shown only with an invalid lap: a row with 0 and a reason gives false and that
    // reason, a row with 1 and the same reason gives true and null.
    lap->insert_or_assign("invalid_reason", found->second.first ? json::JsonValue() : found->second.second);
  }
}

}  // namespace

void add_session_list_extras(db::Connection& connection, json::JsonValue& page) {
  json::JsonObject* object = page.as_object();
  json::JsonValue* sessions = object ? object->find("sessions") : nullptr;
  json::JsonArray* items = sessions ? sessions->as_array() : nullptr;
  if (!items) return;
  for (json::JsonValue& item : *items) {
    json::JsonObject* fields = item.as_object();
    const json::JsonValue* id = fields ? fields->find("id") : nullptr;
    if (!id || !id->as_string()) continue;
    // Copied because id points into the very object that the next call adds members to, and an
    // insertion may move what it points to.
    const std::string session_id = *id->as_string();
    add_session_sync_members(connection, session_id, *fields);
  }
}

void add_session_detail_extras(db::Connection& connection, std::string_view session_id, json::JsonValue& detail) {
  json::JsonObject* object = detail.as_object();
  if (!object) return;
  add_session_sync_members(connection, session_id, *object);
  // The session's own pilot, which an edit sets; `racer` is the name the logger file gives.
  object->insert_or_assign("pilot", read_session_text(connection, "pilot", session_id));
  TrackNaming naming = read_track_naming(connection, session_id);
  object->insert_or_assign("track_name_state", text_or_null(std::move(naming.name_state)));
  object->insert_or_assign("track_osm_next_try_at", text_or_null(std::move(naming.osm_next_try_at)));
  object->insert_or_assign("track_name_admin_set", naming.admin_set);
  add_lap_validity(connection, session_id, *object);
  object->insert_or_assign("time_zone", read_session_time_zone(connection, session_id));
  // Why the session's upload failed, while it stands failed; null otherwise.
  const json::JsonValue state = read_session_text(connection, "sync_state", session_id);
  const bool failed = state.as_string() && *state.as_string() == "failed";
  // The stored error is read only in the failed state, so a text left in the column under another
  // state is not shown.
  object->insert_or_assign("upload_error", failed ? read_session_text(connection, "sync_error", session_id) : json::JsonValue());
  object->insert_or_assign("upload_failed", failed);
}

}  // namespace corvale_desktop::seam
