#pragma once

// What a command body, and every step below it that answers the page, gives: its value, or the
// error sentence the page receives unchanged.

#include <expected>
#include <string>

namespace corvale_desktop::answers {

template <class T>
using Result = std::expected<T, std::string>;

}  // namespace corvale_desktop::answers
