/*
 * Drives the cloud work on a 60-second grid. An expired timer wait runs one PeriodicSync tick and
 * then arms the next wait, so two ticks of one task do not overlap. A tick looks up the sign-in
 * and takes it through the passes in a fixed order, testing the stop flag between them. The
 * back-off schedules and the account whose language settings were read last from tick to tick. The
 * task object and the pending wait share ownership of the running state, which therefore outlives
 * a task destroyed during a tick.
 */
#include "sync/timer.hpp"

#include <asio/steady_timer.hpp>

#include "base/runtime/pools.hpp"
#include "context/events.hpp"
#include "context/runtime.hpp"
#include "context/trash_purge.hpp"
#include "library/journal/journal.hpp"
#include "library/people.hpp"
#include "library/track_log_pull.hpp"
#include "sync/pass.hpp"
#include "sync/setup_fields.hpp"
#include "sync/tire_makes.hpp"
#include "sync/tracks.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace runtime = corvale_core::runtime;

// True for ticks 0, 60 and 120, false for 61; counting starts at 0, which is why the first tick
// qualifies.
bool round_tick(std::uint64_t n) { return n % kTicksPerRound == 0; }

// The purge of the current account's refused track-log entries, run in the trash purge's hold.
PurgeRefusedReadings purge_refused_readings(const runtime::Clock& clock) {
  // Holds the clock by reference, so the returned function must run while that clock lives.
  return [&clock](db::Connection& c) -> std::expected<void, std::string> {
    auto scope = library::current_people_scope(c);
    if (!scope) return std::unexpected(scope.error().to_string());
    // No current account counts as success with nothing purged.
    if (!*scope) return {};
    if (auto purged = library::purge_refused_track_log_entries(c, **scope, clock.wall_ms()); !purged) {
      return std::unexpected(purged.error().to_string());
    }
    return {};
  };
}

}  // namespace

// With start 0 and period 60000, asking at 20000 while 60000 is due returns 60000 and moves the
// due time to 120000. Asking at 130000 while 60000 is due returns 130000 and sets it to (130000 /
// 60000 + 1) * 60000 = 180000.
std::int64_t TickGrid::next_tick(std::int64_t now_ms) {
  if (now_ms < due_ms_) {
    const std::int64_t fire = due_ms_;
    due_ms_ += period_ms_;
    return fire;
  }
  due_ms_ = start_ms_ + ((now_ms - start_ms_) / period_ms_ + 1) * period_ms_;
  return now_ms;
}

void PeriodicSync::tick() {
  // Counted before the work, so a tick that throws does not repeat its number.
  const std::uint64_t n = tick_count_++;
  if (round_tick(n)) purge_trash_at_sync(parts_.library, *parts_.clock, purge_refused_readings(*parts_.clock));
  if (parts_.stop.stop_requested()) return;
  if (auto sign_in = cloud::current_sign_in_for_sync(*parts_.cloud)) signed_in_tick(n, *sign_in);
}

void PeriodicSync::signed_in_tick(std::uint64_t n, const cloud::CloudSignIn& sign_in) {
  const auto& lib = parts_.library;
  cloud::CloudState& state = *parts_.cloud;
  cloud::ServerCompatState& compat = *parts_.compat;
  const SyncPassStages& stages = *parts_.stages;
  const runtime::StopFlag stop = parts_.stop;
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, sign_in.access_token, sign_in.user_id, cloud::kPassTimeouts);

  if (round_tick(n)) {
    log_track_pass(lib, state, sign_in, run_track_pass(lib, client, state, sign_in, compat));
    if (stages.people_pass && !stop.stop_requested()) stages.people_pass(lib, client, state, sign_in);
    if (!stop.stop_requested()) {
      log_setup_fields_sync_outcome(lib, state, sign_in, run_setup_fields_sync(lib, client, state, sign_in, compat));
    }
  }
  if (stop.stop_requested()) return;
  run_language_pass(client, sign_in);
  if (stop.stop_requested()) return;
  run_tire_makes_pass(n, client, sign_in);
  if (stop.stop_requested()) return;

  // Owns copies of the sign-in and the shared pointer. It turns false on a stop as well as on a
  // changed sign-in.
  const KeepGoing still_same_sign_in = [cloud = parts_.cloud, sign_in, stop] {
    return !stop.stop_requested() && cloud::is_same_sign_in(*cloud, sign_in);
  };
  const SyncPassResult result =
      run_sync_pass(SyncPassInputs{lib, client, still_same_sign_in, state, sign_in, compat, *parts_.clock}, stages);
  record_sync_pass_end(lib, state, sign_in, result, utc_now_text());
  if (parts_.emit) parts_.emit(events::kSyncPassEnded, "null");
}

void PeriodicSync::run_language_pass(const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
  const SyncPassStages& stages = *parts_.stages;
  if (!stages.language_pass) return;
  const auto scope = library::journal::make_sync_scope(client.base_url, sign_in.user_id);
  // True until a first good read and again after the account changes.
  const bool read_needed = language_read_account_ != scope;
  const auto before = stages.read_preferences ? std::optional(stages.read_preferences()) : std::nullopt;
  prepare_schedule(language_schedule_, scope);
  const bool send_allowed = !holds_pass(language_schedule_, parts_.clock->wall_ms());
  const LanguagePassRun run =
      stages.language_pass(parts_.library, client, *parts_.cloud, sign_in, read_needed, send_allowed);
  // A run whose sends were held leaves the schedule alone, so it cannot alter the hold that kept
  // them back.
  if (send_allowed) record_language_outcome(language_schedule_, parts_.clock->wall_ms(), run.outcome);
  // Set after a read without error, so a failed read is asked for again on the next tick.
  if (!run.outcome.error && run.outcome.read) language_read_account_ = scope;
  tell_preference_changes(stages, before, parts_.emit);
  if (run.log) run.log();
}

void PeriodicSync::run_tire_makes_pass(std::uint64_t n, const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
  prepare_schedule(tire_makes_schedule_, library::journal::make_sync_scope(client.base_url, sign_in.user_id));
  // Tested before the library is queried; a hold delays the round run as well as waiting choices.
  if (holds_pass(tire_makes_schedule_, parts_.clock->wall_ms())) return;
  if (!round_tick(n) && !has_pending_tire_make_choices(parts_.library, client, sign_in)) return;
  const TireMakesOutcome outcome = run_tire_makes_sync(parts_.library, client, *parts_.cloud, sign_in, *parts_.compat);
  record_pass_outcome(tire_makes_schedule_, parts_.clock->wall_ms(), pass_outcome_of(outcome));
  log_tire_makes_pass(parts_.library, *parts_.cloud, sign_in, outcome);
}

struct PeriodicSyncTask::Running : std::enable_shared_from_this<PeriodicSyncTask::Running> {
  // Members are built in declaration order: sync moves parts away, so it must come after clock,
  // stop and grid, which still read from it.
  Running(asio::any_io_executor executor, PeriodicSyncParts parts)
      : timer(std::move(executor)),
        clock(parts.clock),
        stop(parts.stop),
        grid(parts.clock->monotonic_ms(), kTickPeriodMs),
        sync(std::move(parts)) {}

  asio::steady_timer timer;
  std::shared_ptr<const runtime::Clock> clock;
  runtime::StopFlag stop;
  TickGrid grid;
  PeriodicSync sync;
  std::mutex timer_mutex;  // guards the timer against stop() from another thread
  mutable std::mutex ticks_mutex;
  mutable std::condition_variable ticks_changed;
  std::uint64_t ticks_done = 0;

  void arm() {
    std::lock_guard lock(timer_mutex);
    // Tested under the mutex that stop() takes: either the stop is seen here, or stop() comes
    // later and cancels the wait armed below.
    if (stop.stop_requested()) return;
    const std::int64_t now = clock->monotonic_ms();
    const std::int64_t fire = grid.next_tick(now);
    // Cannot be negative, as next_tick returns now or later; a late tick waits 0 ms.
    timer.expires_after(std::chrono::milliseconds(fire - now));
    timer.async_wait([self = shared_from_this()](const std::error_code& ec) {
      // An expired wait may already be queued when cancel() runs and then arrives without an
      // error, hence the second test.
      if (ec || self->stop.stop_requested()) return;
      self->run_tick();
    });
  }

  void run_tick() {
    // An exception must not leave here, or the tick would go uncounted and the next one unarmed.
    try {
      sync.tick();
    } catch (...) {
      runtime::report_escaped_exception("task", std::current_exception());
    }
    {
      std::lock_guard lock(ticks_mutex);
      ++ticks_done;
    }
    ticks_changed.notify_all();
    arm();
  }
};

PeriodicSyncTask::PeriodicSyncTask(asio::any_io_executor executor, PeriodicSyncParts parts)
    : running_(std::make_shared<Running>(std::move(executor), std::move(parts))) {
  // Armed after construction because shared_from_this() needs an owning shared_ptr.
  running_->arm();
}

PeriodicSyncTask::~PeriodicSyncTask() { stop(); }

// Returns without waiting for a tick that is running.
void PeriodicSyncTask::stop() {
  std::lock_guard lock(running_->timer_mutex);
  running_->stop.request_stop();
  running_->timer.cancel();
}

bool PeriodicSyncTask::wait_for_ticks(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(running_->ticks_mutex);
  return running_->ticks_changed.wait_for(lock, timeout, [&] { return running_->ticks_done >= count; });
}

std::shared_ptr<PeriodicSyncTask> start_periodic_sync(shell::Shell& app, const library::LibraryConnection& library,
                                                      std::shared_ptr<cloud::CloudState> cloud) {
  PeriodicSyncParts parts{library, std::move(cloud), runtime::system_clock()};
  // Keeps a reference to app, which must outlive the task and a tick still running after stop().
  parts.emit = [&app](std::string_view event, std::string payload) { events::emit_json(app, event, std::move(payload)); };
  return std::make_shared<PeriodicSyncTask>(app_runtime().task_executor(), std::move(parts));
}

}  // namespace corvale_desktop::sync
