#include "library/session_list.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace corvale_core::library {

std::vector<std::string> collect_names_into_records(std::string_view text, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    const std::string_view item = trim_white_space(text.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
    start = end + 1;
  }
  return out;
}

std::strong_ordering compare_text_caseless(std::string_view a, std::string_view b) {
  if (const auto folded = to_lower(a) <=> to_lower(b); folded != 0) return folded;
  return a <=> b;
}

}  // namespace corvale_core::library
