#pragma once

// The recording listings of the video screens: every recording of the library, the recordings tied
// to one session, the recordings that could still be tied to one session (ranked by how well their
// time matches it), and the video status of every session with a tied recording. Each describes a
// recording by the same summary, which the recording detail uses too. A listing reads its rows in a
// fixed number of statements (library/video_listings) and builds every summary from them.
//
// The caller holds the library lock; every operation reads only and answers the library error's
// text on failure.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "library/video_listings.hpp"
#include "video/linked_sessions.hpp"

namespace corvale_desktop::video {

inline constexpr std::string_view kSessionNotFound = "Session not found";

// The recording as the listings show it, from a listing that holds it; `places` are the listing's.
answers::RecordingEntry build_recording_summary(const corvale_core::library::Recording& recording,
                                                 const corvale_core::library::VideoListing& listing,
                                                 const SessionPlaces& places);

// The recording as the listings show it, reading its chapters, alignments and linked sessions.
std::expected<answers::RecordingEntry, std::string> build_recording_summary(
    corvale_core::db::Connection& c, const corvale_core::library::Recording& recording);

// Every recording, newest recorded first, then newest created.
std::expected<std::vector<answers::RecordingEntry>, std::string> list_recording_summaries(
    corvale_core::db::Connection& c);

// The recordings tied to the session, by their alignments with it, oldest change first. An id that
// names no session gives an empty list.
std::expected<std::vector<answers::SessionRecordingLink>, std::string> list_session_recordings(
    corvale_core::db::Connection& c, std::string_view session_id);

// The recordings whose files are all here and that are not tied to the session yet, ranked against
// the live session: overlapping first, the same driver first, the larger overlap, the nearer start;
// newest first when the session's start is not known. "Session not found" for any other id.
std::expected<std::vector<answers::SessionRecording>, std::string> rank_recordings_for_session(
    corvale_core::db::Connection& c, std::string_view session_id);

// One status per live session with an alignment, by session id. The coverage of a synced status is
// left null when it cannot be told.
std::expected<std::vector<answers::SessionVideoStatus>, std::string> query_session_video_statuses(
    corvale_core::db::Connection& c);

}  // namespace corvale_desktop::video
