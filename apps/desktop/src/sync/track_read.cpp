/*
 * Turns one cloud track id into the records a track pass stores, using one info request and, only
 * where the info lacks a usable position, one search request. search_cloud_track_identity drives
 * the work: it checks the id, fetches the info, asks reference_point for a position and then
 * builds the row, footprint and naming facts from the same info answer. A skip or an end of the
 * pass found during the search travels up through the outcome variant unchanged. Nothing is kept
 * between calls, and keep_going is asked before each request.
 */
#include "sync/track_read.hpp"

#include <cmath>

#include "base/log.hpp"
#include "base/text.hpp"
#include "cloud/read.hpp"

namespace corvale_desktop::sync {

namespace {

using corvale_core::GpsShift;
using corvale_core::StartFinishLine;
using corvale_core::trim_white_space;

// A query value in application/x-www-form-urlencoded form.
std::string form_encoded(std::string_view text) {
  // Works byte by byte, so a UTF-8 letter becomes one escape per byte: "é" (C3 A9) gives "%C3%A9",
  // "&" gives "%26" and "Spa 1" gives "Spa+1".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Where char is signed, a byte above 0x7F would be negative, and the shift below would give a
    // negative index into kHex.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        byte == '-' || byte == '.' || byte == '_' || byte == '*') {
      out.push_back(c);
    } else if (byte == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// A line exists only when all four values are present. A partial one is treated as no line, so it
// is neither stored nor used as a reference point.
std::optional<StartFinishLine> line_of(const cloud::TrackInfoTrack& track) {
  if (!track.start_finish_lat || !track.start_finish_lon || !track.start_finish_heading_deg ||
      !track.start_finish_width_m)
    return std::nullopt;
  return StartFinishLine{*track.start_finish_lat, *track.start_finish_lon, *track.start_finish_heading_deg,
                         *track.start_finish_width_m};
}

std::optional<GpsShift> shift_of(const cloud::TrackInfoTrack& track) {
  if (!track.gps_shift_lat || !track.gps_shift_lon) return std::nullopt;
  // One usable half gives no shift at all, rather than a shift with zero in the other half.
  // read_track_gps_shift applies the same rule when it reads the row back.
  if (!std::isfinite(*track.gps_shift_lat) || !std::isfinite(*track.gps_shift_lon)) return std::nullopt;
  return GpsShift{*track.gps_shift_lat, *track.gps_shift_lon};
}

struct Point {
  double lat;
  double lon;
};

// The reference point: the info's own, else the search hit with the same id, else the line's.
// None with the outcome to give when the track ends here.
std::variant<Point, TrackReadOutcome> reference_point(const TrackPassRequests& requests, const KeepGoing& keep_going,
                                                      std::string_view id_text, std::string_view search_text,
                                                      const cloud::TrackInfoTrack& track,
                                                      const std::optional<StartFinishLine>& line) {
  // Half a pair or a non-finite value does not count as a position; the search is tried next.
  if (track.lat && track.lon && std::isfinite(*track.lat) && std::isfinite(*track.lon)) return Point{*track.lat, *track.lon};
  if (!search_text.empty()) {
    // Asked again here because the pass may have been stopped while the info request was running.
    if (!keep_going()) return TrackPassEnd{"stopped"};
    const std::string path = "/tracks?q=" + form_encoded(search_text) + "&limit=5";
    auto hits = cloud::get_cloud_json_gated<std::vector<cloud::TrackSearchHit>>(requests.compat, requests.client.http,
                                                                         track_pass_request(requests.client, path));
    // A failed search skips the track even when a line is known. The line is the fallback only
    // after a search that answered without this id, or when there was no text to search for.
    if (!hits) {
      if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(hits.error().kind)) return TrackPassEnd{"unauthorized"};
      corvale_core::log::debug(kSyncTracksTarget, "could not search for this track's reference point; skipping it",
                               {{"track_id", id_text}, {"error", cloud::describe_cloud_read_error(hits.error())}});
      return TrackReadSkipped{};
    }
    // The search goes by name, so a hit may be another track; only an equal id counts. The
    // comparison uses the id text as the cloud gave it, not the canonical form used in request
    // paths.
    for (const auto& hit : *hits) {
      if (hit.id == id_text) return Point{hit.lat, hit.lon};
    }
  }
  if (line) return Point{line->lat, line->lon};
  corvale_core::log::debug(kSyncTracksTarget, "no reference point and no start/finish line; skipping it",
                           {{"track_id", id_text}});
  return TrackReadSkipped{};
}

}  // namespace

http::Request track_pass_request(const cloud::CloudClient& client, std::string_view path,
                                 std::optional<std::chrono::milliseconds> timeout) {
  http::Request request = cloud::cloud_request(client, "GET", path, cloud::RequestFamily::catalogue);
  // Assigned in both cases: without a timeout argument, total_timeout ends up empty.
  request.total_timeout = timeout;
  return request;
}

// Only an override name that is a non-blank string holds the short name back. With {"name": "  "}
// the override is ignored, and a short name of " Spa " comes back as "Spa".
std::optional<std::string> cloud_record_display_name(const cloud::TrackInfoEnvelope& envelope) {
  if (envelope.overrides) {
    if (const auto* overrides = envelope.overrides->as_object()) {
      if (const auto* name = overrides->find("name")) {
        if (const std::string* text = name->as_string(); text && !trim_white_space(*text).empty()) return std::nullopt;
      }
    }
  }
  if (!envelope.track.short_name) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*envelope.track.short_name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

TrackReadOutcome search_cloud_track_identity(const TrackPassRequests& requests, const KeepGoing& keep_going,
                                             std::string_view id_text, std::string_view listing_name) {
  using corvale_core::log::debug;
  if (!keep_going()) return TrackPassEnd{"stopped"};
  // The id goes into the request path only as a UUID written in its own canonical form.
  auto id = corvale_core::parse_uuid(id_text);
  if (!id) {
    debug(kSyncTracksTarget, "the cloud's track id is not a UUID; skipping it",
          {{"track_id", id_text}, {"error", corvale_core::to_string(id.error())}});
    return TrackReadSkipped{};
  }
  auto info = cloud::get_cloud_json_gated<cloud::TrackInfoEnvelope>(
      requests.compat, requests.client.http,
      track_pass_request(requests.client, "/tracks/" + corvale_core::to_string(*id) + "/info"));
  if (!info) {
    if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(info.error().kind)) return TrackPassEnd{"unauthorized"};
    debug(kSyncTracksTarget, "could not read this track's info; skipping it",
          {{"track_id", id_text}, {"error", cloud::describe_cloud_read_error(info.error())}});
    return TrackReadSkipped{};
  }
  const cloud::TrackInfoTrack& track = info->track;
  // The listing's name comes first and the info's name fills in when that is empty. If both are
  // empty, reference_point makes no search and only the info's own position or the line can save
  // the track.
  std::string search_text(listing_name);
  if (search_text.empty() && track.name) search_text = *track.name;
  const auto line = line_of(track);

  auto point = reference_point(requests, keep_going, id_text, search_text, track, line);
  // The variant holds either a position or a finished outcome. Handing the outcome on here is what
  // guarantees that std::get<Point> below finds a Point.
  if (auto* ended = std::get_if<TrackReadOutcome>(&point)) return std::move(*ended);
  const Point at = std::get<Point>(point);

  // Problems in these facts do not skip the track; they are joined into one warning, as in "a; b",
  // and the read goes on.
  TrackFootprintFacts footprint = corvale_core::library::parse_track_footprint_json(track.footprint, track.alias_of);
  if (!footprint.problems.empty()) {
    std::string problems;
    for (const auto& problem : footprint.problems) problems += (problems.empty() ? "" : "; ") + problem;
    corvale_core::log::warn(kSyncTracksTarget, "a track fact of the decision did not read; it is stored as none",
                            {{"track_id", id_text}, {"problems", problems}});
  }

  CloudTrackRecord record{.id = *id, .lat = at.lat, .lon = at.lon};
  // The id text is the last resort, so the row's name is not left empty: it parsed as a UUID above
  // and therefore has characters.
  if (!listing_name.empty()) {
    record.name = std::string(listing_name);
  } else if (track.name && !track.name->empty()) {
    record.name = *track.name;
  } else {
    record.name = std::string(id_text);
  }
  record.start_finish = line;
  record.start_finish_source = track.start_finish_source;
  record.gps_shift = shift_of(track);
  record.country = track.country;
  record.country_code = track.country_code;
  record.city = track.city;
  record.track_length_m = track.track_length_m;

  CloudTrackNaming naming{cloud_record_display_name(*info), track.name_state, track.osm_next_try_at,
                          track.name_admin_set};
  return CloudTrackRead{std::move(record), std::move(footprint), std::move(naming)};
}

}  // namespace corvale_desktop::sync
