/*
 * Ties a camera video to a session's GPS trace through landmarks, and turns session times into
 * positions. match_landmarks validates the recording and points, sends the picks one by one
 * through match_pick, then reduces the accepted matches to one offset and derives the anchors from
 * it. recheck_landmark_sync repeats that whole run on a saved sync's picks and compares the
 * results. The first refusal ends a run and is handed up unchanged as text. Nothing is kept
 * between calls.
 */
#include "library/line_correction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "geo.hpp"
#include "video_sync/estimate.hpp"

namespace corvale_core::library {

namespace {

using Refusal = std::unexpected<std::string>;
using video_sync::landmark::LandmarkCandidate;

constexpr std::size_t kFewestLandmarks = 2;
constexpr std::size_t kMostLandmarks = 20;
// Limits ending in a stray 1 leave room for rounding: a gap computed as 0.5000000001 s still
// counts as half a second. The messages quote the round figures, so change both together.
constexpr double kLargestSpotDistanceM = 25.00000001;
constexpr double kLongestGpsGapS = 0.50000001;
constexpr double kLeastPassageGapS = 0.50000001;
constexpr double kSeparatePassageS = 1.0;
constexpr double kSeparatePassageM = 1.0;
constexpr double kNearestTieM = 1e-8;
constexpr double kLargestSpreadS = 0.10000001;
// An absolute tolerance, applied alike to seconds, metres and degrees.
constexpr double kAgreement = 1e-7;

std::string no_coverage(double t, std::optional<std::int32_t> lap_number) {
  const std::string lap = lap_number ? fmt::format(" in lap {}", *lap_number) : std::string();
  return fmt::format("Session time {:.3f}s has no continuous GPS coverage{}; choose another frame.", t, lap);
}

std::expected<void, std::string> check_track_points(std::span<const LandmarkTrackPoint> points) {
  if (points.size() < 2) return Refusal("At least two GPS samples are needed to match a spot.");
  const bool sound = std::ranges::all_of(points, [](const LandmarkTrackPoint& p) {
    return std::isfinite(p.elapsed_s) && p.elapsed_s >= 0.0 && on_globe(p.lat, p.lon);
  });
  if (!sound) return Refusal("GPS samples must contain valid coordinates and finite, nonnegative times.");
  for (std::size_t i = 1; i < points.size(); ++i) {
    // Equal times are refused too: 0.0, 0.1, 0.1 fails at the third point. The binary search and
    // the division by a time step in position_at_session_time rely on this order.
    if (!(points[i].elapsed_s > points[i - 1].elapsed_s))
      return Refusal("GPS sample times must move strictly forward. Reload the session telemetry.");
  }
  return {};
}

std::string landmark_count_refusal() {
  return fmt::format("Choose between {} and {} independent landmark references.", kFewestLandmarks, kMostLandmarks);
}

// The pick's match on its lap, or why the spot does not pin one passage down.
std::expected<LandmarkMatch, std::string> match_pick(std::span<const LandmarkTrackPoint> points,
                                                     const LandmarkPick& pick, double duration_s,
                                                     std::span<const LandmarkMatch> accepted) {
  if (!finite_within(pick.video_s, 0.0, duration_s)) {
    return Refusal(fmt::format("Video time {:.3f}s is outside this {:.3f}s recording. Choose a frame inside it.",
                               pick.video_s, duration_s));
  }
  if (!on_globe(pick.lat, pick.lon)) return Refusal("Choose a spot with valid latitude and longitude on the map.");
  const auto passages = video_sync::landmark::landmark_segment_candidates(pick, points);
  if (passages.empty())
    return Refusal(fmt::format("Lap {} has no GPS segments. Choose another lap.", pick.lap_number));
  // The reference points into passages, which must stay unchanged until the match is built. The
  // emptiness test above makes the dereference valid.
  const LandmarkCandidate& nearest =
      *std::ranges::min_element(passages, std::less<>{}, &LandmarkCandidate::distance_m);
  // Written as a negated comparison so that a NaN distance is refused as well.
  if (!(nearest.distance_m <= kLargestSpotDistanceM)) {
    return Refusal(fmt::format(
        "This spot is {:.1f}m from lap {}'s trace (maximum 25m). Choose a spot on that lap's driven route.",
        nearest.distance_m, pick.lap_number));
  }
  // Looks at every candidate tied for nearest, not just the one picked. If a 0.1 s and a 2 s
  // candidate both lie 3 m away, the spot borders a gap and is refused, whichever came first.
  const bool gap_at_spot = std::ranges::any_of(passages, [&](const LandmarkCandidate& c) {
    return c.span_s > kLongestGpsGapS && c.distance_m <= nearest.distance_m + kNearestTieM;
  });
  if (gap_at_spot) {
    return Refusal(fmt::format(
        "GPS is missing around this spot in lap {}. Choose another spot with continuous telemetry.", pick.lap_number));
  }
  // A rival must be both far in time and about as near. With the nearest 2.0 m away at 30 s, a
  // candidate 2.8 m away at 55 s makes the spot ambiguous; one at 30.4 s counts as the same
  // passage, and one 3.5 m away is too far to matter.
  const bool ambiguous = std::ranges::any_of(passages, [&](const LandmarkCandidate& c) {
    return std::fabs(c.elapsed_s - nearest.elapsed_s) > kSeparatePassageS &&
           c.distance_m <= nearest.distance_m + kSeparatePassageM;
  });
  if (ambiguous) {
    return Refusal(fmt::format(
        "This spot matches more than one passage in lap {}. Choose a spot that distinguishes the passages.",
        pick.lap_number));
  }
  // Only times are compared, so the rule also holds between picks of different laps. After a match
  // at 30.0 s, one at 30.5 s is refused and one at 30.6 s passes.
  const bool same_passage = std::ranges::any_of(accepted, [&](const LandmarkMatch& m) {
    return std::fabs(m.elapsed_s - nearest.elapsed_s) <= kLeastPassageGapS;
  });
  if (same_passage) {
    return Refusal(
        "These references describe the same passage. Choose another spot or a different lap more than 0.5s apart.");
  }
  // The offset is what must be added to video time to get session time: a passage at session time
  // 130 s seen at 12 s in the video gives 118 s.
  return LandmarkMatch{.pick = pick,
                       .elapsed_s = nearest.elapsed_s,
                       .lat = nearest.lat,
                       .lon = nearest.lon,
                       .distance_m = nearest.distance_m,
                       .offset_s = nearest.elapsed_s - pick.video_s};
}

// A value that is not finite agrees with nothing, not even with itself.
bool agrees(double a, double b) { return std::isfinite(a) && std::isfinite(b) && std::fabs(a - b) <= kAgreement; }

bool anchors_agree(const std::vector<Anchor>& saved, const std::vector<Anchor>& fresh) {
  if (saved.size() != fresh.size()) return false;
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (!agrees(saved[i].elapsed_s, fresh[i].elapsed_s) || !agrees(saved[i].video_s, fresh[i].video_s)) return false;
  }
  return true;
}

bool matches_agree(const std::vector<LandmarkMatch>& saved, const std::vector<LandmarkMatch>& fresh) {
  // Entries are paired by position and only the shared length is compared. In
  // recheck_landmark_sync the lengths are equal, because a successful run yields one match per
  // pick in pick order.
  const std::size_t shared = std::min(saved.size(), fresh.size());
  for (std::size_t i = 0; i < shared; ++i) {
    const LandmarkMatch& a = saved[i];
    const LandmarkMatch& b = fresh[i];
    if (!agrees(a.elapsed_s, b.elapsed_s) || !agrees(a.offset_s, b.offset_s) || !agrees(a.distance_m, b.distance_m) ||
        !agrees(a.lat, b.lat) || !agrees(a.lon, b.lon))
      return false;
  }
  return true;
}

}  // namespace

std::expected<lap_validity::GeoPoint, std::string> position_at_session_time(
    std::span<const LandmarkTrackPoint> points, double t, std::optional<std::int32_t> lap_number) {
  if (!std::isfinite(t)) return Refusal("The mapped session time is not finite.");
  // Finds the first point later than t, so the one before it is the last at or before t. A k of 0
  // means that t precedes the whole trace or that there are no points.
  const auto after = std::ranges::upper_bound(points, t, std::less<>{}, &LandmarkTrackPoint::elapsed_s);
  const auto k = static_cast<std::size_t>(after - points.begin());
  if (k == 0) return Refusal(no_coverage(t, lap_number));
  const LandmarkTrackPoint& p = points[k - 1];
  const auto on_lap = [&](const LandmarkTrackPoint& point) { return !lap_number || point.lap_number == *lap_number; };
  // An exact hit needs no neighbour, so it also works on the last point and beside a gap. Its own
  // lap decides: a neighbour on the required lap does not help.
  if (p.elapsed_s == t) {
    if (!on_lap(p)) return Refusal(no_coverage(t, lap_number));
    return lap_validity::GeoPoint{p.lat, p.lon};
  }
  if (k < points.size()) {
    const LandmarkTrackPoint& q = points[k];
    // One end on the lap is enough, so the step across a lap boundary serves both laps.
    if (q.elapsed_s - p.elapsed_s <= kLongestGpsGapS && (on_lap(p) || on_lap(q))) {
      // t lies strictly between the two times here, so f is between 0 and 1. For points at 10.0 s
      // and 10.2 s, t = 10.05 gives 0.25.
      const double f = (t - p.elapsed_s) / (q.elapsed_s - p.elapsed_s);
      return lap_validity::GeoPoint{p.lat + f * (q.lat - p.lat), p.lon + f * (q.lon - p.lon)};
    }
  }
  return Refusal(no_coverage(t, lap_number));
}

std::expected<LandmarkOffset, std::string> landmark_offset_and_spread(std::span<const LandmarkMatch> matches) {
  const bool finite = std::ranges::all_of(matches, [](const LandmarkMatch& m) { return std::isfinite(m.offset_s); });
  if (matches.size() < kFewestLandmarks || matches.size() > kMostLandmarks || !finite)
    return Refusal(landmark_count_refusal());
  const LandmarkOffset offset = landmark_offset(matches);
  // Offsets of 118.00, 118.04 and 118.12 s spread over 0.12 s and are refused.
  if (!(offset.spread_s <= kLargestSpreadS)) {
    return Refusal(fmt::format(
        "The landmark timings disagree by {:.3f}s (maximum 0.100s). Check the chosen frames and laps.",
        offset.spread_s));
  }
  return offset;
}

std::expected<LandmarkSync, std::string> match_landmarks(std::span<const LandmarkTrackPoint> points,
                                                         std::span<const LandmarkPick> picks, double duration_s) {
  // Duration and points are checked before any pick, because match_pick uses both without testing
  // them.
  if (!(std::isfinite(duration_s) && duration_s > 0.0))
    return Refusal("The recording must have a finite, positive duration.");
  if (auto sound = check_track_points(points); !sound) return std::unexpected(std::move(sound.error()));
  if (picks.size() < kFewestLandmarks || picks.size() > kMostLandmarks) return Refusal(landmark_count_refusal());
  LandmarkSync sync;
  for (const LandmarkPick& pick : picks) {
    // Passing the matches so far lets each pick be compared with the earlier ones. The span is
    // made anew on each call, so growth of the vector does not leave it dangling.
    auto match = match_pick(points, pick, duration_s, sync.matches);
    if (!match) return std::unexpected(std::move(match.error()));
    sync.matches.push_back(*match);
  }
  auto offset = landmark_offset_and_spread(sync.matches);
  if (!offset) return std::unexpected(std::move(offset.error()));
  sync.offset_s = offset->offset_s;
  sync.spread_s = offset->spread_s;
  const auto lap_starts = video_sync::landmark::lap_start_times(points);
  // The same offset is passed twice, since the landmarks yield a single constant one.
  sync.anchors = video_sync::anchors_for_offsets(lap_starts, duration_s, sync.offset_s, sync.offset_s);
  if (sync.anchors.size() < 2) return Refusal("The landmark offset cannot produce finite recording anchors.");
  return sync;
}

std::expected<LandmarkSync, std::string> recheck_landmark_sync(std::span<const LandmarkTrackPoint> points,
                                                               const LandmarkSync& sync, double duration_s) {
  std::vector<LandmarkPick> picks;
  picks.reserve(sync.matches.size());
  // Only the picks are taken from the saved sync; its offset, spread and anchors serve purely for
  // comparison, so altered telemetry shows up as a disagreement or a refusal.
  for (const LandmarkMatch& m : sync.matches) picks.push_back(m.pick);
  auto fresh = match_landmarks(points, picks, duration_s);
  if (!fresh) return fresh;
  const bool agree = agrees(sync.offset_s, fresh->offset_s) && agrees(sync.spread_s, fresh->spread_s) &&
                     anchors_agree(sync.anchors, fresh->anchors) && matches_agree(sync.matches, fresh->matches);
  if (!agree) {
    return Refusal(
        "The saved sync does not agree with its landmark evidence. Match the landmarks again before measuring the "
        "line.");
  }
  // Callers get the newly computed sync, not the saved one, even though the two agree within the
  // tolerance.
  return fresh;
}

// The recheck also tests the order of the points, which position_at_session_time takes for
// granted.
start_line_measure::LineCorrectionSteps line_correction_steps() {
  return {.recheck_landmark_sync = recheck_landmark_sync, .position_at_session_time = position_at_session_time};
}

}  // namespace corvale_core::library
