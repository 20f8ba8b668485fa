#pragma once

// The status reporter: a background task that looks every 3 seconds at the video folder's drive and
// at whether the cloud can be reached, and tells the page only what changed ("video-drive-status",
// "cloud-status"). Whether the cloud can be reached comes from the reach record that every cloud
// answer updates (any answer to any request, the pings' included); only while signed in does a cycle
// start a light health ping of its own, without waiting for it: as soon as the last answer is 24
// seconds old, and to a cloud that did not answer the last ping, at most one per 30 seconds. While a
// ping started before the last answer was 30 seconds old runs, the cloud keeps counting as
// reachable: a cloud that answers never reads offline between pings, and a stopped one reads
// offline within 35 seconds of its last answer (a ping gives up after 8).
//
//   auto reporter = report_status(app, paths, cloud);  // ticks at once, then every 3 s
//   ...                                                 // dropping the handle stops it
//
// A cycle is a plain object with its parts injected, so tests drive it cycle by cycle on a manual
// clock.

#include "base/runtime/timer.hpp"
#include "cloud/client.hpp"
#include "cloud/state.hpp"
#include "context/events.hpp"
#include "context/status.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop {

class LibraryPaths;

inline constexpr std::chrono::seconds kStatusCycle{3};

// What a cycle works with.
struct StatusReporterParts {
  // The video folder in use and its drive's facts; waits for the check. The error's text when the
  // check did not finish.
  std::function<std::expected<events::VideoDriveStatus, std::string>()> check_video_drive;
  // Sends one event with its written payload to the page.
  std::function<void(std::string_view event, std::string payload_json)> emit;
  std::shared_ptr<cloud::CloudState> cloud;
  CloudReachClock* reach = nullptr;
  // Starts one health ping for the sign-in as a task of its own, with the number the reach record
  // gave it; returns at once.
  std::function<void(const cloud::CloudSignIn&, std::uint64_t ping)> start_ping;
};

// The reporter's memory of what it last sent, and one cycle.
class StatusReporter {
 public:
  explicit StatusReporter(StatusReporterParts parts) : parts_(std::move(parts)) {}

  // One cycle: the drive check and its event when the status changed, a ping when one is due, and
  // the cloud state's event when it changed. A value counts as sent even when its emit failed.
  void cycle();

 private:
  void report_video_drive();
  void report_cloud();

  StatusReporterParts parts_;
  std::optional<events::VideoDriveStatus> last_drive_;
  std::optional<events::ConnectionState> last_cloud_;
};

// One health ping: GET "<base address without trailing '/'>/health" with neither credentials nor
// extra headers. Any answer, whatever its status, is noted in `reach`; the body is not read; a
// request that gets no answer notes nothing but its end, as every ping does.
void ping_cloud_health(const cloud::CloudSignIn& sign_in, CloudReachClock& reach, std::uint64_t ping,
                       const http::Client& client = cloud::ping_client());

// The running reporter: cycles on the executor every `period`, the first at once; a cycle that
// falls due while the previous one still runs is skipped. look_now() adds a cycle on the executor
// beside them. stop() (also run by the destructor) waits for a running cycle, so no cycle touches
// its parts after it returned.
class StatusReporterTask {
 public:
  StatusReporterTask(asio::any_io_executor executor, StatusReporterParts parts,
                     std::chrono::milliseconds period = kStatusCycle);
  ~StatusReporterTask();
  StatusReporterTask(const StatusReporterTask&) = delete;
  StatusReporterTask& operator=(const StatusReporterTask&) = delete;

  // Queues one cycle at once, after a running one; returns without waiting for it.
  void look_now();
  void stop();

 private:
  struct Running {
    explicit Running(StatusReporterParts parts) : reporter(std::move(parts)) {}
    std::mutex mutex;  // held for a whole cycle
    bool stopped = false;
    StatusReporter reporter;
  };
  static void cycle(Running& running);

  asio::any_io_executor executor_;
  std::shared_ptr<Running> running_;
  corvale_core::runtime::Interval interval_;
};

// Starts the program's reporter on its runtime: the drive check on the blocking pool, pings as
// tasks, the events to `app`; it answers the application's StatusLookNow. The handle is kept as an
// application state, so the reporter stops when the application's states go at exit.
std::shared_ptr<StatusReporterTask> report_status(shell::Shell& app, std::shared_ptr<LibraryPaths> paths,
                                                  std::shared_ptr<cloud::CloudState> cloud);

}  // namespace corvale_desktop
