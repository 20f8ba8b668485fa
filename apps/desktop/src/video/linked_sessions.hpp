#pragma once

// The sessions a recording is linked to, each with enough of its row to name it on screen (track,
// day, start time, the time zone of the place) and the state of its alignment, in the order the
// sessions were driven. Built from a listing's rows (library/video_listings), so a listing of many
// recordings reads every session once.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "answers/video.hpp"
#include "base/db/connection.hpp"
#include "library/video.hpp"
#include "library/video_listings.hpp"

namespace corvale_desktop::video {

using corvale_core::library::GeoPoint;

// The time zone at the track, else at the device's start position, else none.
std::optional<std::string> session_time_zone(const std::optional<GeoPoint>& track,
                                             const std::optional<GeoPoint>& device_start);

// By session id: the linked session as its row gives it (not confirmed, no sync points).
using SessionPlaces = std::map<std::string, answers::LinkedSession, std::less<>>;

SessionPlaces session_places(const std::map<std::string, corvale_core::library::SessionPlaceRow, std::less<>>& rows);

// One linked session per alignment whose session has a place, ordered by day, then start time
// (sessions with one first), then GPS start (sessions without one first), then the alignments'
// order.
std::vector<answers::LinkedSession> linked_sessions_of(std::span<const corvale_core::library::Alignment> alignments,
                                                        const SessionPlaces& places);

// The recording's linked sessions (lock held by the caller); the library error's text on failure.
std::expected<std::vector<answers::LinkedSession>, std::string> list_linked_sessions(
    corvale_core::db::Connection& c, std::string_view recording_id);

}  // namespace corvale_desktop::video
