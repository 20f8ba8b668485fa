#pragma once

// Small stored-lap fixtures for the telemetry tests: a lap's channels by key, its id from one
// byte, its sample count from its "time" series unless given.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "track_identity.hpp"

namespace corvale_core::telemetry_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

inline Uuid lap_id(std::uint8_t byte) {
  Uuid::Bytes bytes{};
  bytes[15] = byte;
  return Uuid(bytes);
}

inline ChannelSeriesMap lap_map(std::uint8_t id,
                                std::vector<std::pair<std::string, std::vector<double>>> channels,
                                std::optional<std::uint64_t> sample_count = std::nullopt) {
  ChannelSeriesMap map;
  map.lap_id = lap_id(id);
  for (auto& [key, series] : channels) map.channels.insert_or_assign(key, std::move(series));
  const std::vector<double>* time = map.find("time");
  map.sample_count = sample_count.value_or(time == nullptr ? 0 : time->size());
  return map;
}

// n values start, start + step, ...
inline std::vector<double> ramp(std::size_t n, double start = 0.0, double step = 1.0) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = start + step * static_cast<double>(i);
  return out;
}

}  // namespace corvale_core::telemetry_test
