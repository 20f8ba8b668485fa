#include "base/time_text.hpp"

#include <date/tz.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <ctime>
#include <exception>

#include "base/numeric.hpp"
#include "base/text.hpp"

namespace corvale_core {

namespace {

namespace chr = std::chrono;

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Valid instants leave a day of room at both ends of the calendar's years -32767 to 32767, so
// that any offset below a day still lands on a date the calendar can name.
constexpr chr::sys_seconds kMinUtc = chr::sys_days{chr::year{-32767} / chr::January / 2};
constexpr chr::sys_seconds kMaxUtc = chr::sys_days{chr::year{32767} / chr::December / 31} - chr::seconds{1};

// The first second of year 0 and the last second of year 9999: what RFC 3339 can write.
constexpr std::int64_t kFirstWritable = -62'167'219'200;
constexpr std::int64_t kLastWritable = 253'402'300'799;
// The same for the three-digit form, which also writes years down to -9999.
constexpr std::int64_t kFirstMillisWritable = -377'705'116'800;

constexpr std::string_view kMillisFallback = "1970-01-01T00:00:00.000Z";

bool in_range(chr::sys_seconds utc) { return utc >= kMinUtc && utc <= kMaxUtc; }

bool offset_in_range(std::int64_t offset_seconds) {
  return offset_seconds > -kSecondsPerDay && offset_seconds < kSecondsPerDay;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Appends a non-negative number with at least `width` digits.
void put(std::string& out, std::int64_t value, int width) {
  std::array<char, 20> digits{};
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(digits[--n]);
}

// Appends "HH:MM:SS" for seconds since midnight.
void put_time_of_day(std::string& out, std::int64_t of_day) {
  put(out, of_day / 3600, 2);
  out.push_back(':');
  put(out, of_day / 60 % 60, 2);
  out.push_back(':');
  put(out, of_day % 60, 2);
}

// Appends "YYYY-MM-DD"; a year below 0 gets a minus sign before its four digits.
void put_date(std::string& out, const chr::year_month_day& ymd) {
  const int year = static_cast<int>(ymd.year());
  if (year < 0) out.push_back('-');
  put(out, year < 0 ? -year : year, 4);
  out.push_back('-');
  put(out, static_cast<unsigned>(ymd.month()), 2);
  out.push_back('-');
  put(out, static_cast<unsigned>(ymd.day()), 2);
}

// Appends "YYYY-MM-DDTHH:MM:SS" for local seconds since the epoch.
void put_date_time(std::string& out, std::int64_t local_seconds) {
  const std::int64_t days = floor_div(local_seconds, kSecondsPerDay);
  put_date(out, chr::year_month_day{chr::sys_days{chr::days{days}}});
  out.push_back('T');
  put_time_of_day(out, local_seconds - days * kSecondsPerDay);
}

// Moves an instant by whole seconds and a part of a second (below one second either way).
std::optional<DateTime> shift(const DateTime& time, std::int64_t seconds, std::int64_t nanos) {
  // Valid instants span less than 2^41 seconds: a longer move always leaves the range.
  constexpr std::int64_t kSpan = (kMaxUtc - kMinUtc).count();
  if (!in_range(time.utc) || seconds > kSpan || seconds < -kSpan) return std::nullopt;
  const std::int64_t total = static_cast<std::int64_t>(time.nanos) + nanos;
  const std::int64_t carry = floor_div(total, kNanosPerSecond);
  const auto utc = time.utc + chr::seconds{seconds + carry};
  if (!in_range(utc)) return std::nullopt;
  return DateTime{utc, static_cast<std::uint32_t>(total - carry * kNanosPerSecond), time.offset_seconds};
}

// A reader over a text that reports how it failed: the end came too early, or a character did
// not fit. Each step gives an error or nothing.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  char peek() const { return text_[pos_]; }
  void skip() { ++pos_; }

  // Exactly `count` decimal digits into `field`.
  std::optional<TimeTextError> number(int count, int& field) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
      if (at_end()) return TimeTextError::too_short;
      if (!is_digit(peek())) return TimeTextError::invalid;
      value = value * 10 + (peek() - '0');
      skip();
    }
    field = value;
    return std::nullopt;
  }

  // One character out of `allowed`, kept in `found`.
  std::optional<TimeTextError> literal(std::string_view allowed, char* found = nullptr) {
    if (at_end()) return TimeTextError::too_short;
    if (allowed.find(peek()) == std::string_view::npos) return TimeTextError::invalid;
    if (found) *found = peek();
    skip();
    return std::nullopt;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  std::int32_t offset_seconds = 0;
};

// "YYYY-MM-DD", syntax only.
std::optional<TimeTextError> read_date(Cursor& c, Fields& f) {
  if (auto e = c.number(4, f.year)) return e;
  if (auto e = c.literal("-")) return e;
  if (auto e = c.number(2, f.month)) return e;
  if (auto e = c.literal("-")) return e;
  return c.number(2, f.day);
}

// The calendar date of the fields, or why there is none.
std::expected<chr::year_month_day, TimeTextError> checked_date(const Fields& f) {
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > 31) return std::unexpected(TimeTextError::out_of_range);
  const chr::year_month_day ymd{chr::year{f.year}, chr::month{static_cast<unsigned>(f.month)},
                                chr::day{static_cast<unsigned>(f.day)}};
  if (!ymd.ok()) return std::unexpected(TimeTextError::impossible);
  return ymd;
}

// An optional fraction of a second: "." and one or more digits, of which the first nine count.
std::optional<TimeTextError> read_fraction(Cursor& c, Fields& f) {
  if (c.at_end() || c.peek() != '.') return std::nullopt;
  c.skip();
  int count = 0;
  while (!c.at_end() && is_digit(c.peek())) {
    if (count < 9) f.nanos = f.nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
    ++count;
    c.skip();
  }
  if (count == 0) return c.at_end() ? TimeTextError::too_short : TimeTextError::invalid;
  for (; count < 9; ++count) f.nanos *= 10;
  return std::nullopt;
}

// "Z" or a signed "HH:MM" offset below 24 hours.
std::optional<TimeTextError> read_offset(Cursor& c, Fields& f) {
  char sign = 0;
  if (auto e = c.literal("Zz+-", &sign)) return e;
  if (sign == 'Z' || sign == 'z') return std::nullopt;
  int hours = 0, minutes = 0;
  if (auto e = c.number(2, hours)) return e;
  if (auto e = c.literal(":")) return e;
  if (auto e = c.number(2, minutes)) return e;
  if (hours > 23 || minutes > 59) return TimeTextError::out_of_range;
  f.offset_seconds = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return std::nullopt;
}

// The syntax of an RFC 3339 date-time; only the offset's range is checked here.
std::optional<TimeTextError> read_rfc3339(Cursor& c, Fields& f) {
  if (auto e = read_date(c, f)) return e;
  if (auto e = c.literal("Tt")) return e;
  if (auto e = c.number(2, f.hour)) return e;
  if (auto e = c.literal(":")) return e;
  if (auto e = c.number(2, f.minute)) return e;
  if (auto e = c.literal(":")) return e;
  if (auto e = c.number(2, f.second)) return e;
  if (auto e = read_fraction(c, f)) return e;
  if (auto e = read_offset(c, f)) return e;
  if (!c.at_end()) return TimeTextError::trailing;
  return std::nullopt;
}

}  // namespace

std::strong_ordering compare_instants(const DateTime& a, const DateTime& b) {
  if (a.utc != b.utc) return a.utc <=> b.utc;
  return a.nanos <=> b.nanos;
}

std::string_view to_string(TimeTextError error) {
  switch (error) {
    case TimeTextError::invalid:
      return "unexpected character";
    case TimeTextError::too_short:
      return "the text ends too early";
    case TimeTextError::trailing:
      return "unexpected text after the end";
    case TimeTextError::out_of_range:
      return "a field is out of range";
    case TimeTextError::impossible:
      return "no such date or time";
    case TimeTextError::year_not_writable:
      return "the year lies outside 0 to 9999";
    case TimeTextError::offset_not_writable:
      return "the UTC offset is not whole minutes";
  }
  return "unknown time text error";
}

std::optional<DateTime> from_unix_ms(std::int64_t ms, std::int32_t offset_seconds) {
  if (!offset_in_range(offset_seconds)) return std::nullopt;
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const chr::sys_seconds utc{chr::seconds{seconds}};
  if (!in_range(utc)) return std::nullopt;
  return DateTime{utc, static_cast<std::uint32_t>(rest * kNanosPerMilli), offset_seconds};
}

DateTime from_system_time(chr::system_clock::time_point time) {
  const auto utc = chr::floor<chr::seconds>(time);
  const auto nanos = chr::duration_cast<chr::nanoseconds>(time - utc).count();
  return DateTime{utc, static_cast<std::uint32_t>(nanos), 0};
}

std::int64_t to_unix_ms(const DateTime& time) {
  const std::int64_t seconds = time.utc.time_since_epoch().count();
  const std::int64_t ms = seconds * 1000 + time.nanos / kNanosPerMilli;
  // Before 1970 the value is negative, and truncation toward zero rounds a partial millisecond up.
  const bool partial = time.nanos % kNanosPerMilli != 0;
  return ms + (seconds < 0 && partial ? 1 : 0);
}

std::optional<DateTime> add_milliseconds(const DateTime& time, std::int64_t ms) {
  return shift(time, ms / 1000, ms % 1000 * kNanosPerMilli);
}

std::optional<DateTime> add_nanoseconds(const DateTime& time, chr::nanoseconds ns) {
  return shift(time, ns.count() / kNanosPerSecond, ns.count() % kNanosPerSecond);
}

std::expected<DateTime, TimeTextError> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (auto e = read_rfc3339(c, f)) return std::unexpected(*e);
  const auto ymd = checked_date(f);
  if (!ymd) return std::unexpected(ymd.error());
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::unexpected(TimeTextError::out_of_range);

  const bool leap_second = f.second == 60;
  const chr::sys_seconds local = chr::sys_days{*ymd} + chr::hours{f.hour} + chr::minutes{f.minute} +
                                 chr::seconds{leap_second ? 59 : f.second};
  chr::sys_seconds utc = local - chr::seconds{f.offset_seconds};
  if (leap_second) {
    // A leap second can only stand at the end of a UTC day; it reads as the next day's start.
    utc += chr::seconds{1};
    if (utc.time_since_epoch().count() % kSecondsPerDay != 0) return std::unexpected(TimeTextError::impossible);
  }
  return DateTime{utc, f.nanos, f.offset_seconds};
}

std::expected<std::string, TimeTextError> format_rfc3339(const DateTime& time) {
  assert(time.nanos < kNanosPerSecond);
  const std::int64_t offset = time.offset_seconds;
  if (offset % 60 != 0 || !offset_in_range(offset)) return std::unexpected(TimeTextError::offset_not_writable);
  const std::int64_t local = time.utc.time_since_epoch().count() + offset;
  if (local < kFirstWritable || local > kLastWritable) return std::unexpected(TimeTextError::year_not_writable);

  std::string out;
  out.reserve(35);
  put_date_time(out, local);
  if (time.nanos != 0) {
    std::uint32_t fraction = time.nanos;
    int width = 9;
    while (fraction % 10 == 0) {
      fraction /= 10;
      --width;
    }
    out.push_back('.');
    put(out, fraction, width);
  }
  if (offset == 0) {
    out.push_back('Z');
    return out;
  }
  out.push_back(offset < 0 ? '-' : '+');
  const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
  put(out, minutes / 60, 2);
  out.push_back(':');
  put(out, minutes % 60, 2);
  return out;
}

std::optional<std::int64_t> parse_rfc3339_to_unix_ms(std::string_view text) {
  const auto time = parse_rfc3339(text);
  if (!time) return std::nullopt;
  return to_unix_ms(*time);
}

std::string format_millis_rfc3339(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  if (seconds < kFirstMillisWritable || seconds > kLastWritable) return std::string(kMillisFallback);
  std::string out;
  out.reserve(25);
  put_date_time(out, seconds);
  out.push_back('.');
  put(out, rest, 3);
  out.push_back('Z');
  return out;
}

std::expected<chr::year_month_day, TimeTextError> parse_day(std::string_view text) {
  Cursor c(text);
  Fields f;
  if (auto e = read_date(c, f)) return std::unexpected(*e);
  if (!c.at_end()) return std::unexpected(TimeTextError::trailing);
  return checked_date(f);
}

std::optional<std::string> format_day(const chr::year_month_day& day) {
  const int year = static_cast<int>(day.year());
  if (!day.ok() || year < 0 || year > 9999) return std::nullopt;
  std::string out;
  out.reserve(10);
  put_date(out, day);
  return out;
}

chr::year_month_day calendar_date(const DateTime& time) {
  const auto local = time.utc + chr::seconds{time.offset_seconds};
  return chr::year_month_day{chr::floor<chr::days>(local)};
}

std::optional<std::int32_t> zone_offset_seconds(std::string_view zone, chr::sys_seconds at) {
  try {
    const date::time_zone* tz = date::locate_zone(zone);
    return static_cast<std::int32_t>(tz->get_info(at).offset.count());
  } catch (const std::exception&) {
    return std::nullopt;  // an unknown zone name, or tzdata that cannot be read
  }
}

std::optional<std::int32_t> local_offset_seconds(chr::sys_seconds at) {
  // The C library's local time is the computer's zone as every other program sees it: the TZ
  // variable when set (zone names and POSIX rules alike), else /etc/localtime.
  ::tzset();
  const std::time_t t = at.time_since_epoch().count();
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

chr::year_month_day local_calendar_date(chr::sys_seconds at) {
  return calendar_date(DateTime{.utc = at, .offset_seconds = local_offset_seconds(at).value_or(0)});
}

namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kWeekdayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal number with an optional sign ("+" always, "-" only when `allow_minus`), digits only;
// nothing when it is empty, malformed or beyond 32 bits.
std::optional<std::int64_t> read_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || (allow_minus && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 0xFFFF'FFFFLL) return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace

std::optional<std::int64_t> parse_http_date_ms(std::string_view text) {
  std::array<std::string_view, 6> parts;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_http_space(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !is_http_space(text[end])) ++end;
    if (count == parts.size()) return std::nullopt;
    parts[count++] = text.substr(i, end - i);
    i = end;
  }
  if (count != parts.size()) return std::nullopt;
  // parts[0] is the weekday, which is not checked.
  const std::string_view day_part = parts[1], month_part = parts[2], year_part = parts[3];
  const std::string_view time_part = parts[4], zone = parts[5];
  if (zone != "GMT" && zone != "UTC") return std::nullopt;
  const auto month_it = std::find(kMonthNames.begin(), kMonthNames.end(), month_part);
  if (month_it == kMonthNames.end()) return std::nullopt;
  const auto year = read_decimal(year_part, true);
  if (!year || *year < -9999 || *year > 9999) return std::nullopt;
  const chr::year_month month{chr::year{static_cast<int>(*year)},
                              chr::month{static_cast<unsigned>(month_it - kMonthNames.begin() + 1)}};
  const auto day = read_decimal(day_part, false);
  const auto last_day = static_cast<unsigned>(chr::year_month_day_last{month / chr::last}.day());
  if (!day || *day < 1 || *day > last_day) return std::nullopt;

  std::array<std::int64_t, 3> hms{};
  std::string_view rest = time_part;
  for (std::size_t k = 0; k < hms.size(); ++k) {
    if (k > 0) {
      const auto colon = rest.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      rest.remove_prefix(colon + 1);
    }
    const auto piece = read_decimal(rest.substr(0, rest.find(':')), false);
    if (!piece) return std::nullopt;
    hms[k] = *piece;
  }
  if (hms[0] > 23 || hms[1] > 59 || hms[2] > 59) return std::nullopt;
  const chr::sys_days date{month / chr::day{static_cast<unsigned>(*day)}};
  const std::int64_t seconds = date.time_since_epoch().count() * kSecondsPerDay + hms[0] * 3600 + hms[1] * 60 + hms[2];
  return seconds * 1000;
}

std::optional<std::string> format_http_date(chr::sys_seconds time) {
  const std::int64_t seconds = time.time_since_epoch().count();
  if (seconds < kFirstWritable || seconds > kLastWritable) return std::nullopt;
  const auto days = chr::floor<chr::days>(time);
  const chr::year_month_day ymd{days};
  const std::int64_t of_day = (time - days).count();
  std::string out;
  out.reserve(29);
  out += kWeekdayNames[chr::weekday{days}.c_encoding()];
  out += ", ";
  put(out, static_cast<unsigned>(ymd.day()), 2);
  out.push_back(' ');
  out += kMonthNames[static_cast<unsigned>(ymd.month()) - 1];
  out.push_back(' ');
  put(out, static_cast<int>(ymd.year()), 4);
  out.push_back(' ');
  put_time_of_day(out, of_day);
  out += " GMT";
  return out;
}

std::int64_t unix_ms_from_julian_day(double julian_day) {
  return numeric::round_to<std::int64_t>((julian_day - 2440587.5) * 86'400'000.0);
}

}  // namespace corvale_core
