#pragma once

// Small pure helpers that build or pick one value for callers across the library: the track-log
// entry's create value, the deleted edit of a pulled entry, GPS shifts, the video-folder move record,
// the setup-field answer, telemetry markers, the best racing lap and the sector-boundaries failure.
// None touches the database.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "library_state.hpp"
#include "track_row.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The session time of a session's metadata text: its member "time" when the text is one JSON
// object whose "time" is a JSON text; none otherwise (absent, not JSON, another kind).
std::optional<std::string> session_time_of_metadata(const std::optional<std::string>& metadata);

// Equality of two JSON values in which numbers compare by value: two integers that fit 64 signed bits
// as integers, any other pair of numbers as doubles (70 equals 70.0). Other kinds compare as
// JsonValue does; values of different kinds are unequal.
bool json_values_equal(const json::JsonValue& a, const json::JsonValue& b);

// One JSON text read whole (white space around it allowed); null when it is not exactly that.
json::JsonValue json_text_or_null(std::string_view text);

// The text as a JSON string; null without one.
inline json::JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? json::JsonValue(*text) : json::JsonValue();
}

// The value of a new track-log entry's "create" edit: {"confirm", "facts" (an empty object when
// none), "pair": null, "place": null, "tag", "time", "values"}, members in key order.
json::JsonValue track_log_entry_values_json(std::optional<json::JsonObject> facts,
                                            std::vector<json::JsonValue> values, json::JsonValue time,
                                            json::JsonValue confirm, json::JsonValue tag);

// The first edit whose group name is exactly "deleted". `Edit` has a `group_name` member.
template <typename Edit>
std::optional<Edit> find_deleted_track_log_edit(std::vector<Edit> edits) {
  for (auto& edit : edits) {
    if (edit.group_name == "deleted") return std::move(edit);
  }
  return std::nullopt;
}

// The sum of two GPS shifts (an absent one counts as zero); a component below 1e-9 in size becomes 0.
GpsShift sum_gps_offsets(const std::optional<GpsShift>& a, const std::optional<GpsShift>& b);

// A move from one folder to another that starts by copying.
MoveRecord new_move_record(std::string from, std::string to);

struct SetupFieldDefinition {
  std::string id;
  std::optional<std::string> user_id;
  std::string field_key;
  std::string label;
  std::string field_type;
  std::optional<std::string> unit;
  json::JsonValue options;  // null when none
  std::int64_t sort_order = 0;
  std::string created_at;
};

// The definition as a JSON object (members in key order; absent ones null).
json::JsonValue setup_field_definition_json(const SetupFieldDefinition& definition);

// The flag texts of a session's peak figures: "spin/lock-up" on the lowest rpm for a low rpm dip,
// "spike" on the highest rpm for an rpm spike and "spike" on the highest exhaust temperature for an
// exhaust temperature spike. Each text sits beside its own figure, so the same word serves both spikes.
struct TelemetryMarkerTexts {
  std::optional<std::string> rpm_min;
  std::optional<std::string> rpm_max;
  std::optional<std::string> egt_max;

  friend bool operator==(const TelemetryMarkerTexts&, const TelemetryMarkerTexts&) = default;
};
TelemetryMarkerTexts telemetry_marker_texts(bool low_rpm_dip, bool rpm_spike, bool egt_spike);

// A lap as the best-lap rule sees it.
struct LapTime {
  std::string lap_type;
  std::int64_t lap_time_ms = 0;
};

// The smallest positive time of the "racing" laps, or none.
std::optional<std::int64_t> best_racing_lap_time(std::span<const LapTime> laps);

// "schema: session_sectors.boundaries: " and the JSON reader's message.
LibraryError sector_boundaries_error(const json::JsonError& error);

}  // namespace corvale_core::library
