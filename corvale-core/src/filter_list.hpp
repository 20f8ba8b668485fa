#pragma once

// Comma-separated filter values of the session list, where the word "unassigned" stands for the
// absence of an assigned value rather than for an item.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace corvale_core {

template <typename T>
struct FilterList {
  std::vector<T> items;
  bool unassigned = false;

  bool operator==(const FilterList&) const = default;
};

// Identifiers in input order; items that are no UUID are dropped.
FilterList<Uuid> parse_id_filter_list(std::optional<std::string_view> text);
// Trimmed texts in input order.
FilterList<std::string> parse_text_filter_list(std::optional<std::string_view> text);

}  // namespace corvale_core
