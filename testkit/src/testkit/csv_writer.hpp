#pragma once

// CSV fixtures: AiM CSV exports and generic CSV files written field by field, and large
// synthesised exports for benchmarks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

// A text's bytes as the readers take them.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One CSV line from its fields, with the line end. Quoted fields double their quotes.
// A number with `digits` digits after the point, as the CSV writers put it ("12.500").
std::string fixed_text(double value, int digits);

std::string csv_line(const std::vector<std::string>& fields, bool quoted = false,
                     std::string_view line_end = "\n");

// An AiM CSV export: up to fourteen metadata lines (key and values; missing lines are written
// empty), the channel names (line 15), the units (line 16), an empty line 17 and the data rows.
struct AimCsvExport {
  std::vector<std::vector<std::string>> metadata;
  std::vector<std::string> names;
  std::vector<std::string> units;
  std::vector<std::vector<std::string>> rows;
  bool quoted = false;
  std::string line_end = "\n";
};

std::string write_aim_csv(const AimCsvExport& file);

// A small AiM export with a format line, GPS columns, engine speed and water temperature,
// `rows` samples at 20 Hz and beacon markers every `lap_s` seconds.
AimCsvExport sample_aim_export(std::size_t rows, double lap_s = 10.0);

// Synthesised exports of about `target_bytes` bytes: `rate_hz` samples per second and `columns`
// columns, a kart going round a circle of 100 m radius once a minute. The AiM export names its
// channels as AiM does; the generic file has a time, lap, speed, position and engine columns and
// unrecognised columns up to the count.
std::string synthesize_aim_csv(std::size_t target_bytes, int rate_hz, int columns);
std::string synthesize_generic_csv(std::size_t target_bytes, int rate_hz, int columns);

}  // namespace testkit
