#pragma once

// The time span of each lap of a session, read from the ends of its stored "time" samples, which
// the journal's lap keys hand to the lap identity.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace corvale_core::library::journal {

// One lap of a session with the first and last 8 bytes of its stored "time" `values_f8` blob and
// the first and last 4 bytes of its `values_f4` blob; a piece is absent when the lap has no stored
// "time" samples or no blob of that width.
struct LapSpanRow {
  std::string id;
  std::int64_t lap_number = 0;
  std::int64_t lap_time_ms = 0;
  std::optional<std::vector<std::uint8_t>> first_f8;
  std::optional<std::vector<std::uint8_t>> last_f8;
  std::optional<std::vector<std::uint8_t>> first_f4;
  std::optional<std::vector<std::uint8_t>> last_f4;
};

// (first, last) sample time of a lap, in the unit of the stored "time" channel.
using LapTimeSpan = std::pair<double, double>;

// One span per row, in row order. The 8-byte pieces decide when the first one is present: both
// must then be exactly 8 bytes, else the lap has no span. Without a first 8-byte piece both 4-byte
// pieces must be exactly 4 bytes; their values are widened to double.
std::vector<std::optional<LapTimeSpan>> lap_time_span_from_blobs(std::span<const LapSpanRow> rows);

}  // namespace corvale_core::library::journal
