/*
 * Checks a proposed start/finish line against the evidence stored with it, and turns that evidence
 * into JSON and a hash key. The checks trust no derived number: fit_marks recomputes direction,
 * centre and spread from the painted-line marks, and the stated line, spread and rotation must
 * agree with the result. check_line_proposal_evidence runs the whole chain and ends in
 * check_line_against_marks, which can also be called alone. The first broken rule ends a check,
 * and its text is the error. Nothing is kept between calls.
 */
#include "line_evidence.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "base/hash.hpp"
#include "base/json/finite.hpp"
#include "base/time_text.hpp"
#include "lap_validity.hpp"

namespace corvale_core {

namespace {

using Refusal = std::unexpected<std::string>;

// Length of one degree of latitude; offset_along shrinks it for longitude.
constexpr double kMetresPerDegree = 111'320.0;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

constexpr std::size_t kMostFiles = 32;
constexpr std::size_t kLongestFileName = 255;
constexpr double kLongestRecordingS = 86'400.0;
constexpr std::size_t kFewestSyncPoints = 2;
constexpr std::size_t kMostSyncPoints = 20;
constexpr std::size_t kFewestMarks = 3;
constexpr std::size_t kMostMarks = 20;
constexpr double kOffsetAgreementS = 1e-7;
constexpr double kLargestTrackDistanceM = 2'000.0;
constexpr double kLeastLineWidthM = 1.0;
constexpr double kLargestLineWidthM = 200.0;

// Limits of the painted-line checks, each with a hair added for values that went through text.
constexpr double kLargestTurnDeg = 30.00000001;
// Here the added hair makes the rule stricter: a gap of exactly 1 s is still too close.
constexpr double kLeastMarkGapS = 1.00000001;
constexpr double kLargestSpreadM = 3.00000001;
// Shortest mean of the heading unit vectors that still gives a direction; headings that cancel out
// come close to 0.
constexpr double kLeastDirectionLength = 1e-6;
constexpr double kHeadingAgreementDeg = 1e-7;
constexpr double kSpreadAgreementM = 1e-7;
constexpr double kPositionAgreementM = 1e-5;

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// ---- the evidence rules

bool is_base_name(const std::string& name) {
  return !name.empty() && name.size() <= kLongestFileName && name.find_first_of("/\\") == std::string::npos &&
         name != "." && name != "..";
}

// Without a track position the distance rule is skipped and only the line's own values are judged.
std::expected<void, std::string> check_line_rules(const StartFinishLine& line,
                                                  const std::optional<TrackPosition>& track_position) {
  if (!on_globe(line.lat, line.lon)) return Refusal("lat/lon out of range");
  if (!is_heading(line.heading_deg)) return Refusal("heading_deg must be in [0, 360)");
  if (!finite_within(line.width_m, kLeastLineWidthM, kLargestLineWidthM))
    return Refusal("width_m must be between 1 and 200");
  if (track_position) {
    const double distance =
        lap_validity::haversine_m({track_position->lat, track_position->lon}, {line.lat, line.lon});
    // Written as a negated "<=" so that a NaN distance is refused as well.
    if (!(distance <= kLargestTrackDistanceM)) return Refusal("the line must lie within 2 km of the track");
  }
  return {};
}

// The offset is session time minus video time: a mark at 100 s of video and 130 s of session
// carries an offset of 30 s. A NaN makes the comparison false.
bool carries_offset(const LineMark& mark, double offset_s) {
  return std::fabs(mark.elapsed_s - mark.video_s - offset_s) <= kOffsetAgreementS;
}

// ---- the line fitted to the marks

struct MarkFit {
  // fit_marks fills the direction and the mean position first, because offset_along reads both to
  // get the offsets behind the last two fields.
  double direction_east = 0.0;  // unit vector of the mean direction of travel
  double direction_north = 0.0;
  double heading_deg = 0.0;  // that direction, degrees clockwise from north in [0, 360)
  double mean_lat = 0.0;
  double mean_lon = 0.0;
  double centre_offset_m = 0.0;  // mean of the marks' offsets along the direction
  double spread_m = 0.0;         // largest minus smallest offset
};

// fmod keeps the sign of its input, so -90 stays -90 and becomes 270 here. A tiny negative value
// can round to exactly 360.0 in the addition.
double positive_degrees(double degrees) {
  const double d = std::fmod(degrees, 360.0);
  return d < 0.0 ? d + 360.0 : d;
}

// Metres along the direction of travel from the centre of the marks to a point.
double offset_along(const MarkFit& fit, double lat, double lon) {
  // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half of
  // 111,320 m, or 55,660 m.
  const double east_scale = std::cos(fit.mean_lat * kDegreesToRadians) * kMetresPerDegree;
  // Dot product of the displacement with the unit direction, so a shift square to the direction of
  // travel adds nothing.
  return (lat - fit.mean_lat) * kMetresPerDegree * fit.direction_north +
         (lon - fit.mean_lon) * east_scale * fit.direction_east;
}

std::expected<MarkFit, std::string> fit_marks(const std::vector<LineMark>& marks) {
  // all_of accepts an empty list, so emptiness is tested apart; the divisions by n below depend on
  // it.
  const bool sound = !marks.empty() && std::ranges::all_of(marks, [](const LineMark& m) {
    return on_globe(m.lat, m.lon) && is_heading(m.heading_deg);
  });
  if (!sound) return Refusal("The line marks contain invalid coordinates or headings.");
  const auto n = static_cast<double>(marks.size());
  double east = 0.0;
  double north = 0.0;
  MarkFit fit;
  // Headings are averaged as vectors because plain numbers fail at north: 350 and 10 average to
  // 180, while their vectors point to 0.
  for (const LineMark& m : marks) {
    east += std::sin(m.heading_deg * kDegreesToRadians);
    north += std::cos(m.heading_deg * kDegreesToRadians);
  }
  east /= n;
  north /= n;
  const double length = std::hypot(east, north);
  if (!std::isfinite(length) || length < kLeastDirectionLength)
    return Refusal("The marked laps have conflicting travel directions. Check the selected laps and frames.");
  fit.direction_east = east / length;
  fit.direction_north = north / length;
  // East comes first in atan2, which gives degrees clockwise from north: due east (1, 0) becomes
  // 90.
  fit.heading_deg = positive_degrees(std::atan2(fit.direction_east, fit.direction_north) * kRadiansToDegrees);
  // This loop must finish before offsets are taken, since they are measured from the complete
  // mean.
  for (const LineMark& m : marks) {
    fit.mean_lat += m.lat / n;
    fit.mean_lon += m.lon / n;
  }
  double low = INFINITY;
  double high = -INFINITY;
  for (const LineMark& m : marks) {
    const double offset = offset_along(fit, m.lat, m.lon);
    // Offsets are linear and measured from the mean, so their mean is zero apart from rounding.
    fit.centre_offset_m += offset / n;
    if (std::isnan(offset)) continue;
    low = std::min(low, offset);
    high = std::max(high, offset);
  }
  fit.spread_m = high - low;
  // Also catches the case where every offset was NaN: low and high keep their starting values and
  // the spread is -infinity.
  if (!std::isfinite(fit.spread_m)) return Refusal("The line marks cannot produce valid local geometry.");
  return fit;
}

bool line_agrees_with_fit(const StartFinishLine& line, const MarkFit& fit, double spread_m,
                          double rotation_deg) {
  double expected = positive_degrees(fit.heading_deg + rotation_deg);
  if (expected == 360.0) expected = 0.0;
  // Adding 180 puts a perfect match in the middle of the circle, away from the jump at north.
  // Expected 1 and stated 359 give 182, a difference of 2 rather than 358.
  const double turn = positive_degrees(expected - line.heading_deg + 180.0);
  return std::fabs(turn - 180.0) <= kHeadingAgreementDeg &&
         std::fabs(fit.spread_m - spread_m) <= kSpreadAgreementM &&
         std::fabs(offset_along(fit, line.lat, line.lon) - fit.centre_offset_m) <= kPositionAgreementM;
}

// The first two marks, in mark order, that lie at most a second apart in session time.
std::optional<double> marks_too_close(const std::vector<LineMark>& marks) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // Compares all pairs, not just neighbours, because the marks need not be in time order. Twenty
    // marks make 190 pairs.
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      const double gap = std::fabs(marks[i].elapsed_s - marks[j].elapsed_s);
      if (gap <= kLeastMarkGapS) return gap;
    }
  }
  return std::nullopt;
}

bool on_distinct_laps(const std::vector<LineMark>& marks) {
  std::set<std::int32_t> laps;
  for (const LineMark& m : marks) {
    if (!laps.insert(m.lap_number).second) return false;
  }
  return true;
}

}  // namespace

// created_at is left out, so proposals that differ only in their creation time share a key. The
// values are matched by position and must follow the member order of LineProposalKey.
LineProposalKey line_proposal_key(const LineProposalEvidence& evidence, const Uuid& track_id) {
  return {track_id,
          evidence.filenames,
          evidence.duration_s,
          evidence.line,
          evidence.method,
          evidence.reliability,
          evidence.marks,
          evidence.spread_m,
          evidence.distance_from_current_m,
          evidence.rotation_deg};
}

std::expected<std::string, json::JsonWriteError> write_line_proposal_evidence(
    const LineProposalEvidence& evidence) {
  return json::to_stored_json(evidence);
}

std::expected<std::string, json::JsonWriteError> write_line_proposal_key(const LineProposalEvidence& evidence,
                                                                         const Uuid& track_id) {
  return json::to_stored_json(line_proposal_key(evidence, track_id));
}

// Hashes the exact JSON text of the key, so a change to how the key is written changes the hash
// for the same evidence.
std::expected<std::string, json::JsonWriteError> line_proposal_evidence_key(
    const LineProposalEvidence& evidence, const Uuid& track_id) {
  auto text = write_line_proposal_key(evidence, track_id);
  if (!text) return std::unexpected(std::move(text.error()));
  return sha256_hex(*text);
}

// Only parses; the rules on ranges and agreement apply when check_line_proposal_evidence is called
// on the result.
std::expected<LineProposalEvidence, json::JsonError> read_line_proposal_evidence(std::string_view text) {
  return json::parse<LineProposalEvidence>(text);
}

std::expected<void, std::string> check_line_against_marks(const StartFinishLine& line,
                                                          const std::vector<LineMark>& marks, double spread_m,
                                                          double rotation_deg) {
  // The negated form refuses a NaN rotation too, and fabs allows turns to either side.
  if (!(std::fabs(rotation_deg) <= kLargestTurnDeg))
    return Refusal("The line may be turned at most 30 degrees from square to the driving direction.");
  if (marks.size() < kFewestMarks || !on_distinct_laps(marks))
    return Refusal("Painted-line evidence needs at least 3 distinct laps.");
  // Distinct lap numbers do not prove distinct crossings: laps 4 and 5 marked 0.4 s apart pass the
  // test above and are refused here.
  if (const auto gap = marks_too_close(marks)) {
    return Refusal(
        "These marks are only " + fixed(*gap, 3) +
        " s apart. Choose different crossings more than 1 s apart, even when the lap labels differ.");
  }
  if (!on_globe(line.lat, line.lon) || !is_heading(line.heading_deg) || !std::isfinite(spread_m))
    return Refusal("The proposed line or spread is invalid.");
  const auto fit = fit_marks(marks);
  if (!fit) return Refusal(fit.error());
  // Agreement is tested before the size limit. A correctly stated spread of 4 m therefore reaches
  // the message with the measured span, while a misstated one is refused here.
  if (!line_agrees_with_fit(line, *fit, spread_m, rotation_deg))
    return Refusal("The proposed line does not agree with its painted-line evidence.");
  if (!(fit->spread_m <= kLargestSpreadM)) {
    return Refusal("The line marks span " + fixed(fit->spread_m, 2) +
                   " m along the track (maximum 3 m). Check the selected frames.");
  }
  return {};
}

// Order matters: duration_s is proven finite and positive before the landmark and mark checks
// measure against it.
std::expected<void, std::string> check_line_proposal_evidence(
    const LineProposalEvidence& evidence, const std::optional<TrackPosition>& track_position) {
  const auto created_at = parse_rfc3339(evidence.created_at);
  if (!created_at) return Refusal("created_at must be an RFC3339 timestamp");
  if (created_at->offset_seconds != 0) return Refusal("created_at must use UTC");
  if (evidence.filenames.empty() || evidence.filenames.size() > kMostFiles)
    return Refusal("filenames must contain 1 to 32 basenames");
  if (!std::ranges::all_of(evidence.filenames, is_base_name))
    return Refusal("filenames must contain basenames only");
  if (!(std::isfinite(evidence.duration_s) && evidence.duration_s > 0.0 &&
        evidence.duration_s <= kLongestRecordingS))
    return Refusal("duration_s must be finite and between 0 and 86400");
  if (evidence.method != "landmark") return Refusal("method must be landmark");
  if (auto line = check_line_rules(evidence.line, track_position); !line) return line;
  const LandmarkSync& sync = evidence.reliability;
  const auto sync_points_within = [](std::size_t count) {
    return count >= kFewestSyncPoints && count <= kMostSyncPoints;
  };
  if (!sync_points_within(sync.anchors.size()) || !sync_points_within(sync.matches.size()))
    return Refusal("at least two and at most twenty matched landmarks are required");
  if (auto landmarks = check_landmark_sync(sync, evidence.duration_s); !landmarks) return landmarks;
  if (evidence.marks.size() < kFewestMarks || evidence.marks.size() > kMostMarks)
    return Refusal("three to 20 painted-line marks are required");
  const auto in_range = [&](const LineMark& m) { return line_mark_in_range(m, evidence.duration_s); };
  if (!std::ranges::all_of(evidence.marks, in_range))
    return Refusal("painted-line marks contain invalid evidence");
  // Ties the painted marks to the landmark sync: each mark must show the same shift between video
  // and session time, to within 1e-7 s.
  const auto carries = [&](const LineMark& m) { return carries_offset(m, sync.offset_s); };
  if (!std::ranges::all_of(evidence.marks, carries))
    return Refusal("painted-line marks do not carry the landmark offset");
  if (auto fit =
          check_line_against_marks(evidence.line, evidence.marks, evidence.spread_m, evidence.rotation_deg);
      !fit)
    return fit;
  // The distance is optional and is not compared with the line; a stated one need only be finite.
  if (evidence.distance_from_current_m && !std::isfinite(*evidence.distance_from_current_m))
    return Refusal("distance_from_current_m must be finite");
  return {};
}

}  // namespace corvale_core
