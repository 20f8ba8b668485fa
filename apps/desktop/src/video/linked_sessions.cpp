/*
 * Turns the alignments of a recording into the list of its linked sessions, named and sorted for
 * display. The listing's session rows first become a map of places; each alignment then looks up
 * its session there, copies the entry and adds its own confirmed state and anchor count. The
 * copies are sorted by a key built beside them, and the keys are dropped at the end. One map can
 * serve many recordings, because the lookups leave it unchanged.
 */
#include "video/linked_sessions.hpp"

#include <algorithm>
#include <cstddef>
#include <tuple>

#include "library/journal/journal.hpp"
#include "library/read.hpp"
#include "time_zone.hpp"

namespace corvale_desktop::video {

namespace lib = corvale_core::library;

namespace {

std::optional<std::string> zone_at_point(const std::optional<GeoPoint>& point) {
  if (!point) return std::nullopt;
  return corvale_core::lookup_time_zone(point->lat, point->lon);
}

// The order of linked sessions, field after field; `position` keeps equal sessions in the order
// of their alignments.
struct LinkedOrder {
  std::string session_date;
  // Inverted flag: false sorts before true, so sessions with a start text come first, while
  // `has_gps_start` works the other way and puts sessions without a GPS start first.
  bool no_start_text = true;
  std::string start_text;
  bool has_gps_start = false;
  std::string gps_start;
  std::size_t position = 0;

  auto tie() const { return std::tie(session_date, no_start_text, start_text, has_gps_start, gps_start, position); }
  bool operator<(const LinkedOrder& other) const { return tie() < other.tie(); }
};

LinkedOrder linked_order(const answers::LinkedSession& session, std::size_t position) {
  auto start = lib::format_session_start_text(session.session_date, session.session_time);
  return {session.session_date,  !start,    start.value_or(""), session.gps_start_utc.has_value(),
          session.gps_start_utc.value_or(""), position};
}

}  // namespace

std::optional<std::string> session_time_zone(const std::optional<GeoPoint>& track,
                                             const std::optional<GeoPoint>& device_start) {
  // The device's start is also tried when the track has a point but the lookup finds no zone for
  // it.
  if (auto zone = zone_at_point(track)) return zone;
  return zone_at_point(device_start);
}

SessionPlaces session_places(const std::map<std::string, lib::SessionPlaceRow, std::less<>>& rows) {
  SessionPlaces places;
  for (const auto& [id, row] : rows) {
    places.emplace(id, answers::LinkedSession{id, row.track_name, row.track_city, row.track_short_name,
                                               row.session_date, row.session_time, row.gps_start_utc,
                                               session_time_zone(row.track_position, row.device_start), false, 0});
  }
  return places;
}

std::vector<answers::LinkedSession> linked_sessions_of(std::span<const lib::Alignment> alignments,
                                                        const SessionPlaces& places) {
  std::vector<std::pair<LinkedOrder, answers::LinkedSession>> keyed;
  for (const lib::Alignment& alignment : alignments) {
    const auto place = places.find(alignment.session_id);
    if (place == places.end()) continue;  // the session row is gone
    // A copy, since another alignment or recording may need the same place.
    answers::LinkedSession session = place->second;
    session.confirmed = alignment.confirmed_at.has_value();
    session.anchors = alignment.anchors.size();
    // The key is a finished value before the session is moved from; `keyed.size()` is the next
    // free index, so the kept alignments are numbered 0, 1, 2 and so on.
    keyed.emplace_back(linked_order(session, keyed.size()), std::move(session));
  }
  // Positions differ, so no two keys are equal and the result does not depend on the sort being
  // stable.
  std::ranges::sort(keyed, [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<answers::LinkedSession> out;
  out.reserve(keyed.size());
  for (auto& [key, session] : keyed) out.push_back(std::move(session));
  return out;
}

std::expected<std::vector<answers::LinkedSession>, std::string> list_linked_sessions(corvale_core::db::Connection& c,
                                                                                      std::string_view recording_id) {
  auto listing = lib::read_video_listing(c, lib::ListingScope::one_recording, recording_id);
  if (!listing) return std::unexpected(lib::journal::library_error_display(listing.error()));
  const auto alignments = listing->alignments.find(recording_id);
  if (alignments == listing->alignments.end()) return std::vector<answers::LinkedSession>{};
  return linked_sessions_of(alignments->second, session_places(listing->places));
}

}  // namespace corvale_desktop::video
