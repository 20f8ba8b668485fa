#pragma once

// Texts as Unicode code points: decoding and encoding UTF-8, counting characters, and the general
// categories that mark a code point as unassigned or for private use.

#include <cstddef>
#include <string>
#include <string_view>

namespace corvale_core {

// The code points of the text (an ill-formed sequence gives U+FFFD), and back to UTF-8.
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);
// The number of code points of the text.
std::size_t count_code_points(std::string_view text);

// Whether a code point is unassigned or for private use (general category Cn or Co) in the Unicode
// version of the ICU that the program runs with (Debian's ICU 72 knows Unicode 15.0).
bool is_unassigned_or_private_use(char32_t c);

}  // namespace corvale_core
