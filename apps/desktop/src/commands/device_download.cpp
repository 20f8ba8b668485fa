/*
 * Fetches one session file from a logger, writes it to a staging folder of its own and imports it
 * into the library, with progress events on the way. The command body adds the port and the
 * free-space query and calls download_and_import_at, which checks the target, downloads without
 * the library lock, then waits for a blocking task that takes the lock to stage and import. The
 * bytes move from the client's answer into a StagedDownload and from there to disk. A shared stop
 * flag, cleared at the start, lets the cancel command reach the transfer.
 */
#include "commands/device_download.hpp"

#include <exception>
#include <limits>
#include <utility>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "commands/device_commands.hpp"
#include "commands/devices.hpp"
#include "context/events.hpp"
#include "context/runtime.hpp"
#include "library/file_rule.hpp"
#include "mychron_client.hpp"

namespace corvale_desktop::commands {

namespace {

namespace core = corvale_core;
namespace fs = std::filesystem;
namespace log = corvale_core::log;
using namespace std::chrono_literals;

constexpr std::string_view kTarget = "corvale_desktop::commands::devices";

constexpr std::string_view kUnreadableRecording =
    "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading "
    "the same file again will give the same result.";

void emit_progress(shell::Shell& app, const DeviceDownloadProgress& progress) {
  events::emit(app, events::kDeviceDownloadProgress, progress);
}

// Logs a failed download and gives the page's text for it.
std::string answer_download_failure(const core::MyChronClientError& error, bool past_deadline,
                                     std::chrono::milliseconds deadline, const log::Field& ip,
                                     const log::Field& filename) {
  using Kind = core::MyChronClientError::Kind;
  // A stop is tested first, so a stopped download is not reported as a time-out even when the
  // deadline has passed too. It is logged as information because it was asked for.
  if (error.kind == Kind::stopped) {
    log::info(kTarget, "the download was stopped", {ip, filename});
    return core::to_string(error);
  }
  if (past_deadline) {
    const std::string text =
        "the device did not answer within " + std::to_string(deadline.count() / 1000) + " seconds";
    log::warn(kTarget, "download timed out", {ip, filename, {"error", text}});
    return text;
  }
  const std::string text = core::to_string(error);
  // For these two kinds the page gets the fixed text, while the exact error is kept in the log
  // only.
  if (error.kind == Kind::xrz_zlib || error.kind == Kind::not_xrk) {
    log::warn(kTarget, "download failed the whole-file check", {ip, filename, {"error", text}});
    return std::string(kUnreadableRecording);
  }
  log::warn(kTarget, "download failed", {ip, filename, {"error", text}});
  return text;
}

// The outcome is compared as text, and whatever is neither "imported" nor "duplicate" is logged as
// a failure. Absent ids and errors are logged as empty text.
void log_import_result(const ImportFileResult& result, const log::Field& ip, const log::Field& filename) {
  if (result.outcome == "imported") {
    log::info(kTarget, "import finished",
              {ip, filename, {"session_id", result.session_id.value_or("")}, {"lap_count", result.lap_count}});
  } else if (result.outcome == "duplicate") {
    log::info(kTarget, "the download was already in the library",
              {ip, filename, {"session_id", result.session_id.value_or("")}});
  } else {
    log::warn(kTarget, "import failed", {ip, filename, {"error", result.error.value_or("")}});
  }
}

}  // namespace

// Takes the largest of three estimates and cuts it to 30 minutes: four reply time-outs, a floor of
// two minutes, and one second for each 256,000 bytes. With a time-out of 5,000 and 51,200,000
// bytes these are 20,000, 120,000 and 200,000, so the result is 200,000 ms.
std::chrono::milliseconds device_download_deadline(std::uint64_t timeout_ms, std::uint64_t size_bytes) {
  constexpr std::uint64_t kFloorMs = 120'000;
  constexpr std::uint64_t kCapMs = 1'800'000;
  // The product saturates because a wrapped one could come out small and shorten the wait; the cap
  // then brings the huge value down.
  const std::uint64_t replies_ms =
      timeout_ms > std::numeric_limits<std::uint64_t>::max() / 4 ? std::numeric_limits<std::uint64_t>::max()
                                                                  : timeout_ms * 4;
  // Dividing first drops the remainder, so 255,999 bytes count as 0 seconds and the floor decides.
  const std::uint64_t size_ms = size_bytes / 256'000 * 1000;  // whole seconds; cannot overflow
  const std::uint64_t bound = std::min(kCapMs, std::max({replies_ms, kFloorMs, size_ms}));
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(bound));
}

// Returns the first refusal, and the accepted file name when nothing objects. The free-space check
// comes last, once the folder is known to be reachable and the name has been accepted.
Result<std::string> check_device_download_target(const LibraryPathsSnapshot& paths, const std::string& filename,
                                                 std::uint64_t size_bytes, const FreeSpaceQuery& free_space) {
  if (auto refusal = ensure_library_folder_reachable(paths)) return std::unexpected(std::move(*refusal));
  if (auto allowed = core::library::check_file_change_rule(paths.library_dir); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  auto name = check_device_filename(filename);
  if (!name) return name;
  // An inventory that gave no size (0) says nothing of the file: the refusal says what is known.
  auto refusal = size_bytes == 0 ? check_free_space_for_unknown_size(paths.sessions_dir, free_space)
                                 : check_free_space_for_copy(paths.sessions_dir, size_bytes, free_space);
  if (refusal) return std::unexpected(std::move(*refusal));
  return name;
}

void DownloadProgressReporter::emit_download_progress(std::uint64_t received, std::uint64_t expected) {
  const auto now = std::chrono::steady_clock::now();
  {
    // The lock covers only the time of the last report. The event is sent after its release, so a
    // slow send does not block another caller here.
    std::lock_guard lock(mutex_);
    // Reports closer than 100 ms to the last one sent are dropped, except when everything has been
    // received, so the final state gets through. A dropped report leaves last_ alone: with calls
    // at 0, 40 and 120 ms, the first and third are sent. Were it updated each time, a steady fast
    // stream would show nothing until the end.
    if (last_ && now - *last_ < 100ms && received < expected) return;
    last_ = now;
  }
  emit_progress(app_, {path_, DeviceDownloadPhase::downloading, received, expected});
}

Result<ImportFileResult> stage_and_import_download(core::db::Connection& connection, StagedDownload staged,
                                                   const FreeSpaceQuery& free_space) {
  // A new random id names the folder, so two downloads with the same file name do not share a
  // staged file.
  const fs::path folder = staged.staging_root / core::to_string(core::new_uuid_v4());
  const fs::path file = folder / staged.filename;
  // The steps run in a lambda called on the spot, so that each early return still leads to the
  // removal of the folder below.
  Result<ImportFileResult> result = [&]() -> Result<ImportFileResult> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    if (auto written = core::library::guarded_write_file(file, staged.bytes); !written) {
      return std::unexpected(written.error().message);
    }
    staged.bytes = {};  // the file holds them now
    return import_downloaded_file(connection, staged.sessions_dir, file, staged.driver_name, free_space);
  }();
  // The staging folder goes whatever happened; a failure to remove it changes no answer.
  (void)core::library::guarded_remove_dir_all(folder);
  return result;
}

// The bytes are moved into the locked step, which can therefore run only once. A lock failure
// gives the fixed text; otherwise the import's own result is returned.
Result<ImportFileResult> run_device_import_task(const LibraryConnection& library, StagedDownload staged,
                                                const FreeSpaceQuery& free_space) {
  auto result = core::library::with_library_lock(library, [&](core::db::Connection& c) {
    return stage_and_import_download(c, std::move(staged), free_space);
  });
  if (!result) return std::unexpected(std::string("library lock"));
  return std::move(*result);
}

Result<ImportFileResult> download_and_import_at(shell::Shell& app, const std::shared_ptr<LibraryConnection>& library,
                                                const LibraryPaths& paths, const DownloadControl& control,
                                                DeviceDownloadRequest request, std::uint16_t port,
                                                const FreeSpaceQuery& free_space) {
  // Clearing the flag first keeps a stop meant for an earlier download from ending this one. It
  // must not move further down, where it could erase a stop asked for during the checks.
  control.stop.reset();
  const LibraryPathsSnapshot folders = paths.snapshot();
  if (auto target = check_device_download_target(folders, request.filename, request.size_bytes, free_space); !target) {
    return std::unexpected(std::move(target.error()));
  }
  auto address = read_device_ip(request.ip);
  if (!address) return std::unexpected(std::move(address.error()));
  const log::Field ip("ip", request.ip);
  const log::Field filename("filename", request.filename);
  log::info(kTarget, "downloading a session from a device", {ip, filename, {"size_bytes", request.size_bytes}});

  // The length and the instant are both needed: the client gets the instant as its overall limit,
  // and the time-out text names the length in seconds.
  const std::chrono::milliseconds deadline = device_download_deadline(request.timeout_ms, request.size_bytes);
  const auto started = core::MyChronClock::now();
  const auto overall = core::mychron_deadline(started, deadline);
  DownloadProgressReporter reporter(app, request.path);
  auto downloaded = core::download_mychron_file(
      {*address, port}, {.timeout = core::mychron_timeout_ms(request.timeout_ms)}, request.path,
      [&](std::uint64_t received, std::uint64_t expected) { reporter.emit_download_progress(received, expected); },
      control.stop, request.size_bytes, overall);
  if (!downloaded) {
    // The clock is read right after the failure, before any logging, so that later work cannot
    // make another error look like a time-out.
    const bool past_deadline = core::MyChronClock::now() >= overall;
    return std::unexpected(answer_download_failure(downloaded.error(), past_deadline, deadline, ip, filename));
  }
  const auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(core::MyChronClock::now() - started);
  log::info(kTarget, "download finished", {ip, filename, {"duration_ms", duration.count()}});
  // This event bypasses the reporter, so its 100 ms limit cannot drop the change of phase. Both
  // counts are the listed size, which makes them equal, and both 0 when no size was given.
  emit_progress(app, {request.path, DeviceDownloadPhase::importing, request.size_bytes, request.size_bytes});

  StagedDownload staged{folders.sessions_dir, folders.library_dir / kStagingFolder, request.filename,
                        std::move(downloaded->data), request.driver_name};
  // The task owns what it uses: the copied shared pointer keeps the library connection alive, and
  // the staged bytes are moved in. The lambda is mutable because it moves them on.
  auto task = app_runtime().run_blocking([library, staged = std::move(staged), free_space]() mutable {
    return run_device_import_task(*library, std::move(staged), free_space);
  });
  Result<ImportFileResult> imported;
  try {
    // Waits for the task; an exception that comes out of it is turned into an error text, so the
    // caller still gets a Result.
    imported = task.get();
  } catch (const std::exception& e) {
    return std::unexpected("the import task did not finish: " + std::string(e.what()));
  }
  // An error here means the import gave no result at all. A file with a failed outcome still
  // counts as a result and is handled by log_import_result below.
  if (!imported) {
    log::warn(kTarget, "staging the download for import failed", {ip, filename, {"error", imported.error()}});
    return imported;
  }
  log_import_result(*imported, ip, filename);
  // The importer was given the staged file, so the path the page asked for is put into the answer
  // last, when nothing else needs it.
  imported->path = std::move(request.path);
  return imported;
}

Result<ImportFileResult> run_download_and_import(shell::Shell& app, const std::shared_ptr<LibraryConnection>& library,
                                                 const std::shared_ptr<LibraryPaths>& paths,
                                                 const std::shared_ptr<DownloadControl>& control, std::string ip,
                                                 std::string path, std::string filename, std::uint64_t size_bytes,
                                                 std::uint64_t timeout_ms, std::optional<std::string> driver_name) {
  return download_and_import_at(
      app, library, *paths, *control,
      {std::move(ip), std::move(path), std::move(filename), size_bytes, timeout_ms, std::move(driver_name)},
      core::kMyChronTcpPort, system_free_space());
}

// Returns at once; the transfer sees the flag by itself, and its own command then reports the
// stop.
void run_cancel_download(const std::shared_ptr<DownloadControl>& control) {
  control->stop.request_stop();
  log::info(kTarget, "a download was asked to stop");
}

}  // namespace corvale_desktop::commands
