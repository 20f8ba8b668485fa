#include "library/journal/laps.hpp"

#include "library/telemetry.hpp"

namespace corvale_core::library::journal {

namespace {

using Decode = std::optional<std::vector<double>> (*)(std::span<const std::uint8_t>);

// The one value of a piece of exactly `width` bytes.
std::optional<double> one_value(const std::optional<std::vector<std::uint8_t>>& piece, std::size_t width,
                                Decode decode) {
  if (!piece || piece->size() != width) return std::nullopt;
  return decode(*piece)->front();
}

std::optional<LapTimeSpan> span_of(const std::optional<std::vector<std::uint8_t>>& first,
                                   const std::optional<std::vector<std::uint8_t>>& last, std::size_t width,
                                   Decode decode) {
  const auto a = one_value(first, width, decode);
  const auto b = one_value(last, width, decode);
  if (!a || !b) return std::nullopt;
  return LapTimeSpan{*a, *b};
}

std::optional<LapTimeSpan> lap_time_span(const LapSpanRow& row) {
  if (row.first_f8) return span_of(row.first_f8, row.last_f8, 8, telemetry::decode_values_f8);
  return span_of(row.first_f4, row.last_f4, 4, telemetry::decode_values_f4);
}

}  // namespace

std::vector<std::optional<LapTimeSpan>> lap_time_span_from_blobs(std::span<const LapSpanRow> rows) {
  std::vector<std::optional<LapTimeSpan>> out;
  out.reserve(rows.size());
  for (const LapSpanRow& row : rows) out.push_back(lap_time_span(row));
  return out;
}

}  // namespace corvale_core::library::journal
