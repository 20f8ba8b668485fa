#pragma once

// Records of the gate commands. A gate is a named line across a track, with a position, a
// direction and a width. save_gate reads a GateInput and answers the stored Gate; gate_options
// answers what can be drawn on a session's map: the track's gates, the sector ends and corners.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "seam/shared_records.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;
using corvale_core::Uuid;

// The `gate` argument of save_gate; `id` names the gate to replace, absent for a new gate.
struct GateInput {
  std::optional<std::string> id;
  std::string track_id;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;

  friend bool operator==(const GateInput&, const GateInput&) = default;
};

constexpr auto json_record(json::For<GateInput>) {
  using R = GateInput;
  return json::record<R>("GateInput", json::field("id", &R::id), json::field("track_id", &R::track_id),
                         json::field("name", &R::name), json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m));
}

// A stored gate.
struct Gate {
  Uuid id;
  Uuid track_id;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;

  friend bool operator==(const Gate&, const Gate&) = default;
};

constexpr auto json_record(json::For<Gate>) {
  using R = Gate;
  return json::record<R>("Gate", json::field("id", &R::id), json::field("track_id", &R::track_id),
                         json::field("name", &R::name), json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg), json::field("width_m", &R::width_m));
}

// The answer of gate_options; `sector_notice` is always none there.
struct GateOptions {
  std::vector<Gate> drawn;
  std::vector<corvale_core::SectorBoundary> sector_ends;
  std::optional<std::string> sector_notice;
  std::vector<seam::GateCorner> corners;
};

constexpr auto json_record(json::For<GateOptions>) {
  using R = GateOptions;
  return json::record<R>("GateOptions", json::field("drawn", &R::drawn), json::field("sector_ends", &R::sector_ends),
                         json::field("sector_notice", &R::sector_notice), json::field("corners", &R::corners));
}

// The gate to store for an input: a new random id when the input names none, the name without
// white space at its ends, and the checks of a gate. The refusals, in the order checked:
//   "The gate's id is not valid."  "The gate's track is not valid."  "A gate needs a name."
//   "The gate's position is not a place on the map."
//   "The gate's direction must be at least 0 and less than 360 degrees."
//   "The gate's width must be at least 1 m and at most 200 m."
std::expected<Gate, std::string> gate_from_input(const GateInput& input);

// The sector ends of a session: each boundary moved by the session's own GPS offset when both
// offset values are present and finite.
std::vector<corvale_core::SectorBoundary> shifted_sector_ends(std::vector<corvale_core::SectorBoundary> boundaries,
                                                              std::optional<double> offset_lat,
                                                              std::optional<double> offset_lon);

}  // namespace corvale_desktop::commands
