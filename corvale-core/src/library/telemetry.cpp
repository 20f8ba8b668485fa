#include "library/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/numeric.hpp"

namespace corvale_core::library::telemetry {

namespace {

template <typename Bits>
void put_little_endian(std::uint8_t* out, Bits bits) {
  for (std::size_t b = 0; b < sizeof(Bits); ++b) out[b] = static_cast<std::uint8_t>(bits >> (8 * b));
}

template <typename Bits>
Bits get_little_endian(const std::uint8_t* in) {
  Bits bits = 0;
  for (std::size_t b = 0; b < sizeof(Bits); ++b) bits |= static_cast<Bits>(in[b]) << (8 * b);
  return bits;
}

// The nearest single-precision number, ties to even. Magnitudes from FLT_MAX plus half its last
// step on round to infinity, as IEEE 754 does (a plain conversion would be undefined there).
float to_nearest_float(double value) {
  if (std::isfinite(value) && std::fabs(value) >= 0x1.ffffffp127) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    return value > 0 ? kInf : -kInf;
  }
  return static_cast<float>(value);
}

template <typename Float>
Float narrow(double value) {
  if constexpr (std::is_same_v<Float, float>) {
    return to_nearest_float(value);
  } else {
    return value;
  }
}

template <typename Float, typename Bits>
std::vector<std::uint8_t> encode(std::span<const double> values) {
  std::vector<std::uint8_t> out(values.size() * sizeof(Bits));
  for (std::size_t i = 0; i < values.size(); ++i) {
    put_little_endian(out.data() + i * sizeof(Bits), std::bit_cast<Bits>(narrow<Float>(values[i])));
  }
  return out;
}

template <typename Float, typename Bits>
std::optional<std::vector<double>> decode(std::span<const std::uint8_t> blob) {
  if (blob.size() % sizeof(Bits) != 0) return std::nullopt;
  std::vector<double> out(blob.size() / sizeof(Bits));
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] =
        static_cast<double>(std::bit_cast<Float>(get_little_endian<Bits>(blob.data() + i * sizeof(Bits))));
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encode_values_f4(std::span<const double> values) {
  return encode<float, std::uint32_t>(values);
}

std::vector<std::uint8_t> encode_values_f8(std::span<const double> values) {
  return encode<double, std::uint64_t>(values);
}

std::optional<std::vector<double>> decode_values_f4(std::span<const std::uint8_t> blob) {
  return decode<float, std::uint32_t>(blob);
}

std::optional<std::vector<double>> decode_values_f8(std::span<const std::uint8_t> blob) {
  return decode<double, std::uint64_t>(blob);
}

namespace {

// The whole values of a blob; trailing bytes that do not fill a value are ignored.
template <typename Float, typename Bits>
std::vector<double> decode_whole_values(const std::optional<std::vector<std::uint8_t>>& blob) {
  if (!blob) return {};
  const std::size_t whole = blob->size() / sizeof(Bits) * sizeof(Bits);
  return *decode<Float, Bits>(std::span<const std::uint8_t>(blob->data(), whole));
}

double first_time_or_max(const ChannelSeriesMap& lap) {
  const std::vector<double>* time = lap.find("time");
  if (time == nullptr || time->empty()) return std::numeric_limits<double>::max();
  return time->front();
}

}  // namespace

std::expected<std::vector<ChannelSeriesMap>, db::LibraryError> read_lap_telemetry(
    db::Connection& connection, std::span<const Uuid> lap_ids, std::optional<std::span<const std::string_view>> keys) {
  auto statement = connection.prepare(
      "SELECT tc.key, tc.precision_class, lt.n_samples, lt.values_f4, lt.values_f8 FROM lap_telemetry lt "
      "JOIN telemetry_channels tc ON tc.id = lt.channel_id WHERE lt.lap_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  const auto wanted = [&](std::string_view key) {
    return !keys || key == "time" || std::ranges::find(*keys, key) != keys->end();
  };
  std::vector<ChannelSeriesMap> laps;
  for (const Uuid& lap_id : lap_ids) {
    ChannelSeriesMap lap{.channels = {}, .lap_id = lap_id, .sample_count = 0};
    const std::string id_text = to_string(lap_id);
    if (auto bound = statement->bind({id_text}); !bound) return std::unexpected(std::move(bound.error()));
    for (;;) {
      auto stepped = statement->step();
      if (!stepped) return std::unexpected(std::move(stepped.error()));
      if (!*stepped) break;
      auto columns = statement->row().columns<std::string, std::string, std::int64_t,
                                              std::optional<std::vector<std::uint8_t>>,
                                              std::optional<std::vector<std::uint8_t>>>();
      if (!columns) return std::unexpected(std::move(columns.error()));
      auto& [key, precision, count, f4, f8] = *columns;
      if (!wanted(key)) continue;
      std::vector<double> series = precision == "f8" ? decode_whole_values<double, std::uint64_t>(f8)
                                                     : decode_whole_values<float, std::uint32_t>(f4);
      lap.sample_count = series.size();
      lap.channels.insert_or_assign(std::move(key), std::move(series));
    }
    statement->reset();
    if (lap.sample_count > 0) laps.push_back(std::move(lap));
  }
  if (laps.size() > 1) {
    std::ranges::stable_sort(laps, [](const ChannelSeriesMap& a, const ChannelSeriesMap& b) {
      return numeric::total_order_less(first_time_or_max(a), first_time_or_max(b));
    });
  }
  return laps;
}

}  // namespace corvale_core::library::telemetry
