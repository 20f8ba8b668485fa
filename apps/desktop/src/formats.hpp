#pragma once

// The account's date format, time format and pressure unit as the desktop exchanges them: the
// payload of "formats-changed" (the current formats), and the format choices that wait for the
// cloud, kept as the JSON text of the setting `formats_pending`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_desktop {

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

// One waiting choice of one format kind. Written with every member but the last two, which are
// left out while they hold nothing; read back in either form, unknown members skipped, so text
// written by a later release still reads. The array form needs the first four members.
struct PendingField {
  std::string value;                    // the chosen word of its kind
  std::optional<std::string> base_url;  // the account's, without a trailing "/"; none when signed out
  std::optional<std::string> user_id;   // none when signed out
  std::string chosen_at;                // RFC 3339, taken as it stands when read
  std::optional<std::int64_t> monotonic_ms;
  std::optional<std::string> boot_id;
  std::optional<std::string> sent_chosen_at;  // the chosen_at last sent to the cloud
  std::optional<std::uint64_t> choice_seq;    // its number among the format choices

  friend bool operator==(const PendingField&, const PendingField&) = default;
};

constexpr auto json_record(json::For<PendingField>) {
  using R = PendingField;
  using json::field;
  return json::record<R>("PendingField", field("value", &R::value), field("base_url", &R::base_url),
                         field("user_id", &R::user_id), field("chosen_at", &R::chosen_at),
                         field("monotonic_ms", &R::monotonic_ms).defaulted(),
                         field("boot_id", &R::boot_id).defaulted(),
                         field("sent_chosen_at", &R::sent_chosen_at).defaulted().omitted_when_absent(),
                         field("choice_seq", &R::choice_seq).defaulted().omitted_when_absent());
}

// The waiting format choices, one per kind; a kind without one is left out when written, and
// null or a missing member reads as none.
struct PendingFormats {
  std::optional<PendingField> date_format;
  std::optional<PendingField> time_format;
  std::optional<PendingField> pressure_unit;

  friend bool operator==(const PendingFormats&, const PendingFormats&) = default;
};

constexpr auto json_record(json::For<PendingFormats>) {
  using R = PendingFormats;
  using json::field;
  return json::record<R>("PendingFormats", field("date_format", &R::date_format).defaulted().omitted_when_absent(),
                         field("time_format", &R::time_format).defaulted().omitted_when_absent(),
                         field("pressure_unit", &R::pressure_unit).defaulted().omitted_when_absent());
}

// The text of `formats_pending`; none when no choice waits, and the setting is then deleted
// rather than written.
std::optional<std::string> formats_pending_text(const PendingFormats& pending);

// Reads the text of `formats_pending`.
std::expected<PendingFormats, json::JsonError> read_formats_pending(std::string_view text);

}  // namespace corvale_desktop
