#include "sync/sync_hooks.hpp"

#include "app_runtime.hpp"
#include "cloud_sessions/download_job.hpp"
#include "setup_fields_sync.hpp"
#include "sync/pull_after_download.hpp"
#include "sync/stages.hpp"
#include "track_pass.hpp"

namespace corvale_desktop::sync {

namespace {

using corvale_core::library::LibraryConnection;

std::optional<std::string> error_of(const auto& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

void install_download_hooks() {
  auto& hooks = sync_sessions_down::cloud_download_hooks();
  hooks.track_pass = [](const LibraryConnection& lib, const CloudClient& client, CloudState& state,
                        const CloudSignIn& sign_in) {
    auto outcome = run_track_pass(lib, client, state, sign_in);
    log_track_pass(lib, state, sign_in, outcome);
    return error_of(outcome);
  };
  hooks.setup_fields_pass = [](const LibraryConnection& lib, const CloudClient& client, CloudState& state,
                               const CloudSignIn& sign_in) {
    auto outcome = run_setup_fields_sync(lib, client, state, sign_in);
    log_setup_fields_sync_outcome(lib, state, sign_in, outcome);
    return error_of(outcome);
  };
  hooks.pull_after_download = [](LibraryConnection lib, std::shared_ptr<CloudState> state, CloudSignIn sign_in) {
    app_runtime().spawn([lib = std::move(lib), state = std::move(state), sign_in = std::move(sign_in)] {
      pull_after_download(lib, *state, sign_in, *corvale_core::runtime::system_clock());
    });
  };
}

}  // namespace

void install_sync_hooks() {
  install_download_hooks();
  // The stages that the sync pass reaches through sync_pass_stages() are set here by their modules
  // as they land: pull_weather_feed, upload_session_file, deliver_line_proposals, people_pass,
  // language_pass, read_preferences and activate_language. Until then each is skipped.
}

}  // namespace corvale_desktop::sync
