/*
 * Cleans text by code points instead of bytes, so the length limit cannot cut a multi-byte
 * character in half.
 */
#include "library/logger_text.hpp"

#include "base/code_points.hpp"
#include "base/text.hpp"
#include "library/tire_makes.hpp"

namespace corvale_core::library {

std::optional<std::string> clean_logger_text(std::string_view text) {
  constexpr std::size_t kMaxCharacters = 64;
  std::u32string kept;
  for (char32_t c : to_code_points(text)) {
    if (is_invisible_char(c) || (kept.empty() && is_white_space(c))) continue;
    // Tested after the skip above, so dropped characters do not use up the limit. Trimming the end
    // afterwards can leave fewer than 64.
    if (kept.size() == kMaxCharacters) break;
    kept.push_back(c);
  }
  while (!kept.empty() && is_white_space(kept.back())) kept.pop_back();
  if (kept.empty()) return std::nullopt;
  return from_code_points(kept);
}

}  // namespace corvale_core::library
