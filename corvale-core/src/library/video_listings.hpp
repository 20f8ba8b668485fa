#pragma once

// The reads behind the recording listings and the recording detail. A listing holds a set of
// recordings with all their chapters, their alignments and what the aligned sessions' rows say of
// where and when they were driven, read in four statements whatever the number of recordings or
// sessions: no statement runs per recording or per session. The video status rows of the sessions
// that have an alignment are one more statement, and how far the confirmed videos of a set of
// sessions cover them two more.
//
// Runs on the connection that the caller holds under the library lock; reads only, keeps no state.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "library/video.hpp"

namespace corvale_core::library {

// Which recordings a listing holds: every one, the one with the key as id, or those aligned with
// the session whose id is the key.
enum class ListingScope { all, one_recording, aligned_with_session };

struct GeoPoint {
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

// What a session's row tells of where and when it was driven. A session in the trash still has one.
struct SessionPlaceRow {
  std::string track_name;
  std::string session_date;
  std::optional<std::string> track_city;
  std::optional<std::string> session_time;  // the metadata's "time", when it is a text
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> track_short_name;
  std::optional<GeoPoint> track_position;  // when the track has both coordinates
  std::optional<GeoPoint> device_start;    // when the session has both coordinates

  friend bool operator==(const SessionPlaceRow&, const SessionPlaceRow&) = default;
};

struct VideoListing {
  std::vector<Recording> recordings;  // newest recorded first, then newest created
  // By recording id: chapters in chapter order, alignments oldest change first. A recording
  // without any has no entry.
  std::map<std::string, std::vector<RecordingChapter>, std::less<>> chapters;
  std::map<std::string, std::vector<Alignment>, std::less<>> alignments;
  // By session id, for every existing session that a listed recording is aligned with.
  std::map<std::string, SessionPlaceRow, std::less<>> places;
};

std::expected<VideoListing, LibraryError> read_video_listing(db::Connection& c, ListingScope scope,
                                                             std::string_view key = {});

// One session of the library that is not in the trash and has an alignment, with the alignment it
// shows: the confirmed one confirmed last, else the one changed last, else the smaller recording id.
struct SessionVideoStatusRow {
  std::string session_id;
  std::string recording_id;
  std::int64_t synced_count = 0;  // confirmed alignments of the session
  bool on_disk = false;           // the recording has chapters and every one is on disk

  friend bool operator==(const SessionVideoStatusRow&, const SessionVideoStatusRow&) = default;
};

// Ordered by session id.
std::expected<std::vector<SessionVideoStatusRow>, LibraryError> query_session_video_status_rows(db::Connection& c);

// By session id, for each session of `session_ids` (every live session when none are given) that
// has a confirmed alignment with a recording of the library: how far the video it shows covers its
// racing laps, none when that cannot be told. The video a session shows is that of its confirmed
// alignment confirmed last, then changed last, then of the smaller recording id (the one its video
// status names).
using VideoCoverages = std::map<std::string, std::optional<VideoCoverage>, std::less<>>;

std::expected<VideoCoverages, LibraryError> read_confirmed_video_coverages(
    db::Connection& c, std::optional<std::span<const std::string>> session_ids);

// Whether a live session's video choice has a recording to offer: one aligned with it (whether or
// not its files are here), or any recording whose chapters are all on this computer. The session's
// recording listings offer exactly these; this answers in one indexed statement, without reading them.
std::expected<bool, LibraryError> session_has_video_choice(db::Connection& c, std::string_view session_id);

}  // namespace corvale_core::library
