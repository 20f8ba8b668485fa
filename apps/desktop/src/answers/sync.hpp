#pragma once

// The answer of sync_now: one sync pass's per-session upload outcomes and the counts of its steps,
// written with json::to_json, members in the order below. `pull_failed` comes after the eighteen
// keys the page has always read: the change feed could not be read (refused, unreadable or not
// stored) while the pass went on, so the account's changes wait for the next pass.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "answers/cloud_sessions.hpp"
#include "base/json/json.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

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
  bool pull_failed = false;

  friend bool operator==(const SyncPassResult&, const SyncPassResult&) = default;
};

constexpr auto json_record(json::For<SyncPassResult>) {
  using R = SyncPassResult;
  using json::field;
  return json::record<R>("SyncPassResult", field("results", &R::results), field("class_sent", &R::class_sent),
                         field("class_failed", &R::class_failed), field("edits_sent", &R::edits_sent),
                         field("edits_applied", &R::edits_applied), field("edits_lost", &R::edits_lost),
                         field("edits_refused", &R::edits_refused), field("edits_waiting", &R::edits_waiting),
                         field("conflicts", &R::conflicts), field("pulled", &R::pulled),
                         field("purged", &R::purged), field("weather_pulled", &R::weather_pulled),
                         field("proposal_sent", &R::proposal_sent), field("proposal_held", &R::proposal_held),
                         field("proposal_failed", &R::proposal_failed),
                         field("unauthorized", &R::unauthorized), field("stopped", &R::stopped),
                         field("offline", &R::offline), field("pull_failed", &R::pull_failed));
}

// A session a pass's outcome names: its id, name and day, as they were when the pass ended.
struct PassSession {
  std::string session_id;
  std::string name;
  std::string session_date;

  friend bool operator==(const PassSession&, const PassSession&) = default;
};

constexpr auto json_record(json::For<PassSession>) {
  using R = PassSession;
  using json::field;
  return json::record<R>("PassSession", field("session_id", &R::session_id), field("name", &R::name),
                         field("session_date", &R::session_date));
}

// The sessions of one pass that reached one state for one reason: how many, and the first few of
// them by name (the rest are listed where the state is, as the failed uploads are).
struct PassOutcome {
  corvale_core::SyncState result = corvale_core::SyncState::pending;
  std::optional<std::string> error;
  std::uint64_t count = 0;
  std::vector<PassSession> sessions;

  friend bool operator==(const PassOutcome&, const PassOutcome&) = default;
};

constexpr auto json_record(json::For<PassOutcome>) {
  using R = PassOutcome;
  using json::field;
  return json::record<R>("PassOutcome", field("result", &R::result), field("error", &R::error),
                         field("count", &R::count), field("sessions", &R::sessions));
}

// The last sync pass of this computer, whoever ran it (a Sync now, the program's own passes): when
// it ended (RFC 3339 in UTC), its counts (`result`, whose `results` stay empty) and its sessions'
// outcomes grouped by state and reason, in the order the pass first met each. The answer of
// `last_sync_pass`, and the setting `sync_last_pass` that keeps it: a pass of 50,000 sessions keeps
// a group per reason, not a line per session.
struct LastSyncPass {
  std::string ended_at;
  SyncPassResult result;
  std::vector<PassOutcome> outcomes;

  friend bool operator==(const LastSyncPass&, const LastSyncPass&) = default;
};

constexpr auto json_record(json::For<LastSyncPass>) {
  using R = LastSyncPass;
  using json::field;
  return json::record<R>("LastSyncPass", field("ended_at", &R::ended_at), field("result", &R::result),
                         field("outcomes", &R::outcomes).defaulted());
}

// One session whose upload failed, with the cloud's or the upload's own text of why (none when it
// was not kept). The answer of `failed_uploads` lists them, the newest session first.
struct FailedUpload {
  std::string session_id;
  std::string name;
  std::string session_date;
  std::optional<std::string> error;

  friend bool operator==(const FailedUpload&, const FailedUpload&) = default;
};

constexpr auto json_record(json::For<FailedUpload>) {
  using R = FailedUpload;
  using json::field;
  return json::record<R>("FailedUpload", field("session_id", &R::session_id), field("name", &R::name),
                         field("session_date", &R::session_date), field("error", &R::error));
}

}  // namespace corvale_desktop::answers
