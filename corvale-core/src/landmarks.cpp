/*
 * Reduces landmark matches to one offset with its spread, and checks a finished sync by
 * recomputing its figures from its own matches. The check works from the recording length through
 * the anchors and the matches to the summary, and returns at the first broken rule. Later steps
 * rely on earlier ones, for instance on times already known to be finite. It calls the same
 * distance and offset functions that other code can call, so a sync built with them agrees within
 * the tolerances.
 */
#include "landmarks.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/json/finite.hpp"
#include "geo.hpp"

namespace corvale_core {

namespace {

constexpr double kMetresPerDegree = 111'320.0;
constexpr double kDegreesToRadians = 0.017453292519943295;
// Tolerances of the check; a limit is compared with a hair added so that values written and
// read back as decimals do not fail on their last bit.
constexpr double kTimeAgreement = 1e-7;
constexpr double kDistanceAgreement = 1e-7;
constexpr double kLargestDistanceM = 25.00000001;
// A gap must exceed this value, so passages exactly 0.5 s apart are refused even if rounding makes
// the gap slightly larger.
constexpr double kLeastPassageGapS = 0.50000001;
constexpr double kLargestSpreadS = 0.10000001;
constexpr std::size_t kFewestMatches = 2;
constexpr std::size_t kMostMatches = 20;

// With elapsed 100.0 and video 40.0, an offset of 60.0 agrees, while 60.0000002 is off by 2e-7 and
// fails. A NaN in any argument gives false.
bool carries_offset(double elapsed_s, double video_s, double offset_s) {
  return std::fabs(elapsed_s - video_s - offset_s) <= kTimeAgreement;
}

bool anchors_finite(std::span<const Anchor> anchors) {
  return std::ranges::all_of(
      anchors, [](const Anchor& a) { return std::isfinite(a.elapsed_s) && std::isfinite(a.video_s); });
}

// Both times must rise strictly, so a repeated time in either one fails. Lists of zero or one
// anchor pass, which is why the caller tests the count separately.
bool anchors_move_forward(std::span<const Anchor> anchors) {
  for (std::size_t i = 1; i < anchors.size(); ++i) {
    if (!(anchors[i].elapsed_s > anchors[i - 1].elapsed_s && anchors[i].video_s > anchors[i - 1].video_s))
      return false;
  }
  return true;
}

// Session time has only a lower bound because the session's length is not passed in; video time is
// bounded by the recording's duration.
bool match_in_range(const LandmarkMatch& m, double duration_s) {
  return std::isfinite(m.elapsed_s) && m.elapsed_s >= 0.0 && on_globe(m.pick.lat, m.pick.lon) &&
         on_globe(m.lat, m.lon) && finite_within(m.pick.video_s, 0.0, duration_s) &&
         finite_within(m.distance_m, 0.0, kLargestDistanceM) && std::isfinite(m.offset_s) &&
         carries_offset(m.elapsed_s, m.pick.video_s, m.offset_s);
}

// Compares every pair because the matches need not be in time order. Times must already be finite:
// a NaN gap would compare false and pass as independent.
bool passages_independent(std::span<const LandmarkMatch> matches) {
  for (std::size_t i = 0; i < matches.size(); ++i) {
    for (std::size_t j = i + 1; j < matches.size(); ++j) {
      if (std::fabs(matches[i].elapsed_s - matches[j].elapsed_s) <= kLeastPassageGapS) return false;
    }
  }
  return true;
}

bool distance_agrees(const LandmarkMatch& m) {
  return std::fabs(landmark_distance_m(m.pick.lat, m.pick.lon, m.lat, m.lon) - m.distance_m) <=
         kDistanceAgreement;
}

// snprintf cuts very long numbers to the buffer and still terminates the text.
std::string fixed3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

double landmark_distance_m(double spot_lat, double spot_lon, double lat, double lon) {
  // The scale comes from the spot's latitude alone, so swapping spot and point can change the
  // result slightly. At latitude 60, 0.0001 degrees of longitude is about 5.57 m, against about
  // 11.13 m for the same step in latitude.
  const double east = std::cos(spot_lat * kDegreesToRadians) * kMetresPerDegree * (lon - spot_lon);
  const double north = (lat - spot_lat) * kMetresPerDegree;
  return std::hypot(east, north);
}

LandmarkOffset landmark_offset(std::span<const LandmarkMatch> matches) {
  if (matches.empty()) return {};
  const auto n = static_cast<double>(matches.size());
  double sum = 0.0;
  double low = matches.front().offset_s;
  double high = low;
  for (const LandmarkMatch& m : matches) {
    // Dividing each term before adding keeps the running sum within the size of the offsets.
    // Offsets 60.00, 60.04 and 60.02 give about 60.02 with a spread of about 0.04.
    sum += m.offset_s / n;
    low = std::min(low, m.offset_s);
    high = std::max(high, m.offset_s);
  }
  return {sum, high - low};
}

std::expected<void, std::string> check_landmark_sync(const LandmarkSync& sync, double duration_s) {
  using Refusal = std::unexpected<std::string>;
  // Written as a negated condition so that NaN is refused along with zero, negative and infinite
  // durations.
  if (!(std::isfinite(duration_s) && duration_s > 0.0))
    return Refusal("The recording must have a finite, positive duration.");
  if (sync.anchors.size() < 2) return Refusal("At least two landmark anchors are required.");
  if (!anchors_finite(sync.anchors)) return Refusal("each sync point must be a finite time");
  if (!anchors_move_forward(sync.anchors))
    return Refusal("each sync point must move forward in both the video and the session");
  // All anchors must carry one offset, so the sync is a pure shift with no drift: with offset 60,
  // video times 0 and 100 need session times 60 and 160.
  for (const Anchor& a : sync.anchors) {
    if (!finite_within(a.video_s, 0.0, duration_s) || !carries_offset(a.elapsed_s, a.video_s, sync.offset_s))
      return Refusal("The landmark anchors do not carry the reported offset.");
  }
  for (const LandmarkMatch& m : sync.matches) {
    if (!match_in_range(m, duration_s)) return Refusal("The landmark matches contain invalid evidence.");
  }
  if (!passages_independent(sync.matches))
    return Refusal("The landmark references do not describe independent passages.");
  if (!std::ranges::all_of(sync.matches, distance_agrees))
    return Refusal("The landmark distances do not agree with their coordinates.");
  const bool all_offsets_finite =
      std::ranges::all_of(sync.matches, [](const LandmarkMatch& m) { return std::isfinite(m.offset_s); });
  // The count is tested after the evidence, so a single bad match is reported as invalid evidence
  // and not as too few. An empty list passes the loops above and is stopped here, before the
  // offset is computed.
  if (sync.matches.size() < kFewestMatches || sync.matches.size() > kMostMatches || !all_offsets_finite)
    return Refusal("Choose between 2 and 20 independent landmark references.");
  const LandmarkOffset recomputed = landmark_offset(sync.matches);
  // The negated comparison also refuses a NaN spread. Offsets 60.00 and 60.12 fail with 0.120 in
  // the message.
  if (!(recomputed.spread_s <= kLargestSpreadS)) {
    return Refusal("The landmark timings disagree by " + fixed3(recomputed.spread_s) +
                   " s (maximum 0.100 s). Check the chosen frames and laps.");
  }
  const bool summary_agrees = std::isfinite(sync.offset_s) && std::isfinite(sync.spread_s) &&
                              std::fabs(sync.offset_s - recomputed.offset_s) <= kTimeAgreement &&
                              std::fabs(sync.spread_s - recomputed.spread_s) <= kTimeAgreement;
  if (!summary_agrees) return Refusal("The landmark summary does not agree with its evidence.");
  return {};
}

std::expected<std::string, json::JsonWriteError> write_anchors(const std::vector<Anchor>& anchors) {
  return json::to_stored_json(anchors);
}

}  // namespace corvale_core
