#pragma once

// Open conflicts as the user sees them: one row of the open-conflict query (a conflict joined with
// its session and track) made into one record, with its two sides read as JSON.

#include <cstdint>
#include <optional>
#include <string>

#include "base/db/statement.hpp"
#include "base/json/json.hpp"

namespace corvale_core::library {

// One side of a conflict: the value, where it came from ("this_mac", "web", "other_device",
// "cloud") and when.
struct ConflictSide {
  std::string source;
  std::optional<std::string> time;
  json::JsonValue value;

  friend bool operator==(const ConflictSide&, const ConflictSide&) = default;
};

// Written value first: the value as stored, then its source and time.
constexpr auto json_record(json::For<ConflictSide>) {
  return json::record<ConflictSide>("ConflictSide", json::field("value", &ConflictSide::value),
                                    json::field("source", &ConflictSide::source),
                                    json::field("time", &ConflictSide::time));
}

// The columns of the open-conflict query, in its order: c.id, c.session_id, c.group_name, c.kind,
// c.kept_value, c.kept_source, c.kept_time, c.replaced_value, c.replaced_source, c.replaced_time,
// c.lap_number, c.restore_edit_id, s.track_name, t.city, s.session_date, s.metadata, c.record_type,
// c.record_id, c.record_title, c.reason, t.short_name.
struct ConflictRow {
  std::string id;
  std::string session_id;
  std::string group_name;
  std::string kind;
  std::optional<std::string> kept_value;
  std::optional<std::string> kept_source;
  std::optional<std::string> kept_time;
  std::string replaced_value;
  std::string replaced_source;
  std::optional<std::string> replaced_time;
  std::optional<std::int64_t> lap_number;
  std::optional<std::string> restore_edit_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> session_date;
  std::optional<std::string> metadata;
  std::string record_type;
  std::optional<std::string> record_id;
  std::optional<std::string> record_title;
  std::optional<std::string> reason;
  std::optional<std::string> track_short_name;
};

// Reads one row of the open-conflict query; a column of another type fails it.
std::expected<ConflictRow, db::Error> read_conflict_row(const db::Row& row);

// One open conflict as answered.
struct SyncConflict {
  std::string id;
  std::string session_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;
  std::string group;
  std::optional<ConflictSide> kept;
  ConflictSide replaced;
  std::string kind;
  std::optional<std::int64_t> lap_number;
  bool restoring = false;
  std::string record_type;
  std::optional<std::string> record_id;
  std::optional<std::string> record_title;
  std::optional<std::string> reason;

  friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};

constexpr auto json_record(json::For<SyncConflict>) {
  using C = SyncConflict;
  return json::record<C>(
      "SyncConflict", json::field("id", &C::id), json::field("session_id", &C::session_id),
      json::field("track_name", &C::track_name), json::field("track_city", &C::track_city),
      json::field("track_short_name", &C::track_short_name), json::field("session_date", &C::session_date),
      json::field("session_time", &C::session_time), json::field("group", &C::group),
      json::field("kept", &C::kept), json::field("replaced", &C::replaced), json::field("kind", &C::kind),
      json::field("lap_number", &C::lap_number), json::field("restoring", &C::restoring),
      json::field("record_type", &C::record_type), json::field("record_id", &C::record_id),
      json::field("record_title", &C::record_title), json::field("reason", &C::reason));
}

// The record of one row: the session time from the metadata's "time" text, lap-role groups
// ("lap_role:N") folded to "lap_role", a kept side only when it has a source, side values that are
// not one JSON text read as null, and whether a restore is under way. Does not fail.
SyncConflict conflict_record_from_row(ConflictRow row);

}  // namespace corvale_core::library
