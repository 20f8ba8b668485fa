/*
 * Pairs ranked tracks with their distances from a fix, picks a cached track by its id, and splits
 * session ids by a decided set. The functions take their lists by value and move the elements into
 * the answer.
 */
#include "library/track_candidates.hpp"

#include <span>

namespace corvale_core::library {

std::vector<NearbyTrack> rank_nearby_tracks(std::vector<CachedTrack> candidates, GeoPoint fix) {
  std::vector<CachedTrack> ranked = track_identity::rank_track_candidates(std::move(candidates), fix);
  // Measured before the loop moves the tracks out of `ranked`; the loop relies on measured[i]
  // belonging to ranked[i].
  const std::vector<track_identity::TrackCandidate> measured =
      track_identity::collect_track_candidates(ranked);
  std::vector<NearbyTrack> nearby;
  nearby.reserve(ranked.size());
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    nearby.push_back({std::move(ranked[i]), track_identity::candidate_distance_m(measured[i], fix)});
  }
  return nearby;
}

std::optional<CachedTrack> find_track_candidate_by_id(std::vector<CachedTrack> candidates,
                                                      std::string_view track_id) {
  for (CachedTrack& candidate : candidates) {
    if (to_string(candidate.track.id) == track_id) return std::move(candidate);
  }
  return std::nullopt;
}

std::pair<std::vector<std::string>, std::vector<std::string>> split_decided_sessions(
    std::vector<std::string> session_ids, const std::set<std::string, std::less<>>& decided) {
  std::pair<std::vector<std::string>, std::vector<std::string>> split;
  for (auto& id : session_ids) {
    // split.first takes the decided ids, split.second the others.
    auto& into = decided.contains(id) ? split.first : split.second;
    into.push_back(std::move(id));
  }
  return split;
}

}  // namespace corvale_core::library
