/*
 * Runs one sync pass as a fixed chain: push journal edits, pull the change feed, pull weather,
 * upload sessions, push again if an upload gave a cloud id, then deliver line proposals. The steps
 * share one SyncPassResult, to which they add counts and flags; once a flag is raised, no later
 * step starts. Passes are serialised by a process-wide mutex, while the library lock is taken
 * separately for listing and storing uploads.
 */
#include "sync/sync_pass.hpp"

#include <algorithm>
#include <variant>

#include "base/log.hpp"
#include "cloud_sessions/cloud_link.hpp"
#include "journal_pull.hpp"
#include "library/journal/journal.hpp"
#include "library/sync.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::SyncState;
using sync_sessions_down::UploadOutcome;

constexpr std::string_view kNotSaved = "upload result could not be saved: ";

// Flags are only ever raised, never cleared, so a later step that went well cannot hide an earlier
// stop.
void raise(SyncPassResult& result, const StageFlags& flags) {
  result.unauthorized = result.unauthorized || flags.unauthorized;
  result.stopped = result.stopped || flags.stopped;
  result.offline = result.offline || flags.offline;
}

bool any_flag(const SyncPassResult& result) { return result.unauthorized || result.stopped || result.offline; }

// Counts are added and not assigned because a pass can push twice: 3 edits sent by the first push
// and 2 by the second give edits_sent 5.
void add_push(SyncPassResult& result, const JournalPushResult& push) {
  result.edits_sent += push.edits_sent;
  result.edits_applied += push.edits_applied;
  result.edits_lost += push.edits_lost;
  result.edits_refused += push.edits_refused;
  result.edits_waiting += push.edits_waiting;
  result.conflicts += push.conflicts;
  result.class_sent += push.class_sent;
  result.class_failed += push.class_failed;
  raise(result, {push.unauthorized, push.stopped, push.offline});
}

void push_journal(const SyncPassInputs& in, SyncPassResult& result) {
  add_push(result, push_journal_edits(in.library, in.compat, in.client, in.still_same_sign_in));
}

// Runs once in a pass, so its counts are assigned. They are set before the flags, and so survive a
// pull that ended early.
void pull_change_feed(const SyncPassInputs& in, SyncPassResult& result) {
  const PullOutcome pulled =
      pull_change_feed_step(in.library, in.compat, in.client, in.still_same_sign_in, in.clock.wall_ms());
  result.pulled = pulled.records;
  result.purged = pulled.purged;
  raise(result, {pulled.unauthorized, pulled.stopped, pulled.offline});
}

// Stores one upload outcome and gives its item; an outcome that could not be stored is reported
// as failed, and the session stays as it was.
SessionSyncItem store_upload_outcome(const SyncPassInputs& in, const library::SessionSyncUpdate& update) {
  auto stored = with_library_lock(in.library, [&](db::Connection& c) -> std::expected<void, std::string> {
    if (auto written = library::write_session_sync_state(c, update); !written) {
      return std::unexpected(written.error().to_string());
    }
    // Only a duplicate brings in values the cloud already holds, and their scope needs the
    // account's id; without one just the state is stored.
    if (update.state == SyncState::duplicate && !in.client.account_user_id.empty()) {
      sync_sessions_down::show_stored_cloud_values(
          c, library::journal::make_sync_scope(in.client.base_url, in.client.account_user_id), update.id,
          library::journal::GroupExtent::with_archived);
    }
    return {};
  });
  // Folds the lock's error and the write's error into one text; an empty text means that the
  // outcome was stored.
  const std::string error = !stored ? stored.error() : (*stored ? std::string{} : stored->error());
  if (error.empty()) return make_session_sync_item(update);
  log::warn(kSyncLogTarget, "could not save this session's upload outcome; reporting it as failed",
            {{"session_id", update.id}, {"error", error}});
  return {update.id, SyncState::failed, std::nullopt, std::string(kNotSaved) + error};
}

// The uploads, one session at a time; false when the library lock was found poisoned.
bool upload_pending_sessions(const SyncPassInputs& in, const sync_sessions_down::UploadSessionFile& upload,
                             SyncPassResult& result) {
  // The lock is held for the listing only, so other users of the library are not blocked while
  // files are sent.
  auto listed = with_library_lock(in.library, [](db::Connection& c) { return library::list_pending_uploads(c); });
  if (!listed) {
    log::warn(kSyncLogTarget, "the library lock was poisoned; skipping this upload pass");
    return false;
  }
  std::vector<library::PendingUploadRow> pending;
  // An unreadable list counts as an empty one: the function still returns true and the pass goes
  // on, whereas a poisoned lock ends it.
  if (*listed) {
    pending = std::move(**listed);
  } else {
    log::warn(kSyncLogTarget, "could not read the pending sessions list; skipping this upload pass",
              {{"error", listed->error().to_string()}});
  }
  for (const auto& session : pending) {
    // Checked before each session, as the sign-in can change during a long transfer. Items already
    // in result stay there.
    if (!in.still_same_sign_in()) {
      result.stopped = true;
      return true;
    }
    // The last argument leaves confirm_unique off, so the cloud may still answer that the session
    // looks like a duplicate.
    UploadOutcome outcome = upload(in.client, session, false);
    if (std::holds_alternative<UploadOutcome::Unauthorized>(outcome.kind)) {
      result.unauthorized = true;
      return true;
    }
    if (const auto* none = std::get_if<UploadOutcome::NoAnswer>(&outcome.kind)) {
      log::info(kSyncLogTarget, "the cloud gave no answer; the upload waits for the next pass",
                {{"session_id", session.id}, {"error", none->error}});
      result.offline = true;
      return true;
    }
    // The two kinds handled above have returned, so the outcome should be Recorded; std::get
    // throws otherwise.
    auto update = std::get<UploadOutcome::Recorded>(std::move(outcome.kind)).update;
    update.id = session.id;
    result.results.push_back(store_upload_outcome(in, update));
  }
  return true;
}

// One item with a cloud id is enough. Items that could not be stored carry none, so they do not
// cause a second push.
bool gave_a_cloud_id(const SyncPassResult& result) {
  return std::any_of(result.results.begin(), result.results.end(),
                     [](const SessionSyncItem& item) { return item.cloud_id.has_value(); });
}

}  // namespace

std::mutex& sync_pass_lock() {
  static std::mutex lock;
  return lock;
}

SyncPassResult run_sync_pass(const SyncPassInputs& in, const SyncPassStages& stages) {
  // Held until the pass returns, so a second caller waits for its turn. The mutex is not
  // recursive: a stage must not start a pass or take this lock itself.
  std::lock_guard pass(sync_pass_lock());
  SyncPassResult result;
  push_journal(in, result);
  if (any_flag(result)) return result;
  pull_change_feed(in, result);
  if (any_flag(result)) return result;
  if (stages.pull_weather_feed) {
    const WeatherPullCounts weather = stages.pull_weather_feed(in);
    result.weather_pulled = weather.weather_pulled;
    raise(result, weather.flags);
    if (any_flag(result)) return result;
  }
  // Flags raised by the uploads also come back as true; the tests below stop the pass for them.
  if (stages.upload_session_file && !upload_pending_sessions(in, stages.upload_session_file, result)) return result;
  // The flag test keeps a pass that went offline midway from pushing again, even if earlier
  // uploads gave cloud ids.
  if (!any_flag(result) && gave_a_cloud_id(result)) push_journal(in, result);
  if (!any_flag(result) && stages.deliver_line_proposals) {
    const LineProposalCounts proposals = stages.deliver_line_proposals(in);
    result.proposal_sent = proposals.sent;
    result.proposal_held = proposals.held;
    result.proposal_failed = proposals.failed;
    raise(result, proposals.flags);
  }
  return result;
}

}  // namespace corvale_desktop::sync
