#pragma once

// Instants as record members: written as RFC 3339 text in the instant's own offset. An instant
// that has no such text (a local year outside 0 to 9999, an offset that is not whole minutes)
// fails the writing with "an instant cannot be written: " and the reason. Written only.

#include <string>

#include "base/json/codec.hpp"
#include "base/time_text.hpp"

namespace corvale_core::json {

template <>
struct Codec<DateTime> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const DateTime& value) {
    auto text = format_rfc3339(value);
    if (!text) {
      out.fail("an instant cannot be written: " + std::string(to_string(text.error())));
      out.null_value();
      return;
    }
    out.string(*text);
  }
  static bool absent(const DateTime&) { return false; }
};

}  // namespace corvale_core::json
