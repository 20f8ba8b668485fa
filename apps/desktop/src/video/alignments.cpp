/*
 * Checks and writes the tie between a recording and a session, and the recording's trim, over a
 * connection the caller supplies. The operations that change rows share one shape: refuse bad
 * input with a fixed text, write through the library, turn a library error into its display text,
 * then build the recording detail again from the same connection. Removing the start/finish
 * picture stands apart, since it touches the pictures folder rather than the database and returns
 * nothing.
 */
#include "video/alignments.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "alignment.hpp"
#include "base/log.hpp"
#include "library/journal/journal.hpp"
#include "library/video.hpp"
#include "library/video_alignments.hpp"
#include "video/detail.hpp"
#include "video/pictures.hpp"

namespace corvale_desktop::video {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;

namespace {

// The names of the sync methods, compared exactly.
constexpr std::array<std::string_view, 4> kMethodNames{"gps", "motion", "landmark", "manual"};

// In seconds, the slack allowed for an end that lands just past the length through rounding.
constexpr double kTrimEndTolerance = 0.000001;

std::string alignment_error(const lib::LibraryError& error) { return lib::journal::library_error_display(error); }

// The first refusal of the sync points, the method and the reliability, in that order.
std::optional<std::string> refuse_alignment(std::span<const corvale_core::Anchor> anchors, std::string_view method,
                                            const std::optional<corvale_core::json::JsonValue>& reliability) {
  // The order decides which text the user sees when several things are wrong: no points with an
  // unknown method answers the missing sync point.
  if (anchors.empty()) return std::string(kNeedsSyncPoint);
  if (std::ranges::find(kMethodNames, method) == kMethodNames.end()) return std::string(kUnknownMethod);
  if (auto valid = corvale_core::alignment::validate_sync_points(anchors); !valid) return valid.error();
  // A reliability is refused only for "manual"; the other three methods may come with one or
  // without.
  if (method == "manual" && reliability) return std::string(kManualWithReliability);
  return std::nullopt;
}

}  // namespace

std::expected<answers::RecordingDetail, std::string> write_alignment(
    db::Connection& c, std::string_view recording_id, std::string_view session_id,
    std::span<const corvale_core::Anchor> anchors, std::string_view method,
    const std::optional<corvale_core::json::JsonValue>& reliability) {
  // The recording is looked up first, so an unknown recording is answered before any fault in the
  // sync points.
  if (auto recording = require_recording(c, recording_id); !recording) return std::unexpected(recording.error());
  if (auto refused = refuse_alignment(anchors, method, reliability)) return std::unexpected(std::move(*refused));
  // Only a motion alignment with a reliability can get a confidence, and even then the value may
  // be absent. For the other methods the reliability is still passed to the save, with no
  // confidence beside it.
  const std::optional<double> confidence =
      method == "motion" && reliability ? lib::motion_peak_ratio_value(*reliability) : std::nullopt;
  auto saved = lib::save_alignment(c, recording_id, session_id, anchors, method, confidence, reliability);
  if (!saved) return std::unexpected(alignment_error(saved.error()));
  corvale_core::log::info(kVideoLogTarget, "alignment set",
            {{"recording", recording_id},
             {"session", session_id},
             {"method", method},
             {"anchors", static_cast<std::uint64_t>(anchors.size())}});
  return build_recording_detail(c, recording_id);
}

std::expected<answers::RecordingDetail, std::string> confirm_alignment_checked(db::Connection& c,
                                                                                std::string_view recording_id,
                                                                                std::string_view session_id) {
  auto alignments = lib::list_recording_alignments(c, recording_id);
  if (!alignments) return std::unexpected(alignment_error(alignments.error()));
  // The list holds the recording's alignments with every session, so the one for this session is
  // searched out by its id.
  const auto link = std::ranges::find(*alignments, session_id, &lib::Alignment::session_id);
  // Refuses only a row that exists without sync points. When no row matches, the call goes on, and
  // the outcome is left to confirm_alignment_row.
  if (link != alignments->end() && link->anchors.empty()) return std::unexpected(std::string(kNeedsSyncPoint));
  // The confirmation is stored with this computer's device id, so the id must be at hand before
  // the row is written; failing to get one ends the call with the alignment unconfirmed.
  auto device = lib::journal::get_or_create_device_id(c);
  if (!device) return std::unexpected(alignment_error(device.error()));
  auto confirmed = lib::confirm_alignment_row(c, recording_id, session_id, *device);
  if (!confirmed) return std::unexpected(alignment_error(confirmed.error()));
  corvale_core::log::info(kVideoLogTarget, "alignment confirmed", {{"recording", recording_id}, {"session", session_id}});
  return build_recording_detail(c, recording_id);
}

std::expected<answers::RecordingDetail, std::string> unlink_recording_alignment(db::Connection& c,
                                                                                 std::string_view recording_id,
                                                                                 std::string_view session_id) {
  if (auto removed = lib::delete_alignment(c, recording_id, session_id); !removed) {
    return std::unexpected(alignment_error(removed.error()));
  }
  corvale_core::log::info(kVideoLogTarget, "alignment unlinked", {{"recording", recording_id}, {"session", session_id}});
  return build_recording_detail(c, recording_id);
}

void drop_start_finish_picture(const VideoPicturesFolder& pictures, std::string_view recording_id,
                               std::string_view session_id) {
  if (!pictures.usable) return;
  // A failure is only logged, so a picture that cannot be removed does not turn an alignment
  // change into an error for the caller.
  auto removed = remove_pictures(pictures.path, recording_id, std::string(session_id));
  if (removed) return;
  corvale_core::log::warn(kVideoLogTarget, "the start-finish picture was not removed",
                          {{"recording", recording_id}, {"session", session_id}, {"error", removed.error()}});
}

std::expected<answers::RecordingDetail, std::string> write_trim(db::Connection& c, std::string_view recording_id,
                                                                 double start_s, double end_s) {
  auto recording = require_recording(c, recording_id);
  if (!recording) return std::unexpected(std::move(recording.error()));
  auto chapters = lib::list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(alignment_error(chapters.error()));
  // The length is worked out from the recording and its chapters together, which is why both are
  // read before the trim can be judged.
  const double length = lib::recording_length_s(*recording, *chapters);
  // Written so that a comparison with a value that is not a number refuses.
  const bool inside = start_s >= 0.0 && end_s > start_s && end_s <= length + kTrimEndTolerance;
  if (!inside) return std::unexpected(std::string(kTrimOutside));
  // Cuts the tolerated excess off again, so the stored end does not pass the length. With a length
  // of 10 and a start of 2, an end of 10.0000005 is accepted and stored as 10, while 10.1 was
  // refused above.
  if (auto saved = lib::save_trim(c, recording_id, start_s, std::min(end_s, length)); !saved) {
    return std::unexpected(alignment_error(saved.error()));
  }
  return build_recording_detail(c, recording_id);
}

}  // namespace corvale_desktop::video
