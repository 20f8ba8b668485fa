/*
 * Turns the text of CSV cells into numbers, lap times, instants, dates and channel keys, and joins
 * the CSV reader to the row limits and parse errors of its callers. Number parsing tries a short
 * exact path first and leaves other shapes to from_chars. Text that does not fit gives none
 * instead of an error. Lap times out of range are clamped, whereas instants out of range give
 * none. Nothing is kept between calls here; what lasts lies in the reader, record and budget that
 * the caller passes in.
 */
#include "csv_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"
#include "base/text.hpp"

namespace corvale_core {

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// A cell that starts and ends with visible ASCII has nothing to trim.
bool is_plain_ascii_cell(std::string_view cell) {
  if (cell.empty()) return true;
  const auto first = static_cast<unsigned char>(cell.front());
  const auto last = static_cast<unsigned char>(cell.back());
  return first > 0x20 && first < 0x7F && last > 0x20 && last < 0x7F;
}

// The exact milliseconds of a plain decimal text of seconds ("61.001", "-0.5", "12."),
// truncated toward zero and saturated; none for any other shape.
std::optional<std::int64_t> plain_decimal_seconds_to_ms(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  // Refuses an empty text, a lone sign and a lone dot, while ".5" and "12." pass.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
  }
  for (char c : fraction) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t ms = 0;
  bool overflow = false;
  // Once overflow is set, the short circuit stops the arithmetic and ms holds no useful value, so
  // overflow is tested before ms below.
  for (char c : whole) {
    overflow = overflow || __builtin_mul_overflow(ms, 10U, &ms) ||
               __builtin_add_overflow(ms, unsigned(c - '0'), &ms);
  }
  std::uint64_t thousandths = 0;
  // Missing digits count as 0 and digits past the third are dropped: ".2" gives 200 and ".2349"
  // gives 234.
  for (std::size_t i = 0; i < 3; ++i)
    thousandths = thousandths * 10 + (i < fraction.size() ? unsigned(fraction[i] - '0') : 0U);
  overflow =
      overflow || __builtin_mul_overflow(ms, 1000U, &ms) || __builtin_add_overflow(ms, thousandths, &ms);
  if (negative) {
    if (overflow || ms > std::uint64_t{1} << 63) return kI64Min;
    // The magnitude 2^63 fits only as the negative minimum. Casting and negating it would
    // overflow, so it is returned directly.
    return ms == std::uint64_t{1} << 63 ? kI64Min : -static_cast<std::int64_t>(ms);
  }
  if (overflow || ms > static_cast<std::uint64_t>(kI64Max)) return kI64Max;
  return static_cast<std::int64_t>(ms);
}

// Seconds of a cell that reads as a decimal number, as milliseconds truncated toward zero.
std::optional<std::int64_t> decimal_seconds_to_ms(std::string_view text) {
  // The exact path must come first, because a product of doubles can fall just short of a whole
  // millisecond: 1.005 * 1000.0 is slightly below 1005 and would be cut to 1004.
  if (auto exact = plain_decimal_seconds_to_ms(text)) return exact;
  // Reached by shapes such as "1e2", which gives 100000.
  auto seconds = parse_decimal(text);
  if (!seconds) return std::nullopt;
  return numeric::saturating_cast<std::int64_t>(*seconds * 1000.0);
}

// Adds seconds to an instant at nanosecond resolution; none when the sum leaves the range.
std::optional<Timestamp> add_seconds_checked(Timestamp base, double seconds) {
  const double nanos = std::trunc(seconds * 1e9);
  // Tested while still a double, because casting a value outside the 64-bit range is undefined.
  // The limit 2^63 is exact as a double, which kI64Max is not. Infinity and NaN end here too.
  if (!std::isfinite(nanos) || nanos <= -0x1p63 || nanos >= 0x1p63) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(base.time_since_epoch().count(), static_cast<std::int64_t>(nanos), &sum)) {
    return std::nullopt;
  }
  return Timestamp{std::chrono::nanoseconds{sum}};
}

constexpr std::array<double, 16> kPowersOfTen{1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The number of a short plain decimal ("-12.345": at most 15 digits, no exponent), the common
// cell of a logger export; none for every other text. The digits and the power of ten are exact
// doubles, so one division rounds correctly.
std::optional<double> parse_short_decimal(std::string_view text) {
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  std::uint64_t mantissa = 0;
  int digits = 0;
  // -1 means that no dot has been seen, so a second dot falls through to the refusal.
  int fraction_digits = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      // Integers of up to 15 digits lie below 2^53 and are exact in a double. Leading zeros count
      // as digits too, which merely sends such a text down the slower path.
      if (++digits > 15) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (fraction_digits >= 0) ++fraction_digits;
    } else if (c == '.' && fraction_digits < 0) {
      fraction_digits = 0;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0) return std::nullopt;
  // "12.345" becomes 12345 / 1000, and a text without a dot is divided by 1.
  const double value =
      static_cast<double>(mantissa) / kPowersOfTen[static_cast<std::size_t>(std::max(fraction_digits, 0))];
  return negative ? -value : value;
}

constexpr std::array<std::string_view, 12> kMonths{"january",   "february", "march",    "april",
                                                   "may",       "june",     "july",     "august",
                                                   "september", "october",  "november", "december"};

// An ASCII letter, or an alphabetic character above U+00A9, at the start of the text.
bool starts_with_letter(std::string_view text) {
  if (text.empty()) return false;
  const char c = text.front();
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  std::int32_t at = 0;
  UChar32 code = 0;
  // Four bytes are enough for one character. An ill-formed sequence gives a negative code, which
  // fails the test below.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at,
          static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4)), code);
  return code > 0xA9 && u_isUAlphabetic(code);
}

// The words of a text, split at runs of white space.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (;;) {
    text = trim_white_space(text);
    if (text.empty()) return words;
    std::size_t end = 0;
    while (end < text.size()) {
      std::int32_t at = static_cast<std::int32_t>(end);
      UChar32 code = 0;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()),
              code);
      // An ill-formed sequence has a negative code and stays part of its word instead of splitting
      // it.
      if (code >= 0 && is_white_space(static_cast<char32_t>(code))) break;
      end = static_cast<std::size_t>(at);
    }
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  if (auto simple = parse_short_decimal(text)) return simple;
  // from_chars takes no leading plus, so it is removed here. Without the second test "+-5" would
  // then read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  // from_chars would also take "nan(...)".
  if (text.empty() || text.back() == ')') return std::nullopt;
  double value = 0.0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Refuses text that was read only in part, such as "12abc". It comes before the range test
  // because from_chars also sets ptr for a number out of range, so "1e999x" is refused here.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod gives infinity or zero with the sign.
    const std::string copy(text);
    // strtod needs a terminated string, hence the copy. Callers can receive infinity from this, as
    // for "1e999"; add_seconds_checked turns it away.
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

// Empty parts are kept, so there is one part more than separators: "1::2" gives "1", "" and "2",
// and an empty text gives one empty part. The parts are views into text and must not outlive it.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Reads the first record only; what follows a line break outside quotes is dropped. An empty
// result stands for a line without a record as well as for a failed read, such as one with bad
// UTF-8. The fields are copied because the record's views end with the local reader.
std::vector<std::string> split_csv_line(std::string_view line) {
  SliceSource source(std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  CsvReader reader(source);
  CsvRecord record;
  auto read = reader.read_record(record);
  if (!read || !*read) return {};
  return record.to_strings();
}

ParseError map_csv_error(const CsvError& error) {
  if (error.kind == CsvError::Kind::io && error.io.line_too_long) {
    // IoError carries no line length, so the limit plus one is passed as the size found.
    return parse_limit_error(MAX_LINE_BYTES, MAX_LINE_BYTES.value + 1);
  }
  return ParseError::csv(to_string(error));
}

std::expected<bool, ParseError> read_counted_record(CsvReader& reader, CsvRecord& record,
                                                    CsvRowBudget& budget) {
  auto read = reader.read_record(record);
  if (!read) return std::unexpected(map_csv_error(read.error()));
  if (!*read) return false;
  // Checked before the caller uses the record. The end of the input returns earlier and does not
  // touch the budget.
  if (auto counted = check_csv_row_limits(budget, record.size()); !counted) {
    return std::unexpected(std::move(counted.error()));
  }
  return true;
}

std::optional<double> parse_number_cell(std::string_view cell) {
  if (!is_plain_ascii_cell(cell)) cell = trim_white_space(cell);
  if (cell.empty() || cell == "-") return std::nullopt;
  // Setting bit 0x20 lowers ASCII letters, so "NaN" and "NAN" match as well. The test is needed
  // because parse_decimal would accept the word and return a NaN.
  if (cell.size() == 3 && (cell[0] | 0x20) == 'n' && (cell[1] | 0x20) == 'a' && (cell[2] | 0x20) == 'n') {
    return std::nullopt;
  }
  return parse_decimal(cell);
}

// Latitude and longitude match anywhere in the name, the other three only as the whole name: "GPS
// Speed" matches, "GPS Speed 2" does not.
bool is_gps_column(std::string_view name) {
  const std::string lower = to_lower(name);
  return contains(lower, "latitude") || contains(lower, "longitude") || lower == "gps altitude" ||
         lower == "gps heading" || lower == "gps speed";
}

namespace {

// Lower case with blanks as "_".
std::string underscored_lower(std::string_view name) {
  std::string lower = to_lower(name);
  std::replace(lower.begin(), lower.end(), ' ', '_');
  return lower;
}

}  // namespace

std::string channel_key_from_name(std::string_view name) {
  const std::string lower = underscored_lower(name);
  std::string key;
  key.reserve(lower.size());
  std::string_view rest = lower;
  // The search goes on behind the removed text, so a "gps_" formed by joining the pieces stays:
  // "gpgps_s_x" gives "gps_x".
  for (std::size_t at = rest.find("gps_"); at != std::string_view::npos; at = rest.find("gps_")) {
    key.append(rest.substr(0, at));
    rest.remove_prefix(at + 4);
  }
  key.append(rest);
  return std::string(trim_white_space(key));
}

// Tries the key without "gps_", then the whole name, then numbers from 2: for "GPS Speed" these
// are "speed", "gps_speed" and "gps_speed_2". The key is not reserved, so the caller must record
// it before asking for the next one. The loop ends only when taken returns false.
std::string free_channel_key(std::string_view name, const std::function<bool(std::string_view)>& taken) {
  std::string key = channel_key_from_name(name);
  if (!taken(key)) return key;
  const std::string own(trim_white_space(underscored_lower(name)));
  if (!taken(own)) return own;
  for (std::size_t n = 2;; ++n) {
    key = own + "_" + std::to_string(n);
    if (!taken(key)) return key;
  }
}

std::optional<std::int64_t> parse_lap_time_text(std::string_view text) {
  text = trim_white_space(text);
  if (text.empty()) return std::nullopt;
  // A whole number is milliseconds and any other decimal is seconds, so "61001" and "61.001" both
  // give 61001. This test must come first, or "61001" would be read as seconds.
  if (auto ms = parse_integer<std::int64_t>(text)) return ms;
  if (auto ms = decimal_seconds_to_ms(text)) return ms;
  // Minutes and seconds: "1:01.001" gives 60000 + 1001 = 61001.
  const auto parts = split_at(text, ':');
  if (parts.size() != 2) return std::nullopt;
  auto minutes = parse_integer<std::int64_t>(parts[0]);
  auto seconds_ms = decimal_seconds_to_ms(parts[1]);
  if (!minutes || !seconds_ms) return std::nullopt;
  std::int64_t minutes_ms = 0;
  // A product out of range is clamped by the sign of the minutes, and the sum below saturates as
  // well.
  if (__builtin_mul_overflow(*minutes, std::int64_t{60'000}, &minutes_ms))
    minutes_ms = *minutes > 0 ? kI64Max : kI64Min;
  return numeric::saturating_add(minutes_ms, *seconds_ms);
}

std::optional<Timestamp> parse_time_cell(std::string_view cell, Timestamp base) {
  cell = trim_white_space(cell);
  if (cell.empty()) return std::nullopt;
  // A plain number is seconds after base, whole or not: "90" is 90 seconds here but 90
  // milliseconds in parse_lap_time_text.
  if (auto seconds = parse_decimal(cell)) return add_seconds_checked(base, *seconds);
  const auto parts = split_at(cell, ':');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  double seconds = 0.0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto whole = parse_integer<std::int64_t>(parts[i]);
    if (!whole) return std::nullopt;
    // Each pass raises the earlier parts by a factor of 60. For "1:02:03.5" the value is 60, then
    // 60 * 60 + 2 * 60 = 3720, and the last part makes it 3723.5 seconds.
    seconds = seconds * 60.0 + static_cast<double>(*whole) * 60.0;
  }
  auto last = parse_decimal(parts.back());
  if (!last) return std::nullopt;
  return add_seconds_checked(base, seconds + *last);
}

std::optional<CalendarDate> parse_long_date(std::string_view text) {
  // Drops a weekday in front of the month. When the first comma stands before the year instead, a
  // digit follows it and the text is kept whole.
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) {
    const std::string_view after = trim_white_space(text.substr(comma + 1));
    if (starts_with_letter(after)) text = after;
  }
  const auto words = split_words(text);
  // Words after the third, such as a time of day, are ignored.
  if (words.size() < 3) return std::nullopt;
  const std::string month_name = to_lower(words[0]);
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    // Only full English month names match, in upper or lower case; an abbreviation leaves month at
    // 0.
    if (kMonths[i] == month_name) month = static_cast<unsigned>(i + 1);
  }
  if (month == 0) return std::nullopt;
  std::string_view day_text = words[1];
  while (!day_text.empty() && day_text.back() == ',') day_text.remove_suffix(1);
  auto day = parse_integer<std::uint8_t>(day_text);
  auto year = parse_integer<std::int32_t>(words[2]);
  // The year is bounded before std::chrono::year is built, because that type holds only a 16-bit
  // range.
  if (!day || !year || *year < -9999 || *year > 9999) return std::nullopt;
  const CalendarDate date{std::chrono::year{*year}, std::chrono::month{month}, std::chrono::day{*day}};
  // Refuses days that the month does not have, such as February 30 or day 0.
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace corvale_core
