#pragma once

// Reading one JSON text that the cloud answered, or that the desktop stored from such an answer,
// into a record of the reading frame (base/json): the whole text is one document, read straight
// into the record. Before any byte is looked at, a text longer than kMaxAnswerBytes is refused,
// so that no answer can make the reader build a record of unbounded size. Nesting is bounded by
// the frame: 127 levels of arrays and objects read into a record ("recursion limit exceeded");
// the values of members a record does not declare are skipped without recursion.
//
// Each record module names its entry points after these two (parse_list_page, ...): a text
// entry for an answer already turned into text, a bytes entry where every string must be valid
// UTF-8. Both keep no state.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop::cloud {

namespace json = corvale_core::json;

// The largest text read into a record: 64 MiB.
inline constexpr std::size_t kMaxAnswerBytes = 67'108'864;

// The refusal of a longer text; it has no place in the text.
inline json::JsonError oversized_answer() { return {"the answer is larger than 67108864 bytes", 0, 0}; }

template <class T>
std::expected<T, json::JsonError> read_answer(std::string_view text) {
  if (text.size() > kMaxAnswerBytes) return std::unexpected(oversized_answer());
  return json::parse<T>(text);
}

template <class T>
std::expected<T, json::JsonError> read_answer_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxAnswerBytes) return std::unexpected(oversized_answer());
  return json::parse_bytes<T>(bytes);
}

}  // namespace corvale_desktop::cloud
