/*
 * Turns plain inputs into one finished value per call and keeps no state between calls, so the
 * functions can run in any order. Text that does not parse ends in JSON null or an empty optional
 * instead of an error. Nested arrays and objects are compared by json_values_equal calling itself,
 * which carries its number rule down to every depth.
 */
#include "library/values.hpp"

#include <algorithm>
#include <cmath>

namespace corvale_core::library {

bool json_values_equal(const json::JsonValue& a, const json::JsonValue& b) {
  if (a.is_number() && b.is_number()) {
    // A real never takes the integer path: 70 against 70.0 leaves ib empty, so both are compared
    // as doubles and match. Two integers stay exact, so 9007199254740992 and 9007199254740993
    // differ here although they round to the same double.
    const auto ia = a.kind() == json::JsonValue::Kind::real ? std::nullopt : a.as_i64();
    const auto ib = b.kind() == json::JsonValue::Kind::real ? std::nullopt : b.as_i64();
    if (ia && ib) return *ia == *ib;
    return *a.as_f64() == *b.as_f64();
  }
  // Must follow the number branch, because an integer and a real are of different kinds. Past this
  // line the kinds match, so b can be dereferenced as whatever a turns out to be.
  if (a.kind() != b.kind()) return false;
  if (const json::JsonArray* x = a.as_array()) {
    const json::JsonArray& y = *b.as_array();
    // The sizes are compared first because std::equal with three iterators reads as many elements
    // of y as x has and would run past a shorter y.
    return x->size() == y.size() && std::equal(x->begin(), x->end(), y.begin(), json_values_equal);
  }
  if (const json::JsonObject* x = a.as_object()) {
    const json::JsonObject& y = *b.as_object();
    if (x->size() != y.size()) return false;
    // Members are paired by position, so both objects must iterate equal keys in the same order to
    // match.
    return std::equal(x->begin(), x->end(), y.begin(), [](const auto& m, const auto& n) {
      return m.first == n.first && json_values_equal(m.second, n.second);
    });
  }
  return a == b;
}

json::JsonValue json_text_or_null(std::string_view text) {
  auto value = json::parse_json_value(text);
  // Text that fails to parse and the valid text null give the same result, so a caller cannot tell
  // them apart.
  if (!value) return nullptr;
  return std::move(*value);
}

std::optional<std::string> session_time_of_metadata(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto value = json::parse_json_value(*metadata);
  if (!value) return std::nullopt;
  const auto* object = value->as_object();
  if (!object) return std::nullopt;
  const auto* time = object->find("time");
  if (!time || !time->is_string()) return std::nullopt;
  // Copied out, because time points into value, which ends with this function.
  return *time->as_string();
}

json::JsonValue track_log_entry_values_json(std::optional<json::JsonObject> facts,
                                            std::vector<json::JsonValue> values, json::JsonValue time,
                                            json::JsonValue confirm, json::JsonValue tag) {
  json::JsonObject entry;
  entry.insert_or_assign("facts", facts ? std::move(*facts) : json::JsonObject());
  entry.insert_or_assign("values", json::JsonArray(std::move(values)));
  entry.insert_or_assign("time", std::move(time));
  entry.insert_or_assign("confirm", std::move(confirm));
  entry.insert_or_assign("tag", std::move(tag));
  entry.insert_or_assign("pair", nullptr);
  entry.insert_or_assign("place", nullptr);
  return entry;
}

GpsShift sum_gps_offsets(const std::optional<GpsShift>& a, const std::optional<GpsShift>& b) {
  const GpsShift x = a.value_or(GpsShift{});
  const GpsShift y = b.value_or(GpsShift{});
  // Clears rounding residue when shifts cancel: 0.30000000000000004 plus -0.3 leaves about
  // 5.6e-17, which becomes 0.0. NaN fails the comparison and passes through unchanged.
  auto settle = [](double v) { return std::abs(v) < 1e-9 ? 0.0 : v; };
  return {settle(x.lat + y.lat), settle(x.lon + y.lon)};
}

MoveRecord new_move_record(std::string from, std::string to) {
  return {std::move(from), std::move(to), "copying"};
}

json::JsonValue setup_field_definition_json(const SetupFieldDefinition& d) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? json::JsonValue(*text) : json::JsonValue();
  };
  json::JsonObject object;
  object.insert_or_assign("id", d.id);
  object.insert_or_assign("user_id", text_or_null(d.user_id));
  object.insert_or_assign("field_key", d.field_key);
  object.insert_or_assign("label", d.label);
  object.insert_or_assign("field_type", d.field_type);
  object.insert_or_assign("unit", text_or_null(d.unit));
  object.insert_or_assign("options", d.options);
  object.insert_or_assign("sort_order", d.sort_order);
  object.insert_or_assign("created_at", d.created_at);
  return object;
}

TelemetryMarkerTexts telemetry_marker_texts(bool low_rpm_dip, bool rpm_spike, bool egt_spike) {
  auto text = [](bool set, const char* word) { return set ? std::optional<std::string>(word) : std::nullopt; };
  // Filled by position, so the order must stay that of the struct's members: rpm_min, rpm_max,
  // egt_max.
  return {text(low_rpm_dip, "spin/lock-up"), text(rpm_spike, "spike"), text(egt_spike, "spike")};
}

std::optional<std::int64_t> best_racing_lap_time(std::span<const LapTime> laps) {
  std::optional<std::int64_t> best;
  for (const auto& lap : laps) {
    // Without the time check a zero would beat every real lap: racing laps of 0, 61200 and 60950
    // give 60950.
    if (lap.lap_type != "racing" || lap.lap_time_ms <= 0) continue;
    if (!best || lap.lap_time_ms < *best) best = lap.lap_time_ms;
  }
  return best;
}

LibraryError sector_boundaries_error(const json::JsonError& error) {
  return LibraryError::schema("session_sectors.boundaries: " + json::to_string(error));
}

}  // namespace corvale_core::library
