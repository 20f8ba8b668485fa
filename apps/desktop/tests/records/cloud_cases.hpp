#pragma once

// Reading tables of the cloud records: each case gives a text and what reading it as a record
// gives, either the record written back as JSON (its golden written form, which shows null apart
// from a member left out) or the exact text of the reading error.

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "cloud/records/answer.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop::cloud::testing {

template <class T>
std::string outcome(std::string_view text) {
  auto read = read_answer<T>(text);
  return read ? corvale_core::record_checks::written(*read) : json::to_string(read.error());
}

// The same through an entry that takes the bytes of the text, where every string must be valid UTF-8.
template <auto Read>
std::string entry_outcome(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  auto read = Read(std::span<const std::uint8_t>(data, text.size()));
  return read ? corvale_core::record_checks::written(*read) : json::to_string(read.error());
}

template <class T>
std::string bytes_outcome(std::string_view text) {
  return entry_outcome<read_answer_bytes<T>>(text);
}

// The same out of the parsed value of the text: errors without a place, a repeated key already
// reduced to its last value.
template <class T>
std::string value_outcome(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value) return "not JSON: " + json::to_string(value.error());
  auto read = json::from_value<T>(*value);
  return read ? corvale_core::record_checks::written(*read) : json::to_string(read.error());
}

struct ReadCase {
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string_view expected;
};

inline void expect_cases(std::initializer_list<ReadCase> cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

}  // namespace corvale_desktop::cloud::testing
