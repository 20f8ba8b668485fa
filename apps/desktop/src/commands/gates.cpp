#include "commands/gates.hpp"

#include <cmath>

#include "base/text.hpp"

namespace corvale_desktop::commands {

std::expected<Gate, std::string> gate_from_input(const GateInput& input) {
  Gate gate;
  if (!input.id) {
    gate.id = corvale_core::new_uuid_v4();
  } else if (auto id = corvale_core::parse_uuid(*input.id)) {
    gate.id = *id;
  } else {
    return std::unexpected("The gate's id is not valid.");
  }
  auto track_id = corvale_core::parse_uuid(input.track_id);
  if (!track_id) return std::unexpected("The gate's track is not valid.");
  gate.track_id = *track_id;
  gate.name = std::string(corvale_core::trim_white_space(input.name));
  if (gate.name.empty()) return std::unexpected("A gate needs a name.");
  if (!corvale_core::on_globe(input.lat, input.lon)) {
    return std::unexpected("The gate's position is not a place on the map.");
  }
  if (!corvale_core::is_heading(input.heading_deg)) {
    return std::unexpected("The gate's direction must be at least 0 and less than 360 degrees.");
  }
  if (!corvale_core::finite_within(input.width_m, 1.0, 200.0)) {
    return std::unexpected("The gate's width must be at least 1 m and at most 200 m.");
  }
  gate.lat = input.lat;
  gate.lon = input.lon;
  gate.heading_deg = input.heading_deg;
  gate.width_m = input.width_m;
  return gate;
}

std::vector<corvale_core::SectorBoundary> shifted_sector_ends(std::vector<corvale_core::SectorBoundary> boundaries,
                                                              std::optional<double> offset_lat,
                                                              std::optional<double> offset_lon) {
  if (!offset_lat || !offset_lon || !std::isfinite(*offset_lat) || !std::isfinite(*offset_lon)) return boundaries;
  for (auto& boundary : boundaries) {
    boundary.lat += *offset_lat;
    boundary.lon += *offset_lon;
  }
  return boundaries;
}

}  // namespace corvale_desktop::commands
