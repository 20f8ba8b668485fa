#pragma once

// The reader of AiM's CSV export: fourteen metadata lines, the channel names on line 15, their
// units on line 16, a dropped line 17 and one data row per sample from line 18 on. Laps are cut
// at the beacon markers and timed by the segment times.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "parser.hpp"
#include "text_lines.hpp"

namespace corvale_core {

// The number of metadata lines at the top of an export.
inline constexpr int kAimMetadataLines = 14;

// Whether the file's first line names the AiM CSV format ("AiM CSV" anywhere, exact case). A
// first line past MAX_LINE_BYTES answers false; one that is not UTF-8 is an I/O error.
std::expected<bool, ParseError> is_aim_csv(std::span<const std::uint8_t> bytes);

// Reads the fourteen metadata lines at the cursor into the metadata fields.
std::expected<ParsedMetadata, ParseError> read_aim_metadata(LineCursor& cursor);

// Reads an export. Rows are timed from the moment of reading at the whole second
// (reading_base), or from `base`.
std::expected<ParsedSession, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes);
std::expected<ParsedSession, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes, Timestamp base);

// Cuts the rows (file order) into laps at the beacon markers; the segment times give the lap times.
// A last lap that the data ends inside (its closing marker more than a second past the last row, or
// the stretch after the last marker) keeps the logger's segment time as a whole lap when the file
// gives one; without one it is timed by its rows, partial and never best.
std::expected<std::vector<ParsedLap>, ParseError> split_aim_laps(ChannelTable rows,
                                                                 std::span<const double> beacon_markers,
                                                                 std::span<const std::string> segment_times);

}  // namespace corvale_core
