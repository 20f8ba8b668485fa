/*
 * Copies the items that pass a type or NaN test into new vectors, which stay valid after the
 * span's source is gone.
 */
#include "library/page_items.hpp"

#include <cmath>

namespace corvale_core::library {

std::vector<std::string> string_items(std::span<const json::JsonValue> items) {
  std::vector<std::string> out;
  for (const json::JsonValue& item : items) {
    if (const std::string* text = item.as_string()) out.push_back(*text);
  }
  return out;
}

std::vector<double> non_nan_values(std::span<const double> values) {
  std::vector<double> out;
  // Room for the case without a NaN, so no push_back below reallocates.
  out.reserve(values.size());
  for (double value : values) {
    if (!std::isnan(value)) out.push_back(value);
  }
  return out;
}

}  // namespace corvale_core::library
