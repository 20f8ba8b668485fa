#pragma once

// Instants, days and their texts: strict RFC 3339 reading and writing, the three-digit UTC form
// that SQLite's strftime('%Y-%m-%dT%H:%M:%fZ') writes, "YYYY-MM-DD" days, HTTP dates, the
// Julian-day formula of the library's migrations, and UTC offsets of time zones.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_core {

inline constexpr std::int64_t kDayMs = 86'400'000;

// An instant with nanosecond precision and the UTC offset in which it is shown. RFC 3339 texts
// carry both. Valid instants lie between the years -32767 and 32767 (so that every offset below
// a day still names a calendar date); `nanos` is below 1,000,000,000 and the offset below a day
// either way. Equality compares all three fields; `compare_instants` compares instants only.
struct DateTime {
  std::chrono::sys_seconds utc{};   // whole seconds since 1970-01-01T00:00:00Z, rounded toward the past
  std::uint32_t nanos = 0;          // the fraction of that second
  std::int32_t offset_seconds = 0;  // local time = UTC + offset

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// The order of two instants on the time line; their offsets play no part.
std::strong_ordering compare_instants(const DateTime& a, const DateTime& b);

// Why a text is not a date or time, or why a value cannot be written as one.
enum class TimeTextError {
  invalid,              // a character that does not belong where it stands
  too_short,            // the text ends before the value does
  trailing,             // text follows the value
  out_of_range,         // a field beyond its range (month 13, hour 24, offset 24:00)
  impossible,           // no such day or time (30 February, a leap second not at 23:59 UTC)
  year_not_writable,    // a year outside 0 to 9999
  offset_not_writable,  // an offset that is not whole minutes
};

std::string_view to_string(TimeTextError error);

// The instant `ms` milliseconds after 1970-01-01T00:00:00Z, shown at the given offset; nothing
// when it lies outside the valid range or the offset is a day or more.
std::optional<DateTime> from_unix_ms(std::int64_t ms, std::int32_t offset_seconds = 0);

// A clock reading as a UTC instant.
DateTime from_system_time(std::chrono::system_clock::time_point time);

// Milliseconds since 1970-01-01T00:00:00Z: the instant's nanoseconds divided by 1,000,000 and
// truncated toward zero (so 1969-12-31T23:59:59.9995Z gives 0).
std::int64_t to_unix_ms(const DateTime& time);

// The instant moved by a signed amount, its offset kept; nothing outside the valid range.
std::optional<DateTime> add_milliseconds(const DateTime& time, std::int64_t ms);
std::optional<DateTime> add_nanoseconds(const DateTime& time, std::chrono::nanoseconds ns);

// Reads an RFC 3339 date-time: "YYYY-MM-DD", "T" (or "t"), "HH:MM:SS", an optional fraction of one
// or more digits (digits beyond the ninth are dropped), then "Z" (or "z") or a signed "HH:MM"
// offset below 24 hours. Nothing else: no blank for "T", no missing seconds, no trailing text.
// A leap second (second 60) is accepted only at 23:59 UTC and reads as the next day's 00:00:00.
std::expected<DateTime, TimeTextError> parse_rfc3339(std::string_view text);

// Writes RFC 3339 in the instant's own offset: seconds always; a fraction only when not zero,
// trailing zeros dropped; "Z" for a zero offset, else a signed "HH:MM". Refuses a local year
// outside 0 to 9999 and an offset that is not whole minutes.
std::expected<std::string, TimeTextError> format_rfc3339(const DateTime& time);

// Unix milliseconds of an RFC 3339 text (its own offset honoured, truncated toward zero), or
// nothing when the text is not RFC 3339.
std::optional<std::int64_t> parse_rfc3339_to_unix_ms(std::string_view text);

// UTC with exactly three fraction digits and "Z", the form SQLite writes with
// strftime('%Y-%m-%dT%H:%M:%fZ'): 0 gives "1970-01-01T00:00:00.000Z". Years below 0 get a
// leading "-" ("-0001-..."). Never fails: instants outside the years -9999 to 9999 give
// "1970-01-01T00:00:00.000Z".
std::string format_millis_rfc3339(std::int64_t ms);

// Reads a day written "YYYY-MM-DD": exactly ten characters, a four-digit year, two-digit month
// and day, and a day that exists.
std::expected<std::chrono::year_month_day, TimeTextError> parse_day(std::string_view text);

// Writes "YYYY-MM-DD"; nothing for a day that does not exist or a year outside 0 to 9999.
std::optional<std::string> format_day(const std::chrono::year_month_day& day);

// The calendar date of the instant in its own offset.
std::chrono::year_month_day calendar_date(const DateTime& time);

// The UTC offset of a time zone (an IANA name such as "Europe/Rome", from the system's tzdata)
// at an instant; nothing for a name the data does not know.
std::optional<std::int32_t> zone_offset_seconds(std::string_view zone, std::chrono::sys_seconds at);

// The UTC offset of this computer's time zone at an instant (the TZ variable when set, else the
// system's zone); nothing when the system cannot tell.
std::optional<std::int32_t> local_offset_seconds(std::chrono::sys_seconds at);

// The calendar date of the instant in this computer's time zone (UTC when the system cannot tell).
std::chrono::year_month_day local_calendar_date(std::chrono::sys_seconds at);

// Reads an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") into Unix milliseconds. Six parts split at
// white space; the weekday is not checked; the zone is "GMT" or "UTC"; English month
// abbreviations in their exact case; a signed year from -9999 to 9999; a day that exists in that
// month; a time "H:M:S" with hour < 24, minute < 60 and second < 60 (numbers may carry a leading
// "+"; further ":" pieces are ignored). Nothing when any of this fails.
std::optional<std::int64_t> parse_http_date_ms(std::string_view text);

// Writes an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); nothing for a year outside 0 to 9999.
std::optional<std::string> format_http_date(std::chrono::sys_seconds time);

// Unix milliseconds of a Julian day number as SQLite's julianday() gives it:
// (day - 2440587.5) x 86,400,000, rounded half away from zero and saturating.
std::int64_t unix_ms_from_julian_day(double julian_day);

}  // namespace corvale_core
