#pragma once

// The sessions a recording may belong to, best first. The live sessions near the recording's time
// are read in one statement with what the video screens need of them (their start instant,
// length, driver, place and list row); those of the recording's day, or that overlap the recording
// in time, are kept and ranked by overlap, driver and nearness. The same rows serve the ranking
// the other way round: the recordings that may belong to one session (video/listings).

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "base/time_text.hpp"
#include "library/video_listings.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video {

using corvale_core::DateTime;
using corvale_core::library::GeoPoint;

// One live session as the video screens match it.
struct SessionMatchRow {
  std::string id;
  std::string session_date;
  std::optional<std::string> gps_start_utc;  // as stored
  std::optional<std::string> start_utc;      // the GPS start moved by the clock offset, RFC 3339
  std::optional<std::string> driver;         // the driver's name, else the session's pilot text
  double length_s = 0.0;                     // the session's lap times added up
  std::optional<GeoPoint> track_position;
  std::optional<GeoPoint> device_start;
  std::optional<std::string> track_city;
  std::optional<std::string> zone;  // the time zone the session's track or logger start places it in
  std::optional<DateTime> start;
  bool start_known = false;  // the start comes from the GPS clock and is tied to the session's data
};

using SessionMatchRows = std::map<std::string, SessionMatchRow, std::less<>>;

// The live session with this id (none when it is not a live session).
std::expected<SessionMatchRows, std::string> query_session_match_rows(corvale_core::db::Connection& c,
                                                                      std::string_view session_id);

// The GPS start moved by the clock offset; none without a start, when it does not read or on
// overflow.
std::optional<DateTime> gps_start_with_offset(const std::optional<std::string>& gps_start_utc,
                                              std::optional<std::int64_t> sync_offset_ms);

struct SessionStart {
  std::optional<DateTime> start;
  bool start_known = false;
};

// The GPS clock's start when there is one (known when the session has a clock offset or its time
// came from GPS); else the logger's local day and time of day placed in the session's own time zone
// (`zone`, where its GPS places it), or in this computer's when it has none (not known); else none.
SessionStart resolve_session_start_instant(std::string_view session_date, const std::optional<std::string>& time,
                                           const std::optional<std::string>& gps_start_utc,
                                           std::optional<std::int64_t> sync_offset_ms,
                                           const std::optional<std::string>& time_sync_fidelity,
                                           const std::optional<std::string>& zone = std::nullopt);

// The calendar date of the instant in this computer's time zone (UTC when the system cannot tell).
std::chrono::year_month_day local_calendar_date(const DateTime& instant);

// The calendar date of the instant in the zone when the time zone data knows it, else in this
// computer's zone.
std::chrono::year_month_day calendar_date_in(const DateTime& instant, const std::optional<std::string>& zone);

// A session as the session pickers list it, with its match row.
struct SessionMatchEntry {
  answers::LocalSessionRow list_row;  // its `video` is "none": read_candidate_videos sets it
  SessionMatchRow match;
};

// The live sessions that can be candidates of the recording (every live session without one), in
// the session list's order: newest day first, then the newest stored. One statement that reads
// in full only the sessions whose time or day lies near the recording's, and those that last
// longer than a day.
std::expected<std::vector<SessionMatchEntry>, std::string> load_session_match_entries(
    corvale_core::db::Connection& c, const std::optional<corvale_core::video_library::TimeWindow>& recording);

// The sessions of the recording's day (in each session's own zone, else this computer's) and those
// whose time overlaps the recording, ranked:
// overlapping first, then the others with a start, then those without; the driver's own first;
// then the larger overlap; then the start nearer the recording's. Reads nothing from the library:
// each candidate's `video` is "none" until read_candidate_videos.
std::vector<answers::RecordingCandidate> rank_candidate_sessions(std::span<const SessionMatchEntry> entries,
                                                                  const DateTime& recording_start,
                                                                  double recording_length_s,
                                                                  const std::optional<std::string>& driver);

// Sets how far the library's confirmed videos cover each candidate session (lock held), in two
// statements whatever the number of candidates.
std::expected<void, std::string> read_candidate_videos(corvale_core::db::Connection& c,
                                                       std::span<answers::RecordingCandidate> candidates);

}  // namespace corvale_desktop::video
