/*
 * Answers the conflict cards and the account requests, and registers both groups of commands. Each
 * card command does its work inside one with_library_lock call and turns a library or journal
 * error into text for the page. A sign-in first builds hooks that hold the library and the cloud
 * state, then runs cloud::run_cloud_sign_in with those hooks and an event emitter. The hooks run
 * the catalogue passes, and each of them logs its own outcome. A successful account change rings
 * the status bar before its answer is returned.
 */
#include "commands/sync.hpp"

#include <variant>

#include "answers/messages.hpp"
#include "cloud/sign_in.hpp"
#include "context/events.hpp"
#include "context/status.hpp"
#include "library/journal/conflicts.hpp"
#include "preferences/driver_privacy.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "seam/writes.hpp"
#include "sync/language.hpp"
#include "sync/people.hpp"
#include "sync/setup_fields.hpp"
#include "sync/tire_makes.hpp"
#include "sync/tracks.hpp"

namespace corvale_desktop::commands {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using library::LibraryConnection;

namespace {

// A refusal of the journal as the card's sentence.
std::string conflict_error_text(const journal::SessionEditError& error) {
  // Two refusals have fixed sentences in the header; any other falls through to the journal's own
  // text.
  if (error.is_not_found()) return std::string(kChangeNoLongerHere);
  if (std::holds_alternative<journal::SessionEditError::SameFileLive>(error.error)) {
    return std::string(kFileAlreadyInSessions);
  }
  return journal::to_string(error);
}

// The language and formats steps of a sign-in: the cells read around it, the login answer's
// language and formats taken over, the refusal notes forgotten, and the language and format pass
// (its formats sent; the account needs no second read).
void add_preference_hooks(cloud::SignInHooks& hooks, const std::shared_ptr<LibraryConnection>& lib,
                          const std::shared_ptr<cloud::CloudState>& state) {
  hooks.read_preferences = [] { return cloud::AccountPreferences{account_language(), current_formats()}; };
  hooks.apply_account_language = [](db::Connection& c, const cloud::CloudSignIn& sign_in,
                                    const cloud::LoginUser& user) -> std::expected<void, std::string> {
    // The hook answers void, so a success drops the value of the call and a failure carries its
    // text on.
    auto applied = apply_account_language(c, sign_in.base_url, sign_in.user_id, user.locale);
    if (!applied) return std::unexpected(applied.error());
    return {};
  };
  hooks.apply_account_formats = [](db::Connection& c, const cloud::CloudSignIn& sign_in,
                                   const cloud::LoginUser& user) -> std::expected<void, std::string> {
    auto applied = apply_account_formats(c, sign_in.base_url, sign_in.user_id,
                                         cloud::AccountFormats{user.date_format, user.time_format, user.pressure_unit});
    if (!applied) return std::unexpected(applied.error());
    return {};
  };
  hooks.forget_missing_weather_feed_notes = [] { sync::forget_missing_weather_feed_notes(); };
  hooks.forget_refusal_notes_for_account = [](const cloud::CloudSignIn& sign_in) {
    sync::forget_refusal_notes_for_account(sign_in.base_url, sign_in.user_id);
  };
  // The shared pointers are captured by value, so the library and the cloud state live at least as
  // long as the hooks that use them.
  hooks.language_pass = [lib, state](const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
    // The pass is an argument of the log call, so it has finished before its outcome is logged.
    sync::log_language_sync_outcome(*lib, *state, sign_in,
                              sync::run_language_sync(*lib, *state, sign_in, client, /*read_account=*/false,
                                                /*send_formats=*/true));
  };
}

// The process's sign-in steps, with the catalogue passes that stand run on the command's library
// and cloud state, each logging its own outcome.
cloud::SignInHooks sign_in_pass_hooks(const std::shared_ptr<LibraryConnection>& lib, const std::shared_ptr<cloud::CloudState>& state) {
  // Starts from the process's own hooks and replaces some of them; a hook that is not assigned
  // here keeps the value it came with.
  cloud::SignInHooks hooks = cloud::sign_in_hooks();
  hooks.track_pass = [lib, state](const cloud::CloudClient& client,
                                  const cloud::CloudSignIn& sign_in) -> std::expected<void, std::string> {
    // The outcome is logged before it is checked, so a failed pass is logged too. This hook also
    // hands its error back to the sign-in, unlike the people, setup fields and tyre makes hooks
    // below, which return nothing.
    auto outcome = sync::run_track_pass(*lib, client, *state, sign_in);
    sync::log_track_pass(*lib, *state, sign_in, outcome);
    if (!outcome) return std::unexpected(outcome.error());
    return {};
  };
  hooks.people_pass = [lib, state](const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
    sync::log_people_sync_outcome(*lib, *state, sign_in, sync::run_people_sync(*lib, client, *state, sign_in));
  };
  hooks.setup_fields_pass = [lib, state](const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
    sync::log_setup_fields_sync_outcome(*lib, *state, sign_in, sync::run_setup_fields_sync(*lib, client, *state, sign_in));
  };
  hooks.tire_makes_pass = [lib, state](const cloud::CloudClient& client, const cloud::CloudSignIn& sign_in) {
    sync::log_tire_makes_pass(*lib, *state, sign_in, sync::run_tire_makes_sync(*lib, client, *state, sign_in));
  };
  add_preference_hooks(hooks, lib, state);
  return hooks;
}

// A sign-in, first password or sign-out that went through shows in the status bar at once.
template <class Answer>
Answer told_to_status_bar(shell::Shell& app, Answer answer) {
  // A failed answer passes through without a ring. The answer is returned unchanged, which lets
  // the call wrap a command's return expression.
  if (answer) {
    // The status bar's state may be missing, and then there is nothing to ring.
    if (auto look = app.state<StatusLookNow>()) look->ring();
  }
  return answer;
}

}  // namespace

Result<std::vector<library::SyncConflict>> collect_sync_conflicts(std::shared_ptr<LibraryConnection> lib) {
  // There are two layers of failure: the lock's own and the Result of the step inside it.
  // map_poisoned_library_lock_short joins them into the one Result the command answers.
  return map_poisoned_library_lock_short(
      library::with_library_lock(*lib, [](db::Connection& c) -> Result<std::vector<library::SyncConflict>> {
        auto cards = journal::list_open_conflicts(c);
        if (!cards) return std::unexpected(cards.error().to_string());
        // The cards are changed in place under the same lock hold that read them. If the hiding
        // fails the whole command fails, so a list that was not fully processed is not sent to the
        // page.
        if (auto hidden = hide_conflict_card_details(c, *cards, utc_today()); !hidden) {
          return std::unexpected(hidden.error().to_string());
        }
        return std::move(*cards);
      }));
}

Result<void> dismiss_sync_conflict(std::shared_ptr<LibraryConnection> lib, std::string id) {
  return map_poisoned_library_lock_short(library::with_library_lock(*lib, [&](db::Connection& c) -> Result<void> {
    // The id is captured by reference, which holds because the step has run by the time
    // with_library_lock returns.
    if (auto dismissed = journal::dismiss_conflict_row(c, id); !dismissed) {
      return std::unexpected(conflict_error_text(dismissed.error()));
    }
    return {};
  }));
}

Result<std::string> restore_sync_conflict(std::shared_ptr<LibraryConnection> lib, std::string id) {
  return map_poisoned_library_lock_short(library::with_library_lock(*lib, [&](db::Connection& c) -> Result<std::string> {
    // The check has three results: an error when it could not be made, a sentence when the restore
    // is refused, and an empty optional when it may go on. It shares the lock hold with the
    // restore, so no other holder of the lock can change the library between the two.
    auto refusal = check_conflict_restore_privacy(c, id, utc_today());
    if (!refusal) return std::unexpected(refusal.error().to_string());
    if (*refusal) return std::unexpected(std::move(**refusal));
    auto restored = journal::restore_conflict_row(c, id, seam::edit_evidence_now());
    if (!restored) return std::unexpected(conflict_error_text(restored.error()));
    // The text handed back is the id of the new journal edit.
    return std::move(*restored);
  }));
}

void add_sync_conflict_commands(CommandTable& table) {
  // The entries after the handler fill its parameters in order: the library first, then the id
  // where there is one. Changing a handler's parameters means changing its list here as well.
  table.add("sync_conflicts", Runs::task, collect_sync_conflicts, state<LibraryConnection>("lib"));
  table.add("dismiss_conflict", Runs::task, dismiss_sync_conflict, state<LibraryConnection>("lib"), text("id"));
  table.add("restore_conflict", Runs::task, restore_sync_conflict, state<LibraryConnection>("lib"), text("id"));
}

void add_sign_in_commands(CommandTable& table) {
  using States = cloud::SignInStates;
  table.add(
      "cloud_status", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state) {
        // The status is built without a sign-in store, so that place is null.
        return cloud::cloud_status_body(States{std::move(lib), std::move(state), nullptr});
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"));
  table.add(
      "cloud_sign_in", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state,
         std::shared_ptr<cloud::SignInStore> store, std::string base_url, std::string email, std::string password) {
        // The hooks copy lib and state, so they must be built before the next line moves both
        // pointers away. In the other order the hooks would hold null pointers.
        const cloud::SignInHooks hooks = sign_in_pass_hooks(lib, state);
        States states{std::move(lib), std::move(state), std::move(store)};
        // States holds a plain pointer to the local hooks. They are declared first and the sign-in
        // is run inside this scope, so the pointer stays valid for the whole run.
        states.hooks = &hooks;
        states.emit = [&app](std::string_view event, std::string payload) {
          events::emit_json(app, event, std::move(payload));
        };
        return told_to_status_bar(app, cloud::run_cloud_sign_in(states, base_url, email, std::move(password)));
      },
      app_handle(), state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), state<cloud::SignInStore>("store"),
      text("baseUrl"),
      text("email"), text("password"));
  table.add(
      "set_initial_password", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state,
         std::shared_ptr<cloud::SignInStore> store, std::string new_password) {
        // No hooks or emitter are set for this command or for the sign-out below; those fields of
        // States keep their defaults.
        return told_to_status_bar(
            app, cloud::set_initial_password(States{std::move(lib), std::move(state), std::move(store)}, std::move(new_password)));
      },
      app_handle(), state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), state<cloud::SignInStore>("store"), text("newPassword"));
  table.add(
      "cloud_sign_out", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state,
         std::shared_ptr<cloud::SignInStore> store) {
        return told_to_status_bar(app, cloud::sign_out_of_cloud(States{std::move(lib), std::move(state), std::move(store)}));
      },
      app_handle(), state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), state<cloud::SignInStore>("store"));
}

}  // namespace corvale_desktop::commands
