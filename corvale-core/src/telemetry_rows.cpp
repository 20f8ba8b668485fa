/*
 * Turns a stored lap, held as one series per channel, into rows of one sample each, and those rows
 * into the lap telemetry answer. A lap's series are looked up once, the named ones by LapSeries
 * and the rest by resolve_others, and row_from then reads them position by position. The lookups
 * point into the channel map, which must outlive them and stay unchanged, while finished rows own
 * their values. Readers of many rows first check that "time" has one value per sample and give no
 * rows otherwise. ChannelValues, a vector sorted by key, carries the keyed values from the row
 * into the answer.
 */
#include "telemetry_rows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/numeric.hpp"

namespace corvale_core::telemetry_rows {

namespace chr = std::chrono;

namespace {

// The row channels in ascending byte order of their keys.
const std::array<std::size_t, kRowChannelCount> kRowChannelsByKey = [] {
  std::array<std::size_t, kRowChannelCount> order{};
  for (std::size_t c = 0; c < kRowChannelCount; ++c) order[c] = c;
  // Slot order is not key order: "speed" is index 0 and "oil_temp" index 10, yet "oil_temp" sorts
  // before "speed". Since set_sorted needs ascending keys, the order is worked out once here.
  std::ranges::sort(order,
                    [](std::size_t a, std::size_t b) { return row_channel_key(a) < row_channel_key(b); });
  return order;
}();

// The present row channels that pass the filter, in key order, set into the object in one merge.
template <typename Shown>
void set_row_channels(ChannelValues& object, const RowChannelValues& channels, Shown shown) {
  std::array<std::pair<std::string_view, double>, kRowChannelCount> values;
  std::size_t count = 0;
  for (std::size_t c : kRowChannelsByKey) {
    // The value is read without a test of its own, so `shown` must be false for a channel that
    // holds no value.
    if (shown(c)) values[count++] = {row_channel_key(c), *channels[c]};
  }
  object.set_sorted(std::span(values.data(), count));
}

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// The supported range of sample times, in microseconds since the epoch: from the start of the
// year -9999 up to, not including, the start of the year 10000. Both ends are exact doubles.
constexpr std::int64_t kFirstMicros =
    chr::sys_seconds{chr::sys_days{chr::year{-9999} / chr::January / 1}}.time_since_epoch().count() *
    kMicrosPerSecond;
constexpr std::int64_t kEndMicros =
    chr::sys_seconds{chr::sys_days{chr::year{10000} / chr::January / 1}}.time_since_epoch().count() *
    kMicrosPerSecond;

DateTime from_micros(std::int64_t micros) {
  // Division truncates toward zero, but the nanosecond part must not be negative, so a negative
  // remainder borrows one second. For -500,000 microseconds the quotient 0 and remainder -500,000
  // become second -1 and 500,000,000 nanoseconds.
  std::int64_t seconds = micros / kMicrosPerSecond;
  std::int64_t rest = micros % kMicrosPerSecond;
  if (rest < 0) {
    rest += kMicrosPerSecond;
    --seconds;
  }
  return DateTime{chr::sys_seconds{chr::seconds{seconds}}, static_cast<std::uint32_t>(rest * kNanosPerMicro),
                  0};
}

// The other channels' finite values at a position, or none.
std::optional<ChannelValues> extra_at(const ChannelSeriesMap& map,
                                      std::span<const std::string_view> other_keys, std::size_t position) {
  ChannelValues extra;
  for (std::string_view key : other_keys) {
    const std::optional<double> v = series_value_at(map.find(key), position);
    // NaN has already been dropped by series_value_at; the finite test here leaves out infinities
    // as well.
    if (v && std::isfinite(*v)) extra.set(key, *v);
  }
  if (extra.empty()) return std::nullopt;
  return extra;
}

// A lap's other channels resolved to their series, in key order.
struct OtherSeries {
  // Both members point into the lap's map, so they are valid only as long as it lives unchanged.
  std::string_view key;
  const std::vector<double>* series;
};

std::vector<OtherSeries> resolve_others(const ChannelSeriesMap& map) {
  std::vector<OtherSeries> out;
  for (const auto& [key, series] : map.channels) {
    if (!is_named_channel(key)) out.push_back({key, &series});
  }
  return out;
}

TelemetryRow row_from(const ChannelSeriesMap& map, const LapSeries& lap, std::span<const OtherSeries> others,
                      std::size_t position) {
  TelemetryRow row;
  ChannelValues extra;
  // Room for the row channels and one more, which the answers built from the row add.
  if (!others.empty()) extra.reserve(others.size() + kRowChannelCount + 1);
  // Keys that arrive in ascending order take the append path of ChannelValues::set, so building
  // the object needs no searching or shifting.
  for (const OtherSeries& other : others) {
    const std::optional<double> v = series_value_at(other.series, position);
    if (v && std::isfinite(*v)) extra.set(other.key, *v);
  }
  if (!extra.empty()) row.extra = std::move(extra);
  // A sample without a time value still gets a row: NaN goes in and seconds_to_datetime answers
  // with the epoch.
  row.time = seconds_to_datetime(series_value_at(lap.time, position).value_or(std::nan("")));
  row.channels = lap.row_values_at(position);
  // LapSeries fills `gps` by slot number, so the indexes 0 to 4 rely on the slot order latitude,
  // longitude, speed, heading, altitude. Reordering those slots would swap these fields without a
  // compile error.
  row.gps_lat = series_value_at(lap.gps[0], position);
  row.gps_lon = series_value_at(lap.gps[1], position);
  row.gps_speed = series_value_at(lap.gps[2], position);
  row.gps_heading = series_value_at(lap.gps[3], position);
  row.gps_altitude = series_value_at(lap.gps[4], position);
  row.lap_id = map.lap_id;
  return row;
}

// Whether the lap's "time" series has as many values as the lap has samples.
bool time_matches_samples(const ChannelSeriesMap& map, const LapSeries& lap) {
  // A lap without a "time" series counts as length 0, so it passes only when it has no samples
  // either.
  return lap.time_count() == map.sample_count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Channel values by key

const double* ChannelValues::find(std::string_view key) const {
  // The binary search relies on the entries being sorted by key, which every way of adding entries
  // has to preserve.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& e, std::string_view k) {
    return std::string_view(e.first) < k;
  });
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

void ChannelValues::set(std::string_view key, double value) {
  // A key above the last one held is appended directly. Any other key needs the search below, and
  // a new one shifts all later entries.
  if (entries_.empty() || std::string_view(entries_.back().first) < key) {
    entries_.emplace_back(std::string(key), value);
    return;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [](const Entry& e, std::string_view k) {
    return std::string_view(e.first) < k;
  });
  if (it != entries_.end() && it->first == key) {
    it->second = value;
    return;
  }
  entries_.emplace(it, std::string(key), value);
}

// The given keys must be strictly ascending. This is not checked, and a repeated key would upset
// both the count of added entries and the merge.
void ChannelValues::set_sorted(std::span<const std::pair<std::string_view, double>> values) {
  if (values.empty()) return;
  const auto key_less = [](std::string_view a, std::string_view b) { return a < b; };
  // The size after the merge: the held keys plus the given keys not held yet.
  std::size_t added = 0;
  for (auto held = entries_.begin(); const auto& value : values) {
    while (held != entries_.end() && key_less(held->first, value.first)) ++held;
    if (held == entries_.end() || held->first != value.first) ++added;
  }
  // Merged from the back within the room already held (rows keep room for this), so no entry
  // is allocated again.
  std::size_t i = entries_.size();
  std::size_t j = values.size();
  entries_.resize(entries_.size() + added);
  std::size_t k = entries_.size();
  // Here i and j count the held and given entries still to place, and k is the slot last written.
  // With held keys a, c and given b, c, one key is added and the size becomes 3: c goes to slot 2
  // with the given value, b to slot 1, and a stays in slot 0.
  while (j > 0) {
    const auto& [key, value] = values[j - 1];
    if (i > 0 && key_less(key, entries_[i - 1].first)) {
      entries_[--k] = std::move(entries_[--i]);
    } else if (i > 0 && entries_[i - 1].first == key) {
      entries_[--k] = {std::move(entries_[--i].first), value};
      --j;
    } else {
      entries_[--k] = {std::string(key), value};
      --j;
    }
  }
}

LapInfo lap_info_of(const LapRoles& roles, const Uuid& lap_id) {
  auto it = roles.find(lap_id);
  if (it == roles.end()) return LapInfo{0, "racing"};
  return it->second;
}

// ---------------------------------------------------------------------------------------------
// Sample time

DateTime seconds_to_datetime(double seconds) {
  const double micros = numeric::round_half_away(seconds * static_cast<double>(kMicrosPerSecond));
  // NaN fails both tests, as do infinities and instants outside the years -9999 to 9999.
  if (!(micros >= static_cast<double>(kFirstMicros) && micros < static_cast<double>(kEndMicros))) {
    return from_micros(0);
  }
  // The range test has to come first, because converting NaN or a value too large for the integer
  // type is undefined behaviour.
  return from_micros(static_cast<std::int64_t>(micros));
}

double seconds_between(const DateTime& from, const DateTime& to) {
  // From 10.9 s to 12.1 s the parts are 2 s and -800,000,000 ns, which become 1 s and 200,000,000
  // ns, giving 1.2. With zero whole seconds no adjustment is needed, as the nanoseconds alone
  // carry the sign.
  std::int64_t secs = (to.utc - from.utc).count();
  std::int64_t nanos = static_cast<std::int64_t>(to.nanos) - static_cast<std::int64_t>(from.nanos);
  // Whole seconds and nanoseconds carry the same sign, as a duration splits them.
  if (secs < 0 && nanos > 0) {
    ++secs;
    nanos -= 1'000'000'000;
  } else if (secs > 0 && nanos < 0) {
    --secs;
    nanos += 1'000'000'000;
  }
  return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9;
}

// ---------------------------------------------------------------------------------------------
// Channels

bool is_named_channel(std::string_view key) {
  return key == kTimeChannelKey || parse_channel_slot(key).has_value();
}

std::optional<double> channel_has_value_at(const ChannelSeriesMap& map, std::string_view key,
                                           std::size_t position) {
  // Returns the value itself, not a yes or no. Each call looks the key up again, so loops over
  // many positions do better with LapSeries.
  return series_value_at(map.find(key), position);
}

std::vector<std::string_view> other_channel_keys(const ChannelSeriesMap& map) {
  std::vector<std::string_view> keys;
  for (const auto& entry : map.channels) {
    // The views refer to the map's own keys and must not outlive it.
    if (!is_named_channel(entry.first)) keys.push_back(entry.first);
  }
  return keys;
}

LapSeries::LapSeries(const ChannelSeriesMap& map) : time(map.find(kTimeChannelKey)) {
  // A channel the lap lacks stays a null pointer, which series_value_at reads as no value at every
  // position.
  for (std::size_t c = 0; c < kRowChannelCount; ++c) row[c] = map.find(row_channel_key(c));
  for (std::size_t c = 0; c < kGpsChannelCount; ++c) gps[c] = map.find(to_text(static_cast<ChannelSlot>(c)));
}

RowChannelValues LapSeries::row_values_at(std::size_t position) const {
  RowChannelValues values;
  for (std::size_t c = 0; c < kRowChannelCount; ++c) values.set(c, series_value_at(row[c], position));
  return values;
}

// ---------------------------------------------------------------------------------------------
// Telemetry rows

std::optional<TelemetryRow> telemetry_row_at(const ChannelSeriesMap& map,
                                             std::span<const std::string_view> other_keys,
                                             const std::vector<double>* time, std::size_t position) {
  if (position >= map.sample_count) return std::nullopt;
  LapSeries lap(map);
  // The caller's series replaces the one the constructor found, so it alone decides the row's
  // time; null gives the epoch. Its length is not compared with the sample count here.
  lap.time = time;
  // No other channels are passed in, because the next step fills `extra` from the caller's key
  // list instead.
  TelemetryRow row = row_from(map, lap, {}, position);
  row.extra = extra_at(map, other_keys, position);
  return row;
}

std::vector<TelemetryRow> lap_telemetry_rows_at(const ChannelSeriesMap& map,
                                                std::span<const std::size_t> positions) {
  const LapSeries lap(map);
  if (!time_matches_samples(map, lap)) return {};
  const std::vector<OtherSeries> others = resolve_others(map);
  std::vector<TelemetryRow> rows;
  rows.reserve(positions.size());
  for (std::size_t position : positions) {
    // Skipped positions leave no gap, so the n-th row need not belong to the n-th position asked
    // for.
    if (position >= map.sample_count) continue;
    rows.push_back(row_from(map, lap, others, position));
  }
  return rows;
}

namespace {

std::vector<TelemetryRow> every_row_of(const ChannelSeriesMap& map, std::span<const OtherSeries> others) {
  const LapSeries lap(map);
  if (!time_matches_samples(map, lap)) return {};
  std::vector<TelemetryRow> rows;
  rows.reserve(map.sample_count);
  for (std::size_t position = 0; position < map.sample_count; ++position) {
    rows.push_back(row_from(map, lap, others, position));
  }
  return rows;
}

}  // namespace

std::vector<TelemetryRow> lap_telemetry_rows(const ChannelSeriesMap& map) {
  // The temporary vector lives until the call has returned, so the span taken of it stays valid
  // throughout.
  return every_row_of(map, resolve_others(map));
}

std::vector<TelemetryRow> lap_telemetry_rows_without_others(const ChannelSeriesMap& map) {
  return every_row_of(map, {});
}

RowChannelMask allowed_row_channels(const ChannelKeySet& allowed) {
  RowChannelMask mask{};
  for (std::size_t c = 0; c < kRowChannelCount; ++c) mask[c] = allowed.contains(row_channel_key(c));
  return mask;
}

std::optional<ChannelValues> row_channels_object(std::optional<ChannelValues> extra,
                                                 const RowChannelValues& channels,
                                                 const RowChannelMask& allowed) {
  // Only the row channels are filtered by `allowed`; whatever `extra` holds is taken over without
  // a check against it.
  ChannelValues object = std::move(extra).value_or(ChannelValues{});
  set_row_channels(object, channels,
                   [&](std::size_t c) { return allowed[c] && channels[c] && std::isfinite(*channels[c]); });
  if (object.empty()) return std::nullopt;
  return object;
}

std::optional<ChannelValues> row_channels_object(const TelemetryRow& row, const ChannelKeySet& allowed) {
  // Copies the row's `extra` and builds the mask anew on each call. For many rows, build the mask
  // once and move each `extra` into the other overload.
  return row_channels_object(row.extra, row.channels, allowed_row_channels(allowed));
}

// ---------------------------------------------------------------------------------------------
// Lap telemetry answer

LapTelemetry build_lap_telemetry(const Uuid& lap_id, const ChannelSeriesMap* map,
                                 std::optional<std::int32_t> downsample) {
  // A value of 1, zero or a negative one means no thinning, which also keeps the step below at 1
  // or more.
  const bool thinned = downsample.has_value() && *downsample > 1;
  LapTelemetry answer{.lap_id = lap_id, .point_count = 0, .downsampled = thinned, .data = {}};
  // Without a map the answer is empty, but `downsampled` still reports what was asked for.
  if (map == nullptr) return answer;

  // Thinning keeps row positions 0, step, 2 x step, ...; a row exists for every sample position.
  const std::size_t step = thinned ? static_cast<std::size_t>(*downsample) : 1;
  std::vector<std::size_t> positions;
  // Rounded up to be enough for any remainder: 10 samples at step 3 reserve 4 places for positions
  // 0, 3, 6 and 9, while 9 samples reserve 4 and use 3.
  positions.reserve(static_cast<std::size_t>(map->sample_count / step + 1));
  for (std::size_t i = 0; i < map->sample_count; i += step) positions.push_back(i);
  std::vector<TelemetryRow> rows = lap_telemetry_rows_at(*map, positions);
  answer.data.reserve(rows.size());
  for (TelemetryRow& row : rows) {
    LapTelemetrySample sample{.time = row.time,
                              .lap_id = row.lap_id,
                              .gps_lat = row.gps_lat,
                              .gps_lon = row.gps_lon,
                              .gps_speed = row.gps_speed,
                              .gps_heading = row.gps_heading,
                              .gps_altitude = row.gps_altitude,
                              .channels = {}};
    // The row channels and the other channels never share a key.
    if (row.extra) sample.channels = std::move(*row.extra);
    // Unlike row_channels_object, this keeps infinite values, which are then written as null.
    set_row_channels(sample.channels, row.channels,
                     [&](std::size_t c) { return row.channels[c].has_value(); });
    // GPS speed stands in for "speed" sample by sample, so one answer can mix both sources. It
    // runs after the row channels are set, so that a measured speed takes precedence.
    if (!sample.channels.contains("speed") && row.gps_speed) sample.channels.set("speed", *row.gps_speed);
    answer.data.push_back(std::move(sample));
  }
  // Counted from the points built, not from the positions asked for: a lap whose "time" length
  // does not match its sample count reports 0.
  answer.point_count = answer.data.size();
  return answer;
}

}  // namespace corvale_core::telemetry_rows
