#pragma once

// The id list argument of the local API's comparison routes: one query argument of
// comma-separated ids, each read as a UUID in any of its text forms after white space around it
// is trimmed. The bounds on the text's length and on the number of ids, and their uniqueness,
// are the route's to check.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"

namespace corvale_desktop::seam {

// The ids in the order given, or the message of the route's 400 answer: "Invalid ", the
// argument's name and ": must be UUIDs", for the first piece that is not a UUID.
std::expected<std::vector<corvale_core::Uuid>, std::string> parse_id_list(std::string_view text,
                                                                           std::string_view argument);

}  // namespace corvale_desktop::seam
