#include "library/lap_stats.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <span>
#include <utility>

#include "library/telemetry.hpp"

namespace corvale_core::library {
namespace {

// Channels that locate a sample rather than measure something.
bool is_position_channel(std::string_view key) {
  return key == "time" || key == "gps_lat" || key == "gps_lon" || key == "gps_heading" ||
         key == "gps_altitude";
}

std::vector<double> without_nan(const std::vector<double>& samples) {
  std::vector<double> kept;
  kept.reserve(samples.size());
  std::ranges::copy_if(samples, std::back_inserter(kept), [](double v) { return !std::isnan(v); });
  return kept;
}

std::optional<ChannelStat> channel_stat(std::string_view key, const std::vector<double>& samples,
                                        const ChannelUnits& units) {
  const auto kept = without_nan(samples);
  if (kept.empty()) return std::nullopt;
  ChannelStat stat{.name = std::string(key)};
  const auto [low, high] = std::ranges::minmax_element(kept);
  stat.min = *low;
  stat.max = *high;
  double sum = 0.0;
  for (double v : kept) sum += v;
  stat.mean = sum / static_cast<double>(kept.size());
  stat.count = kept.size();
  if (key == "gps_speed") {
    stat.unit = "km/h";
  } else if (auto unit = units.find(key); unit != units.end()) {
    stat.unit = unit->second;
  }
  return stat;
}

std::optional<ChannelStat> full_throttle(const LapChannels& lap_channels, const ChannelUnits& units) {
  if (!units.contains("throttle")) return std::nullopt;
  auto samples = lap_channels.find("throttle");
  if (samples == lap_channels.end()) return std::nullopt;
  const auto kept = without_nan(samples->second);
  if (kept.empty()) return std::nullopt;
  const auto above = std::ranges::count_if(kept, [](double v) { return v > 90.0; });
  return ChannelStat{.name = "full_throttle_pct",
                     .unit = "%",
                     .mean = static_cast<double>(above) / static_cast<double>(kept.size()) * 100.0,
                     .count = kept.size()};
}

}  // namespace

std::vector<ChannelStat> lap_channel_statistics(const LapChannels& lap_channels, const ChannelUnits& units) {
  std::vector<ChannelStat> stats;
  for (const auto& [key, samples] : lap_channels) {
    if (is_position_channel(key)) continue;
    if (auto stat = channel_stat(key, samples, units)) stats.push_back(std::move(*stat));
  }
  if (auto throttle = full_throttle(lap_channels, units)) stats.push_back(std::move(*throttle));
  std::ranges::stable_sort(stats, {}, &ChannelStat::name);
  return stats;
}

std::expected<LapChannels, LibraryError> read_stored_lap_channels(db::Connection& connection,
                                                                  std::string_view lap_id) {
  auto statement = connection.prepare_cached(
      "SELECT c.key, t.n_samples, t.values_f4, t.values_f8 FROM lap_telemetry t JOIN telemetry_channels c ON "
      "c.id = t.channel_id WHERE t.lap_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  using Item = std::pair<std::string, std::vector<double>>;
  auto items = (*statement)->query({lap_id}, [](const db::Row& row) -> std::expected<Item, db::Error> {
    auto columns = row.columns<std::string, std::int64_t, std::optional<std::vector<std::uint8_t>>,
                               std::optional<std::vector<std::uint8_t>>>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto& [key, count, f4, f8] = *columns;
    const bool single = f4.has_value();
    const std::span<const std::uint8_t> bytes = single ? *f4 : f8 ? *f8 : std::span<const std::uint8_t>{};
    auto values = single ? telemetry::decode_values_f4(bytes) : telemetry::decode_values_f8(bytes);
    if (!values || count < 0 || values->size() != static_cast<std::uint64_t>(count)) {
      return std::unexpected(db::Error::conversion(single ? 2 : 3, db::StorageClass::blob,
                                                   "the samples do not match the sample count"));
    }
    return Item{std::move(key), std::move(*values)};
  });
  if (!items) return std::unexpected(std::move(items.error()));
  LapChannels channels;
  for (auto& [key, values] : *items) channels.insert_or_assign(std::move(key), std::move(values));
  return channels;
}

std::expected<ChannelUnits, LibraryError> read_lap_channel_units(db::Connection& connection,
                                                                 std::string_view lap_id) {
  auto statement = connection.prepare_cached(
      "SELECT sc.channel_key, sc.unit FROM session_channels sc JOIN laps l ON l.session_id = sc.session_id "
      "WHERE l.id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  using Item = std::pair<std::string, std::optional<std::string>>;
  auto items = (*statement)->query({lap_id}, [](const db::Row& row) -> std::expected<Item, db::Error> {
    auto columns = row.columns<std::string, std::optional<std::string>>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    return Item{std::move(std::get<0>(*columns)), std::move(std::get<1>(*columns))};
  });
  if (!items) return std::unexpected(std::move(items.error()));
  return ChannelUnits(std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
}

}  // namespace corvale_core::library
