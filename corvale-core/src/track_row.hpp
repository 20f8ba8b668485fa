#pragma once

// A known track as the library stores it: its id, name, reference position, start/finish line,
// GPS shift and naming facts.

#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.hpp"

namespace corvale_core {

// A track's start/finish line: its centre in degrees, the direction of travel across it in
// degrees clockwise from north, and its length across the track in metres.
struct StartFinishLine {
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;
  double width_m = 0.0;

  bool operator==(const StartFinishLine&) const = default;
};

// The shift in degrees that moves a track's GPS positions onto its map.
struct GpsShift {
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const GpsShift&) const = default;
};

struct TrackRow {
  Uuid id;
  std::string name;
  double lat = 0.0;  // the track's reference position
  double lon = 0.0;
  std::optional<StartFinishLine> start_finish;
  std::optional<std::string> start_finish_source;
  std::optional<GpsShift> gps_shift;
  std::optional<std::string> country;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::int32_t> track_length_m;

  bool operator==(const TrackRow&) const = default;
};

}  // namespace corvale_core
