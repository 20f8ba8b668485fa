#pragma once

// The body of the local API request that stores the rotation in which the page draws a track
// (PUT /tracks/{id}/view-prefs): {"rotation_deg": number or null}. Members it does not know are
// skipped; the array form holds exactly the one element. The value is not range-checked here.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "cloud/records/answer.hpp"

namespace corvale_desktop {

struct TrackViewPrefBody {
  std::optional<double> rotation_deg;  // none: absent or null

  friend bool operator==(const TrackViewPrefBody&, const TrackViewPrefBody&) = default;
};

constexpr auto json_record(corvale_core::json::For<TrackViewPrefBody>) {
  return corvale_core::json::record<TrackViewPrefBody>(
      "TrackViewPrefBody", corvale_core::json::field("rotation_deg", &TrackViewPrefBody::rotation_deg));
}

// The request body as it came; every string must be valid UTF-8.
inline std::expected<TrackViewPrefBody, corvale_core::json::JsonError> parse_track_view_pref_body(
    std::span<const std::uint8_t> body) {
  return cloud::read_answer_bytes<TrackViewPrefBody>(body);
}

}  // namespace corvale_desktop
