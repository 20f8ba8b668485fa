/*
 * Condenses a lap's telemetry into a flat set of peak and average figures. compute_lap_stats
 * drives it: it checks that the lap is live, loads samples and units, has lap_channel_statistics
 * reduce the channels to a list of named entries, and lets build_lap_stats pick figures from that
 * list by name. Distance takes a separate path straight from the raw latitude and longitude,
 * because the position channels never enter the list. Database failures travel up as errors, while
 * a figure or lap that isn't there is an empty optional.
 */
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

// NaN has to go before any arithmetic: one NaN would turn the whole sum into NaN, and comparisons
// with it are false, which upsets the search for smallest and largest. Infinities are kept.
std::vector<double> without_nan(const std::vector<double>& samples) {
  std::vector<double> kept;
  kept.reserve(samples.size());
  std::ranges::copy_if(samples, std::back_inserter(kept), [](double v) { return !std::isnan(v); });
  return kept;
}

std::optional<ChannelStat> channel_stat(std::string_view key, const std::vector<double>& samples,
                                        const ChannelUnits& units) {
  const auto kept = without_nan(samples);
  // Besides dropping channels without usable samples, this guards the iterator dereferences and
  // the division by the count below.
  if (kept.empty()) return std::nullopt;
  ChannelStat stat{.name = std::string(key)};
  const auto [low, high] = std::ranges::minmax_element(kept);
  stat.min = *low;
  stat.max = *high;
  double sum = 0.0;
  for (double v : kept) sum += v;
  stat.mean = sum / static_cast<double>(kept.size());
  stat.count = kept.size();
  // The speed channel has a fixed unit, so whatever the session lists for it is ignored. For other
  // channels, a missing entry and an entry without a unit both leave the unit empty.
  if (key == "gps_speed") {
    stat.unit = "km/h";
  } else if (auto unit = units.find(key); unit != units.end()) {
    stat.unit = unit->second;
  }
  return stat;
}

std::optional<ChannelStat> full_throttle(const LapChannels& lap_channels, const ChannelUnits& units) {
  // The session's channel list decides here, not the lap: throttle samples alone give no figure.
  // An entry whose unit is empty still counts as listed.
  if (!units.contains("throttle")) return std::nullopt;
  auto samples = lap_channels.find("throttle");
  if (samples == lap_channels.end()) return std::nullopt;
  const auto kept = without_nan(samples->second);
  if (kept.empty()) return std::nullopt;
  // The limit itself is not full throttle. Samples 40, 90, 95 and 100 give 2 of 4, so 50 per cent.
  const auto above = std::ranges::count_if(kept, [](double v) { return v > 90.0; });
  // The share is carried in mean, where build_lap_stats reads it; min and max stay empty.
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
  // The map already yields its keys in order, but the full-throttle entry was appended last and
  // must move to its place, for instance ahead of "rpm".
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
  // Runs once per stored channel. The byte span below only views the blobs held in columns, so
  // decoding must finish before the row's columns go out of scope.
  auto items = (*statement)->query({lap_id}, [](const db::Row& row) -> std::expected<Item, db::Error> {
    auto columns = row.columns<std::string, std::int64_t, std::optional<std::vector<std::uint8_t>>,
                               std::optional<std::vector<std::uint8_t>>>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    auto& [key, count, f4, f8] = *columns;
    const bool single = f4.has_value();
    // The f4 blob wins when both are set. With neither, an empty span goes to the f8 decoder and
    // must still agree with the stored count.
    const std::span<const std::uint8_t> bytes = single ? *f4 : f8 ? *f8 : std::span<const std::uint8_t>{};
    auto values = single ? telemetry::decode_values_f4(bytes) : telemetry::decode_values_f8(bytes);
    // The sign test comes before the cast, since a count of -1 would otherwise become a huge
    // unsigned number.
    if (!values || count < 0 || values->size() != static_cast<std::uint64_t>(count)) {
      // 2 and 3 are the zero-based positions of values_f4 and values_f8 in the SELECT; reordering
      // its columns means changing these too.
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

// The units belong to the session, so the query reaches them through the lap's row. A lap id that
// matches no row gives an empty map, not an error.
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

namespace {

// The pointer refers into the given vector and holds only while that vector lives unchanged. Null
// means that the lap has no such entry.
const ChannelStat* stat_of(const std::vector<ChannelStat>& stats, std::string_view name) {
  auto found = std::find_if(stats.begin(), stats.end(), [&](const ChannelStat& s) { return s.name == name; });
  return found == stats.end() ? nullptr : &*found;
}

// The largest magnitude among the smallest and largest values of the channels present.
std::optional<double> largest_magnitude(const std::vector<ChannelStat>& stats,
                                        std::initializer_list<std::string_view> names) {
  std::optional<double> largest;
  for (std::string_view name : names) {
    const ChannelStat* stat = stat_of(stats, name);
    if (stat == nullptr) continue;
    // Both ends count because the strongest value may be negative. With ranges -1.8 to 1.5 and
    // -2.1 to 1.9, the result goes from 1.8 to 2.1 and loses its sign.
    for (const auto& value : {stat->min, stat->max}) {
      if (value && (!largest || std::fabs(*value) > *largest)) largest = std::fabs(*value);
    }
  }
  return largest;
}

}  // namespace

LapStats build_lap_stats(const Uuid& lap_id, const std::vector<ChannelStat>& stats, std::optional<double> distance_m) {
  LapStats out;
  out.lap_id = lap_id;
  out.distance_meters = distance_m;
  if (const auto* speed = stat_of(stats, "gps_speed")) {
    out.top_speed_kmh = speed->max;
    out.avg_speed_kmh = speed->mean;
  }
  if (const auto* rpm = stat_of(stats, "rpm")) {
    out.max_rpm = rpm->max;
    out.min_rpm = rpm->min;
  }
  if (const auto* water = stat_of(stats, "water_temp")) {
    out.max_water_temp = water->max;
    out.min_water_temp = water->min;
  }
  // The fallback replaces the channel as a whole, so largest and smallest always come from the
  // same one. The accelerations below instead combine both of their channels.
  const ChannelStat* egt = stat_of(stats, "egt");
  if (egt == nullptr) egt = stat_of(stats, "exhaust_temp");
  if (egt != nullptr) {
    out.max_egt = egt->max;
    out.min_egt = egt->min;
  }
  if (const auto* throttle = stat_of(stats, "full_throttle_pct")) out.full_throttle_pct = throttle->mean;
  out.max_lateral_g = largest_magnitude(stats, {"lat_g", "gps_latacc"});
  out.max_braking_g = largest_magnitude(stats, {"lon_g", "gps_lonacc"});
  return out;
}

std::optional<double> lap_gps_distance_m(std::span<const double> lat, std::span<const double> lon) {
  constexpr double kRadians = 0.017453292519943295;
  constexpr double kEarthRadiusKm = 6371.0;
  const std::size_t n = std::min(lat.size(), lon.size());
  std::optional<std::pair<double, double>> previous;
  std::size_t points = 0;
  double km = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // A skipped sample leaves previous alone, so the next leg runs straight from the last good fix
    // to the next good one.
    if (std::isnan(lat[i]) || std::isnan(lon[i])) continue;
    ++points;
    if (previous) {
      const double dlat = std::sin((lat[i] - previous->first) * kRadians * 0.5);
      const double dlon = std::sin((lon[i] - previous->second) * kRadians * 0.5);
      // The haversine formula, which stays accurate for the tiny steps between neighbouring fixes.
      // On one meridian, a step of 0.001 degrees adds about 0.111 km.
      const double a =
          dlat * dlat + std::cos(previous->first * kRadians) * std::cos(lat[i] * kRadians) * dlon * dlon;
      km += 2.0 * std::asin(std::sqrt(a)) * kEarthRadiusKm;
    }
    previous = std::pair{lat[i], lon[i]};
  }
  // One fix has no length to report, which differs from two equal fixes, whose distance is 0.
  if (points < 2) return std::nullopt;
  return km * 1000.0;
}

std::expected<std::optional<LapStats>, LibraryError> compute_lap_stats(db::Connection& connection,
                                                                       std::string_view lap_id) {
  // Joining the session keeps laps of trashed sessions out. The result has two layers: the outer
  // one fails on a database error, the inner one is empty when no row matched.
  auto live = db::optional_row(connection.query_row(
      "SELECT l.id, l.session_id FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.id = ?1 AND "
      "s.deleted_at IS NULL",
      {lap_id}, [](const db::Row& row) { return row.text(0); }));
  if (!live) return std::unexpected(std::move(live.error()));
  if (!*live) return std::optional<LapStats>();
  auto id = parse_uuid(**live);
  // An id that does not parse as a UUID is answered like an unknown lap, not as a failure.
  if (!id) return std::optional<LapStats>();
  auto laps = telemetry::read_lap_telemetry(connection, std::vector<Uuid>{*id});
  if (!laps) return std::unexpected(std::move(laps.error()));
  auto units = read_lap_channel_units(connection, lap_id);
  if (!units) return std::unexpected(std::move(units.error()));
  // A live lap without telemetry still gets an answer, with its id and every figure empty, so
  // callers can tell it from a lap that does not exist.
  if (laps->empty()) return std::optional<LapStats>(build_lap_stats(*id, {}, std::nullopt));
  const ChannelSeriesMap& lap = laps->front();
  const auto* lat = lap.find("gps_lat");
  const auto* lon = lap.find("gps_lon");
  std::optional<double> distance;
  if (lat != nullptr && lon != nullptr) distance = lap_gps_distance_m(*lat, *lon);
  return std::optional<LapStats>(build_lap_stats(*id, lap_channel_statistics(lap.channels, *units), distance));
}

}  // namespace corvale_core::library
