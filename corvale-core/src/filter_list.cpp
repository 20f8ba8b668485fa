/*
 * Turns an optional comma-separated text into a list of items and a flag; both public parsers
 * share one template and differ only in the callback that stores an item.
 */
#include "filter_list.hpp"

#include "base/text.hpp"
#include "csv_text.hpp"

namespace corvale_core {

namespace {

// Ignores ASCII case but needs the whole item to match: "UnAssigned" counts, "unassigned1" does
// not.
bool is_unassigned(std::string_view item) {
  constexpr std::string_view kWord = "unassigned";
  if (item.size() != kWord.size()) return false;
  for (std::size_t i = 0; i < item.size(); ++i) {
    const char c = item[i] >= 'A' && item[i] <= 'Z' ? static_cast<char>(item[i] - 'A' + 'a') : item[i];
    if (c != kWord[i]) return false;
  }
  return true;
}

// Calls `add` with every trimmed, non-empty item that is not the word "unassigned".
template <typename T, typename Add>
FilterList<T> parse_filter_list(std::optional<std::string_view> text, Add add) {
  FilterList<T> list;
  // An absent text filters by nothing: no items and the flag off.
  if (!text) return list;
  for (std::string_view item : split_at(*text, ',')) {
    item = trim_white_space(item);
    if (item.empty()) continue;
    // The word sets the flag and is never stored: " a, Unassigned,,b" gives the texts "a" and "b"
    // with the flag set.
    if (is_unassigned(item)) {
      list.unassigned = true;
      continue;
    }
    add(list.items, item);
  }
  return list;
}

}  // namespace

FilterList<Uuid> parse_id_filter_list(std::optional<std::string_view> text) {
  return parse_filter_list<Uuid>(text, [](std::vector<Uuid>& items, std::string_view item) {
    if (auto id = parse_uuid(item)) items.push_back(*id);
  });
}

FilterList<std::string> parse_text_filter_list(std::optional<std::string_view> text) {
  return parse_filter_list<std::string>(
      text, [](std::vector<std::string>& items, std::string_view item) { items.emplace_back(item); });
}

}  // namespace corvale_core
