#pragma once

// Bringing one session file from a logger into the library: `download_and_import` checks the
// target, downloads the file over the logger protocol within an overall deadline (progress goes to
// the page as "device-download-progress"), writes it into its own folder under the library's
// ".staging", imports it and removes the folder again; `cancel_download` stops a running download
// at its next block. The library lock is taken only after the download, on the blocking pool, for
// the staging and the import together. Errors are the texts of the step that failed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "shell/shell.hpp"

namespace corvale_desktop::commands {

// What the page asks to download, as the inventory listed it.
struct DeviceDownloadRequest {
  std::string ip;  // dotted IPv4
  std::string path;  // on the logger, "1:/mem/" + name
  std::string filename;
  std::uint64_t size_bytes = 0;
  std::uint64_t timeout_ms = 0;  // each connect and each wait for a reply
  std::optional<std::string> driver_name;
};

// The bound of a whole download: 4 × the reply time-out, at least 120 s and one second per 256,000
// bytes, at most 30 minutes. The product saturates instead of wrapping.
std::chrono::milliseconds device_download_deadline(std::uint64_t timeout_ms, std::uint64_t size_bytes);

// The checks before anything is sent to the logger, first refusal wins: a chosen library folder
// must be reachable, the development build's file rule must allow the library folder, the name must
// pass `check_device_filename`, and the sessions folder's volume must keep 1 GiB free after the file
// (1 GiB free at least when the size is 0, not known).
Result<std::string> check_device_download_target(const LibraryPathsSnapshot& paths, const std::string& filename,
                                                 std::uint64_t size_bytes, const FreeSpaceQuery& free_space);

// The "downloading" events of one download: the first and the last always, between them at most
// one per 100 ms.
class DownloadProgressReporter {
 public:
  DownloadProgressReporter(shell::Shell& app, std::string path) : app_(app), path_(std::move(path)) {}
  void emit_download_progress(std::uint64_t received, std::uint64_t expected);

 private:
  shell::Shell& app_;
  std::string path_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// A downloaded file on its way into the library.
struct StagedDownload {
  std::filesystem::path sessions_dir;
  std::filesystem::path staging_root;  // the library folder's ".staging"
  std::string filename;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> driver_name;
};

// Writes the file into a new folder under the staging root, imports it, and removes the folder
// whatever happened. A failure to write is the system's text (or the file rule's refusal); a failed
// import is a "failed" result, not an error. Runs inside the caller's library step.
Result<ImportFileResult> stage_and_import_download(corvale_core::db::Connection& connection, StagedDownload staged,
                                                   const FreeSpaceQuery& free_space);

// The blocking-pool step: the staging and the import with the library lock held throughout; a
// poisoned lock is "library lock" and nothing is written.
Result<ImportFileResult> run_device_import_task(const LibraryConnection& library, StagedDownload staged,
                                                const FreeSpaceQuery& free_space);

// The command body against a logger listening on `port` of `request.ip`.
Result<ImportFileResult> download_and_import_at(shell::Shell& app, const std::shared_ptr<LibraryConnection>& library,
                                                const LibraryPaths& paths, const DownloadControl& control,
                                                DeviceDownloadRequest request, std::uint16_t port,
                                                const FreeSpaceQuery& free_space);

Result<ImportFileResult> run_download_and_import(shell::Shell& app, const std::shared_ptr<LibraryConnection>& library,
                                                 const std::shared_ptr<LibraryPaths>& paths,
                                                 const std::shared_ptr<DownloadControl>& control, std::string ip,
                                                 std::string path, std::string filename, std::uint64_t size_bytes,
                                                 std::uint64_t timeout_ms, std::optional<std::string> driver_name);

// Raises the download stop flag; answers nothing whether or not a download runs.
void run_cancel_download(const std::shared_ptr<DownloadControl>& control);

}  // namespace corvale_desktop::commands
