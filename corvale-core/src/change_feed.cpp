/*
 * Converts session classes to their texts and back through one shared table.
 */
#include "change_feed.hpp"

#include <array>
#include <cstddef>

namespace corvale_core {

namespace {

// Must follow the order of SessionClass, as both directions cast between index and value: index 3
// is heat.
constexpr std::array<std::string_view, 5> kSessionClassTexts{"testing", "free_practice", "qualifying", "heat",
                                                             "race"};

}  // namespace

std::string_view session_class_text(SessionClass value) {
  return kSessionClassTexts[static_cast<std::size_t>(value)];
}

std::optional<SessionClass> parse_session_class(std::string_view text) {
  for (std::size_t i = 0; i < kSessionClassTexts.size(); ++i) {
    if (kSessionClassTexts[i] == text) return static_cast<SessionClass>(i);
  }
  return std::nullopt;
}

}  // namespace corvale_core
