#pragma once

// The evidence of a start/finish line proposal made from a camera video: the video's files and
// length, the proposed line, the landmark sync that tied the video to the session, the
// painted-line crossings the line was fitted to and the figures of the fit. Its stored form is
// the text of `line_proposals.proposal_json`; its key form, without the id, the time and the GPS
// shift but with the track's id, is hashed into the evidence key by which a repeated submission
// of the same proposal is recognised. The validity check tells whether the evidence holds
// together, without the video or the session.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "geo.hpp"
#include "landmarks.hpp"
#include "line_marks.hpp"

namespace corvale_core {

// A float member that is left out of the written form when it is 0 or -0.
struct ZeroOmittedReal : json::Codec<double> {
  static bool absent(double value) { return value == 0.0; }
};

struct LineProposalEvidence {
  Uuid id;
  std::string created_at;              // RFC 3339 in UTC
  std::vector<std::string> filenames;  // base names of the recording's video files
  double duration_s = 0.0;             // length of the recording
  StartFinishLine line;                // the proposed line
  std::string method;                  // "landmark"
  LandmarkSync reliability;            // the sync that gives the video-to-session offset
  std::vector<LineMark> marks;         // the crossings the line is fitted to
  double spread_m = 0.0;               // how far the marks spread along the track
  std::optional<double> distance_from_current_m;
  std::optional<GpsShift> gps_shift;
  double rotation_deg = 0.0;  // turn of the line away from square to the driving direction

  bool operator==(const LineProposalEvidence&) const = default;
};

constexpr auto json_record(json::For<LineProposalEvidence>) {
  using R = LineProposalEvidence;
  return json::record<R>("LineProposalEvidence", json::field("id", &R::id),
                         json::field("created_at", &R::created_at), json::field("filenames", &R::filenames),
                         json::field("duration_s", &R::duration_s), json::field("line", &R::line),
                         json::field("method", &R::method), json::field("reliability", &R::reliability),
                         json::field("marks", &R::marks), json::field("spread_m", &R::spread_m),
                         json::field("distance_from_current_m", &R::distance_from_current_m),
                         json::field("gps_shift", &R::gps_shift).defaulted().omitted_when_absent(),
                         json::field("rotation_deg", &R::rotation_deg)
                             .with_codec<ZeroOmittedReal>()
                             .defaulted()
                             .omitted_when_absent());
}

// The members of the evidence that make its key, with the id of the proposal's track first.
struct LineProposalKey {
  Uuid track_id;
  std::vector<std::string> filenames;
  double duration_s = 0.0;
  StartFinishLine line;
  std::string method;
  LandmarkSync reliability;
  std::vector<LineMark> marks;
  double spread_m = 0.0;
  std::optional<double> distance_from_current_m;
  double rotation_deg = 0.0;
};

constexpr auto json_record(json::For<LineProposalKey>) {
  using R = LineProposalKey;
  return json::record<R>("LineProposalKey", json::field("track_id", &R::track_id),
                         json::field("filenames", &R::filenames), json::field("duration_s", &R::duration_s),
                         json::field("line", &R::line), json::field("method", &R::method),
                         json::field("reliability", &R::reliability), json::field("marks", &R::marks),
                         json::field("spread_m", &R::spread_m),
                         json::field("distance_from_current_m", &R::distance_from_current_m),
                         json::field("rotation_deg", &R::rotation_deg)
                             .with_codec<ZeroOmittedReal>()
                             .defaulted()
                             .omitted_when_absent());
}

LineProposalKey line_proposal_key(const LineProposalEvidence& evidence, const Uuid& track_id);

// The stored form. Refused when a float is not finite: null would stand there, which either
// does not read back or reads back as a different evidence.
std::expected<std::string, json::JsonWriteError> write_line_proposal_evidence(
    const LineProposalEvidence& evidence);

// The key form and its SHA-256 as 64 lower-case hex digits; refused as the stored form is.
std::expected<std::string, json::JsonWriteError> write_line_proposal_key(const LineProposalEvidence& evidence,
                                                                         const Uuid& track_id);
std::expected<std::string, json::JsonWriteError> line_proposal_evidence_key(
    const LineProposalEvidence& evidence, const Uuid& track_id);

std::expected<LineProposalEvidence, json::JsonError> read_line_proposal_evidence(std::string_view text);

// Whether the evidence holds together: nothing, or the sentence of the first rule it breaks.
// With the track's position known the line must also lie within 2 km of it.
std::expected<void, std::string> check_line_proposal_evidence(
    const LineProposalEvidence& evidence, const std::optional<TrackPosition>& track_position);

}  // namespace corvale_core
