#pragma once

// The answers of sync_now (one sync pass's result) and sync_conflicts (the open conflicts, newest
// first, each with the value the library kept and the value the cloud's change replaced). Written
// with json::to_json, members in the order below; every member is written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "commands/cloud_sessions.hpp"

namespace corvale_desktop::commands {

struct SyncPassResult {
  std::vector<SessionSyncItem> results;  // one per session the upload step handled, in that order
  std::uint64_t class_sent = 0;
  std::uint64_t class_failed = 0;
  std::uint64_t edits_sent = 0;
  std::uint64_t edits_applied = 0;
  std::uint64_t edits_lost = 0;
  std::uint64_t edits_refused = 0;
  std::uint64_t edits_waiting = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t pulled = 0;
  std::uint64_t purged = 0;
  std::uint64_t weather_pulled = 0;
  std::uint64_t proposal_sent = 0;
  std::uint64_t proposal_held = 0;
  std::uint64_t proposal_failed = 0;
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;

  friend bool operator==(const SyncPassResult&, const SyncPassResult&) = default;
};

constexpr auto json_record(json::For<SyncPassResult>) {
  using R = SyncPassResult;
  using json::field;
  return json::record<R>(
      "SyncPassResult", field("results", &R::results), field("class_sent", &R::class_sent),
      field("class_failed", &R::class_failed), field("edits_sent", &R::edits_sent),
      field("edits_applied", &R::edits_applied), field("edits_lost", &R::edits_lost),
      field("edits_refused", &R::edits_refused), field("edits_waiting", &R::edits_waiting),
      field("conflicts", &R::conflicts), field("pulled", &R::pulled), field("purged", &R::purged),
      field("weather_pulled", &R::weather_pulled), field("proposal_sent", &R::proposal_sent),
      field("proposal_held", &R::proposal_held), field("proposal_failed", &R::proposal_failed),
      field("unauthorized", &R::unauthorized), field("stopped", &R::stopped), field("offline", &R::offline));
}

// One side of a conflict: the value as the journal stored it (any JSON kind), where it came from
// and when it was set.
struct ConflictValue {
  json::JsonValue value;
  std::string source;
  std::optional<std::string> time;

  friend bool operator==(const ConflictValue&, const ConflictValue&) = default;
};

constexpr auto json_record(json::For<ConflictValue>) {
  using R = ConflictValue;
  return json::record<R>("ConflictValue", json::field("value", &R::value), json::field("source", &R::source),
                         json::field("time", &R::time));
}

// An open sync conflict; group, kind, record type and source words are the journal's own.
struct SyncConflict {
  std::string id;
  std::string session_id;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> session_date;
  std::optional<std::string> session_time;
  std::string group;
  std::optional<ConflictValue> kept;  // none when the library kept no value
  ConflictValue replaced;
  std::string kind;
  std::optional<std::int64_t> lap_number;  // none for a session-level conflict
  bool restoring = false;                  // a restore of the replaced value is under way
  std::string record_type;
  std::optional<std::string> record_id;
  std::optional<std::string> record_title;
  std::optional<std::string> reason;  // why the change was refused or lost

  friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};

constexpr auto json_record(json::For<SyncConflict>) {
  using R = SyncConflict;
  using json::field;
  return json::record<R>(
      "SyncConflict", field("id", &R::id), field("session_id", &R::session_id), field("track_name", &R::track_name),
      field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
      field("session_date", &R::session_date), field("session_time", &R::session_time), field("group", &R::group),
      field("kept", &R::kept), field("replaced", &R::replaced), field("kind", &R::kind),
      field("lap_number", &R::lap_number), field("restoring", &R::restoring), field("record_type", &R::record_type),
      field("record_id", &R::record_id), field("record_title", &R::record_title), field("reason", &R::reason));
}

}  // namespace corvale_desktop::commands
