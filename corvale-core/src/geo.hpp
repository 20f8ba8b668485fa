#pragma once

// Places on a track as the library stores and exchanges them: a GPS shift, a start/finish line,
// a sector boundary and a track's sector definition, with their JSON forms. Each reads from its
// object form or its array form (fields in the order below); floats take any JSON number.

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/uuid.hpp"

namespace corvale_core {

// A track's reference position in degrees.
struct TrackPosition {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const TrackPosition&) const = default;
};

// The shift in degrees that moves a track's GPS positions onto its map.
struct GpsShift {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const GpsShift&) const = default;
};

constexpr auto json_record(json::For<GpsShift>) {
  using R = GpsShift;
  return json::record<R>("GpsShift", json::field("lat", &R::lat), json::field("lon", &R::lon));
}

// A track's start/finish line: its centre in degrees, the direction of travel across it in
// degrees clockwise from north, and its length across the track in metres.
struct StartFinishLine {
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;

  bool operator==(const StartFinishLine&) const = default;
};

constexpr auto json_record(json::For<StartFinishLine>) {
  using R = StartFinishLine;
  return json::record<R>("StartFinishLine", json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m));
}

// A line across the track between two sectors: its centre and the direction of travel across
// it, in degrees clockwise from north.
struct SectorBoundary {
  double lat = 0.0;
  double lon = 0.0;
  double heading = 0.0;

  bool operator==(const SectorBoundary&) const = default;
};

constexpr auto json_record(json::For<SectorBoundary>) {
  using R = SectorBoundary;
  return json::record<R>("SectorBoundary", json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading", &R::heading));
}

// A track's sector definition as the library keeps it in the tracks columns `sectors` and
// `shared_sectors`.
struct SectorDefinitionResponse {
  Uuid id;
  Uuid track_id;
  std::optional<Uuid> user_id;
  std::string name;
  std::vector<SectorBoundary> boundaries;
  std::vector<std::string> sector_names;
  std::uint64_t sector_count = 0;
  bool is_default = false;
  std::string source;

  bool operator==(const SectorDefinitionResponse&) const = default;
};

constexpr auto json_record(json::For<SectorDefinitionResponse>) {
  using R = SectorDefinitionResponse;
  return json::record<R>("SectorDefinitionResponse", json::field("id", &R::id),
                         json::field("track_id", &R::track_id), json::field("user_id", &R::user_id),
                         json::field("name", &R::name), json::field("boundaries", &R::boundaries),
                         json::field("sector_names", &R::sector_names),
                         json::field("sector_count", &R::sector_count).with_codec<json::CountCodec>(),
                         json::field("is_default", &R::is_default), json::field("source", &R::source));
}

// Whether a value is finite and within [low, high].
inline bool finite_within(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

// Whether a latitude and a longitude in degrees are finite and on the globe.
inline bool on_globe(double lat, double lon) {
  return finite_within(lat, -90.0, 90.0) && finite_within(lon, -180.0, 180.0);
}

// Whether a heading in degrees is finite and within [0, 360).
inline bool is_heading(double heading_deg) {
  return std::isfinite(heading_deg) && heading_deg >= 0.0 && heading_deg < 360.0;
}

// A GPS shift that may be absent: the literal null is none, any other value reads as a GpsShift.
std::expected<std::optional<GpsShift>, json::JsonError> deserialize_opt_gps_shift(std::string_view text);

// A list of boundaries, as the column `session_sectors.boundaries` holds it.
std::expected<std::vector<SectorBoundary>, json::JsonError> read_sector_boundaries(std::string_view text);
std::expected<std::vector<SectorBoundary>, json::JsonError> read_sector_boundaries_from_value(
    const json::JsonValue& value);

// The stored texts. A float that is not finite would be written as null and make the stored
// text unreadable, so such a record is refused with the path of that float.
std::expected<std::string, json::JsonWriteError> write_sector_boundaries(
    const std::vector<SectorBoundary>& boundaries);
std::expected<std::string, json::JsonWriteError> serialize_sector_definition(
    const SectorDefinitionResponse& definition);

}  // namespace corvale_core
