#pragma once

// Records of the line-correction commands. The front end sends a draft of picks
// (CorrectionDraft), the preview it showed and an optional trim of the recording; the commands
// answer previews, the stored state of a correction and the receipt of a submitted proposal. The
// core records (drafts, marks, landmark syncs, measured lines) keep their own field tables; these
// are the desktop's. The submission compares the preview that the front end showed with a fresh
// one as JSON values, so only differences that survive reading count.
//
// The sync pass delivers a submitted proposal to the cloud with the upload body written here.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "landmarks.hpp"
#include "line_evidence.hpp"
#include "line_marks.hpp"
#include "start_line_measure.hpp"

namespace corvale_desktop::commands {

namespace json = corvale_core::json;
using corvale_core::CorrectionDraft;
using corvale_core::LandmarkSync;
using corvale_core::start_line_measure::LineMeasurement;
using corvale_core::LineProposalEvidence;
using corvale_core::Uuid;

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

// The body of a proposal's delivery: the stored evidence with the cloud id of the session in which
// the line was measured right after the proposal's id; `gps_shift` only when the evidence has one
// and `rotation_deg` only when it is not 0.
struct LineProposalUpload {
  const LineProposalEvidence& evidence;
  const Uuid& session_cloud_id;
};

std::string write_line_proposal_upload(const LineProposalEvidence& evidence, const Uuid& session_cloud_id);

}  // namespace corvale_desktop::commands

// Written by the evidence's own field table, with the session's cloud id put in after `id`.
template <>
struct corvale_core::json::Codec<corvale_desktop::commands::LineProposalUpload> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, const corvale_desktop::commands::LineProposalUpload& upload) {
    using Evidence = corvale_core::LineProposalEvidence;
    out.begin_object();
    detail::write_member<0>(out, upload.evidence);
    out.plain_key("session_id");
    Codec<Uuid>::write(out, upload.session_cloud_id);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (detail::write_member<I + 1>(out, upload.evidence), ...);
    }(std::make_index_sequence<detail::TableOf<Evidence>::size - 1>{});
    out.end_object();
  }
  static bool absent(const corvale_desktop::commands::LineProposalUpload&) { return false; }
};
