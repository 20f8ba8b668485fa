#pragma once

// The record kinds that a pull recorded for an account: the stored comma list and the kinds that
// a feed delivered.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core::library::journal {

// The kinds of a stored kinds text: the pieces between commas that are not empty, untrimmed,
// borrowed from the text.
std::vector<std::string_view> split_stored_kinds(std::string_view text);

// The kinds that some text of `texts` equals (exact bytes), in the order of `kinds`.
std::vector<std::string_view> kinds_in_list(std::span<const std::string_view> kinds,
                                            std::span<const std::string> texts);

}  // namespace corvale_core::library::journal
