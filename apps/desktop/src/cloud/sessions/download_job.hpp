#pragma once

// The cloud download job: the chosen cloud sessions of the signed-in account brought into the
// library one at a time, after the account's catalogue passes. Each session's file is downloaded
// (file_download.hpp), its class read from the cloud, and the file imported and linked to its
// cloud id (cloud_link.hpp). One job runs at a time; a stop request ends it at its next safe
// point, inside a file download within one block of the body. The job reports its progress as
// "cloud-download-progress" payloads, at most one per file every 100 ms besides the first and the
// completing one.
//
// Steps that other parts of the program own are reached through CloudDownloadHooks, set once at
// start: the three catalogue passes and the pull of the change feed and weather after a download.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers/cloud_sessions.hpp"
#include "answers/messages.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/sessions/file_download.hpp"
#include "cloud/state.hpp"
#include "context/states.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::cloud::sessions {

inline constexpr std::string_view kDownloadRunning = "A download from the cloud is already running.";
inline constexpr std::string_view kUnauthorizedPass = "unauthorized";
inline constexpr std::string_view kImportTaskDied = "the import task did not finish: ";
using answers::kLibraryNotAvailable;

// One catalogue pass with the job's client and sign-in: none when it ran, else its error text
// (already logged by the pass); kUnauthorizedPass stops the job.
using CataloguePass = std::function<std::optional<std::string>(const corvale_core::library::LibraryConnection&,
                                                               const CloudClient&, CloudState&, const CloudSignIn&)>;
// The pull of the change feed and the weather after a download, run as a task of its own.
using PullAfterDownload = std::function<void(corvale_core::library::LibraryConnection, std::shared_ptr<CloudState>,
                                             CloudSignIn)>;

struct CloudDownloadHooks {
  CataloguePass track_pass;
  CataloguePass people_pass;
  CataloguePass setup_fields_pass;
  PullAfterDownload pull_after_download;
};

// The process's hooks; a missing hook is skipped.
CloudDownloadHooks& cloud_download_hooks();

using ProgressReport = std::function<void(const answers::CloudDownloadProgress&)>;

// (every id has a size, the saturating sum, the size table with canonical keys).
struct MappedSizes {
  bool complete = true;
  std::uint64_t total = 0;
  std::map<std::string, std::uint64_t> table;
};
MappedSizes sum_mapped_values(const std::vector<std::string>& ids, const std::map<std::string, std::uint64_t>& sizes);

// The trimmed id in canonical UUID form, or the trimmed text when it is not a UUID.
std::string parse_uuid_or_display_text(std::string_view id);

struct CloudDownloadJob {
  std::vector<std::string> ids;
  std::map<std::string, std::uint64_t> sizes;
  DownloadPlace place;
  ProgressReport report;
};

// Runs the job to its end; an error sentence when it could not start.
std::expected<answers::CloudDownloadResult, std::string> run_cloud_download_job(
    const corvale_core::library::LibraryConnection& library, const std::shared_ptr<CloudState>& state,
    CloudDownloadControl& control, const CloudDownloadJob& job, const CloudDownloadHooks& hooks = cloud_download_hooks(),
    ServerCompatState& compat = server_compat_state());

}  // namespace corvale_desktop::cloud::sessions
