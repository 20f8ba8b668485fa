#pragma once

// The recording commands of the video screens: the recording detail and its candidate sessions,
// the alignment estimate, storing, confirming and unlinking an alignment, trimming, and the
// recording listings with the sessions' video statuses. Each body takes the library lock for its
// whole work (a poisoned lock answers "The library is not available.") and answers one record or
// one sentence; the estimate holds the lock only while it reads the library, and reads the camera
// files on the blocking pool.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers/video.hpp"
#include "base/json/value.hpp"
#include "commands/dispatcher.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::commands {

using corvale_core::library::LibraryConnection;

Result<RecordingDetail> read_recording_detail(const std::shared_ptr<LibraryConnection>& library,
                                              const std::string& recording_id);
Result<std::vector<RecordingCandidate>> find_candidate_sessions(const std::shared_ptr<LibraryConnection>& library,
                                                                const std::string& recording_id);
Result<AlignmentEstimate> estimate_recording_alignment(const std::shared_ptr<LibraryConnection>& library,
                                                       const std::string& recording_id,
                                                       const std::string& session_id);
Result<RecordingDetail> store_alignment(const std::shared_ptr<VideoPicturesFolder>& pictures,
                                        const std::shared_ptr<LibraryConnection>& library,
                                        const std::string& recording_id, const std::string& session_id,
                                        const std::vector<corvale_core::Anchor>& anchors,
                                        const std::optional<std::string>& method,
                                        const std::optional<json::JsonValue>& reliability);
Result<RecordingDetail> confirm_recording_alignment(const std::shared_ptr<LibraryConnection>& library,
                                                    const std::string& recording_id, const std::string& session_id);
Result<RecordingDetail> remove_alignment_link(const std::shared_ptr<VideoPicturesFolder>& pictures,
                                              const std::shared_ptr<LibraryConnection>& library,
                                              const std::string& recording_id, const std::string& session_id);
Result<RecordingDetail> store_trim(const std::shared_ptr<LibraryConnection>& library, const std::string& recording_id,
                                   double start_s, double end_s);

Result<std::vector<RecordingEntry>> read_all_recordings(const std::shared_ptr<LibraryConnection>& library);
Result<std::vector<SessionRecordingLink>> read_session_recordings(const std::shared_ptr<LibraryConnection>& library,
                                                                  const std::string& session_id);
Result<std::vector<SessionRecording>> read_recordings_for_session(const std::shared_ptr<LibraryConnection>& library,
                                                                  const std::string& session_id);
Result<std::vector<SessionVideoStatus>> read_session_video_statuses(const std::shared_ptr<LibraryConnection>& library);

// Registers recording_detail, candidate_sessions, estimate_alignment, set_alignment,
// confirm_alignment, unlink_alignment, set_trim, list_recordings_cmd, session_recordings,
// recordings_for_session and session_video_statuses.
void add_recording_commands(CommandTable& table);

}  // namespace corvale_desktop::commands
