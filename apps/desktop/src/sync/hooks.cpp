/*
 * Connects the cloud download and the sync pass to the functions that do their work, by assigning
 * those functions to shared hook tables. Control enters at install_sync_hooks, which fills the
 * download's passes, the people pull steps, the sync pass's stages and the upload hook; the work
 * itself runs later, when a caller goes through a table. The lambdas around the catalogue passes
 * run a pass, log its outcome and reduce it to what that caller reads: an error text, or a result
 * with a log step to run afterwards.
 */
#include "sync/hooks.hpp"

#include "cloud/sessions/download_job.hpp"
#include "context/runtime.hpp"
#include "library/journal/people_pulled.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "sync/language.hpp"
#include "sync/line_proposals.hpp"
#include "sync/people.hpp"
#include "sync/pull_after_download.hpp"
#include "sync/session_upload.hpp"
#include "sync/setup_fields.hpp"
#include "sync/stages.hpp"
#include "sync/tracks.hpp"
#include "sync/weather.hpp"

namespace corvale_desktop::sync {

namespace {

using corvale_core::library::LibraryConnection;

// Works on outcomes that test true on success and otherwise carry a text in error(). No value
// therefore means that the pass succeeded.
std::optional<std::string> error_of(const auto& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error();
}

void install_download_hooks() {
  // The reference matters: the assignments must land in the shared table, and a copy would be lost
  // on return.
  auto& hooks = cloud::sessions::cloud_download_hooks();
  hooks.track_pass = [](const LibraryConnection& lib, const cloud::CloudClient& client, cloud::CloudState& state,
                        const cloud::CloudSignIn& sign_in) {
    auto outcome = run_track_pass(lib, client, state, sign_in);
    // Logged here because only the error text leaves the lambda; the caller has no outcome to log.
    log_track_pass(lib, state, sign_in, outcome);
    return error_of(outcome);
  };
  hooks.setup_fields_pass = [](const LibraryConnection& lib, const cloud::CloudClient& client, cloud::CloudState& state,
                               const cloud::CloudSignIn& sign_in) {
    auto outcome = run_setup_fields_sync(lib, client, state, sign_in);
    log_setup_fields_sync_outcome(lib, state, sign_in, outcome);
    return error_of(outcome);
  };
  hooks.people_pass = [](const LibraryConnection& lib, const cloud::CloudClient& client, cloud::CloudState& state,
                         const cloud::CloudSignIn& sign_in) {
    auto outcome = run_people_sync(lib, client, state, sign_in);
    log_people_sync_outcome(lib, state, sign_in, outcome);
    return error_of(outcome);
  };
  hooks.pull_after_download = [](LibraryConnection lib, std::shared_ptr<cloud::CloudState> state, cloud::CloudSignIn sign_in) {
    // The task can run after the caller has returned, so it owns what it uses: the arguments came
    // by value and are moved in, and the shared pointer keeps the cloud state alive until the task
    // ends. The state is dereferenced inside, so it must not be null.
    app_runtime().spawn([lib = std::move(lib), state = std::move(state), sign_in = std::move(sign_in)] {
      pull_after_download(lib, *state, sign_in, *corvale_core::runtime::system_clock());
    });
  };
}

// The three values are passed by position, so their order has to stay the one StageFlags takes.
StageFlags flags_of(const auto& outcome) { return {outcome.unauthorized, outcome.stopped, outcome.offline}; }

// What the schedule reads of a language and format pass.
PassOutcome language_pass_outcome(const LanguageSyncOutcome& outcome) {
  // A failed pass has no result to read from, so beside its error stand zero, no retry time and
  // false.
  if (!outcome) return PassOutcome{outcome.error(), 0, std::nullopt, false};
  return PassOutcome{std::nullopt, outcome->formats_failed, outcome->retry_after, outcome->read};
}

void install_pass_stages() {
  auto& stages = sync_pass_stages();
  stages.pull_weather_feed = [](const SyncPassInputs& in) {
    const WeatherPullOutcome pulled = pull_weather_feed(in.library, in.compat, in.client, in.still_same_sign_in);
    return WeatherPullCounts{pulled.rows, flags_of(pulled)};
  };
  stages.upload_session_file = session_file_upload();
  stages.deliver_line_proposals = [](const SyncPassInputs& in) {
    const ProposalDeliveryResult delivered =
        deliver_line_proposals(in.library, in.compat, in.client, in.still_same_sign_in);
    return LineProposalCounts{delivered.proposal_sent, delivered.proposal_held, delivered.proposal_failed,
                              flags_of(delivered)};
  };
  stages.people_pass = [](const LibraryConnection& lib, const cloud::CloudClient& client, cloud::CloudState& state,
                          const cloud::CloudSignIn& sign_in) {
    // The pass runs while the arguments are evaluated, so before the logging. Nothing is returned:
    // for this caller the outcome ends in the log.
    log_people_sync_outcome(lib, state, sign_in, run_people_sync(lib, client, state, sign_in));
  };
  stages.language_pass = [](const LibraryConnection& lib, const cloud::CloudClient& client, cloud::CloudState& state,
                            const cloud::CloudSignIn& sign_in, bool read_needed, bool send_allowed) {
    // Held by a shared pointer because the log step returned below reads the outcome after this
    // call has ended.
    auto outcome = std::make_shared<LanguageSyncOutcome>(
        run_language_sync(lib, state, sign_in, client, read_needed, send_allowed));
    // A new account language makes the cached account answers stale.
    if (*outcome && (*outcome)->changed_to) cloud::reset_account_choice_cache(state);
    // The log step keeps references to the library and the state but its own copy of the sign-in,
    // so it must run while the caller's library and state still exist.
    return LanguagePassRun{language_pass_outcome(*outcome), [&lib, &state, sign_in, outcome] {
                             log_language_sync_outcome(lib, state, sign_in, *outcome);
                           }};
  };
  // Reads the language and formats at each call, so a later change of either is seen.
  stages.read_preferences = [] { return cloud::AccountPreferences{account_language(), current_formats()}; };
  stages.activate_language = [](std::string_view language) { set_active_language(std::string(language)); };
}

// The journal's steps that show pulled people records, for the change-feed pull and the people pass.
void install_people_pull_steps() {
  namespace journal = corvale_core::library::journal;
  // The change-feed pull finds its steps through this registration and passes over the weight
  // readings when that step is empty.
  journal::set_people_pull_steps(journal::journal_people_pull_steps());
  people_sync_hooks().apply_waiting_readings = journal::apply_waiting_readings;
}

}  // namespace

// The tables are assigned without a lock here, so this has to run before any work that reads them
// starts.
void install_sync_hooks() {
  install_download_hooks();
  install_people_pull_steps();
  install_pass_stages();
  cloud::sessions::review_upload_hook() = session_file_upload();
}

}  // namespace corvale_desktop::sync
