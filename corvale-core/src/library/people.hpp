#pragma once

// Name steps of the people records.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvale_core::library {

// The parts of a person's name that hold something, in the order first name, middle names, last
// name: each trimmed of Unicode white space at both ends, empty parts left out. White space inside
// a part stays as it is. The full name is these parts joined with one space.
std::vector<std::string> present_name_parts(std::optional<std::string_view> first_name,
                                            std::optional<std::string_view> middle_names,
                                            std::optional<std::string_view> last_name);

}  // namespace corvale_core::library
