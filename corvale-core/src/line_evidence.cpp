#include "line_evidence.hpp"

#include <algorithm>
#include <cmath>

#include "base/hash.hpp"
#include "base/json/finite.hpp"
#include "base/time_text.hpp"
#include "lap_validity.hpp"
#include "start_line_measure.hpp"

namespace corvale_core {

namespace {

using Refusal = std::unexpected<std::string>;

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

// ---- the evidence rules

bool is_base_name(const std::string& name) {
  return !name.empty() && name.size() <= kLongestFileName && name.find_first_of("/\\") == std::string::npos &&
         name != "." && name != "..";
}

std::expected<void, std::string> check_line_rules(const StartFinishLine& line,
                                                  const std::optional<TrackPosition>& track_position) {
  if (!on_globe(line.lat, line.lon)) return Refusal("lat/lon out of range");
  if (!is_heading(line.heading_deg)) return Refusal("heading_deg must be in [0, 360)");
  if (!finite_within(line.width_m, kLeastLineWidthM, kLargestLineWidthM))
    return Refusal("width_m must be between 1 and 200");
  if (track_position) {
    const double distance =
        lap_validity::haversine_m({track_position->lat, track_position->lon}, {line.lat, line.lon});
    if (!(distance <= kLargestTrackDistanceM)) return Refusal("the line must lie within 2 km of the track");
  }
  return {};
}

bool carries_offset(const LineMark& mark, double offset_s) {
  return std::fabs(mark.elapsed_s - mark.video_s - offset_s) <= kOffsetAgreementS;
}

}  // namespace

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

std::expected<std::string, json::JsonWriteError> line_proposal_evidence_key(
    const LineProposalEvidence& evidence, const Uuid& track_id) {
  auto text = write_line_proposal_key(evidence, track_id);
  if (!text) return std::unexpected(std::move(text.error()));
  return sha256_hex(*text);
}

std::expected<LineProposalEvidence, json::JsonError> read_line_proposal_evidence(std::string_view text) {
  return json::parse<LineProposalEvidence>(text);
}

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
  const auto carries = [&](const LineMark& m) { return carries_offset(m, sync.offset_s); };
  if (!std::ranges::all_of(evidence.marks, carries))
    return Refusal("painted-line marks do not carry the landmark offset");
  if (auto fit = start_line_measure::verify_line_evidence(evidence.line, evidence.marks, evidence.spread_m,
                                                          evidence.rotation_deg);
      !fit)
    return fit;
  if (evidence.distance_from_current_m && !std::isfinite(*evidence.distance_from_current_m))
    return Refusal("distance_from_current_m must be finite");
  return {};
}

}  // namespace corvale_core
