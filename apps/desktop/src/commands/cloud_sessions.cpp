/*
 * Connects the page's cloud-session commands to the functions in cloud/sessions, turning named
 * arguments and shared states into typed parameters. Most handlers only dereference the shared
 * pointers and forward the call. The download does more: it checks the library folder and the
 * file-change rule, then builds a job with its folders and a progress callback and runs it. The
 * download and its cancel command meet in one shared CloudDownloadControl, which carries the stop
 * request from one to the other.
 */
#include "commands/cloud_sessions.hpp"

#include "base/log.hpp"
#include "cloud/sessions/download_job.hpp"
#include "cloud/sessions/hidden.hpp"
#include "cloud/sessions/listing.hpp"
#include "cloud/sessions/review.hpp"
#include "commands/dispatcher.hpp"
#include "commands/library.hpp"
#include "context/events.hpp"
#include "context/paths.hpp"
#include "context/states.hpp"
#include "library/file_rule.hpp"

#include <limits>
#include <system_error>
#include <utility>

namespace corvale_desktop::commands {

namespace {

namespace down = corvale_desktop::cloud::sessions;
using corvale_core::library::LibraryConnection;

constexpr std::string_view kLogTarget = "corvale_desktop::commands::cloud_sessions";

// The filters are passed on as they came, so an absent one stays an empty optional. The cap is
// fixed here and the page cannot choose it.
Result<CloudSessionList> cloud_sessions_not_here(std::shared_ptr<LibraryConnection> lib,
                                                 std::shared_ptr<cloud::CloudState> state,
                                                 std::optional<std::string> track_query,
                                                 std::optional<std::string> date_from,
                                                 std::optional<std::string> date_to) {
  return down::list_cloud_sessions_not_here(*lib, *state, {std::move(track_query), std::move(date_from), std::move(date_to)},
                                            down::kListPageCap);
}

// Only raises the stop flag and returns without waiting for the download to end, so the log line
// records the request and not a finished stop.
void cancel_cloud_download(const std::shared_ptr<CloudDownloadControl>& control) {
  control->stop.request_stop();
  corvale_core::log::info(kLogTarget, "the cloud download was asked to stop");
}

Result<CloudDownloadResult> download_cloud_sessions(shell::Shell& app, std::shared_ptr<LibraryConnection> lib,
                                                    std::shared_ptr<LibraryPaths> paths,
                                                    std::shared_ptr<cloud::CloudState> state,
                                                    std::shared_ptr<CloudDownloadControl> control,
                                                    std::vector<std::string> ids,
                                                    std::optional<std::map<std::string, std::uint64_t>> sizes) {
  // One snapshot serves the whole run, so the checks, the sessions folder and the staging folder
  // agree even if the shared paths change meanwhile.
  const LibraryPathsSnapshot folders = paths->snapshot();
  // Both checks come before the job is built; a refusal ends the command with its own text as the
  // error.
  if (auto refusal = ensure_library_folder_reachable(folders)) return std::unexpected(std::move(*refusal));
  if (auto allowed = corvale_core::library::check_file_change_rule(folders.library_dir); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  corvale_core::log::info(kLogTarget, "downloading sessions from the cloud", {{"count", ids.size()}});
  // The ids are moved into the job here, so their count has to be logged before this point. An
  // absent size map becomes an empty one, which spares the job a separate case.
  down::CloudDownloadJob job{std::move(ids), sizes.value_or(std::map<std::string, std::uint64_t>{}),
                             {folders.sessions_dir, folders.library_dir / ".staging", system_free_space()},
                             [&app](const CloudDownloadProgress& progress) {
                               // A progress value that cannot be turned into JSON is skipped: one
                               // event is lost, but the download goes on.
                               auto payload = json::to_json(progress);
                               if (payload) events::emit_json(app, events::kCloudDownloadProgress, std::move(*payload));
                             }};
  return down::run_cloud_download_job(*lib, state, *control, job);
}

}  // namespace

// The binders after each handler fill its parameters in order, so a change to a handler's
// parameter list needs the same change here. The quoted names are the argument keys and are
// independent of the C++ parameter names, as with trackQuery and track_query.
void add_cloud_session_commands(CommandTable& table) {
  table.add("cloud_sessions_not_here", Runs::task, cloud_sessions_not_here, state<LibraryConnection>("lib"),
            state<cloud::CloudState>("state"), optional_text("trackQuery"), optional_text("dateFrom"), optional_text("dateTo"));
  table.add(
      "hide_cloud_session", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::string id) { return down::hide_cloud_session_here(*lib, id); },
      state<LibraryConnection>("lib"), text("cloudId"));
  // When cloudIds is left out, the handler passes on an empty optional, which stays distinct from
  // an empty list.
  table.add(
      "show_hidden_cloud_sessions", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::optional<std::vector<std::string>> ids) {
        return down::run_show_hidden_cloud_sessions(*lib, ids);
      },
      state<LibraryConnection>("lib"), optional_record<std::vector<std::string>>("cloudIds"));
  table.add("cancel_cloud_download", Runs::task, cancel_cloud_download, state<CloudDownloadControl>("control"));
  // The control bound here has to be the same state that cancel_cloud_download binds, or a cancel
  // would raise a flag this download does not look at.
  table.add("download_cloud_sessions", Runs::task, download_cloud_sessions, app_handle(),
            state<LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<cloud::CloudState>("state"),
            state<CloudDownloadControl>("control"), texts("ids"), object<std::uint64_t>("sizes"));
  table.add(
      "review_candidates", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib) { return down::review_candidates_body(*lib); },
      state<LibraryConnection>("lib"));
  table.add(
      "review_cloud_session", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state, std::string id) {
        return down::review_cloud_session(*lib, *state, id);
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), text("existingSessionId"));
  // The decision is forwarded as plain text without a check at this level, and the upload hook is
  // fetched anew for each call.
  table.add(
      "resolve_review", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state, std::string session_id,
         std::string decision) {
        return down::resolve_review(*lib, *state, session_id, decision, down::review_upload_hook());
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), text("sessionId"), text("decision"));
}

}  // namespace corvale_desktop::commands
