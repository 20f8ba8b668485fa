#pragma once

// Helpers of the library's track decisions: the cached tracks near a session's first GPS fix with
// their distances, the cached track of an id, and which sessions the missing-tracks pass has
// already decided against the same candidate tracks.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "track_identity.hpp"

namespace corvale_core::library {

using track_identity::CachedTrack;
using track_identity::GeoPoint;

// A cached track near a fix, with its nearest distance (its position or a footprint point) in metres.
struct NearbyTrack {
  CachedTrack track;
  double distance_m = 0.0;
};

// The tracks whose position lies within 10,000 m of the fix and whose nearest distance is within
// 3,000 m, nearest first; equal distances in the order of the track ids' bytes.
std::vector<NearbyTrack> rank_nearby_tracks(std::vector<CachedTrack> candidates, GeoPoint fix);

// The first track whose id, written hyphenated in lower case, is exactly `track_id`; none otherwise
// (another spelling of the same id matches nothing).
std::optional<CachedTrack> find_track_candidate_by_id(std::vector<CachedTrack> candidates,
                                                      std::string_view track_id);

// The session ids that `decided` holds (exact bytes) and those it does not, each list in the given
// order.
std::pair<std::vector<std::string>, std::vector<std::string>> split_decided_sessions(
    std::vector<std::string> session_ids, const std::set<std::string, std::less<>>& decided);

}  // namespace corvale_core::library
