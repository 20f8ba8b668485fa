/*
 * Folds what each stage of a pass reports into one shared SyncPassResult, whose three flags decide
 * whether the next stage runs. A stage helper therefore raises its flags before run_sync_pass asks
 * any_flag. Counts of the journal push are added up, since that stage can run twice; the other
 * stages run at most once.
 */
#include "sync/pass.hpp"

#include <algorithm>
#include <iterator>
#include <variant>

#include "base/log.hpp"
#include "cloud/sessions/cloud_link.hpp"
#include "library/journal/journal.hpp"
#include "library/sync.hpp"
#include "sync/journal_pull.hpp"
#include "sync/session_upload.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace log = corvale_core::log;
using corvale_core::SyncState;
using cloud::sessions::UploadOutcome;

// Flags only ever go from false to true here, so a later stage that met no trouble cannot clear
// what an earlier one raised.
void raise(SyncPassResult& result, const StageFlags& flags) {
  result.unauthorized = result.unauthorized || flags.unauthorized;
  result.stopped = result.stopped || flags.stopped;
  result.offline = result.offline || flags.offline;
}

// `pull_failed` is left out on purpose of the test: a pass whose change feed could not be read
// still goes on to the uploads.
bool any_flag(const SyncPassResult& result) { return result.unauthorized || result.stopped || result.offline; }

// Adds instead of assigning: 3 edits sent by the first push and 1 by the second give edits_sent 4.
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

void pull_change_feed(const SyncPassInputs& in, SyncPassResult& result) {
  const PullOutcome pulled =
      pull_change_feed_step(in.library, in.compat, in.client, in.still_same_sign_in, in.clock.wall_ms());
  result.pulled = pulled.records;
  result.purged = pulled.purged;
  result.pull_failed = pulled.error.has_value();
  raise(result, {pulled.unauthorized, pulled.stopped, pulled.offline});
}

// The uploads, one session at a time; false when the library lock was found poisoned.
bool run_uploads(const SyncPassInputs& in, const cloud::sessions::UploadSessionFile& upload,
                 SyncPassResult& result) {
  UploadStageResult stage = upload_pending_sessions(in.library, in.client, in.still_same_sign_in, upload);
  // Returns before anything is moved or raised, so the result stays as the earlier stages left it.
  if (stage.lock_poisoned) return false;
  std::move(stage.results.begin(), stage.results.end(), std::back_inserter(result.results));
  raise(result, {stage.unauthorized, stage.stopped, stage.offline});
  return true;
}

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
  // Held until return, requests included. The mutex is not recursive, so no stage may start a pass
  // itself.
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
  if (stages.upload_session_file && !run_uploads(in, stages.upload_session_file, result)) return result;
  // Repeated only when at least one upload item carries a cloud id; with none, the first push
  // stands alone.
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
