#pragma once

// The maths of the lap comparisons: one lap against a reference sample by sample along the lap
// with the smoothed time delta, the delta curves of several laps, and the samples of several laps
// side by side on a common start with the channels that all of them carry. Laps are aligned by
// fraction of their own GPS distance; a lap recorded from another point of the track is rotated to
// start nearest the reference lap's first fix. Pure functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bulk_memory.hpp"
#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "telemetry_rows.hpp"
#include "track_identity.hpp"

namespace corvale_core::compare {

using telemetry_rows::ChannelValues;
using telemetry_rows::RowChannelValues;
using telemetry_rows::TelemetryRow;

enum class AlignBy { distance, time };

// "distance" or "time".
std::string_view to_text(AlignBy align_by);
std::optional<AlignBy> parse_align_by(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Pair and delta comparisons

// One sample of a lap: its row channels, its fix, its seconds from the lap's first sample and its
// path length from the lap's first fix up to and including it.
struct ComparisonRow {
  RowChannelValues channels;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  double elapsed_s = 0.0;
  double distance_m = 0.0;
};

struct ComparisonLap {
  std::vector<ComparisonRow> rows;
  Uuid lap_id;
  std::int32_t lap_time_ms = 0;  // 0 or less: no official lap time
};

// Both laps sampled at the same fractions of their own length; all lists hold N + 1 values.
struct LapPairAlignment {
  std::vector<double> fractions;
  std::vector<double> reference_s;       // the reference lap's time, unscaled
  std::vector<double> comparison_s;      // the rotated comparison lap's time, unscaled
  std::vector<double> comparison_own_s;  // the comparison lap's own time at the same distance
  std::vector<double> delta_s;           // smoothed; positive when the comparison lap is behind
  double reference_distance_m = 0.0;
  double comparison_scale = 1.0;  // the comparison lap's time factor, 1 when not plausible
};

struct PairComparisonPoint {
  double fraction = 0.0;
  double distance_m = 0.0;
  double reference_s = 0.0;
  double comparison_s = 0.0;
  double delta_s = 0.0;

  bool operator==(const PairComparisonPoint&) const = default;
};

constexpr auto json_record(json::For<PairComparisonPoint>) {
  using R = PairComparisonPoint;
  return json::record<R>("PairPoint", json::field("fraction", &R::fraction),
                         json::field("distance_m", &R::distance_m), json::field("reference_s", &R::reference_s),
                         json::field("comparison_s", &R::comparison_s), json::field("delta_s", &R::delta_s));
}

struct DeltaPoint {
  double position = 0.0;
  double delta_seconds = 0.0;

  bool operator==(const DeltaPoint&) const = default;
};

constexpr auto json_record(json::For<DeltaPoint>) {
  using R = DeltaPoint;
  return json::record<R>("DeltaPoint", json::field("position", &R::position),
                         json::field("delta_seconds", &R::delta_seconds));
}

// A lap as the lap picker gives it.
struct PickedLap {
  Uuid lap_id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::string session_name;
};

struct LapDeltaSeries {
  std::int32_t lap_number = 0;
  Uuid lap_id;
  std::string session_name;
  bulk_memory::BulkVector<DeltaPoint> points;  // up to 100,001 points a lap, in a block of its own
  std::optional<double> total_delta_seconds;   // the last point's delta
};

// One compared lap of the delta comparison; a lap without points has its total delta null.
constexpr auto json_record(json::For<LapDeltaSeries>) {
  using R = LapDeltaSeries;
  return json::record<R>("LapDelta", json::field("lap_id", &R::lap_id), json::field("lap_number", &R::lap_number),
                         json::field("session_name", &R::session_name),
                         json::field("total_delta_seconds", &R::total_delta_seconds),
                         json::field("points", &R::points));
}

// The comparison rows of a lap; none without a "time" series as long as the lap's samples.
std::vector<ComparisonRow> build_telemetry_rows(const ChannelSeriesMap& lap);

// The comparison lap against the reference at one sample every 2 m of the reference lap (1 to
// 100,000 intervals), or none when either lap has no rows or no positive length.
std::optional<LapPairAlignment> compare_lap_pair(const ComparisonLap& reference,
                                                 const ComparisonLap& comparison);

std::vector<PairComparisonPoint> pair_comparison_points(const LapPairAlignment& alignment);

// The delta curve placed along the reference distance or the comparison lap's scaled time.
std::vector<DeltaPoint> lap_delta_points(const ComparisonLap& reference, const ComparisonLap& comparison,
                                         AlignBy align_by);

// One delta series per picked lap other than the reference, in the picked order, each lap's rows
// built from its telemetry among `telemetry` (found by lap id).
std::vector<LapDeltaSeries> lap_delta_series(std::span<const PickedLap> picked,
                                             std::span<const ChannelSeriesMap> telemetry,
                                             const ComparisonLap& reference, AlignBy align_by);

// The mean of the values from i - w to i + w for every i, the window shrinking at both ends.
std::vector<double> moving_average_centred(std::span<const double> values, std::size_t w);

// ---------------------------------------------------------------------------------------------
// Telemetry comparison

// The channel values of a lap's comparison points, a row of one value per key for each point:
// the keys in ascending byte order, each once, and NaN where the point has no value (a channel's
// value is never NaN).
struct PointChannelTable {
  std::vector<std::string> keys;
  std::vector<double> values;  // keys.size() per row
};

// One point's row of its lap's table: the keys that hold a value there, in ascending order, as
// channel values. Points share their lap's table, so a point costs no allocation of its own.
class PointChannels {
 public:
  PointChannels() = default;
  PointChannels(std::shared_ptr<const PointChannelTable> table, std::size_t row)
      : table_(std::move(table)), row_(row) {}

  const double* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets the key's value in a table of the point's own, its row copied (for a point made by
  // hand); NaN, which no channel holds, leaves the key without a value.
  void set(std::string_view key, double value);
  // The keys that hold a value.
  std::size_t size() const;
  // Calls `each(key, value)` for every key that holds a value, in the keys' order.
  template <typename Each>
  void for_each(Each each) const {
    if (!table_) return;
    const std::size_t width = table_->keys.size();
    const double* row = table_->values.data() + row_ * width;
    for (std::size_t c = 0; c < width; ++c) {
      if (row[c] == row[c]) each(std::string_view(table_->keys[c]), row[c]);
    }
  }

 private:
  std::shared_ptr<const PointChannelTable> table_;
  std::size_t row_ = 0;
};

}  // namespace corvale_core::compare

// A point's channels as a JSON object, as ChannelValues are written: one member per key that holds
// a value, in the keys' order; a value that is not finite is written as null. Written only.
template <>
struct corvale_core::json::Codec<corvale_core::compare::PointChannels> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const corvale_core::compare::PointChannels& values) {
    out.begin_object();
    values.for_each([&](std::string_view key, double value) {
      out.key(key);
      out.real(value);
    });
    out.end_object();
  }
  static bool absent(const corvale_core::compare::PointChannels&) { return false; }
};

namespace corvale_core::compare {

struct ComparisonPoint {
  double elapsed_seconds = 0.0;
  double distance_meters = 0.0;
  PointChannels channels;  // a value that is not finite is written as null
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
};

constexpr auto json_record(json::For<ComparisonPoint>) {
  using R = ComparisonPoint;
  return json::record<R>("ComparedPoint", json::field("elapsed_seconds", &R::elapsed_seconds),
                         json::field("distance_meters", &R::distance_meters),
                         json::field("channels", &R::channels), json::field("gps_lat", &R::gps_lat),
                         json::field("gps_lon", &R::gps_lon));
}

struct ComparisonTelemetryLap {
  Uuid lap_id;
  std::vector<ComparisonPoint> points;
};

// The lap's rows as comparison points carrying the given channels, "speed" falling back to the
// GPS speed.
std::vector<ComparisonPoint> comparison_lap_points(std::span<const TelemetryRow> rows,
                                                   std::span<const std::string> keys);
// The same points made from the lap's series: each other channel is read from its series rather
// than from a copy in every row.
std::vector<ComparisonPoint> comparison_points_of_lap(const ChannelSeriesMap& map, std::span<const std::string> keys);

// Rotates every lap other than the reference (the lap with this id, else the first) to start at
// its point nearest the reference lap's first fix, when that point lies within 15 m.
void rotate_laps_to_reference(std::span<ComparisonTelemetryLap> laps, const std::optional<Uuid>& reference);

// A channel of one lap's session, as its stored channel list describes it.
struct ChannelDescriptor {
  std::string key;
  std::optional<std::string> unit;
  std::optional<std::string> label;  // the channel's name in the logger file
};

struct CommonChannel {
  std::string key;
  std::optional<std::string> unit;
  std::string label;

  bool operator==(const CommonChannel&) const = default;
};

constexpr auto json_record(json::For<CommonChannel>) {
  using R = CommonChannel;
  return json::record<R>("ChannelInfo", json::field("key", &R::key), json::field("unit", &R::unit),
                         json::field("label", &R::label));
}

// The channels every lap carries (with "gps_speed" when there is any), limited to the requested
// keys when a request is given, in byte order of their keys.
std::vector<CommonChannel> common_channels_of_laps(std::span<const std::vector<ChannelDescriptor>> laps,
                                                   const std::optional<std::vector<std::string>>& requested);

}  // namespace corvale_core::compare
