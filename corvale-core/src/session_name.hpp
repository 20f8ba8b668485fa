#pragma once

// The naming rules of stored sessions: the logger's file name recovered from a download's staging
// name, the name of a session folded from its date, time, track, driver and a note, and the split
// of a name that ends in a number.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "library/journal/session_values.hpp"

namespace corvale_core {

// The prefix of a downloaded logger file's staging name: the prefix, a UUID, "-", the file name.
inline constexpr std::string_view kDeviceStagingPrefix = "corvale-mychron-";

// A logger file name in a staging name that could steer a path.
struct StagingNameError {
  std::string file_name;
};

// "The logger file name … is not a plain file name."
std::string to_string(const StagingNameError& error);

// The logger's file name when `name` has the staging form, otherwise `name` unchanged. The file
// name recovered from a staging name comes from the logger, so one holding "/", "\", ".." or a
// NUL byte is refused.
std::expected<std::string, StagingNameError> strip_device_staging_prefix(std::string_view name);

struct TimeOfDayParts {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
};

struct SessionNameParts {
  std::chrono::year_month_day date;
  std::optional<TimeOfDayParts> time_of_day;
  std::optional<std::string> track;
  std::optional<std::string> driver;
  std::optional<std::string> note;
};

// "2021-08-05_1430_Track_Driver_note": the parts that are present joined by "_"; none when only
// the date is left.
std::optional<std::string> fold_session_name(const SessionNameParts& parts);

// ASCII letters and digits of a text, accents folded, other runs turned into single "-", at most
// 32 bytes.
std::string name_slug(std::string_view text);

// A name that ends in a blank and 1 to 6 digits, as its base and number ("Lap 12" gives Lap, 12).
std::optional<std::pair<std::string, std::uint32_t>> split_name_number(std::string_view text);

// A label given with an import or a label write: none stays none; a present one is checked by the
// session label rule (trimmed, cleared when empty, or refused).
std::expected<std::optional<std::string>, library::journal::LabelError> check_optional_label(
    const std::optional<std::string>& label);

}  // namespace corvale_core
