#pragma once

// Checks shared by the fuzz targets: a broken promise aborts, so that libFuzzer and the corpus
// replay both report the input.

#include <cstdlib>
#include <expected>

#include "base/json/json.hpp"

namespace testkit::fuzz {

inline void require(bool condition) {
  if (!condition) std::abort();
}

// A reading either fails with a message, or gives a record that is written, read back from that
// text, and written again to the same text.
template <class T>
void check_read_round_trip(const std::expected<T, corvale_core::json::JsonError>& read) {
  namespace json = corvale_core::json;
  if (!read) {
    require(!json::to_string(read.error()).empty());
    return;
  }
  auto text = json::to_json(*read);
  require(text.has_value());
  auto again = json::parse<T>(*text);
  require(again.has_value());
  require(json::to_json(*again) == text);
}

}  // namespace testkit::fuzz
