#pragma once

// Small makers shared by the answer record tests.

#include <chrono>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"

namespace corvale_desktop::seam_test {

namespace json = corvale_core::json;

inline corvale_core::Uuid uuid(std::string_view text) { return corvale_core::parse_uuid(text).value(); }

inline corvale_core::DateTime instant(std::string_view text) { return corvale_core::parse_rfc3339(text).value(); }

inline std::chrono::year_month_day day(int y, unsigned m, unsigned d) {
  return std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// The text of a record built as a JSON value (members in byte order of the keys).
template <class T>
std::string value_text(const T& record) {
  return json::write_value(json::to_value(record).value());
}

// The text of a record written straight into bytes (members in declared order).
template <class T>
std::string bytes_text(const T& record) {
  return json::to_json(record).value();
}

inline constexpr std::string_view kId1 = "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8";
inline constexpr std::string_view kId2 = "00000000-0000-4000-8000-000000000002";
inline constexpr std::string_view kId3 = "00000000-0000-4000-8000-000000000003";

}  // namespace corvale_desktop::seam_test
