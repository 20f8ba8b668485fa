#pragma once

// The periodic cloud task: the one background task that keeps the library and the signed-in
// account in step without being asked. It wakes every 60 seconds; each wake-up is a tick. Every
// 60th tick (the first included, signed in or not) purges the trash. A tick with a usable sign-in
// then runs, in this order: on every 60th tick the catalogues (tracks, people, setup fields); the
// language and format pass (its sends held by its back-off); the tyre-make pass on every 60th tick
// or when choices made here wait, unless its back-off holds it; one sync pass with its closing
// step; and the event "sync-pass-ended". No outcome of one step stops the next.
//
// A tick is a plain object driven tick by tick, with its clock injected, so tests run ticks
// without waiting. The running task sits on the program's runtime: the first tick at once, then
// on a 60-second grid counted from its start; a tick that is late (the one before ran long) runs
// at once and the grid points it overran are dropped. stop() ends it: no further tick starts, and
// a tick that runs ends at its next stage.
//
//   auto task = start_periodic_sync(app, library, cloud);   // kept as an application state

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "base/runtime/clock.hpp"
#include "base/runtime/sync.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "shell/shell.hpp"
#include "sync/schedule.hpp"
#include "sync/stages.hpp"

namespace corvale_desktop::sync {

inline constexpr std::int64_t kTickPeriodMs = 60'000;
// The catalogues, the trash purge and the hourly tyre-make run fall on the ticks that are
// multiples of this.
inline constexpr std::uint64_t kTicksPerRound = 60;

// The tick grid on a monotonic millisecond clock: the first tick is due at `start_ms`, each
// following one a period after the previous due time.
class TickGrid {
 public:
  TickGrid(std::int64_t start_ms, std::int64_t period_ms) : start_ms_(start_ms), period_ms_(period_ms), due_ms_(start_ms) {}

  // When the next tick fires, asked at `now_ms` once the previous tick has ended: at its due time,
  // or at once when that has passed; then the following due time is the first grid point after now.
  std::int64_t next_tick(std::int64_t now_ms);

 private:
  std::int64_t start_ms_;
  std::int64_t period_ms_;
  std::int64_t due_ms_;
};

struct PeriodicSyncParts {
  corvale_core::library::LibraryConnection library;
  std::shared_ptr<cloud::CloudState> cloud;
  std::shared_ptr<const corvale_core::runtime::Clock> clock;
  cloud::ServerCompatState* compat = &cloud::server_compat_state();
  EmitEvent emit;
  const SyncPassStages* stages = &sync_pass_stages();
  corvale_core::runtime::StopFlag stop;  // set: the passes report "stopped" and no further tick starts
};

// The task's state between ticks, and one tick.
class PeriodicSync {
 public:
  explicit PeriodicSync(PeriodicSyncParts parts) : parts_(std::move(parts)) {}

  void tick();

  std::uint64_t tick_count() const { return tick_count_; }
  const PassSchedule& language_schedule() const { return language_schedule_; }
  const PassSchedule& tire_makes_schedule() const { return tire_makes_schedule_; }

 private:
  void signed_in_tick(std::uint64_t n, const cloud::CloudSignIn& sign_in);
  void run_language_pass(const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in);
  void run_tire_makes_pass(std::uint64_t n, const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in);

  PeriodicSyncParts parts_;
  std::uint64_t tick_count_ = 0;
  PassSchedule language_schedule_;
  PassSchedule tire_makes_schedule_;
  std::optional<corvale_core::Scope> language_read_account_;
};

// The running task.
class PeriodicSyncTask {
 public:
  PeriodicSyncTask(asio::any_io_executor executor, PeriodicSyncParts parts);
  ~PeriodicSyncTask();
  PeriodicSyncTask(const PeriodicSyncTask&) = delete;
  PeriodicSyncTask& operator=(const PeriodicSyncTask&) = delete;

  // No tick starts after it; a running tick ends at its next stage.
  void stop();
  // Waits up to `timeout` until `count` ticks have ended; true when they have.
  bool wait_for_ticks(std::uint64_t count, std::chrono::milliseconds timeout) const;

 private:
  struct Running;
  std::shared_ptr<Running> running_;
};

// Starts the program's task on its runtime with its clock, events to `app`.
std::shared_ptr<PeriodicSyncTask> start_periodic_sync(shell::Shell& app,
                                                      const corvale_core::library::LibraryConnection& library,
                                                      std::shared_ptr<cloud::CloudState> cloud);

}  // namespace corvale_desktop::sync
