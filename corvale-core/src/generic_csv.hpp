#pragma once

// The reader of CSV files that are not AiM exports: one header row naming the columns by known
// aliases, one data row per sample. Rows are grouped into laps by a lap column or, without one,
// the single stretch is cut into laps at passes of its first GPS position or at pauses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "parser.hpp"

namespace corvale_core {

// What a generic CSV column can hold.
enum class CsvRole : std::uint8_t {
  time,
  lap,
  lap_time,
  speed,
  rpm,
  throttle,
  brake,
  steering,
  lat_g,
  lon_g,
  water_temp,
  egt,
  cht,
  oil_temp,
  gps_lat,
  gps_lon,
};

inline constexpr std::size_t kCsvRoleCount = 16;

// The column of each role, by position from 0.
struct CsvColumnRoles {
  std::array<std::optional<std::size_t>, kCsvRoleCount> columns{};
  // The value columns (speed to gps_lon) whose role a later column took, in column order.
  std::vector<std::size_t> displaced;

  std::optional<std::size_t> operator[](CsvRole role) const {
    return columns[static_cast<std::size_t>(role)];
  }
  bool operator==(const CsvColumnRoles&) const = default;
};

// The roles of a header row: each field, lower-cased and trimmed, is looked up among the aliases
// of every role; the rightmost column of a role wins, and the value columns it displaced are listed.
CsvColumnRoles resolve_csv_columns(std::span<const std::string> header);

// A lap number cell: a decimal number truncated toward zero and clamped to 32 bits.
std::optional<std::int32_t> parse_lap_number_cell(std::string_view text);

// One lap cut from a stretch.
struct LapPiece {
  std::int32_t number = 0;
  LapRows rows;
  bool partial = false;  // the driving after the last pass of the first position
};

// Cuts one stretch of rows into laps: at passes of the first GPS position when a row has one,
// otherwise at pauses of more than 30 seconds. A piece after the last pass, long enough to be a lap
// of its own, is partial.
std::expected<std::vector<LapPiece>, ParseError> cut_stretch_into_laps(ChannelTable rows);

// The laps of the lap groups in ascending lap-number order, timed by the stored lap times or by
// the span of their rows; the laps numbered in `partial` are partial; the fastest lap above 0 ms
// that is not partial (the lowest number among equals) is best.
std::vector<ParsedLap> build_csv_laps(std::map<std::int32_t, LapRows> groups,
                                      const std::map<std::int32_t, std::int64_t>& lap_times,
                                      const std::set<std::int32_t>& partial = {});

// Reads a generic CSV file. Rows are timed from the moment of reading at the whole second
// (reading_base), or from `base`.
std::expected<ParsedSession, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes);
std::expected<ParsedSession, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes,
                                                           Timestamp base);

}  // namespace corvale_core
