#pragma once

// The ".drk" file of an older AiM logger: the engine side of a recording whose GPS side is the
// ".rrk" beside it. Gives the engine-speed trace, the lap times, and the track name and date that
// its header holds.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser.hpp"

namespace corvale_core {

struct DrkRecording {
  std::vector<std::pair<double, double>> rpm;  // seconds from the start, revolutions per minute
  std::vector<std::uint64_t> lap_times_ms;
  std::optional<std::string> track_name;
  std::optional<CalendarDate> session_date;
};

std::expected<DrkRecording, ParseError> read_drk_file(std::span<const std::uint8_t> bytes);

// The date of a header text "DD-MM-YY HH:MM:SS" (the time is not read).
std::optional<CalendarDate> parse_drk_header_date(std::string_view text);

// The recording's file name when a printable run of the header is one (ends in ".drk", ".xrk" or
// ".xrz", any case).
std::optional<std::string> find_embedded_file_name(std::string_view run);

}  // namespace corvale_core
