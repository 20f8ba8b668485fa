#pragma once

// Steps of the session-list query.

#include <string>
#include <string_view>
#include <vector>

namespace corvale_core::library {

// The items of a list split at `separator`: each trimmed of Unicode white space at both ends, the
// empty ones left out, in order.
std::vector<std::string> collect_names_into_records(std::string_view text, char separator);

}  // namespace corvale_core::library
