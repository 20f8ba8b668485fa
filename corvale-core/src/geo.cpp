/*
 * Ties the JSON records of the track geometry types to the json library: reads hand back its parse
 * result and writes go through to_stored_json, each returning the library's error unchanged.
 */
#include "geo.hpp"

#include "base/json/finite.hpp"

namespace corvale_core {

std::expected<std::optional<GpsShift>, json::JsonError> deserialize_opt_gps_shift(std::string_view text) {
  return json::parse<std::optional<GpsShift>>(text);
}

std::expected<std::vector<SectorBoundary>, json::JsonError> read_sector_boundaries(std::string_view text) {
  return json::parse<std::vector<SectorBoundary>>(text);
}

std::expected<std::vector<SectorBoundary>, json::JsonError> read_sector_boundaries_from_value(
    const json::JsonValue& value) {
  // Works on an already parsed value, for a list nested in a larger document.
  return json::read_list_from_value<SectorBoundary>(value);
}

std::expected<std::string, json::JsonWriteError> write_sector_boundaries(
    const std::vector<SectorBoundary>& boundaries) {
  return json::to_stored_json(boundaries);
}

std::expected<std::string, json::JsonWriteError> serialize_sector_definition(
    const SectorDefinitionResponse& definition) {
  return json::to_stored_json(definition);
}

}  // namespace corvale_core
