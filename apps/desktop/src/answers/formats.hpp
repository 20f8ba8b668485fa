#pragma once

// The account's date format, time format and pressure unit as words, and the payload of
// "formats-changed" that carries the three of them. What the formats mean and where they are kept
// is preferences/formats.hpp.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

enum class DateFormat : std::uint8_t { dmy_slash, dmy_dot, ymd, mdy };
enum class TimeFormat : std::uint8_t { h24, h12 };
enum class PressureUnit : std::uint8_t { bar, psi };

std::string_view to_text(DateFormat format);
std::string_view to_text(TimeFormat format);
std::string_view to_text(PressureUnit unit);

// The payload of "formats-changed"; a kind that is not set is written as null.
struct FormatsChange {
  std::optional<DateFormat> date_format;
  std::optional<TimeFormat> time_format;
  std::optional<PressureUnit> pressure_unit;

  friend bool operator==(const FormatsChange&, const FormatsChange&) = default;
};

constexpr auto json_record(json::For<FormatsChange>) {
  using R = FormatsChange;
  return json::record<R>("FormatsChange", json::field("date_format", &R::date_format),
                         json::field("time_format", &R::time_format),
                         json::field("pressure_unit", &R::pressure_unit));
}

}  // namespace corvale_desktop::answers
