#pragma once

// The small text rules that the text logger-file readers share: numbers, integers, header names,
// channel keys, lap times, time cells, long dates, one-line CSV splitting and the mapping of a CSV
// reader failure to a ParseError. Every rule is a pure function of its text.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.hpp"
#include "parser.hpp"

namespace corvale_core {

// The whole text as a decimal floating-point number: an optional sign, digits with an optional
// fraction and exponent, or "inf", "infinity" and "nan" in any letter case. No white space.
// Numbers beyond the range become infinite, those below it zero.
std::optional<double> parse_decimal(std::string_view text);

// The whole text as an integer of type T: an optional sign ("+" always, "-" only for signed
// types) and ASCII digits, without overflow.
template <std::integral T>
std::optional<T> parse_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if constexpr (std::unsigned_integral<T>) {
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The parts of a text between every occurrence of the separator, empty parts kept; no quoting.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The fields of one CSV record read from a line (no trimming); empty when the line gives no
// record or the reader fails on it.
std::vector<std::string> split_csv_line(std::string_view line);

// A line past MAX_LINE_BYTES becomes the MAX_LINE_BYTES refusal; anything else a Csv error.
ParseError map_csv_error(const CsvError& error);

// Reads the next data record and counts it against the row budget: true for a record, false at
// the end of the input, or the reader's failure or the budget's refusal.
std::expected<bool, ParseError> read_counted_record(CsvReader& reader, CsvRecord& record,
                                                    CsvRowBudget& budget);

// A cell's number: none for an empty cell, a lone "-", "nan" in any case, or text that is no
// decimal number. The cell is trimmed first.
std::optional<double> parse_number_cell(std::string_view cell);

// Whether a header names a GPS position, altitude, heading or speed column.
bool is_gps_column(std::string_view name);

// The channel key of a header name: lower case, blanks as "_", every "gps_" removed, trimmed.
std::string channel_key_from_name(std::string_view name);

// The channel key of a column, distinct from the keys already taken: channel_key_from_name when
// it is free; otherwise the name's own key (lower case, blanks as "_", trimmed, "gps_" kept, so
// "GPS LateralAcc" after "LateralAcc" gets "gps_lateralacc"); when that is taken too, the name's
// own key followed by "_2", "_3", ..., the first that is free.
std::string free_channel_key(std::string_view name, const std::function<bool(std::string_view)>& taken);

// A lap time in milliseconds from an integer (milliseconds), a decimal number (seconds) or
// minutes:seconds.
std::optional<std::int64_t> parse_lap_time_text(std::string_view text);

// The instant of a time cell read as seconds, minutes:seconds or hours:minutes:seconds after the
// base; none when it does not read or leaves the range of a timestamp.
std::optional<Timestamp> parse_time_cell(std::string_view cell, Timestamp base);

// An English long date with an optional weekday ("Thursday, March 5, 2024", "March 5, 2024").
std::optional<CalendarDate> parse_long_date(std::string_view text);

}  // namespace corvale_core
