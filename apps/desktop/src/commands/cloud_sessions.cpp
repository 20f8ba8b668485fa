#include "commands/cloud_sessions.hpp"

#include "app_states.hpp"
#include "base/log.hpp"
#include "cloud_sessions/download_job.hpp"
#include "cloud_sessions/hidden.hpp"
#include "cloud_sessions/listing.hpp"
#include "cloud_sessions/review.hpp"
#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "events.hpp"
#include "library/file_rule.hpp"
#include "paths.hpp"

#include <limits>
#include <system_error>
#include <utility>

namespace corvale_desktop::commands {

std::string_view to_text(CloudDownloadPhase phase) {
  return phase == CloudDownloadPhase::importing ? "importing" : "downloading";
}

std::string_view to_text(CloudDownloadOutcomeKind kind) {
  switch (kind) {
    case CloudDownloadOutcomeKind::imported:
      return "imported";
    case CloudDownloadOutcomeKind::already_here:
      return "already_here";
    case CloudDownloadOutcomeKind::not_stored:
      return "not_stored";
    case CloudDownloadOutcomeKind::failed:
      break;
  }
  return "failed";
}

std::uint64_t add_done_bytes(std::uint64_t done, std::uint64_t more) {
  return more > std::numeric_limits<std::uint64_t>::max() - done ? std::numeric_limits<std::uint64_t>::max()
                                                                  : done + more;
}

CloudDownloadOutcome already_here_outcome(std::string cloud_id, std::string local_session_id) {
  return {std::move(cloud_id), CloudDownloadOutcomeKind::already_here, std::move(local_session_id), 0,
          std::string(kAlreadyHereMessage)};
}

CloudDownloadOutcome not_stored_outcome(std::string cloud_id) {
  return {std::move(cloud_id), CloudDownloadOutcomeKind::not_stored, std::nullopt, 0, std::string(kNotStoredMessage)};
}

CloudDownloadOutcome failed_outcome(std::string cloud_id, std::optional<std::string> error) {
  if (!error || error->empty()) error = std::string(kImportFailedMessage);
  return {std::move(cloud_id), CloudDownloadOutcomeKind::failed, std::nullopt, 0, std::move(error)};
}

WorkFolderGuard::WorkFolderGuard(std::filesystem::path folder)
    : WorkFolderGuard(std::move(folder),
                      [](const std::filesystem::path& path) { return !corvale_core::library::may_change_file(path); }) {}

WorkFolderGuard::WorkFolderGuard(std::filesystem::path folder, Refuses refuses)
    : folder_(std::move(folder)), refuses_(std::move(refuses)) {}

WorkFolderGuard::~WorkFolderGuard() {
  if (folder_.empty() || (refuses_ && refuses_(folder_))) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

namespace {

namespace down = corvale_desktop::sync_sessions_down;
using corvale_core::library::LibraryConnection;

constexpr std::string_view kLogTarget = "corvale_desktop::commands::cloud_sessions";

Result<CloudSessionList> cloud_sessions_not_here(std::shared_ptr<LibraryConnection> lib,
                                                 std::shared_ptr<CloudState> state,
                                                 std::optional<std::string> track_query,
                                                 std::optional<std::string> date_from,
                                                 std::optional<std::string> date_to) {
  return down::list_cloud_sessions_not_here(*lib, *state, {std::move(track_query), std::move(date_from), std::move(date_to)},
                                            down::kListPageCap);
}

void cancel_cloud_download(const std::shared_ptr<CloudDownloadControl>& control) {
  control->stop.request_stop();
  corvale_core::log::info(kLogTarget, "the cloud download was asked to stop");
}

Result<CloudDownloadResult> download_cloud_sessions(shell::Shell& app, std::shared_ptr<LibraryConnection> lib,
                                                    std::shared_ptr<LibraryPaths> paths,
                                                    std::shared_ptr<CloudState> state,
                                                    std::shared_ptr<CloudDownloadControl> control,
                                                    std::vector<std::string> ids,
                                                    std::optional<std::map<std::string, std::uint64_t>> sizes) {
  const LibraryPathsSnapshot folders = paths->snapshot();
  if (auto refusal = ensure_library_folder_reachable(folders)) return std::unexpected(std::move(*refusal));
  if (auto allowed = corvale_core::library::check_file_change_rule(folders.library_dir); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  corvale_core::log::info(kLogTarget, "downloading sessions from the cloud", {{"count", ids.size()}});
  down::CloudDownloadJob job{std::move(ids), sizes.value_or(std::map<std::string, std::uint64_t>{}),
                             {folders.sessions_dir, folders.library_dir / ".staging", system_free_space()},
                             [&app](const CloudDownloadProgress& progress) {
                               auto payload = json::to_json(progress);
                               if (payload) events::emit_json(app, events::kCloudDownloadProgress, std::move(*payload));
                             }};
  return down::run_cloud_download_job(*lib, state, *control, job);
}

}  // namespace

void add_cloud_session_commands(CommandTable& table) {
  table.add("cloud_sessions_not_here", Runs::task, cloud_sessions_not_here, state<LibraryConnection>("lib"),
            state<CloudState>("state"), optional_text("trackQuery"), optional_text("dateFrom"), optional_text("dateTo"));
  table.add(
      "hide_cloud_session", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::string id) { return down::hide_cloud_session_here(*lib, id); },
      state<LibraryConnection>("lib"), text("cloudId"));
  table.add(
      "show_hidden_cloud_sessions", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::optional<std::vector<std::string>> ids) {
        return down::run_show_hidden_cloud_sessions(*lib, ids);
      },
      state<LibraryConnection>("lib"), optional_record<std::vector<std::string>>("cloudIds"));
  table.add("cancel_cloud_download", Runs::task, cancel_cloud_download, state<CloudDownloadControl>("control"));
  table.add("download_cloud_sessions", Runs::task, download_cloud_sessions, app_handle(),
            state<LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<CloudState>("state"),
            state<CloudDownloadControl>("control"), texts("ids"), object<std::uint64_t>("sizes"));
  table.add(
      "review_candidates", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib) { return down::review_candidates_body(*lib); },
      state<LibraryConnection>("lib"));
  table.add(
      "review_cloud_session", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state, std::string id) {
        return down::review_cloud_session(*lib, *state, id);
      },
      state<LibraryConnection>("lib"), state<CloudState>("state"), text("existingSessionId"));
  table.add(
      "resolve_review", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state, std::string session_id,
         std::string decision) {
        return down::resolve_review(*lib, *state, session_id, decision, down::review_upload_hook());
      },
      state<LibraryConnection>("lib"), state<CloudState>("state"), text("sessionId"), text("decision"));
}

}  // namespace corvale_desktop::commands
