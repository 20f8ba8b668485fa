#pragma once

// Small list builders of the library's readers: the string items of a pulled page's arrays, the
// items of an array that read as a record, and the measured values of a channel.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_core::library {

// The items that are JSON strings, in their order; items of any other type are left out.
std::vector<std::string> string_items(std::span<const json::JsonValue> items);

// The items that read as a T (a record with a field table, such as a feed tombstone), in their
// order; an item that does not read is left out, and no array gives an empty list.
template <typename T>
std::vector<T> items_that_read(std::optional<std::span<const json::JsonValue>> items) {
  std::vector<T> out;
  if (!items) return out;
  for (const json::JsonValue& item : *items) {
    if (auto read = json::from_value<T>(item)) out.push_back(std::move(*read));
  }
  return out;
}

// The values that are not NaN (infinities kept), in their order.
std::vector<double> non_nan_values(std::span<const double> values);

}  // namespace corvale_core::library
