#pragma once

// Label suggestions: the labels already used in the library, most recent first, and for a session
// the next label of a numbered series ("Heat 3" after "Heat 2") that other sessions of its day and
// track have started. Reads only, on the caller's connection inside its hold of the library lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The answer of GET /sessions/label-suggestions.
struct LabelSuggestions {
  std::optional<std::string> proposed;
  std::vector<std::string> labels;  // at most 50

  friend bool operator==(const LabelSuggestions&, const LabelSuggestions&) = default;
};

constexpr auto json_record(json::For<LabelSuggestions>) {
  return json::record<LabelSuggestions>("LabelSuggestions", json::field("proposed", &LabelSuggestions::proposed),
                                        json::field("labels", &LabelSuggestions::labels));
}

// A label of a numbered series: the text before the number and the number.
struct LabelNumber {
  std::string prefix;
  std::uint32_t number = 0;

  friend bool operator==(const LabelNumber&, const LabelNumber&) = default;
};

// The trimmed label split at its last blank: 1 to 6 ASCII digits after exactly one U+0020 blank,
// a non-empty prefix before it (trailing white space trimmed); none otherwise.
std::optional<LabelNumber> split_label_number(std::string_view label);

// A labelled session's track: its id, or without one its name.
struct LabelTrack {
  std::optional<std::string> track_id;
  std::string track_name;
};

// Whether a row lies on the session's track: equal ids, or both without an id and the same
// trimmed, lower-cased non-empty name.
bool same_label_track(const LabelTrack& session, const LabelTrack& row);

// The next label of the series with the highest number (a lower-cased smaller prefix first on
// equal numbers); none when no label splits or the next label breaks the label rule.
std::optional<std::string> propose_next_label(std::span<const std::string> labels);

// The trimmed labels in order, each spelling once without regard to case, the session's own label
// left out, at most 50.
std::vector<std::string> collect_label_choices(std::span<const std::string> labels,
                                               std::optional<std::string_view> own_label);

// The suggestions for the session with this id (bound as given), or for a new label without one.
// None only when an id was given and no live session has it.
std::expected<std::optional<LabelSuggestions>, LibraryError> suggest_session_labels(
    db::Connection& connection, std::optional<std::string_view> session_id);

}  // namespace corvale_core::library
