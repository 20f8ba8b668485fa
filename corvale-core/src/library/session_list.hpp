#pragma once

// Steps of the session-list query.

#include <compare>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core::library {

// The items of a list split at `separator`: each trimmed of Unicode white space at both ends, the
// empty ones left out, in order.
std::vector<std::string> collect_names_into_records(std::string_view text, char separator);

// The order of texts in the list and its filter choices: by their full Unicode lower-case forms,
// byte by byte, then, when those are equal, by the texts themselves (so "Beta" before "beta").
std::strong_ordering compare_text_caseless(std::string_view a, std::string_view b);

}  // namespace corvale_core::library
