#pragma once

// The checks of every people group value: each value that enters a driver, kart profile, weight
// reading or track-log entry through the journal is either refused with one English sentence or
// normalised, and only the normalised form is written, journalled and sent. Also the comparison of
// two values of a group and the test for a group's empty value. Pure.

#include <expected>
#include <string>
#include <string_view>

#include "base/json/value.hpp"

namespace corvale_core::library::journal {

// The group sentence ("This value is not valid for the group " + group + ".") is
// `group_value_refusal` of library/record_helpers.

inline constexpr std::string_view kFirstNameRequired = "First name is required";
inline constexpr std::string_view kShortNameRule = "Short name must be exactly 3 letters or digits (A-Z, 0-9)";
inline constexpr std::string_view kTrackLogGroupSentence = "This value is not valid for this part of a reading.";

// "The group " + group + " does not sync from this computer yet.".
std::string group_does_not_sync_sentence(std::string_view group);

// The form in which short names are compared: trimmed, then upper-cased by the full Unicode
// mapping ("ß" becomes "SS").
std::string short_name_key(std::string_view text);

// The normalised value, or the refusal sentence.
std::expected<json::JsonValue, std::string> validate_people_group_value(std::string_view record_type,
                                                                        std::string_view group,
                                                                        const json::JsonValue& value);

// A "YYYY-MM-DD" day (trimmed; null for null or blank), or the group sentence naming `group`.
std::expected<json::JsonValue, std::string> parse_people_date_value(std::string_view group,
                                                                    const json::JsonValue& value);

// A weight rounded to two decimals on its written decimal form (1.005 gives 1.01), or the group
// sentence naming `weight_kg` for anything but a finite number below 999.995 in magnitude.
std::expected<json::JsonValue, std::string> normalize_weight_kg(const json::JsonValue& value);

// Whether two values of the group are equal once normalised (a refused value compared as given).
bool people_values_equal(std::string_view record_type, std::string_view group, const json::JsonValue& a,
                         const json::JsonValue& b);

// Whether the value is the group's empty value: null once normalised, and for `deleted` also false.
// A refused value is empty only when it is null.
bool people_value_is_empty(std::string_view record_type, std::string_view group, const json::JsonValue& value);

}  // namespace corvale_core::library::journal
