/*
 * Gives the video screens their recording commands, mostly as thin steps that pass a library
 * connection to the video functions. A shared helper takes the library lock, runs one step and
 * flattens the lock's outcome and the step's own into a single result. The estimate goes another
 * way, through the blocking pool, and is given the library itself instead of a connection.
 * Commands that store or remove an alignment also drop the start/finish picture of that recording
 * and session, after the library step has succeeded.
 */
#include "commands/recordings.hpp"

#include <utility>

#include "context/runtime.hpp"
#include "video/alignments.hpp"
#include "video/detail.hpp"
#include "video/estimate.hpp"
#include "video/import.hpp"
#include "video/listings.hpp"

namespace corvale_desktop::commands {

namespace db = corvale_core::db;

namespace {

// Runs the step under the library lock; a poisoned lock answers "The library is not available.".
template <typename T, typename F>
Result<T> locked(const LibraryConnection& library, F step) {
  // The step returns a Result of its own, so the answer is nested: the outer layer tells whether
  // the locked call worked, the inner one what the step answered.
  auto answer = corvale_core::library::with_library_lock(library, [&](db::Connection& c) -> Result<T> { return step(c); });
  // Whatever the outer error was, the page gets this one sentence; the step's own errors do not
  // pass through here.
  if (!answer) return std::unexpected(std::string(video::kLibraryNotAvailable));
  // Unwraps one layer only, so a step that failed still returns its own message to the caller.
  return std::move(*answer);
}

}  // namespace

Result<RecordingDetail> read_recording_detail(const std::shared_ptr<LibraryConnection>& library,
                                              const std::string& recording_id) {
  return locked<RecordingDetail>(*library,
                                 [&](db::Connection& c) { return video::build_recording_detail(c, recording_id); });
}

Result<std::vector<RecordingCandidate>> find_candidate_sessions(const std::shared_ptr<LibraryConnection>& library,
                                                                const std::string& recording_id) {
  // Builds the whole detail and keeps just its candidates, so both commands agree on the list and
  // fail with the same messages. The lock is taken inside this call, so this function must not be
  // wrapped in locked as well.
  auto detail = read_recording_detail(library, recording_id);
  if (!detail) return std::unexpected(std::move(detail.error()));
  return std::move(detail->candidates);
}

Result<AlignmentEstimate> estimate_recording_alignment(const std::shared_ptr<LibraryConnection>& library,
                                                       const std::string& recording_id,
                                                       const std::string& session_id) {
  // The work captures the arguments by reference, which holds because get() keeps this function
  // waiting until the work is finished. Returning without that wait would leave the references
  // dangling.
  return app_runtime()
      .run_blocking([&] { return video::estimate_recording_alignment(*library, recording_id, session_id); })
      .get();
}

Result<RecordingDetail> store_alignment(const std::shared_ptr<VideoPicturesFolder>& pictures,
                                        const std::shared_ptr<LibraryConnection>& library,
                                        const std::string& recording_id, const std::string& session_id,
                                        const std::vector<corvale_core::Anchor>& anchors,
                                        const std::optional<std::string>& method,
                                        const std::optional<json::JsonValue>& reliability) {
  // A missing method is answered before the lock is taken, so nothing is written and no picture is
  // dropped.
  if (!method) return std::unexpected(std::string(video::kMethodRequired));
  return locked<RecordingDetail>(*library, [&](db::Connection& c) {
    auto detail = video::write_alignment(c, recording_id, session_id, anchors, *method, reliability);
    // The picture goes only after the write has succeeded, so a failed write leaves it in place.
    // Dropping it within the step means the lock is still held, and no other locked command can
    // run between the new alignment and the removal.
    if (detail) video::drop_start_finish_picture(*pictures, recording_id, session_id);
    return detail;
  });
}

Result<RecordingDetail> confirm_recording_alignment(const std::shared_ptr<LibraryConnection>& library,
                                                    const std::string& recording_id, const std::string& session_id) {
  return locked<RecordingDetail>(*library, [&](db::Connection& c) {
    // Confirming takes no pictures folder: unlike storing or unlinking, it leaves the start/finish
    // picture alone.
    return video::confirm_alignment_checked(c, recording_id, session_id);
  });
}

Result<RecordingDetail> remove_alignment_link(const std::shared_ptr<VideoPicturesFolder>& pictures,
                                              const std::shared_ptr<LibraryConnection>& library,
                                              const std::string& recording_id, const std::string& session_id) {
  return locked<RecordingDetail>(*library, [&](db::Connection& c) {
    // Keeps the same order as store_alignment: the library first, then the picture, and the
    // picture only if the unlinking succeeded.
    auto detail = video::unlink_recording_alignment(c, recording_id, session_id);
    if (detail) video::drop_start_finish_picture(*pictures, recording_id, session_id);
    return detail;
  });
}

Result<RecordingDetail> store_trim(const std::shared_ptr<LibraryConnection>& library, const std::string& recording_id,
                                   double start_s, double end_s) {
  // The two times are handed on as they came, with no range check at this level. Both are doubles,
  // so the compiler would not notice if they were swapped.
  return locked<RecordingDetail>(
      *library, [&](db::Connection& c) { return video::write_trim(c, recording_id, start_s, end_s); });
}

Result<std::vector<RecordingEntry>> read_all_recordings(const std::shared_ptr<LibraryConnection>& library) {
  return locked<std::vector<RecordingEntry>>(*library,
                                             [](db::Connection& c) { return video::list_recording_summaries(c); });
}

Result<std::vector<SessionRecordingLink>> read_session_recordings(const std::shared_ptr<LibraryConnection>& library,
                                                                  const std::string& session_id) {
  return locked<std::vector<SessionRecordingLink>>(
      *library, [&](db::Connection& c) { return video::list_session_recordings(c, session_id); });
}

Result<std::vector<SessionRecording>> read_recordings_for_session(const std::shared_ptr<LibraryConnection>& library,
                                                                  const std::string& session_id) {
  // Looks from a session towards recordings, the opposite direction to find_candidate_sessions,
  // which starts from a recording.
  return locked<std::vector<SessionRecording>>(
      *library, [&](db::Connection& c) { return video::rank_recordings_for_session(c, session_id); });
}

Result<std::vector<SessionVideoStatus>> read_session_video_statuses(const std::shared_ptr<LibraryConnection>& library) {
  return locked<std::vector<SessionVideoStatus>>(
      *library, [](db::Connection& c) { return video::query_session_video_statuses(c); });
}

// The descriptors after each function follow the order of its parameters, so a changed signature
// needs the same change here. Several neighbours share a type, such as "recordingId" and
// "sessionId", and swapping those would still compile.
void add_recording_commands(CommandTable& table) {
  const auto lib = state<LibraryConnection>("lib");
  const auto pictures = state<VideoPicturesFolder>("pictures");
  table.add("recording_detail", Runs::task, read_recording_detail, lib, text("recordingId"));
  table.add("candidate_sessions", Runs::task, find_candidate_sessions, lib, text("recordingId"));
  table.add("estimate_alignment", Runs::task, estimate_recording_alignment, lib, text("recordingId"),
            text("sessionId"));
  // The method is read as optional text so that its absence reaches store_alignment, which answers
  // with its own sentence. The reliability arrives as an optional JSON value and is passed to
  // write_alignment without being looked at here.
  table.add("set_alignment", Runs::task, store_alignment, pictures, lib, text("recordingId"), text("sessionId"),
            record<std::vector<corvale_core::Anchor>>("anchors"), optional_text("method"), any("reliability"));
  table.add("confirm_alignment", Runs::task, confirm_recording_alignment, lib, text("recordingId"),
            text("sessionId"));
  table.add("unlink_alignment", Runs::task, remove_alignment_link, pictures, lib, text("recordingId"),
            text("sessionId"));
  table.add("set_trim", Runs::task, store_trim, lib, text("recordingId"), number("startS"), number("endS"));
  table.add("list_recordings_cmd", Runs::task, read_all_recordings, lib);
  table.add("session_recordings", Runs::task, read_session_recordings, lib, text("sessionId"));
  table.add("recordings_for_session", Runs::task, read_recordings_for_session, lib, text("sessionId"));
  table.add("session_video_statuses", Runs::task, read_session_video_statuses, lib);
}

}  // namespace corvale_desktop::commands
