#pragma once

// The reader of Alfano logger exports: a zip with one summary CSV (date, time, track and driver
// on its first line, one row of lap and sector times per lap) and one CSV of samples per lap,
// named LAP_<number>_<anything>.csv, at 10 samples per second.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser.hpp"
#include "zip_archive.hpp"

namespace corvale_core {

// Reads an export; the rows are timed from the session start that the summary names.
std::expected<ParsedSession, ParseError> parse_alfano_zip(std::span<const std::uint8_t> bytes);

// One member's inflated bytes within the per-member budget and the running total of this parse,
// which grows by the member's size.
std::expected<std::vector<std::uint8_t>, ParseError> read_zip_member_limited(const ZipArchive& archive,
                                                                             std::uint64_t index,
                                                                             std::string_view name,
                                                                             std::uint64_t& total);

// A line of a member as text; bytes that are not UTF-8 fail with "Reading <context>: " and the
// decoder's description.
std::expected<std::string_view, ParseError> decode_line_text(std::span<const std::uint8_t> line,
                                                             std::string_view context);

// A date written day-month-year ("29-02-2024").
std::expected<CalendarDate, ParseError> parse_alfano_date(std::string_view text);

// The session start from the date and an hour:minute time, taken as UTC.
std::expected<UtcMillis, ParseError> parse_alfano_start(std::string_view date_text,
                                                        std::string_view time_text);

}  // namespace corvale_core
