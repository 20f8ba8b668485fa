#pragma once

// The sync commands: the answer of sync_now (one sync pass's per-session upload outcomes and the
// counts of its steps, written with json::to_json, members in the order below), and the three
// commands of the conflict cards. `sync_conflicts` lists the open conflicts as cards, newest first,
// with the values the driver-details rules withhold replaced by {"hidden": true};
// `dismiss_conflict` closes a conflict the cloud refused; `restore_conflict` records the replaced
// value again (or undoes a deletion made elsewhere) as a new journal edit and answers its id. Each
// runs as one step under the library lock ("library lock" when it is poisoned).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "commands/cloud_sessions.hpp"
#include "commands/dispatcher.hpp"
#include "library/conflicts.hpp"
#include "library/connection.hpp"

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

inline constexpr std::string_view kChangeNoLongerHere = "This change is no longer on this computer.";
inline constexpr std::string_view kFileAlreadyInSessions = "This file is already in your sessions as another session.";

Result<std::vector<corvale_core::library::SyncConflict>> collect_sync_conflicts(
    std::shared_ptr<corvale_core::library::LibraryConnection> lib);
Result<void> dismiss_sync_conflict(std::shared_ptr<corvale_core::library::LibraryConnection> lib, std::string id);
Result<std::string> restore_sync_conflict(std::shared_ptr<corvale_core::library::LibraryConnection> lib,
                                          std::string id);

// `sync_conflicts`, `dismiss_conflict` and `restore_conflict`.
void add_sync_conflict_commands(CommandTable& table);

// cloud_status, cloud_sign_in, set_initial_password and cloud_sign_out: the account status, signing
// in, the first password and signing out.
void add_sign_in_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
