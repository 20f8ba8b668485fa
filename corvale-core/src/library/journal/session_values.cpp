#include "library/journal/session_values.hpp"

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

#include "base/text.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::size_t kMostLabelCharacters = 40;

bool is_control(UChar32 c) { return c < 32 || (c >= 127 && c <= 159); }

}  // namespace

std::string_view to_text(LabelError error) {
  switch (error) {
    case LabelError::too_long:
      return "A label has at most 40 characters.";
    case LabelError::control_character:
      return "A label cannot hold line breaks or tabs.";
  }
  return {};
}

std::expected<std::optional<std::string>, LabelError> validate_session_label(std::string_view text) {
  const std::string_view label = trim_white_space(text);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(label.data());
  const auto length = static_cast<std::int32_t>(label.size());
  std::size_t characters = 0;
  for (std::int32_t at = 0; at < length; ++characters) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && is_control(c)) return std::unexpected(LabelError::control_character);
  }
  if (label.empty()) return std::nullopt;
  if (characters > kMostLabelCharacters) return std::unexpected(LabelError::too_long);
  return std::string(label);
}

}  // namespace corvale_core::library::journal
