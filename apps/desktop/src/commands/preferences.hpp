#pragma once

// The account's formats and language as the page reads and chooses them: formats_state and
// language_state answer the process-wide cells without touching the library; choose_formats and
// choose_language store a choice at once and keep it waiting for the cloud; report_language takes
// note of the language the page renders in.

#include <memory>
#include <optional>
#include <string>

#include "cloud/state.hpp"
#include "commands/dispatcher.hpp"
#include "library/connection.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"

namespace corvale_core::runtime {
class Clock;
}

namespace corvale_desktop::commands {

// choose_formats: the choice stamped with `clock`, bound to the sign-in record's account (in any
// state), and "formats-changed" sent through `emit` after the library lock is released when
// something changed.
Result<bool> apply_formats_choice(const EventSender& emit, const corvale_core::library::LibraryConnection& library,
                                  const cloud::CloudState& state, const FormatsChoice& choice,
                                  const corvale_core::runtime::Clock& clock);

// choose_language: the choice at the current time; a change forgets the cloud state's cached
// account answers. The page reloads itself after it, so no event is sent.
Result<bool> choose_language_body(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                                  std::string_view language);

// report_language: "en" or "es" becomes the active language; anything else is refused.
Result<void> report_language_body(std::string_view language);

void add_preference_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
