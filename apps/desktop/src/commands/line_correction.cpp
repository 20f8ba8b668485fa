/*
 * Turns a user's draft of landmark and line marks into a measured start/finish line, and on
 * submission into a queued proposal. A command body takes the library lock, reads a fresh
 * LineCorrectionContext from the database, and builds a preview from that context and the draft.
 * Saving and reading answer with the stored draft, its preview and the latest proposal. Submitting
 * rebuilds the preview inside a transaction, compares it with the one the user saw, and then
 * writes. Missing sync or line data is reported inside the preview, while bad input and database
 * failures come back as the error text.
 */
#include "commands/line_correction.hpp"

#include <algorithm>
#include <cmath>

#include "answers/messages.hpp"
#include "base/db/guards.hpp"
#include "commands/alignment_map.hpp"
#include "library/journal/journal.hpp"
#include "library/line_correction.hpp"
#include "library/line_proposals.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "library/values.hpp"
#include "library/video.hpp"

namespace corvale_desktop::commands {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using corvale_core::GpsShift;
using corvale_core::StartFinishLine;

constexpr std::string_view kRecordingNotInLibrary = "This recording is not in the library.";
constexpr std::string_view kNoTelemetry = "Correction unavailable: this session has no local GPS telemetry.";
constexpr std::string_view kTrackIdInvalid = "This session's track id is invalid. Refresh the track facts.";
constexpr std::string_view kTrimRefused =
    "The trim must start at or after the beginning, end after it starts, and end at or before the end of the "
    "recording.";
// Absorbs rounding in the front end's numbers: for a recording of 900 s an end of 900.0000005 is
// accepted and then cut to 900.
constexpr double kTrimSlackS = 0.000001;

template <class T>
Result<T> failure(std::string_view text) {
  // The copy to std::string must be spelled out, because a string_view does not convert to a
  // string implicitly. It also lets callers pass a temporary text, which lives until this call has
  // returned.
  return std::unexpected(std::string(text));
}

// A shift pair when both values are stored; (0, 0) when either is not finite.
std::optional<GpsShift> shift_pair(std::optional<double> lat, std::optional<double> lon) {
  // Half a pair counts as no pair, so a latitude stored without its longitude is ignored.
  if (!lat || !lon) return std::nullopt;
  // A NaN or infinity would carry on into every sum made with it, so such a pair becomes a zero
  // shift. It still counts as present, unlike the case above.
  if (!std::isfinite(*lat) || !std::isfinite(*lon)) return GpsShift{};
  return GpsShift{*lat, *lon};
}

std::vector<LandmarkTrackPoint> landmark_points(const corvale_core::gps_track::GpsTrackAnswer& track) {
  std::vector<LandmarkTrackPoint> points;
  points.reserve(track.points.size());
  // The points keep their order, and the lap number is narrowed to 32 bits for the landmark
  // matcher.
  for (const auto& p : track.points)
    points.push_back({p.elapsed_s, p.lat, p.lon, static_cast<std::int32_t>(p.lap_number)});
  return points;
}

// The measured heading turned by the user's rotation, within [0, 360).
double turned_heading(double heading_deg, double rotation_deg) {
  // fmod keeps the sign of its first argument, so the result can be negative: 10 turned by -20
  // gives -10, which the next step makes 350. 350 turned by 20 gives 370 and then 10.
  double turned = std::fmod(heading_deg + rotation_deg, 360.0);
  if (turned < 0.0) turned += 360.0;
  // Adding 360 to a tiny negative remainder can round to exactly 360.0, which lies outside the
  // half-open range, so it becomes 0.
  if (turned >= 360.0) turned = 0.0;
  return turned;
}

// The account a proposal is queued for: a sign-in that is not signed out, with a base address
// (trimmed, without trailing "/") and a user id.
std::optional<library::Submitter> submitter_of(const cloud::CloudStateSnapshot& cloud) {
  if (cloud.auth_state == cloud::AuthState::signed_out || !cloud.sign_in) return std::nullopt;
  const corvale_core::Scope scope = library::journal::make_sync_scope(cloud.sign_in->base_url, cloud.sign_in->user_id);
  // The emptiness test looks at the scope that make_sync_scope returned and not at the raw
  // sign-in, so values that end up empty there count as no account.
  if (scope.base_url.empty() || scope.account_user_id.empty()) return std::nullopt;
  return library::Submitter{scope.account_user_id, scope.base_url};
}

std::optional<LineProposalStatus> proposal_status(const std::optional<library::LineProposalRow>& row) {
  // A session without a proposal is a normal answer and not an error; the state sent to the front
  // end then has no proposal.
  if (!row) return std::nullopt;
  return LineProposalStatus{row->id, row->sync_state, row->sync_error, row->remote_state};
}

// The command bodies call this inside their locked lambdas, so the time is taken after any wait
// for the lock and not when the command arrived.
corvale_core::DateTime wall_clock_now() { return corvale_core::from_system_time(std::chrono::system_clock::now()); }

// The body under the library lock; a poisoned lock answers "library lock".
template <class F>
auto locked_short(const LibraryHandle& library, F&& body) -> std::invoke_result_t<F, db::Connection&> {
  // The result type is the body's own, so the body has to return a Result that can also carry the
  // text for a poisoned lock.
  return map_poisoned_library_lock_short(library::with_library_lock(*library, std::forward<F>(body)));
}

constexpr double kMaxRotationDeg = 30.0;
constexpr double kRotationSlack = 0.00000001;
constexpr std::size_t kMaxLandmarks = 20;

bool frame_inside(double video_s, double duration_s) {
  // Both ends count as inside, so with a duration of 900 the frames at 0 and at 900 pass. NaN and
  // infinite times are refused.
  return std::isfinite(video_s) && video_s >= 0.0 && video_s <= duration_s;
}

}  // namespace

std::expected<void, std::string> validate_line_correction_marks(const CorrectionDraft& draft, double duration_s) {
  // Comes first because the frame checks below measure against this duration and mean nothing
  // without a valid one.
  if (!std::isfinite(duration_s) || duration_s <= 0.0) {
    return std::unexpected("The recording must have a finite, positive duration.");
  }
  // Written as a negated "within the limit" so that a NaN rotation is refused too; a plain
  // "greater than" test would be false for NaN and let it through.
  if (!(std::fabs(draft.rotation_deg) <= kMaxRotationDeg + kRotationSlack)) {
    return std::unexpected("Turn the line at most 30° from square to the driving direction.");
  }
  // Twenty landmarks pass and twenty-one are refused. The line marks have no such limit here.
  if (draft.landmarks.size() > kMaxLandmarks) {
    return std::unexpected("Keep at most 20 independent landmark references.");
  }
  for (const auto& landmark : draft.landmarks) {
    if (landmark.lap_number <= 0) return std::unexpected("Each landmark must name a positive lap number.");
    if (!frame_inside(landmark.video_s, duration_s)) {
      return std::unexpected("Each landmark frame must be inside the recording.");
    }
    // The finite tests are needed beside the range tests, because NaN compares false with any
    // limit. The limits themselves, 90 and 180 degrees on either side, are accepted.
    if (!std::isfinite(landmark.lat) || std::fabs(landmark.lat) > 90.0 || !std::isfinite(landmark.lon) ||
        std::fabs(landmark.lon) > 180.0) {
      return std::unexpected("Each landmark must have valid map coordinates.");
    }
  }
  // A line mark is checked for its lap and its frame; unlike a landmark it has no map coordinates
  // to check here.
  for (const auto& mark : draft.line_marks) {
    if (mark.lap_number <= 0) return std::unexpected("Each line mark must name a positive lap number.");
    if (!frame_inside(mark.video_s, duration_s)) return std::unexpected("Each line frame must be inside the recording.");
  }
  return {};
}

std::expected<void, std::string> check_expected_preview(const LineCorrectionPreview& expected,
                                                        const LineCorrectionPreview& fresh) {
  // The preview holds neither the evidence's id nor its time stamp. Both are new on every build,
  // so a preview containing them could never equal a fresh one.
  auto shown = json::to_value(expected);
  auto now = json::to_value(fresh);
  // A preview that cannot be turned into JSON is treated as changed, so a failure on either side
  // refuses the submission instead of letting it pass unchecked.
  if (!shown || !now || *shown != *now) return std::unexpected(std::string(kPreviewChanged));
  return {};
}


std::expected<SessionTrackFacts, db::Error> read_session_track_facts_row(const db::Row& row) {
  using OT = std::optional<std::string>;
  using OR = std::optional<double>;
  // Columns are matched by position alone. The types here, the SELECT list in
  // read_line_correction_context and the members of SessionTrackFacts must keep the same order.
  // Ten of the twelve are optional doubles, so swapping two of them would still compile and
  // silently mix up the values.
  auto columns = row.columns<OT, OT, OR, OR, OR, OR, OR, OR, OR, OR, OR, OR>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  return std::make_from_tuple<SessionTrackFacts>(std::move(*columns));
}

Result<LineCorrectionContext> read_line_correction_context(db::Connection& connection, std::string_view recording_id,
                                                           std::string_view session_id) {
  auto recording = library_error_to_text(library::read_recording(connection, recording_id));
  if (!recording) return std::unexpected(std::move(recording.error()));
  // Two layers are unpacked for each lookup: the outer one says whether the query worked, the
  // inner one whether a row was found. The first gives the library's error text, the second a "not
  // in the library" sentence.
  if (!*recording) return failure<LineCorrectionContext>(kRecordingNotInLibrary);
  // The LEFT JOIN keeps a session that has no track, with the track's columns null; an inner join
  // would report it as missing from the library. A session marked as deleted is treated as not
  // there. The track id comes from the session's row, so it can be set even when no track row
  // matches it.
  auto facts = library_error_to_text(library::query_one(
      connection,
      "SELECT s.track_id, s.cloud_id, t.start_finish_lat, t.start_finish_lon, t.start_finish_heading_deg, "
      "t.start_finish_width_m, t.lat, t.lon, t.gps_shift_lat, t.gps_shift_lon, s.gps_offset_lat, s.gps_offset_lon "
      "FROM sessions s LEFT JOIN tracks t ON t.id=s.track_id WHERE s.id=?1 AND s.deleted_at IS NULL",
      {session_id}, read_session_track_facts_row));
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (!*facts) return failure<LineCorrectionContext>(kSessionNotInLibrary);
  auto track = library_error_to_text(library::read_session_track_points(connection, session_id));
  if (!track) return std::unexpected(std::move(track.error()));
  if (!*track) return failure<LineCorrectionContext>(kSessionNotInLibrary);
  auto chapters = library_error_to_text(library::list_recording_chapters(connection, recording_id));
  if (!chapters) return std::unexpected(std::move(chapters.error()));

  const SessionTrackFacts& f = **facts;
  LineCorrectionContext context;
  context.duration_s = (*recording)->duration_s;
  for (const auto& chapter : *chapters) context.filenames.push_back(chapter.original_filename);
  context.track_id = f.track_id;
  context.cloud_id = f.cloud_id;
  // A line needs all of its position, heading and width. If one value is missing, the context has
  // no current line at all, rather than one with a made-up part.
  if (f.start_finish_lat && f.start_finish_lon && f.start_finish_heading_deg && f.start_finish_width_m) {
    context.current_line =
        StartFinishLine{*f.start_finish_lat, *f.start_finish_lon, *f.start_finish_heading_deg, *f.start_finish_width_m};
  }
  if (f.track_lat && f.track_lon) context.track_position = corvale_core::TrackPosition{*f.track_lat, *f.track_lon};
  // The first pair belongs to the track and applies to its sessions; the second is this session's
  // own. Each goes through shift_pair, so half-stored and non-finite values are settled before the
  // sum.
  context.gps_offset = library::sum_gps_offsets(shift_pair(f.gps_shift_lat, f.gps_shift_lon),
                                                shift_pair(f.gps_offset_lat, f.gps_offset_lon));
  context.points = landmark_points(**track);
  return context;
}

Result<LineProposalEvidence> build_line_proposal_evidence(const LineCorrectionContext& context,
                                                          const LandmarkSync& sync,
                                                          const LineMeasurement& measurement, double rotation_deg,
                                                          const corvale_core::DateTime& now) {
  // The instant and its nanoseconds are kept and the offset is set to 0, so the text is in UTC
  // whatever offset the caller's time carries.
  auto created_at = corvale_core::format_rfc3339(corvale_core::DateTime{now.utc, now.nanos, 0});
  if (!created_at) {
    return failure<LineProposalEvidence>("could not timestamp the proposal: " +
                                         std::string(corvale_core::to_string(created_at.error())));
  }
  // Each call makes a new id, so evidence built for a preview and evidence built for its
  // submission are different records. The line is taken as already turned: rotation_deg is
  // recorded next to it and not applied here.
  return LineProposalEvidence{.id = corvale_core::new_uuid_v4(),
                              .created_at = std::move(*created_at),
                              .filenames = context.filenames,
                              .duration_s = context.duration_s,
                              .line = measurement.line,
                              .method = "landmark",
                              .reliability = sync,
                              .marks = measurement.marks,
                              .spread_m = measurement.spread_m,
                              .distance_from_current_m = measurement.distance_from_current_m,
                              .gps_shift = context.gps_offset,
                              .rotation_deg = rotation_deg};
}

Result<LineCorrectionPreview> build_line_correction_preview(const LineCorrectionContext& context,
                                                            const CorrectionDraft& draft,
                                                            const corvale_core::DateTime& now) {
  // A draft that breaks the rules refuses the whole preview. The later problems, with telemetry,
  // landmarks or the measured line, still give an answer that says why something is missing.
  if (auto marks = validate_line_correction_marks(draft, context.duration_s); !marks)
    return std::unexpected(std::move(marks.error()));
  LineCorrectionPreview preview;
  // A session without a track can still be previewed; submit_in_transaction refuses it later. A
  // stored id that does not parse is an error here, because it is not the same as having no track.
  if (context.track_id) {
    auto track_id = corvale_core::parse_uuid(*context.track_id);
    if (!track_id) return failure<LineCorrectionPreview>(kTrackIdInvalid);
    preview.track_id = *track_id;
  }
  // Without points there is nothing to match, so the reason is given directly. The track id set
  // above stays in the answer.
  if (context.points.empty()) {
    preview.sync_error = std::string(kNoTelemetry);
    return preview;
  }
  auto sync = library::match_landmarks(context.points, draft.landmarks, context.duration_s);
  if (!sync) {
    preview.sync_error = std::move(sync.error());
    return preview;
  }
  // Kept before the line is measured, so that a failed measurement still shows the user a valid
  // sync together with line_error.
  preview.sync = *sync;
  auto measured = corvale_core::start_line_measure::measure_start_line(
      context.points, *sync, draft.line_marks, context.current_line, context.duration_s,
      library::line_correction_steps());
  if (!measured) {
    preview.line_error = std::move(measured.error());
    return preview;
  }
  // Must come before the evidence is built, so that the check below and the returned preview see
  // the same heading. A measured 350 turned by 15 becomes 5 in both.
  measured->line.heading_deg = turned_heading(measured->line.heading_deg, draft.rotation_deg);
  auto evidence = build_line_proposal_evidence(context, *sync, *measured, draft.rotation_deg, now);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  // Runs the check that submission will run, so a line that would be refused there is already
  // explained here. On failure the measurement stays empty, which also blocks submission.
  if (auto checked = corvale_core::check_line_proposal_evidence(*evidence, context.track_position); !checked) {
    preview.line_error = std::move(checked.error());
    return preview;
  }
  // Moved out last, since the evidence above was built from this measurement.
  preview.measurement = std::move(*measured);
  return preview;
}

Result<CorrectionTrim> check_correction_trim(db::Connection& connection, std::string_view recording_id,
                                             double start_s, double end_s) {
  auto recording = library_error_to_text(library::read_recording(connection, recording_id));
  if (!recording) return std::unexpected(std::move(recording.error()));
  if (!*recording) return failure<CorrectionTrim>(kRecordingNotInLibrary);
  auto chapters = library_error_to_text(library::list_recording_chapters(connection, recording_id));
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  double length = (*recording)->duration_s;
  if (!chapters->empty()) {
    // Once there are chapters, the recording's own duration no longer counts. Chapters at 0 and
    // 600 lasting 600 and 300 s give a length of 900, even if the recording says 905.
    length = 0.0;
    for (const auto& chapter : *chapters) {
      const double chapter_end = chapter.offset_s + chapter.duration_s;
      // A chapter whose offset or duration is NaN is left out of the length.
      if (!std::isnan(chapter_end)) length = std::max(length, chapter_end);
    }
  }
  // Stated as what must hold and then negated, so a NaN start or end is refused as well.
  if (!(start_s >= 0.0 && start_s < end_s && end_s <= length + kTrimSlackS)) return failure<CorrectionTrim>(kTrimRefused);
  // The end may lie within the slack past the length, and is cut back so the stored trim does not
  // reach beyond the recording.
  return CorrectionTrim{start_s, std::min(end_s, length)};
}

Result<LineCorrectionState> read_line_correction(db::Connection& connection, std::string_view recording_id,
                                                 std::string_view session_id, const corvale_core::DateTime& now) {
  auto stored = library_error_to_text(library::read_line_correction_draft(connection, recording_id, session_id));
  if (!stored) return std::unexpected(std::move(stored.error()));
  CorrectionDraft draft = stored->value_or(CorrectionDraft{});
  auto context = read_line_correction_context(connection, recording_id, session_id);
  if (!context) return std::unexpected(std::move(context.error()));
  // The stored draft is checked again against the current duration. If the recording's length has
  // changed so that a mark now falls outside it, the whole read is refused and not just the
  // preview.
  auto preview = build_line_correction_preview(*context, draft, now);
  if (!preview) return std::unexpected(std::move(preview.error()));
  // Looked up independently of the draft, so an earlier proposal is still shown after the user has
  // changed the marks.
  auto latest = library_error_to_text(
      library::latest_line_proposal(connection, std::string(recording_id), session_id));
  if (!latest) return std::unexpected(std::move(latest.error()));
  return LineCorrectionState{std::move(draft), std::move(*preview), proposal_status(*latest)};
}

Result<LineCorrectionState> store_line_correction(db::Connection& connection, std::string_view recording_id,
                                                  std::string_view session_id, const CorrectionDraft& draft,
                                                  const corvale_core::DateTime& now) {
  auto context = read_line_correction_context(connection, recording_id, session_id);
  if (!context) return std::unexpected(std::move(context.error()));
  // Checked before the save, so a refused draft leaves the stored one untouched.
  if (auto marks = validate_line_correction_marks(draft, context->duration_s); !marks)
    return std::unexpected(std::move(marks.error()));
  auto saved = library_error_to_text(library::save_line_correction_draft(connection, recording_id, session_id, draft));
  if (!saved) return std::unexpected(std::move(saved.error()));
  // Answers from the database and not from the argument, so the caller sees the draft as it was
  // stored.
  return read_line_correction(connection, recording_id, session_id, now);
}

namespace {

// The landmark reliability stored with the alignment: {offset_s, spread_s}.
json::JsonValue sync_offset_to_json(const LandmarkSync& sync) {
  // Just the offset and its spread go with the alignment; the proposal's evidence carries the
  // complete sync.
  return json::JsonObject({{"offset_s", sync.offset_s}, {"spread_s", sync.spread_s}});
}

// The steps of a submission inside its transaction; the caller commits.
Result<LineProposalReceipt> submit_in_transaction(db::Connection& connection,
                                                  const std::optional<library::Submitter>& submitter,
                                                  std::string_view recording_id, std::string_view session_id,
                                                  const CorrectionDraft& draft,
                                                  const LineCorrectionPreview& expected,
                                                  const std::optional<CorrectionTrim>& trim,
                                                  const corvale_core::DateTime& now) {
  // The facts are read again inside the transaction and the preview is rebuilt from them. The
  // caller's `expected` is used for comparison alone; nothing from it is stored.
  auto context = read_line_correction_context(connection, recording_id, session_id);
  if (!context) return std::unexpected(std::move(context.error()));
  auto preview = build_line_correction_preview(*context, draft, now);
  if (!preview) return std::unexpected(std::move(preview.error()));
  if (auto same = check_expected_preview(expected, *preview); !same) return std::unexpected(std::move(same.error()));
  // Tested before the measurement, because a preview without a sync has no line_error to show. The
  // builder sets sync_error whenever it leaves the sync empty, so the user gets the specific
  // reason.
  if (!preview->sync)
    return failure<LineProposalReceipt>(preview->sync_error.value_or(
        "Match at least two independent landmarks before submitting."));
  if (!preview->measurement)
    return failure<LineProposalReceipt>(preview->line_error.value_or(
        "Mark the painted line on at least 3 distinct laps before submitting."));
  if (!preview->track_id) return failure<LineProposalReceipt>("Assign this session to a track before submitting a correction.");
  // A session without a cloud id can still be submitted, and the proposal is then queued without
  // one. An id that is stored but does not parse is refused.
  std::optional<Uuid> session_cloud_id;
  if (context->cloud_id) {
    auto cloud_id = corvale_core::parse_uuid(*context->cloud_id);
    if (!cloud_id)
      return failure<LineProposalReceipt>("This session's cloud id is invalid. Sync the session again before submitting.");
    session_cloud_id = *cloud_id;
  }
  // Holds the trim as check_correction_trim returned it, with the end cut to the length, and that
  // is what gets saved. It is checked here, ahead of the first write.
  std::optional<CorrectionTrim> accepted_trim;
  if (trim) {
    auto checked = check_correction_trim(connection, recording_id, trim->start_s, trim->end_s);
    if (!checked) return std::unexpected(std::move(checked.error()));
    accepted_trim = *checked;
  }
  // This is the evidence that is queued, with an id and time stamp of its own. The heading was
  // already turned in the preview and must not be turned again: 350 turned by 15 is 5, and a
  // second turn would make it 20.
  auto evidence = build_line_proposal_evidence(*context, *preview->sync, *preview->measurement, draft.rotation_deg, now);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  if (auto checked = corvale_core::check_line_proposal_evidence(*evidence, context->track_position); !checked)
    return std::unexpected(std::move(checked.error()));

  // The writes start here, after the checks. If one of them fails, the early return makes the
  // caller drop the transaction, which undoes the ones before it.
  auto saved = library_error_to_text(library::save_line_correction_draft(connection, recording_id, session_id, draft));
  if (!saved) return std::unexpected(std::move(saved.error()));
  if (accepted_trim) {
    auto trimmed = library_error_to_text(
        library::save_trim(connection, recording_id, accepted_trim->start_s, accepted_trim->end_s));
    if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  }
  const std::optional<json::JsonValue> reliability = sync_offset_to_json(*preview->sync);
  auto aligned = library_error_to_text(library::save_alignment(connection, recording_id, session_id,
                                                               preview->sync->anchors, "landmark", std::nullopt,
                                                               reliability));
  if (!aligned) return std::unexpected(std::move(aligned.error()));
  // Follows the save above, so that the confirmation applies to the landmark alignment just
  // written.
  auto confirmed = library_error_to_text(library::confirm_alignment_row(connection, recording_id, session_id, "desktop"));
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  // An empty submitter is passed on and does not stop the submission, so a user who is signed out
  // can still queue a proposal. The receipt reports the state that the queue gave it.
  auto queued = library_error_to_text(library::queue_line_proposal(connection, recording_id, session_id,
                                                                   *preview->track_id, session_cloud_id, *evidence,
                                                                   submitter));
  if (!queued) return std::unexpected(std::move(queued.error()));
  return LineProposalReceipt{queued->id, queued->sync_state};
}

}  // namespace

Result<LineProposalReceipt> submit_line_correction_proposal(
    db::Connection& connection, const cloud::CloudStateSnapshot& cloud, std::string_view recording_id,
    std::string_view session_id, const CorrectionDraft& draft, const LineCorrectionPreview& expected,
    const std::optional<CorrectionTrim>& trim, const corvale_core::DateTime& now) {
  const auto submitter = submitter_of(cloud);
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return std::unexpected(transaction.error().message());
  auto receipt = submit_in_transaction(connection, submitter, recording_id, session_id, draft, expected, trim, now);
  if (!receipt) return receipt;  // the transaction rolls back as it goes
  // The receipt goes out after a successful commit; if the commit fails, the caller gets the
  // database's message and no proposal id.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(committed.error().message());
  return receipt;
}

Result<LineCorrectionState> get_line_correction_body(const LibraryHandle& library, const std::string& recording_id,
                                                     const std::string& session_id) {
  return locked_short(library, [&](db::Connection& c) {
    return read_line_correction(c, recording_id, session_id, wall_clock_now());
  });
}

Result<LineCorrectionState> save_line_correction_body(const LibraryHandle& library, const std::string& recording_id,
                                                      const std::string& session_id, const CorrectionDraft& draft) {
  return locked_short(library, [&](db::Connection& c) {
    return store_line_correction(c, recording_id, session_id, draft, wall_clock_now());
  });
}

Result<LineCorrectionPreview> preview_line_correction_body(const LibraryHandle& library,
                                                           const std::string& recording_id,
                                                           const std::string& session_id,
                                                           const CorrectionDraft& draft) {
  // The return type is written out because the lambda returns both a std::unexpected and a Result,
  // from which no single type could be deduced.
  return locked_short(library, [&](db::Connection& c) -> Result<LineCorrectionPreview> {
    auto context = read_line_correction_context(c, recording_id, session_id);
    if (!context) return std::unexpected(std::move(context.error()));
    return build_line_correction_preview(*context, draft, wall_clock_now());
  });
}

Result<LineProposalReceipt> submit_line_correction_body(const LibraryHandle& library,
                                                        const std::shared_ptr<cloud::CloudState>& cloud,
                                                        const std::string& recording_id,
                                                        const std::string& session_id, const CorrectionDraft& draft,
                                                        const LineCorrectionPreview& expected,
                                                        const std::optional<CorrectionTrim>& trim) {
  // The cloud state is copied before the library lock is taken, so it is not read while that lock
  // is held. A sign-in or sign-out during the wait for the lock does not affect this submission.
  const cloud::CloudStateSnapshot snapshot = cloud::cloud_state_snapshot(*cloud);
  return locked_short(library, [&](db::Connection& c) {
    return submit_line_correction_proposal(c, snapshot, recording_id, session_id, draft, expected, trim,
                                           wall_clock_now());
  });
}

void add_line_correction_commands(CommandTable& table) {
  using corvale_core::library::LibraryConnection;
  // The bindings after the function match its parameters in order, so a new parameter needs its
  // binding at the same place. The quoted names are the keys the arguments are looked up by, and
  // changing one breaks its callers. The trim may be left out.
  table.add("submit_line_correction", Runs::task, submit_line_correction_body, state<LibraryConnection>("lib"),
            state<cloud::CloudState>("cloud"), text("recordingId"), text("sessionId"), record<CorrectionDraft>("draft"),
            record<LineCorrectionPreview>("expectedPreview"), optional_record<CorrectionTrim>("trim"));
  table.add("save_line_correction", Runs::task, save_line_correction_body, state<LibraryConnection>("lib"),
            text("recordingId"), text("sessionId"), record<CorrectionDraft>("draft"));
  table.add("get_line_correction", Runs::task, get_line_correction_body, state<LibraryConnection>("lib"),
            text("recordingId"), text("sessionId"));
  table.add("preview_line_correction", Runs::task, preview_line_correction_body, state<LibraryConnection>("lib"),
            text("recordingId"), text("sessionId"), record<CorrectionDraft>("draft"));
  // The lambda passes the connection by reference, because alignment_map_facts_body takes the
  // object itself and not the shared handle that the table supplies.
  table.add(
      "alignment_map_facts", Runs::task,
      [](const LibraryHandle& library, const std::string& session_id) {
        return alignment_map_facts_body(*library, session_id);
      },
      state<LibraryConnection>("lib"), text("sessionId"));
}

}  // namespace corvale_desktop::commands
