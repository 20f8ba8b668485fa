#pragma once

// Text fields of a logger's answers, which arrive padded: cleaned before they are shown or stored.

#include <optional>
#include <string>
#include <string_view>

namespace corvale_core::library {

// Invisible characters (see is_invisible_char) dropped, leading white space dropped, at most the
// first 64 characters kept, trailing white space dropped; none when nothing is left.
std::optional<std::string> clean_logger_text(std::string_view text);

}  // namespace corvale_core::library
