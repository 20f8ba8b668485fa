/*
 * Turns a finished pass into log lines, a JSON record kept in one setting, and either an expired
 * sign-in or a new last sync time. The per-session list is grouped by state and error before it is
 * kept, and names are then looked up for the few sessions each group lists. Reading the record
 * back applies the same grouping to records that still hold the full list, so readers meet one
 * shape. The functions that take a connection do no locking of their own; record_sync_pass_end
 * takes the library lock itself.
 */
#include "sync/pass_result.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <utility>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/settings.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace json = corvale_core::json;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::parse_sync_state;
using corvale_core::SyncState;

// Both the writer and the reader use this key; under a changed key, a pass kept earlier would read
// as none.
constexpr std::string_view kLastPassSetting = "sync_last_pass";

// A linear count over the per-session list, so it gives zero once that list has been cleared.
std::uint64_t count_results(const SyncPassResult& result, SyncState state) {
  std::uint64_t count = 0;
  for (const auto& item : result.results) count += item.result == state ? 1 : 0;
  return count;
}

// Needs the pass with its per-session list still filled, because four of the figures are counted
// from it.
void log_pass_summary(const SyncPassResult& r) {
  log::info(kPassEndLogTarget, "upload pass finished",
            {{"uploaded", count_results(r, SyncState::uploaded)},
             {"duplicate", count_results(r, SyncState::duplicate)},
             {"needs_review", count_results(r, SyncState::needs_review)},
             {"failed", count_results(r, SyncState::failed)},
             {"class_sent", r.class_sent},
             {"class_failed", r.class_failed},
             {"edits_sent", r.edits_sent},
             {"edits_applied", r.edits_applied},
             {"edits_lost", r.edits_lost},
             {"edits_refused", r.edits_refused},
             {"edits_waiting", r.edits_waiting},
             {"conflicts", r.conflicts},
             {"pulled", r.pulled},
             {"purged", r.purged},
             {"proposal_sent", r.proposal_sent},
             {"proposal_held", r.proposal_held},
             {"proposal_failed", r.proposal_failed},
             {"unauthorized", r.unauthorized},
             {"stopped", r.stopped},
             {"offline", r.offline},
             {"pull_failed", r.pull_failed}});
}

// One line per reason the uploads failed for, however many sessions it held.
void log_failed_uploads(const std::vector<answers::PassOutcome>& outcomes) {
  for (const auto& outcome : outcomes) {
    if (outcome.result != SyncState::failed) continue;
    // The session list is checked for being empty because front() on an empty vector is undefined;
    // a missing error is logged as empty text.
    log::warn(kPassEndLogTarget, "uploads failed",
              {{"sessions", outcome.count},
               {"first_session_id", outcome.sessions.empty() ? std::string() : outcome.sessions.front().session_id},
               {"error", outcome.error.value_or("")}});
  }
}

// The name and day of each session an outcome names; a session that cannot be read keeps its id
// alone.
void name_outcome_sessions(db::Connection& connection, std::vector<answers::PassOutcome>& outcomes) {
  // Prepared once and run again for each id. If it cannot be prepared, the outcomes keep their ids
  // and counts and only the names stay empty.
  auto statement = connection.prepare("SELECT name, session_date FROM sessions WHERE id = ?1");
  if (!statement) return;
  for (auto& outcome : outcomes) {
    for (auto& session : outcome.sessions) {
      auto read = statement->query_row({session.session_id}, [](const db::Row& row) {
        return row.columns<std::string, std::optional<std::string>>();
      });
      if (!read) continue;
      session.name = std::move(std::get<0>(*read));
      // A session without a date gets empty text, the same as one that could not be read.
      session.session_date = std::get<1>(*read).value_or(std::string{});
    }
  }
}

// The pass as it is kept: its counts without the per-session list, and that list grouped.
answers::LastSyncPass kept_pass(db::Connection& connection, std::string_view ended_at, SyncPassResult result) {
  // Grouping has to come before the clear, which empties the list it reads. The result is taken by
  // value, so the caller's pass keeps its sessions.
  std::vector<answers::PassOutcome> outcomes = group_pass_outcomes(result.results);
  result.results.clear();
  name_outcome_sessions(connection, outcomes);
  return {std::string(ended_at), std::move(result), std::move(outcomes)};
}

// A pass kept by an older release holds every session's outcome in its result: they are grouped
// as a pass is kept now, and taken out of the result.
void group_older_pass(db::Connection& connection, json::JsonObject& pass) {
  json::JsonValue* result = pass.find("result");
  json::JsonValue* listed = result && result->is_object() ? result->as_object()->find("results") : nullptr;
  // A missing or empty list means there is nothing to group. Returning here also keeps outcomes
  // already in the record from being replaced by an empty set.
  if (!listed || !listed->is_array() || listed->as_array()->empty()) return;
  std::vector<SessionSyncItem> items;
  for (const json::JsonValue& entry : *listed->as_array()) {
    const json::JsonObject* item = entry.as_object();
    const json::JsonValue* id = item ? item->find("session_id") : nullptr;
    const json::JsonValue* state = item ? item->find("result") : nullptr;
    // An entry without a text id and a text state is skipped, so the group counts can add up to
    // less than the length of the list.
    if (!id || !id->is_string() || !state || !state->is_string()) continue;
    const json::JsonValue* error = item->find("error");
    // A state this build does not know is grouped as pending. The cloud id is dropped because the
    // grouping does not use it.
    items.push_back({*id->as_string(), parse_sync_state(*state->as_string()).value_or(SyncState::pending), std::nullopt,
                     error && error->is_string() ? std::optional<std::string>(*error->as_string()) : std::nullopt});
  }
  std::vector<answers::PassOutcome> outcomes = group_pass_outcomes(items);
  name_outcome_sessions(connection, outcomes);
  *listed = json::JsonValue(json::JsonArray{});
  // `listed` points into `pass` and is last used before this insert, so it does not matter whether
  // adding a key moves the object's values.
  if (auto grouped = json::to_value(outcomes)) pass.insert_or_assign("outcomes", std::move(*grouped));
}

}  // namespace

// For failed "x", uploaded, failed "x" the result is two groups: failed "x" with count 2, then
// uploaded with count 1. The map finds a group by state and error, while the vector keeps the
// order of first meeting.
std::vector<answers::PassOutcome> group_pass_outcomes(const std::vector<SessionSyncItem>& results) {
  std::vector<answers::PassOutcome> outcomes;
  std::map<std::pair<SyncState, std::optional<std::string>>, std::size_t> index;
  for (const auto& item : results) {
    // The size before the push is the position the new group will take. Positions are stored
    // rather than pointers because push_back can move the vector's elements. The same state with
    // another error is a group of its own.
    const auto [at, added] = index.try_emplace({item.result, item.error}, outcomes.size());
    if (added) outcomes.push_back({item.result, item.error, 0, {}});
    answers::PassOutcome& outcome = outcomes[at->second];
    ++outcome.count;
    // The count goes on past the limit: five sessions in one group give count 5 and three named
    // sessions.
    if (outcome.sessions.size() < kPassSessionsNamed) outcome.sessions.push_back({item.session_id, {}, {}});
  }
  return outcomes;
}

SessionSyncItem make_session_sync_item(const library::SessionSyncUpdate& update) {
  return {update.id, update.state, update.cloud_id, update.sync_error};
}

std::expected<void, std::string> store_last_sync_at(db::Connection& connection, cloud::CloudState& state,
                                                    const cloud::CloudSignIn& sign_in, std::string_view time_text) {
  // Two results are nested here: the outer one is empty when the sign-in no longer holds, the
  // inner one tells whether the setting was written. Only a failed write reaches the caller as an
  // error.
  auto stored = cloud::run_signed_in(state, sign_in, [&]() -> std::expected<void, std::string> {
    if (auto set = library::set_setting(connection, "last_sync_at", time_text); !set) {
      return std::unexpected(set.error().to_string());
    }
    return {};
  });
  if (!stored) return {};  // another sign-in (or none) by now: nothing to record
  return *stored;
}

void record_sync_pass_end(const library::LibraryConnection& library, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                          const SyncPassResult& result, std::string_view now_text) {
  // Logged before the lock is asked for, so the summary appears even when the lock turns out to be
  // poisoned.
  log_pass_summary(result);
  (void)with_library_lock(library, [&](db::Connection& c) {
    const answers::LastSyncPass pass = kept_pass(c, now_text, result);
    log_failed_uploads(pass.outcomes);
    if (auto kept = corvale_core::json::to_json(pass)) {
      // A pass that cannot be kept is only logged; the sign-in and the sync time below are still
      // dealt with.
      if (auto set = library::set_setting(c, kLastPassSetting, *kept); !set) {
        log::warn(kPassEndLogTarget, "the last pass could not be kept", {{"error", set.error().to_string()}});
      }
    }
    // Tested first, so a pass that is both unauthorized and offline still marks the sign-in
    // expired. A pass with only `pull_failed` set falls to the second branch and stores the time.
    if (result.unauthorized) {
      (void)cloud::mark_sign_in_expired(c, state, sign_in);
    } else if (!result.offline && !result.stopped) {
      (void)store_last_sync_at(c, state, sign_in, now_text);
    }
  });
}

// Only a failed read of the setting is an error. A setting that is absent, is not JSON or is not
// an object gives none, so a damaged record does not stop the caller.
std::expected<std::optional<corvale_core::json::JsonValue>, std::string> read_last_sync_pass(db::Connection& connection) {
  auto kept = library::get_setting(connection, kLastPassSetting);
  if (!kept) return std::unexpected(kept.error().to_string());
  if (!*kept) return std::nullopt;
  auto pass = corvale_core::json::parse_json_value(**kept);
  if (!pass || !pass->is_object()) return std::nullopt;
  // Works on the parsed copy alone; the setting is not written back, so an ungrouped record is
  // grouped again at each read.
  group_older_pass(connection, *pass->as_object());
  return std::move(*pass);
}

std::expected<std::vector<answers::FailedUpload>, std::string> read_failed_uploads(db::Connection& connection,
                                                                                 std::int64_t limit, std::uint64_t offset) {
  // The id comes last in the order to settle ties of date and creation time, so that pages read
  // with different offsets neither repeat nor skip a row while the rows stay the same.
  auto statement = connection.prepare(
      "SELECT id, name, session_date, sync_error FROM sessions WHERE deleted_at IS NULL AND sync_state = 'failed' "
      "ORDER BY session_date DESC, created_at DESC, id LIMIT ?1 OFFSET ?2");
  if (!statement) return std::unexpected(statement.error().to_string());
  // An offset above the signed maximum would turn negative in a plain cast; 2^64-1 is bound as
  // 2^63-1 instead.
  const auto skipped = static_cast<std::int64_t>(std::min<std::uint64_t>(offset, std::numeric_limits<std::int64_t>::max()));
  if (auto bound = statement->bind({limit, skipped}); !bound) return std::unexpected(bound.error().to_string());
  std::vector<answers::FailedUpload> failed;
  // Each step gives an error, the end of the rows or one row. An error drops the rows gathered so
  // far, so the caller never takes a partial page for a full one.
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return std::unexpected(stepped.error().to_string());
    if (!*stepped) return failed;
    auto columns = statement->row().columns<std::string, std::string, std::string, std::optional<std::string>>();
    if (!columns) return std::unexpected(columns.error().to_string());
    auto& [id, name, date, error] = *columns;
    failed.push_back({std::move(id), std::move(name), std::move(date), std::move(error)});
  }
}

std::string utc_now_text() {
  // An instant that cannot be formatted gives empty text, since the function has no way to report
  // an error.
  return corvale_core::format_rfc3339(corvale_core::from_system_time(std::chrono::system_clock::now()))
      .value_or(std::string{});
}

}  // namespace corvale_desktop::sync
