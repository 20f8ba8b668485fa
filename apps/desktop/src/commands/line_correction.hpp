#pragma once

// Records of the line-correction commands. The front end sends a draft of picks
// (CorrectionDraft), the preview it showed and an optional trim of the recording; the commands
// answer previews, the stored state of a correction and the receipt of a submitted proposal. The
// core records (drafts, marks, landmark syncs, measured lines) keep their own field tables; these
// are the desktop's. The submission compares the preview that the front end showed with a fresh
// one as JSON values, so only differences that survive reading count.
//
// The command bodies (get, save, preview and submit of a line correction, and the alignment map's
// facts) hold the library lock for their whole run and answer "library lock" when it is poisoned;
// every refusal is one sentence. A preview stores nothing; a submission stores the draft, the trim,
// the confirmed landmark alignment and the queued proposal in one transaction, or nothing.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "cloud/state.hpp"
#include "commands/dispatcher.hpp"
#include "geo.hpp"
#include "landmarks.hpp"
#include "library/connection.hpp"
#include "line_evidence.hpp"
#include "line_marks.hpp"
#include "start_line_measure.hpp"
#include "video_sync/landmark.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;
using corvale_core::CorrectionDraft;
using corvale_core::LandmarkSync;
using corvale_core::start_line_measure::LineMeasurement;
using corvale_core::LineProposalEvidence;
using corvale_core::Uuid;
using corvale_core::video_sync::landmark::LandmarkTrackPoint;

// The part of the recording to keep, in seconds from its beginning.
struct CorrectionTrim {
  double start_s = 0.0;
  double end_s = 0.0;

  friend bool operator==(const CorrectionTrim&, const CorrectionTrim&) = default;
};

constexpr auto json_record(json::For<CorrectionTrim>) {
  return json::record<CorrectionTrim>("CorrectionTrim", json::field("start_s", &CorrectionTrim::start_s),
                                      json::field("end_s", &CorrectionTrim::end_s));
}

// What a draft gives: the sync of the video with the session and the measured line, or the reason
// why either is missing. Read back, a missing or null member is absent.
struct LineCorrectionPreview {
  std::optional<Uuid> track_id;
  std::optional<LandmarkSync> sync;
  std::optional<LineMeasurement> measurement;
  std::optional<std::string> sync_error;
  std::optional<std::string> line_error;

  friend bool operator==(const LineCorrectionPreview&, const LineCorrectionPreview&) = default;
};

constexpr auto json_record(json::For<LineCorrectionPreview>) {
  using R = LineCorrectionPreview;
  return json::record<R>("LineCorrectionPreview", json::field("track_id", &R::track_id),
                         json::field("sync", &R::sync), json::field("measurement", &R::measurement),
                         json::field("sync_error", &R::sync_error), json::field("line_error", &R::line_error));
}

inline constexpr std::string_view kPreviewChanged =
    "Source telemetry or track facts changed after this preview. Refresh the preview, review the line again, then "
    "submit.";

// Whether the preview the front end showed is the fresh one: both are compared as JSON values
// (member order, unknown members and the spelling of numbers play no part; any change of a
// value does). The refusal is kPreviewChanged.
std::expected<void, std::string> check_expected_preview(const LineCorrectionPreview& expected,
                                                        const LineCorrectionPreview& fresh);

// Checks a draft against its recording before it is stored or previewed: a finite positive
// duration, the line turned at most 30 degrees, at most 20 landmarks, and every landmark and line
// mark on a positive lap, at a frame inside the recording (its ends included), landmarks at valid
// map coordinates. The refusal is the sentence of the first check that fails.
std::expected<void, std::string> validate_line_correction_marks(const CorrectionDraft& draft, double duration_s);

// A session's most recent line proposal and how far its delivery got.
struct LineProposalStatus {
  Uuid id;
  std::string state;  // "awaiting_sign_in", "pending", "submitted" or "failed"
  std::optional<std::string> error;
  std::optional<std::string> remote_state;

  friend bool operator==(const LineProposalStatus&, const LineProposalStatus&) = default;
};

constexpr auto json_record(json::For<LineProposalStatus>) {
  using R = LineProposalStatus;
  return json::record<R>("LineProposalStatus", json::field("id", &R::id), json::field("state", &R::state),
                         json::field("error", &R::error), json::field("remote_state", &R::remote_state));
}

struct LineCorrectionState {
  CorrectionDraft draft;
  LineCorrectionPreview preview;
  std::optional<LineProposalStatus> proposal;
};

constexpr auto json_record(json::For<LineCorrectionState>) {
  using R = LineCorrectionState;
  return json::record<R>("LineCorrectionState", json::field("draft", &R::draft),
                         json::field("preview", &R::preview), json::field("proposal", &R::proposal));
}

struct LineProposalReceipt {
  Uuid proposal_id;
  std::string state;  // "pending" with a cloud sign-in, else "awaiting_sign_in"
};

constexpr auto json_record(json::For<LineProposalReceipt>) {
  return json::record<LineProposalReceipt>("LineProposalReceipt",
                                           json::field("proposal_id", &LineProposalReceipt::proposal_id),
                                           json::field("state", &LineProposalReceipt::state));
}

// One row of the session track facts query: the session's track and cloud ids, its track's
// start/finish line, position and GPS shift, and the session's own GPS offset.
struct SessionTrackFacts {
  std::optional<std::string> track_id;
  std::optional<std::string> cloud_id;
  std::optional<double> start_finish_lat;
  std::optional<double> start_finish_lon;
  std::optional<double> start_finish_heading_deg;
  std::optional<double> start_finish_width_m;
  std::optional<double> track_lat;
  std::optional<double> track_lon;
  std::optional<double> gps_shift_lat;
  std::optional<double> gps_shift_lon;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
};

std::expected<SessionTrackFacts, corvale_core::db::Error> read_session_track_facts_row(
    const corvale_core::db::Row& row);

// What a line correction works from, read afresh for every call and never stored.
struct LineCorrectionContext {
  double duration_s = 0.0;                         // the recording's
  std::vector<std::string> filenames;              // the recording's chapter files, in chapter order
  std::optional<std::string> track_id;             // the session's, as stored
  std::optional<std::string> cloud_id;             // the session's, as stored
  std::optional<corvale_core::StartFinishLine> current_line;  // when all four values are stored
  std::optional<corvale_core::TrackPosition> track_position;  // when both values are stored
  corvale_core::GpsShift gps_offset;  // the track's GPS shift plus the session's own offset
  std::vector<LandmarkTrackPoint> points;  // the session's GPS points in time order
};

// "This recording is not in the library." / "This session is not in the library." or the
// library error's text.
Result<LineCorrectionContext> read_line_correction_context(corvale_core::db::Connection& connection,
                                                           std::string_view recording_id,
                                                           std::string_view session_id);

// The preview of a draft: refused by the draft checks or an unreadable track id; otherwise an
// answer that carries why there is no sync (`sync_error`) or no measured line (`line_error`).
// `now` stamps the evidence that is built, checked and dropped.
Result<LineCorrectionPreview> build_line_correction_preview(const LineCorrectionContext& context,
                                                            const CorrectionDraft& draft,
                                                            const corvale_core::DateTime& now);

// The evidence of a measured line: a new random id, stamped `now` in UTC, the recording's files and
// length, the sync, the (turned) line with its marks and the total GPS offset.
Result<LineProposalEvidence> build_line_proposal_evidence(const LineCorrectionContext& context,
                                                          const LandmarkSync& sync,
                                                          const LineMeasurement& measurement, double rotation_deg,
                                                          const corvale_core::DateTime& now);

// The trim accepted for the recording: start >= 0, start < end, end at most a microsecond past the
// recording's length (the largest chapter end, else its duration), the end cut to that length.
Result<CorrectionTrim> check_correction_trim(corvale_core::db::Connection& connection, std::string_view recording_id,
                                             double start_s, double end_s);

// The stored draft (empty when none), its fresh preview and the newest proposal of the session for
// the recording.
Result<LineCorrectionState> read_line_correction(corvale_core::db::Connection& connection,
                                                 std::string_view recording_id, std::string_view session_id,
                                                 const corvale_core::DateTime& now);

// Checks and stores the draft, then answers as read_line_correction.
Result<LineCorrectionState> store_line_correction(corvale_core::db::Connection& connection,
                                                  std::string_view recording_id, std::string_view session_id,
                                                  const CorrectionDraft& draft, const corvale_core::DateTime& now);

// Submits the draft whose preview the user reviewed: refused when the fresh preview differs from
// `expected`, or it has no sync, no line or no track; stores the draft, the trim, the confirmed
// landmark alignment and the proposal (pending for the signed-in account, else awaiting a sign-in)
// in one transaction.
Result<LineProposalReceipt> submit_line_correction_proposal(
    corvale_core::db::Connection& connection, const cloud::CloudStateSnapshot& cloud, std::string_view recording_id,
    std::string_view session_id, const CorrectionDraft& draft, const LineCorrectionPreview& expected,
    const std::optional<CorrectionTrim>& trim, const corvale_core::DateTime& now);

// The command bodies, under the library lock and stamped with the wall clock.
using LibraryHandle = std::shared_ptr<corvale_core::library::LibraryConnection>;
Result<LineCorrectionState> get_line_correction_body(const LibraryHandle& library, const std::string& recording_id,
                                                     const std::string& session_id);
Result<LineCorrectionState> save_line_correction_body(const LibraryHandle& library, const std::string& recording_id,
                                                      const std::string& session_id, const CorrectionDraft& draft);
Result<LineCorrectionPreview> preview_line_correction_body(const LibraryHandle& library,
                                                           const std::string& recording_id,
                                                           const std::string& session_id,
                                                           const CorrectionDraft& draft);
Result<LineProposalReceipt> submit_line_correction_body(const LibraryHandle& library,
                                                        const std::shared_ptr<cloud::CloudState>& cloud,
                                                        const std::string& recording_id,
                                                        const std::string& session_id, const CorrectionDraft& draft,
                                                        const LineCorrectionPreview& expected,
                                                        const std::optional<CorrectionTrim>& trim);

// get_line_correction, save_line_correction, preview_line_correction, submit_line_correction and
// alignment_map_facts.
void add_line_correction_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
