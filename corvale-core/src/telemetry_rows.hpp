#pragma once

// A stored lap's telemetry read sample by sample: the one conversion of a "time" value into a UTC
// date-time, the value lookup of a channel at a sample position, the telemetry row of one sample
// (its named channels as fields, its other channels by key), the lap telemetry answer with its
// optional thinning, and the channels object of a row. Pure functions.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "parser.hpp"
#include "track_identity.hpp"

namespace corvale_core::telemetry_rows {

// ---------------------------------------------------------------------------------------------
// Channel values by key

// Channel key to value, keys in ascending byte order, each once: the shape of a JSON object of
// numbers. A value that is not finite is written as JSON null.
class ChannelValues {
 public:
  using Entry = std::pair<std::string, double>;
  using const_iterator = std::vector<Entry>::const_iterator;

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  const double* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets the key's value, replacing an existing one. Cheap when keys come in ascending order.
  void set(std::string_view key, double value);
  void reserve(std::size_t count) { entries_.reserve(count); }
  // Sets several keys at once, given in ascending order; linear in both sizes.
  void set_sorted(std::span<const std::pair<std::string_view, double>> values);

  friend bool operator==(const ChannelValues&, const ChannelValues&) = default;

 private:
  std::vector<Entry> entries_;
};

}  // namespace corvale_core::telemetry_rows

// Channel values as a JSON object: one member per key, in the keys' order; a value that is not
// finite is written as null. Written only.
template <>
struct corvale_core::json::Codec<corvale_core::telemetry_rows::ChannelValues> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const corvale_core::telemetry_rows::ChannelValues& values) {
    out.begin_object();
    for (const auto& [key, value] : values) {
      out.key(key);
      out.real(value);
    }
    out.end_object();
  }
  static bool absent(const corvale_core::telemetry_rows::ChannelValues&) { return false; }
};

namespace corvale_core::telemetry_rows {

// The set of channel keys a session lists.
using ChannelKeySet = std::set<std::string, std::less<>>;

// A lap's number and role word, as the library lists the laps of a session.
struct LapInfo {
  std::uint32_t lap_number = 0;
  std::string lap_type;

  bool operator==(const LapInfo&) const = default;
};
using LapRoles = std::map<Uuid, LapInfo>;

// The lap's number and role, or 0 and "racing" for a lap that the roles do not list.
LapInfo lap_info_of(const LapRoles& roles, const Uuid& lap_id);

// ---------------------------------------------------------------------------------------------
// Sample time

// The UTC date-time of a "time" value in seconds since the Unix epoch, rounded half away from zero
// to the microsecond. NaN, infinities and instants outside the years -9999 to 9999 give
// 1970-01-01T00:00:00Z. Never fails.
DateTime seconds_to_datetime(double seconds);

// The seconds from one instant to another (negative when `to` is earlier): the whole seconds of
// the difference plus its nanoseconds / 1,000,000,000.
double seconds_between(const DateTime& from, const DateTime& to);

// Whether `a` is strictly earlier than `b`.
inline bool earlier(const DateTime& a, const DateTime& b) { return compare_instants(a, b) < 0; }

// Sorts records by their `time`, records of equal times keeping their order. A list already in
// order (the usual case: laps follow each other) is left as it is without a sort's extra room.
template <typename T>
void sort_by_time(std::vector<T>& items) {
  const auto by_time = [](const T& a, const T& b) { return earlier(a.time, b.time); };
  if (!std::ranges::is_sorted(items, by_time)) std::ranges::stable_sort(items, by_time);
}

// ---------------------------------------------------------------------------------------------
// Channels

// The named channels are the canonical slots of the readers: the five GPS channels ("gps_lat" to
// "gps_altitude") and after them the eleven row channels ("speed" to "oil_temp"), in slot order,
// the order of every loop over them. Row channel c is the slot kFirstRowSlot + c.
inline constexpr std::size_t kGpsChannelCount = 5;
inline constexpr std::size_t kFirstRowSlot = static_cast<std::size_t>(ChannelSlot::speed);
inline constexpr std::size_t kRowChannelCount = kChannelSlotCount - kFirstRowSlot;
static_assert(kFirstRowSlot == kGpsChannelCount && kRowChannelCount == 11);

inline ChannelSlot row_slot(std::size_t c) { return static_cast<ChannelSlot>(kFirstRowSlot + c); }
inline std::string_view row_channel_key(std::size_t c) { return to_text(row_slot(c)); }

// The row channels' values of one sample, by slot or row channel index. A missing value is held as
// NaN, which is never a value; infinities are values.
class RowChannelValues {
 public:
  RowChannelValues() { values_.fill(std::numeric_limits<double>::quiet_NaN()); }

  std::optional<double> operator[](std::size_t c) const {
    const double v = values_[c];
    if (v != v) return std::nullopt;
    return v;
  }
  // A row channel's slot, "speed" to "oil_temp".
  std::optional<double> operator[](ChannelSlot slot) const {
    return (*this)[static_cast<std::size_t>(slot) - kFirstRowSlot];
  }
  void set(std::size_t c, std::optional<double> v) {
    values_[c] = v.value_or(std::numeric_limits<double>::quiet_NaN());
  }

 private:
  std::array<double, kRowChannelCount> values_;
};

// Whether the key is one of the sixteen named channels or "time".
bool is_named_channel(std::string_view key);

// The value of a channel at a sample position: none when the map has no such channel, the position
// is past the end of its series, or the value is NaN. Infinite values are values.
std::optional<double> channel_has_value_at(const ChannelSeriesMap& map, std::string_view key,
                                           std::size_t position);

// The value at a position of a series that may be absent, under the same rule.
inline std::optional<double> series_value_at(const std::vector<double>* series, std::size_t position) {
  if (series == nullptr || position >= series->size()) return std::nullopt;
  const double v = (*series)[position];
  if (v != v) return std::nullopt;
  return v;
}

// The keys of the map that are not named channels, in the map's order.
std::vector<std::string_view> other_channel_keys(const ChannelSeriesMap& map);

// The series of a lap's named channels, looked up once for reading many samples.
struct LapSeries {
  explicit LapSeries(const ChannelSeriesMap& map);

  std::array<const std::vector<double>*, kRowChannelCount> row{};
  std::array<const std::vector<double>*, kGpsChannelCount> gps{};
  const std::vector<double>* time = nullptr;

  RowChannelValues row_values_at(std::size_t position) const;
  std::optional<double> gps_lat_at(std::size_t position) const { return series_value_at(gps[0], position); }
  std::optional<double> gps_lon_at(std::size_t position) const { return series_value_at(gps[1], position); }
  std::optional<double> gps_speed_at(std::size_t position) const { return series_value_at(gps[2], position); }
  // The length of the "time" series (0 without one).
  std::size_t time_count() const { return time == nullptr ? 0 : time->size(); }
};

// ---------------------------------------------------------------------------------------------
// Telemetry rows

// One sample of a lap.
struct TelemetryRow {
  RowChannelValues channels;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<double> gps_speed;
  std::optional<double> gps_heading;
  std::optional<double> gps_altitude;
  DateTime time;
  // The finite values of the other channels; absent rather than empty.
  std::optional<ChannelValues> extra;
  Uuid lap_id;

  std::optional<double> value(ChannelSlot slot) const { return channels[slot]; }
};

// The row at a sample position, or none for a position not below the map's sample count.
std::optional<TelemetryRow> telemetry_row_at(const ChannelSeriesMap& map,
                                             std::span<const std::string_view> other_keys,
                                             const std::vector<double>* time, std::size_t position);

// The rows at the given positions, in their order, positions without a row left out. No rows when
// the "time" series' length differs from the sample count.
std::vector<TelemetryRow> lap_telemetry_rows_at(const ChannelSeriesMap& map,
                                                std::span<const std::size_t> positions);

// The rows of every sample of the lap.
std::vector<TelemetryRow> lap_telemetry_rows(const ChannelSeriesMap& map);
// The same rows without their other channels (`extra` left absent), for a reader that takes the
// few it needs from the map's series itself.
std::vector<TelemetryRow> lap_telemetry_rows_without_others(const ChannelSeriesMap& map);

// The channels object of a row: its other channels, with each row channel in `allowed` that holds
// a finite value. None when empty.
std::optional<ChannelValues> row_channels_object(const TelemetryRow& row, const ChannelKeySet& allowed);

// The row channels a key set allows, looked up once for many rows, and the same object from a row's
// parts, taking over its `extra` object. Room is kept for one more entry.
using RowChannelMask = std::array<bool, kRowChannelCount>;
RowChannelMask allowed_row_channels(const ChannelKeySet& allowed);
std::optional<ChannelValues> row_channels_object(std::optional<ChannelValues> extra,
                                                 const RowChannelValues& channels,
                                                 const RowChannelMask& allowed);

// ---------------------------------------------------------------------------------------------
// Lap telemetry answer

struct LapTelemetrySample {
  DateTime time;
  Uuid lap_id;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<double> gps_speed;
  std::optional<double> gps_heading;
  std::optional<double> gps_altitude;
  // Written flattened beside the fields above.
  ChannelValues channels;
};

// The fixed members of a lap telemetry point, in their written order. A channel whose key is one
// of them is left out of the point, so that no key appears twice in the object.
inline constexpr std::array<std::string_view, 7> kLapPointFixedKeys = {
    "time", "lap_id", "gps_lat", "gps_lon", "gps_speed", "gps_heading", "gps_altitude"};

// The lap telemetry answer, written in the order of its fields.
struct LapTelemetry {
  Uuid lap_id;
  std::uint64_t point_count = 0;
  bool downsampled = false;
  std::vector<LapTelemetrySample> data;
};

}  // namespace corvale_core::telemetry_rows

// A lap telemetry point: the fixed members, then one member per channel in the channels' order.
// Written only; an instant outside the years 0 to 9999 fails the writing.
template <>
struct corvale_core::json::Codec<corvale_core::telemetry_rows::LapTelemetrySample> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const corvale_core::telemetry_rows::LapTelemetrySample& point) {
    using corvale_core::telemetry_rows::kLapPointFixedKeys;
    out.begin_object();
    out.plain_key("time");
    Codec<DateTime>::write(out, point.time);
    out.plain_key("lap_id");
    Codec<Uuid>::write(out, point.lap_id);
    const std::optional<double>* gps[] = {&point.gps_lat, &point.gps_lon, &point.gps_speed, &point.gps_heading,
                                          &point.gps_altitude};
    for (std::size_t i = 0; i < std::size(gps); ++i) {
      out.plain_key(kLapPointFixedKeys[i + 2]);
      Codec<std::optional<double>>::write(out, *gps[i]);
    }
    for (const auto& [key, value] : point.channels) {
      if (std::ranges::find(kLapPointFixedKeys, key) != kLapPointFixedKeys.end()) continue;
      out.key(key);
      out.real(value);
    }
    out.end_object();
  }
  static bool absent(const corvale_core::telemetry_rows::LapTelemetrySample&) { return false; }
};

namespace corvale_core::telemetry_rows {

constexpr auto json_record(json::For<LapTelemetry>) {
  using R = LapTelemetry;
  return json::record<R>("LapTelemetry", json::field("lap_id", &R::lap_id),
                         json::field("point_count", &R::point_count),
                         json::field("downsampled", &R::downsampled), json::field("data", &R::data));
}

// The telemetry of one lap, keeping every `downsample`-th sample from the first when the value is
// above 1. Without a map the answer has no samples.
LapTelemetry build_lap_telemetry(const Uuid& lap_id, const ChannelSeriesMap* map,
                                 std::optional<std::int32_t> downsample);

}  // namespace corvale_core::telemetry_rows
