#pragma once

// Rules the journal applies to session group values on this computer. For now the label rule: a
// session label is stored trimmed, an empty one clears the label, and a label holds no control
// characters and at most 40 characters.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_core::library::journal {

enum class LabelError { too_long, control_character };

// The sentence shown for a refused label.
std::string_view to_text(LabelError error);

// The trimmed label, none when nothing is left, or the refusal. Control characters are looked for
// before the length is counted, so a long label with a tab is refused for the tab.
std::expected<std::optional<std::string>, LabelError> validate_session_label(std::string_view text);

}  // namespace corvale_core::library::journal
