/*
 * Watches the video drive and the cloud connection, and emits an event to the front end only when
 * a state differs from the one last sent. The interval timer and look_now both go through the
 * static cycle, whose lock lets one cycle run at a time. A cycle waits for its drive check on the
 * blocking pool, but a cloud ping is spawned and left to run. The ping writes only to the reach
 * clock, where this cycle or a later one reads the effect.
 */
#include "app/status_reporter.hpp"

#include "base/log.hpp"
#include "context/library_files.hpp"
#include "context/paths.hpp"
#include "context/runtime.hpp"

#include <asio/post.hpp>

#include <exception>

namespace corvale_desktop {

namespace {

namespace log = corvale_core::log;
constexpr std::string_view kStatusTarget = "corvale_desktop::status";

// The drive facts of the video folder in use, from a snapshot of the library paths.
events::VideoDriveStatus video_drive_status(const LibraryPathsSnapshot& paths) {
  const VideoFolderStatus folder = resolve_video_folder_status(paths);
  return {folder.folder.string(), folder.volume_name, folder.on_boot_volume, folder.reachable};
}

// Runs the drive check on the blocking pool and waits for it.
std::expected<events::VideoDriveStatus, std::string> check_on_blocking_pool(const LibraryPaths& paths) {
  // The job gets its own copy of the paths, so the whole check sees one state of them even if they
  // change meanwhile.
  const LibraryPathsSnapshot snapshot = paths.snapshot();
  try {
    // get() waits for the job and rethrows what it threw; the handler below turns that into error
    // text, so a failed check does not end the cycle.
    return app_runtime().run_blocking([snapshot] { return video_drive_status(snapshot); }).get();
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
}

}  // namespace

void StatusReporter::cycle() {
  report_video_drive();
  report_cloud();
}

void StatusReporter::report_video_drive() {
  auto status = parts_.check_video_drive();
  if (!status) {
    log::warn(kStatusTarget, "the video drive check did not finish", {{"error", status.error()}});
    // last_drive_ stays as it was, so the next check that succeeds is compared with the last
    // status sent.
    return;
  }
  if (last_drive_ == *status) return;
  parts_.emit(events::kVideoDriveStatus, events::write_video_drive_status(*status));
  // Kept only after the emit, so a status whose emit throws is not taken for one already sent.
  last_drive_ = std::move(*status);
}

void StatusReporter::report_cloud() {
  const cloud::CloudStateSnapshot snapshot = cloud::cloud_state_snapshot(*parts_.cloud);
  // A quiet cloud is pinged a little before its last answer grows too old, and the ping holds the
  // state while it runs: an answering cloud never reads offline between two pings.
  if (snapshot.auth_state == cloud::AuthState::signed_in && snapshot.sign_in &&
      parts_.reach->ping_due(kCloudReachWindow - kCloudPingLead, kCloudReachWindow)) {
    // note_ping_started runs before cloud_reach_state reads the clock below, so the new ping
    // already counts in this cycle. The number it returns goes with the ping, which hands it back
    // when it ends.
    parts_.start_ping(*snapshot.sign_in, parts_.reach->note_ping_started());
  }
  const events::ConnectionState state = cloud_reach_state(snapshot, *parts_.reach);
  if (last_cloud_ == state) return;
  parts_.emit(events::kCloudStatus, events::write_cloud_status(state));
  last_cloud_ = state;
}

// Any response head counts as an answer, whatever its status code, since only reachability is
// asked. The body is not used.
void ping_cloud_health(const cloud::CloudSignIn& sign_in, CloudReachClock& reach, std::uint64_t ping,
                       const http::Client& client) {
  // The end is noted however the request ends, so that no ping holds the state for good.
  struct EndOnExit {
    CloudReachClock& reach;
    std::uint64_t ping;
    ~EndOnExit() { reach.note_ping_ended(ping); }
  } end{reach, ping};
  // Trailing slashes are cut so that the path is joined with exactly one: a base ending in "//"
  // still gives a single slash before "health".
  std::string_view base = sign_in.base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  (void)client.stream(
      http::Request{"GET", std::string(base) + "/health", {}, {}, {}}, [&](const http::Head&) { reach.note_answered(); },
      [](std::string_view) { return false; });
}

// The timer's function holds running_ by shared pointer and not this task, so a tick that is
// already queued still finds valid state after the task is destroyed. running_ has to be
// initialised before interval_, which copies it.
StatusReporterTask::StatusReporterTask(asio::any_io_executor executor, StatusReporterParts parts,
                                       std::chrono::milliseconds period)
    : executor_(executor),
      running_(std::make_shared<Running>(std::move(parts))),
      interval_(std::move(executor), period, [running = running_] { cycle(*running); }) {}

StatusReporterTask::~StatusReporterTask() { stop(); }

// The stopped flag is read under the same lock that stop sets it under, so a tick or a posted look
// that arrives after stop does nothing.
void StatusReporterTask::cycle(Running& running) {
  std::lock_guard lock(running.mutex);
  if (!running.stopped) running.reporter.cycle();
}

// Posts the cycle and returns without waiting for it, so the caller is not held up by a drive
// check.
void StatusReporterTask::look_now() {
  asio::post(executor_, [running = running_] { cycle(*running); });
}

void StatusReporterTask::stop() {
  interval_.stop();
  // Taking the lock waits for a cycle in progress. Once stop returns, no further cycle touches the
  // shell or the other parts.
  std::lock_guard lock(running_->mutex);
  running_->stopped = true;
}

std::shared_ptr<StatusReporterTask> report_status(shell::Shell& app, std::shared_ptr<LibraryPaths> paths,
                                                  std::shared_ptr<cloud::CloudState> cloud) {
  StatusReporterParts parts;
  parts.check_video_drive = [paths = std::move(paths)] { return check_on_blocking_pool(*paths); };
  // The shell is held by reference, so it must outlive the cycles of the task.
  parts.emit = [&app](std::string_view event, std::string payload) { events::emit_json(app, event, std::move(payload)); };
  parts.cloud = std::move(cloud);
  parts.reach = &cloud_reach_clock();
  parts.start_ping = [](const cloud::CloudSignIn& sign_in, std::uint64_t ping) {
    // The sign-in is copied into the job because the ping can outlast the snapshot of the cycle
    // that started it.
    app_runtime().spawn([sign_in, ping] { ping_cloud_health(sign_in, cloud_reach_clock(), ping); });
  };
  auto task = std::make_shared<StatusReporterTask>(app_runtime().task_executor(), std::move(parts));
  if (auto look = app.state<StatusLookNow>()) {
    // A weak pointer keeps StatusLookNow from holding the task alive; a look asked for after the
    // task is gone does nothing. setup_app registers StatusLookNow before this runs, otherwise the
    // reporter would look only on its timer.
    look->answer_with([reporter = std::weak_ptr(task)] {
      if (auto running = reporter.lock()) running->look_now();
    });
  }
  return task;
}

}  // namespace corvale_desktop
