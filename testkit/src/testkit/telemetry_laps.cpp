/*
 * Makes laps by turning time into distance at one or two steady speeds and distance into a
 * position on the outline. seed_driven_session chains such laps in time and stores each with its
 * lap row and telemetry. Sampling and lap times share stored_lap_duration_s, so they agree on when
 * a lap ends. Nothing is random: the same spec and outline give the same series.
 */
#include "testkit/telemetry_laps.hpp"

#include <array>
#include <cmath>
#include <string>
#include <string_view>

namespace testkit {

namespace {

constexpr std::array<std::string_view, 14> kNamedKeys{
    "gps_speed", "speed",      "rpm", "throttle", "brake",    "steering",    "lat_g",
    "lon_g",     "water_temp", "egt", "cht",      "oil_temp", "gps_heading", "gps_altitude"};

std::string channel_key(std::size_t c) {
  // Index 13 is "gps_altitude", the last named key; index 14 becomes "extra_1".
  if (c < kNamedKeys.size()) return std::string(kNamedKeys[c]);
  return "extra_" + std::to_string(c - kNamedKeys.size() + 1);
}

double driven_length(const TrackOutline& outline, const StoredLapSpec& spec) {
  // Only a negative length means the outline's own; zero is taken as it stands and gives a lap of
  // one sample.
  return spec.length_m < 0 ? outline.length_m() : spec.length_m;
}

// The distance driven after t seconds.
double distance_at(const StoredLapSpec& spec, double length, double t) {
  // With 1000 m at 20 m/s, slowing to half speed from half way, the first 500 m take 25 s; after
  // 35 s the lap is at 500 + 10 * 10 = 600 m.
  const double slow_start = spec.slow_from * length;
  const double fast_time = slow_start / spec.speed_mps;
  if (t <= fast_time) return t * spec.speed_mps;
  return slow_start + (t - fast_time) * spec.speed_mps * spec.slow_factor;
}

}  // namespace

double stored_lap_duration_s(const TrackOutline& outline, const StoredLapSpec& spec) {
  const double length = driven_length(outline, spec);
  const double slow_start = spec.slow_from * length;
  // The inverse of distance_at at the full length: the same example takes 25 + 50 = 75 s. Both
  // speed_mps and slow_factor must be above zero.
  return slow_start / spec.speed_mps + (length - slow_start) / (spec.speed_mps * spec.slow_factor);
}

corvale_core::ChannelSeriesMap stored_lap(const TrackOutline& outline, const StoredLapSpec& spec) {
  const double length = driven_length(outline, spec);
  const double duration = stored_lap_duration_s(outline, spec);
  // The sample at time zero counts too: 75 s at 25 Hz gives 1876 samples. Rounding down keeps the
  // last one from passing the lap's end.
  const auto samples = static_cast<std::size_t>(std::floor(duration * spec.rate_hz)) + 1;

  corvale_core::ChannelSeriesMap map;
  map.lap_id = spec.lap_id;
  map.sample_count = samples;
  // These references stay in use while more channels are inserted, so the map must keep its values
  // in place.
  std::vector<double>& time = map.channels["time"];
  std::vector<double>& lat = map.channels["gps_lat"];
  std::vector<double>& lon = map.channels["gps_lon"];
  std::vector<std::vector<double>*> others;
  for (std::size_t c = 0; c < spec.channels; ++c) others.push_back(&map.channels[channel_key(c)]);
  for (std::size_t k = 0; k < samples; ++k) {
    const double t = static_cast<double>(k) / spec.rate_hz;
    const GeoPoint p = outline.geo_at(spec.from_m + distance_at(spec, length, t));
    time.push_back(spec.start_time_s + t);
    lat.push_back(p.lat);
    lon.push_back(p.lon);
    for (std::size_t c = 0; c < others.size(); ++c) {
      // Channel c swings by 50 around 100 * (c + 1) with its own phase, so a mixed-up channel
      // shows in its values.
      others[c]->push_back(100.0 * static_cast<double>(c + 1) +
                           50.0 * std::sin(0.7 * t + static_cast<double>(c)));
    }
  }
  return map;
}

std::vector<corvale_core::ChannelSeriesMap> seed_driven_session(corvale_core::db::Connection& connection,
                                                                std::string_view session_id,
                                                                const TrackOutline& outline, std::size_t laps,
                                                                const StoredLapSpec& each, std::uint32_t first_lap,
                                                                std::initializer_list<Column> extra) {
  seed_session(connection, session_id, extra);
  std::vector<corvale_core::ChannelSeriesMap> out;
  StoredLapSpec spec = each;
  for (std::size_t n = 0; n < laps; ++n) {
    spec.lap_id = numbered_lap_id(first_lap + static_cast<std::uint32_t>(n));
    const double duration = stored_lap_duration_s(outline, spec);
    const std::string lap_id = corvale_core::to_string(spec.lap_id);
    // The lap time is the whole drive's duration, which can exceed the span of the samples by up
    // to one sample interval.
    seed_lap(connection, lap_id, session_id, static_cast<std::int64_t>(n + 1),
             {{"lap_time_ms", static_cast<std::int64_t>(std::llround(duration * 1000.0))}});
    out.push_back(stored_lap(outline, spec));
    seed_lap_telemetry(connection, out.back());
    // The next lap starts in time where this one ended, but again at from_m on the outline.
    spec.start_time_s += duration;
  }
  // The laps differ only in id and start time, so the first one's keys hold for all. A session
  // without laps gets no channel rows.
  if (!out.empty()) {
    for (const auto& [key, series] : out.front().channels) seed_session_channel(connection, session_id, key);
  }
  return out;
}

// The number fills the last four bytes, highest first, so ids sort in number order: 258 ends in
// the bytes 1 and 2.
corvale_core::Uuid numbered_lap_id(std::uint32_t number) {
  corvale_core::Uuid::Bytes bytes{};
  bytes[0] = 0x1a;
  bytes[12] = static_cast<std::uint8_t>(number >> 24);
  bytes[13] = static_cast<std::uint8_t>(number >> 16);
  bytes[14] = static_cast<std::uint8_t>(number >> 8);
  bytes[15] = static_cast<std::uint8_t>(number);
  return corvale_core::Uuid(bytes);
}

}  // namespace testkit
