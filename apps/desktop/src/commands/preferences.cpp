/*
 * Stores the account's format and language choices in the library and brings the running program
 * into line with them. Both choices are written under the library lock, bound to the account of
 * the sign-in record, and their effects outside the library follow once the locked call has
 * returned without an error. A reported language skips the library and sets only the active
 * language.
 */
#include "commands/preferences.hpp"

#include "answers/messages.hpp"
#include "base/runtime/clock.hpp"
#include "context/events.hpp"
#include "library/journal/evidence.hpp"

namespace corvale_desktop::commands {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using library::LibraryConnection;

Result<bool> apply_formats_choice(const EventSender& emit, const LibraryConnection& lib, const cloud::CloudState& state,
                                  const FormatsChoice& choice, const corvale_core::runtime::Clock& clock) {
  // The stamp is taken before waiting for the lock, so a long wait does not shift the time of the
  // choice.
  const corvale_core::TimeEvidence stamp = library::journal::clock_evidence(clock);
  auto changed = map_poisoned_library_lock_short(library::with_library_lock(lib, [&](db::Connection& c) {
    return choose_formats_in_library(c, choice, sign_in_record_account(state), stamp);
  }));
  // There are three outcomes: an error, false for nothing changed, and true. Only true sends the
  // event, while the caller gets the result unaltered in each case.
  if (changed && *changed) emit_formats_changed(emit);
  return changed;
}

Result<bool> choose_language_body(const LibraryConnection& lib, cloud::CloudState& state, std::string_view language) {
  const corvale_core::DateTime now = corvale_core::from_system_time(std::chrono::system_clock::now());
  auto changed = map_poisoned_library_lock_short(library::with_library_lock(lib, [&](db::Connection& c) {
    return choose_language_in_library(c, language, sign_in_record_account(state), now);
  }));
  // Leaving here on an error keeps the active language as it was, so it does not move to a choice
  // that was not stored.
  if (!changed) return changed;
  // This runs even when the library reports no change, because report_language_body can have moved
  // the active language away from the stored one. Only a real change also clears the cached
  // account answers below.
  set_active_language(std::string(language));
  if (*changed) cloud::reset_account_choice_cache(state);
  return changed;
}

Result<void> report_language_body(std::string_view language) {
  // The check comes first so that a refused word leaves the active language untouched.
  if (auto checked = check_language_word(language); !checked) return checked;
  set_active_language(std::string(language));
  return {};
}

void add_preference_commands(CommandTable& table) {
  table.add(
      "choose_formats", Runs::task,
      [](shell::Shell& app, std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state,
         std::optional<std::string> date_format, std::optional<std::string> time_format,
         std::optional<std::string> pressure_unit) {
        // The sender holds the shell by reference, which is enough because apply_formats_choice
        // uses it only during the call. It must not be kept beyond that.
        const EventSender emit = [&app](std::string_view event, std::string payload) {
          events::emit_json(app, event, std::move(payload));
        };
        return apply_formats_choice(emit, *lib, *state,
                                    FormatsChoice{std::move(date_format), std::move(time_format), std::move(pressure_unit)},
                                    *corvale_core::runtime::system_clock());
      },
      app_handle(), state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), optional_text("dateFormat"),
      optional_text("timeFormat"), optional_text("pressureUnit"));
  table.add(
      "choose_language", Runs::task,
      [](std::shared_ptr<LibraryConnection> lib, std::shared_ptr<cloud::CloudState> state, std::string language) {
        return choose_language_body(*lib, *state, language);
      },
      state<LibraryConnection>("lib"), state<cloud::CloudState>("state"), text("language"));
  table.add("formats_state", Runs::task, [] { return current_formats(); });
  table.add("language_state", Runs::task, [] { return LanguageChoice{account_language()}; });
  table.add(
      "report_language", Runs::task, [](std::string language) { return report_language_body(language); },
      text("language"));
}

}  // namespace corvale_desktop::commands
