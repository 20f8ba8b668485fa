/*
 * Splits a stored comma list into borrowed pieces and filters a kind list by given texts, both
 * keeping the input order.
 */
#include "library/journal/kinds.hpp"

#include <algorithm>

namespace corvale_core::library::journal {

std::vector<std::string_view> split_stored_kinds(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    // The clamp replaces npos, whose + 1 would wrap to 0 and loop forever. For "a,,b" start runs
    // 0, 2, 3, 5.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string_view> kinds_in_list(std::span<const std::string_view> kinds,
                                            std::span<const std::string> texts) {
  std::vector<std::string_view> out;
  for (std::string_view kind : kinds) {
    if (std::find(texts.begin(), texts.end(), kind) != texts.end()) out.push_back(kind);
  }
  return out;
}

}  // namespace corvale_core::library::journal
