#pragma once

// What the track syncs answer and fail with: whether this account may set a track's GPS shift
// (the answer of track_gps_capability, one bare JSON word), the shift a track holds after
// save_track_gps_shift.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/json.hpp"

namespace corvale_desktop::sync {

namespace json = corvale_core::json;

enum class TrackGpsCapability : std::uint8_t { available, signed_out, not_admin, offline, not_found, unavailable };

// "available", "signed_out", "not_admin", "offline", "not_found" or "unavailable".
std::string_view to_text(TrackGpsCapability capability);

// The answer of save_track_gps_shift; a track without a shift, or a component that is not
// finite, is written as null.
struct TrackGpsShiftSaved {
  std::string track_id;
  std::optional<double> gps_shift_lat;  // degrees north
  std::optional<double> gps_shift_lon;  // degrees east

  friend bool operator==(const TrackGpsShiftSaved&, const TrackGpsShiftSaved&) = default;
};

constexpr auto json_record(json::For<TrackGpsShiftSaved>) {
  using R = TrackGpsShiftSaved;
  return json::record<R>("TrackGpsShiftSaved", json::field("track_id", &R::track_id),
                         json::field("gps_shift_lat", &R::gps_shift_lat),
                         json::field("gps_shift_lon", &R::gps_shift_lon));
}


}  // namespace corvale_desktop::sync
