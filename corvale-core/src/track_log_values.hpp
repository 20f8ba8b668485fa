#pragma once

// The values of a track-log reading: the measure table, the rules of one value object and of the
// whole `values` array, and the canonical value objects that are stored and journalled.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "track_log.hpp"

namespace corvale_core {

enum class TrackLogMeasureKind { number, fixed_number, spark_plug, note };

struct TrackLogUnitBounds {
  std::string_view unit;
  double min = 0;
  double max = 0;
};

// One row of the measure table.
struct TrackLogMeasure {
  std::string_view name;
  TrackLogMeasureKind kind = TrackLogMeasureKind::number;
  std::span<const TrackLogUnitBounds> units;  // empty for spark plugs and notes
  bool corner = false;                        // a corner is required (else it must be absent or null)
  bool point = false;                         // a point on the tread is required
};

// The 18 measures, in table order.
std::span<const TrackLogMeasure> track_log_measures();
// The measure of that exact name, or none.
const TrackLogMeasure* find_track_log_measure(std::string_view name);

// The canonical values in the order given, or the first refusal. The objects come as they arrived.
TrackLogChecked<json::JsonArray> parse_track_log_values(std::span<const json::JsonObject> values);
// One canonical value object (the placement members are dropped first by parse_track_log_values).
TrackLogChecked<json::JsonObject> parse_track_log_value(const json::JsonObject& value);
// A finite JSON number with at most three decimals, as a double.
TrackLogChecked<double> check_track_log_number(const json::JsonValue& value);
// Whether any value names the measure "tyre_set" or a "custom:" measure, which a newer release handles.
bool track_log_values_need_newer_release(std::span<const json::JsonObject> values);

}  // namespace corvale_core
