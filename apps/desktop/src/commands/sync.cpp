#include "commands/sync.hpp"

#include <variant>

#include "cloud_sign_in.hpp"
#include "commands/messages.hpp"
#include "driver_privacy.hpp"
#include "events.hpp"
#include "formats.hpp"
#include "language.hpp"
#include "language_sync.hpp"
#include "people_sync.hpp"
#include "library/journal/conflicts.hpp"
#include "seam/writes.hpp"
#include "setup_fields_sync.hpp"
#include "tire_makes_sync.hpp"
#include "track_pass.hpp"

namespace corvale_desktop::commands {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
namespace journal = corvale_core::library::journal;
using library::LibraryConnection;

namespace {

// A refusal of the journal as the card's sentence.
std::string conflict_error_text(const journal::SessionEditError& error) {
  if (error.is_not_found()) return std::string(kChangeNoLongerHere);
  if (std::holds_alternative<journal::SessionEditError::SameFileLive>(error.error)) {
    return std::string(kFileAlreadyInSessions);
  }
  return journal::to_string(error);
}

// The language and formats steps of a sign-in: the cells read around it, the login answer's
// language and formats taken over, the refusal notes forgotten, and the language and format pass
// (its formats sent; the account needs no second read).
void add_preference_hooks(SignInHooks& hooks, const std::shared_ptr<LibraryConnection>& lib,
                          const std::shared_ptr<CloudState>& state) {
  hooks.read_preferences = [] { return AccountPreferences{account_language(), current_formats()}; };
  hooks.apply_account_language = [](db::Connection& c, const CloudSignIn& sign_in,
                                    const cloud::LoginUser& user) -> std::expected<void, std::string> {
    auto applied = apply_account_language(c, sign_in.base_url, sign_in.user_id, user.locale);
    if (!applied) return std::unexpected(applied.error());
    return {};
  };
  hooks.apply_account_formats = [](db::Connection& c, const CloudSignIn& sign_in,
                                   const cloud::LoginUser& user) -> std::expected<void, std::string> {
    auto applied = apply_account_formats(c, sign_in.base_url, sign_in.user_id,
                                         cloud::AccountFormats{user.date_format, user.time_format, user.pressure_unit});
    if (!applied) return std::unexpected(applied.error());
    return {};
  };
  hooks.forget_missing_weather_feed_notes = [] { forget_missing_weather_feed_notes(); };
  hooks.forget_refusal_notes_for_account = [](const CloudSignIn& sign_in) {
    forget_refusal_notes_for_account(sign_in.base_url, sign_in.user_id);
  };
  hooks.language_pass = [lib, state](const CloudClient& client, const CloudSignIn& sign_in) {
    log_language_sync_outcome(*lib, *state, sign_in,
                              run_language_sync(*lib, *state, sign_in, client, /*read_account=*/false,
                                                /*send_formats=*/true));
  };
}

// The process's sign-in steps, with the catalogue passes that stand run on the command's library
// and cloud state, each logging its own outcome.
SignInHooks sign_in_pass_hooks(const std::shared_ptr<LibraryConnection>& lib, const std::shared_ptr<CloudState>& state) {
  SignInHooks hooks = sign_in_hooks();
  hooks.track_pass = [lib, state](const CloudClient& client,
                                  const CloudSignIn& sign_in) -> std::expected<void, std::string> {
    auto outcome = run_track_pass(*lib, client, *state, sign_in);
    log_track_pass(*lib, *state, sign_in, outcome);
    if (!outcome) return std::unexpected(outcome.error());
    return {};
  };
  hooks.people_pass = [lib, state](const CloudClient& client, const CloudSignIn& sign_in) {
    log_people_sync_outcome(*lib, *state, sign_in, run_people_sync(*lib, client, *state, sign_in));
  };
  hooks.setup_fields_pass = [lib, state](const CloudClient& client, const CloudSignIn& sign_in) {
    log_setup_fields_sync_outcome(*lib, *state, sign_in, run_setup_fields_sync(*lib, client, *state, sign_in));
  };
  hooks.tire_makes_pass = [lib, state](const CloudClient& client, const CloudSignIn& sign_in) {
    log_tire_makes_pass(*lib, *state, sign_in, run_tire_makes_sync(*lib, client, *state, sign_in));
  };
  add_preference_hooks(hooks, lib, state);
  return hooks;
}

}  // namespace

Result<std::vector<library::SyncConflict>> collect_sync_conflicts(std::shared_ptr<LibraryConnection> lib) {
  return map_poisoned_library_lock_short(
      library::with_library_lock(*lib, [](db::Connection& c) -> Result<std::vector<library::SyncConflict>> {
        auto cards = journal::list_open_conflicts(c);
        if (!cards) return std::unexpected(cards.error().to_string());
        if (auto hidden = hide_conflict_card_details(c, *cards, utc_today()); !hidden) {
          return std::unexpected(hidden.error().to_string());
        }
        return std::move(*cards);
      }));
}

Result<void> dismiss_sync_conflict(std::shared_ptr<LibraryConnection> lib, std::string id) {
  return map_poisoned_library_lock_short(library::with_library_lock(*lib, [&](db::Connection& c) -> Result<void> {
    if (auto dismissed = journal::dismiss_conflict_row(c, id); !dismissed) {
      return std::unexpected(conflict_error_text(dismissed.error()));
    }
    return {};
  }));
}

Result<std::string> restore_sync_conflict(std::shared_ptr<LibraryConnection> lib, std::string id) {
  return map_poisoned_library_lock_short(library::with_library_lock(*lib, [&](db::Connection& c) -> Result<std::string> {
    auto refusal = check_conflict_restore_privacy(c, id, utc_today());
    if (!refusal) return std::unexpected(refusal.error().to_string());
    if (*refusal) return std::unexpected(std::move(**refusal));
    auto restored = journal::restore_conflict_row(c, id, seam::edit_evidence_now());
    if (!restored) return std::unexpected(conflict_error_text(restored.error()));
    return std::move(*restored);
  }));
}

void add_sync_conflict_commands(CommandTable& table) {
  table.add("sync_conflicts", Runs::task, collect_sync_conflicts, state<LibraryConnection>("lib"));
  table.add("dismiss_conflict", Runs::task, dismiss_sync_conflict, state<LibraryConnection>("lib"), text("id"));
  table.add("restore_conflict", Runs::task, restore_sync_conflict, state<LibraryConnection>("lib"), text("id"));
}

void add_sign_in_commands(CommandTable& table) {
  using States = SignInStates;
  table.add(
      "cloud_status", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state) {
        return cloud_status_body(States{std::move(lib), std::move(state), nullptr});
      },
      state<LibraryConnection>("lib"), state<CloudState>("state"));
  table.add(
      "cloud_sign_in", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state,
         std::shared_ptr<SignInStore> store, std::string base_url, std::string email, std::string password) {
        const SignInHooks hooks = sign_in_pass_hooks(lib, state);
        States states{std::move(lib), std::move(state), std::move(store)};
        states.hooks = &hooks;
        states.emit = [&app](std::string_view event, std::string payload) {
          events::emit_json(app, event, std::move(payload));
        };
        return run_cloud_sign_in(states, base_url, email, std::move(password));
      },
      app_handle(), state<LibraryConnection>("lib"), state<CloudState>("state"), state<SignInStore>("store"),
      text("baseUrl"),
      text("email"), text("password"));
  table.add(
      "set_initial_password", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state, std::shared_ptr<SignInStore> store,
         std::string new_password) {
        return set_initial_password(States{std::move(lib), std::move(state), std::move(store)}, std::move(new_password));
      },
      state<LibraryConnection>("lib"), state<CloudState>("state"), state<SignInStore>("store"), text("newPassword"));
  table.add(
      "cloud_sign_out", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<CloudState> state, std::shared_ptr<SignInStore> store) {
        return sign_out_of_cloud(States{std::move(lib), std::move(state), std::move(store)});
      },
      state<LibraryConnection>("lib"), state<CloudState>("state"), state<SignInStore>("store"));
}

}  // namespace corvale_desktop::commands
