#pragma once

// A known track as the library stores it: its id, name, reference position, start/finish line,
// GPS shift and naming facts.

#include <cstdint>
#include <optional>
#include <string>

#include "base/uuid.hpp"
#include "geo.hpp"

namespace corvale_core {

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
