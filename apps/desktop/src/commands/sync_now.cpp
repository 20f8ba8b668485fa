/*
 * Runs a complete sync when asked, and answers two short reads about earlier passes and failed
 * uploads. sync_now_body wraps the work of sync_now_steps: it takes the preferences first and
 * sends the events afterwards, whatever the steps answered. The steps share one client, one
 * sign-in and one compatibility state, and the catalogue passes come before the sync pass. The
 * stages, clock and compatibility state are parameters, so a caller can supply its own.
 */
#include "commands/sync_now.hpp"

#include "answers/messages.hpp"
#include "cloud/auth.hpp"
#include "context/events.hpp"
#include "sync/pass.hpp"
#include "sync/pass_result.hpp"
#include "sync/setup_fields.hpp"
#include "sync/tire_makes.hpp"
#include "sync/tracks.hpp"

namespace corvale_desktop::commands {

namespace {

namespace db = corvale_core::db;
using corvale_core::library::LibraryConnection;

// The catalogue passes in their order, each logging its own outcome; none stops the next.
void run_catalogue_passes(const LibraryConnection& lib, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                          const cloud::CloudClient& client, const sync::SyncPassStages& stages, cloud::ServerCompatState& compat) {
  sync::log_track_pass(lib, state, sign_in, sync::run_track_pass(lib, client, state, sign_in, compat));
  // The people and language stages are optional; an empty one is skipped and the passes after it
  // still run.
  if (stages.people_pass) stages.people_pass(lib, client, state, sign_in);
  sync::log_setup_fields_sync_outcome(lib, state, sign_in, sync::run_setup_fields_sync(lib, client, state, sign_in, compat));
  sync::log_tire_makes_pass(lib, state, sign_in, sync::run_tire_makes_sync(lib, client, state, sign_in, compat));
  if (stages.language_pass) {
    // This stage returns its logging as a separate step, which may be empty, so it is called here
    // once the pass is over.
    const sync::LanguagePassRun run = stages.language_pass(lib, client, state, sign_in, true, true);
    if (run.log) run.log();
  }
}

// Everything before the events: the reset, then with a sign-in the passes and the sync pass.
Result<SyncPassResult> sync_now_steps(const LibraryConnection& lib, cloud::CloudState& state,
                                      const corvale_core::runtime::Clock& clock, const sync::SyncPassStages& stages,
                                      cloud::ServerCompatState& compat) {
  // The outer result tells whether the lock was taken, the inner one whether the reset worked.
  // Both are checked before a client is built.
  auto reset = with_library_lock(lib, [](db::Connection& c) { return cloud::reset_failed_uploads(c); });
  if (!reset) return std::unexpected(std::string(kLibraryLockShort));
  if (!*reset) return std::unexpected(std::move(reset->error()));
  const auto sign_in = cloud::current_sign_in_for_sync(state);
  // The reset above has already been made at this point, so it stands even when there is no
  // sign-in to send with.
  if (!sign_in) return SyncPassResult{};
  const cloud::CloudClient client =
      cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, cloud::kPassTimeouts);
  run_catalogue_passes(lib, state, *sign_in, client, stages, compat);
  // Lets the pass ask whether the account it started with is still the one signed in. Both
  // references outlive the pass, which ends inside this function.
  const sync::KeepGoing still_same_sign_in = [&state, &sign_in] { return cloud::is_same_sign_in(state, *sign_in); };
  SyncPassResult result =
      sync::run_sync_pass(sync::SyncPassInputs{lib, client, still_same_sign_in, state, *sign_in, compat, clock}, stages);
  // The end is recorded before sync_now_body sends its event, so a listener does not get ahead of
  // the record.
  sync::record_sync_pass_end(lib, state, *sign_in, result, sync::utc_now_text());
  return result;
}

}  // namespace

Result<SyncPassResult> sync_now_body(const LibraryConnection& lib, cloud::CloudState& state, const sync::EmitEvent& emit,
                                     const corvale_core::runtime::Clock& clock, const sync::SyncPassStages& stages,
                                     cloud::ServerCompatState& compat) {
  // Must be read before the steps, because the language pass can change the preferences; a later
  // read would leave nothing to compare with.
  const auto before = stages.read_preferences ? std::optional(stages.read_preferences()) : std::nullopt;
  auto answer = sync_now_steps(lib, state, clock, stages, compat);
  // The answer is not looked at first, so a failed reset also ends with this event. The payload is
  // the JSON text for null.
  if (emit) emit(events::kSyncPassEnded, "null");
  sync::tell_preference_changes(stages, before, emit);
  return answer;
}

// The most failed uploads the Cloud screen names one by one at a time.
constexpr std::int64_t kFailedUploadsNamed = 20;

void add_sync_now_command(CommandTable& table) {
  table.add(
      "last_sync_pass", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib) -> Result<std::optional<corvale_core::json::JsonValue>> {
        auto read = with_library_lock(*lib, [](db::Connection& c) { return sync::read_last_sync_pass(c); });
        if (!read) return std::unexpected(std::string(kLibraryLockShort));
        return std::move(*read);
      },
      state<LibraryConnection>("lib"));
  table.add(
      "failed_uploads", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::uint64_t offset) -> Result<std::vector<answers::FailedUpload>> {
        // The limit is fixed and the offset moves the window: offset 40 asks for at most 20
        // uploads after the first 40.
        auto read = with_library_lock(*lib, [offset](db::Connection& c) {
          return sync::read_failed_uploads(c, kFailedUploadsNamed, offset);
        });
        if (!read) return std::unexpected(std::string(kLibraryLockShort));
        return std::move(*read);
      },
      state<LibraryConnection>("lib"), count("offset"));
  table.add(
      "sync_now", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state) {
        const sync::EmitEvent emit = [&app](std::string_view event, std::string payload) {
          events::emit_json(app, event, std::move(payload));
        };
        // The stages and the compatibility state are left out, so the defaults declared in the
        // header apply.
        return sync_now_body(*lib, *state, emit, *corvale_core::runtime::system_clock());
      },
      app_handle(), state<LibraryConnection>("lib"), state<cloud::CloudState>("state"));
}

}  // namespace corvale_desktop::commands
