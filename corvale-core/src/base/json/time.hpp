#pragma once

// Instants and days as JSON strings, for the records that answer with them:
//   DateTime                      RFC 3339 in the instant's own offset: seconds always, a fraction
//                                 only when it is not zero, "Z" for a zero offset ("2024-05-01T10:20:30.5Z")
//   std::chrono::year_month_day   "YYYY-MM-DD"
// A year outside 0 to 9999 (or an offset that is not whole minutes) cannot be written: the writer
// fails, and with it the whole record. These kinds are written only; no record reads them.

#include <chrono>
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
    if (!text) return out.fail("an instant cannot be written: " + std::string(to_string(text.error())));
    out.string(*text);
  }
  static bool absent(const DateTime&) { return false; }
};

template <>
struct Codec<std::chrono::year_month_day> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const std::chrono::year_month_day& value) {
    auto text = format_day(value);
    if (!text) return out.fail("a date cannot be written: the year lies outside 0 to 9999");
    out.string(*text);
  }
  static bool absent(const std::chrono::year_month_day&) { return false; }
};

}  // namespace corvale_core::json
