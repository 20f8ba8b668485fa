#pragma once

// The cloud's answers about tracks: the account's tracks ("/tracks/mine"), a track's neighbours,
// the hits of a track search, one track's info, the answer to a change of a track's GPS shift,
// and the identity (session and track) of one cloud session.
//
// A track id that a caller puts into a request path ("/tracks/{id}/info", "/tracks/{id}/neighbours")
// is read as a UUID, in any of its four text forms, and written back hyphenated in lower case:
// no text from the cloud shapes a request path. A search hit's id stays a text, since the search
// only compares it; whether it is a UUID is the search's test. Every other text is held as it
// came. The optional JSON values (overrides, footprint, alias_of, the shifts) are held whole,
// never looked into here.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

using corvale_core::Uuid;

// One track of a list.
struct TrackSummary {
  Uuid id;
  std::string name;

  friend bool operator==(const TrackSummary&, const TrackSummary&) = default;
};

constexpr auto json_record(json::For<TrackSummary>) {
  using R = TrackSummary;
  return json::record<R>("TrackSummary", json::field("id", &R::id), json::field("name", &R::name));
}

// One hit of a track search near a point.
struct TrackSearchHit {
  std::string id;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const TrackSearchHit&, const TrackSearchHit&) = default;
};

constexpr auto json_record(json::For<TrackSearchHit>) {
  using R = TrackSearchHit;
  return json::record<R>("TrackSearchHit", json::field("id", &R::id), json::field("lat", &R::lat),
                         json::field("lon", &R::lon));
}

// The neighbours of one track; the list may be empty but must be given.
struct NeighboursEnvelope {
  std::vector<TrackSummary> tracks;

  friend bool operator==(const NeighboursEnvelope&, const NeighboursEnvelope&) = default;
};

constexpr auto json_record(json::For<NeighboursEnvelope>) {
  return json::record<NeighboursEnvelope>("NeighboursEnvelope",
                                          json::field("tracks", &NeighboursEnvelope::tracks));
}

// The facts of one cloud track. No member is required; `name_admin_set` alone refuses null. The
// array form holds 13 to 20 elements: the first four and the last seven may be left out.
struct TrackInfoTrack {
  std::optional<std::string> name;
  std::optional<std::string> short_name;
  std::optional<double> lat;
  std::optional<double> lon;
  std::optional<std::string> country;
  std::optional<std::string> country_code;
  std::optional<std::string> city;
  std::optional<std::int32_t> track_length_m;
  std::optional<double> start_finish_lat;
  std::optional<double> start_finish_lon;
  std::optional<double> start_finish_heading_deg;
  std::optional<double> start_finish_width_m;
  std::optional<std::string> start_finish_source;
  std::optional<double> gps_shift_lat;
  std::optional<double> gps_shift_lon;
  std::optional<json::JsonValue> footprint;
  std::optional<json::JsonValue> alias_of;
  std::optional<std::string> name_state;
  std::optional<std::string> osm_next_try_at;  // a time in the cloud's words
  bool name_admin_set = false;

  friend bool operator==(const TrackInfoTrack&, const TrackInfoTrack&) = default;
};

constexpr auto json_record(json::For<TrackInfoTrack>) {
  using R = TrackInfoTrack;
  using json::field;
  return json::record<R>(
      "TrackInfoTrack", field("name", &R::name).defaulted(), field("short_name", &R::short_name).defaulted(),
      field("lat", &R::lat).defaulted(), field("lon", &R::lon).defaulted(), field("country", &R::country),
      field("country_code", &R::country_code), field("city", &R::city), field("track_length_m", &R::track_length_m),
      field("start_finish_lat", &R::start_finish_lat), field("start_finish_lon", &R::start_finish_lon),
      field("start_finish_heading_deg", &R::start_finish_heading_deg),
      field("start_finish_width_m", &R::start_finish_width_m), field("start_finish_source", &R::start_finish_source),
      field("gps_shift_lat", &R::gps_shift_lat).defaulted(), field("gps_shift_lon", &R::gps_shift_lon).defaulted(),
      field("footprint", &R::footprint).defaulted(), field("alias_of", &R::alias_of).defaulted(),
      field("name_state", &R::name_state).defaulted(), field("osm_next_try_at", &R::osm_next_try_at).defaulted(),
      field("name_admin_set", &R::name_admin_set).defaulted());
}

// One track's info, with the naming overrides as the cloud sent them.
struct TrackInfoEnvelope {
  TrackInfoTrack track;
  std::optional<json::JsonValue> overrides;

  friend bool operator==(const TrackInfoEnvelope&, const TrackInfoEnvelope&) = default;
};

constexpr auto json_record(json::For<TrackInfoEnvelope>) {
  using R = TrackInfoEnvelope;
  return json::record<R>("TrackInfoEnvelope", json::field("track", &R::track),
                         json::field("overrides", &R::overrides).defaulted());
}

// The cloud's answer to a change of a track's GPS shift: each shift as the JSON value it sent
// (null for no shift); the caller judges the values.
struct CloudTrackShift {
  Uuid id;
  json::JsonValue gps_shift_lat;
  json::JsonValue gps_shift_lon;

  friend bool operator==(const CloudTrackShift&, const CloudTrackShift&) = default;
};

constexpr auto json_record(json::For<CloudTrackShift>) {
  using R = CloudTrackShift;
  return json::record<R>("CloudTrackShift", json::field("id", &R::id), json::field("gps_shift_lat", &R::gps_shift_lat),
                         json::field("gps_shift_lon", &R::gps_shift_lon));
}

// The two members of a cloud session's answer that tell its identity; the rest is skipped. In
// the array form `track_id` must be there (it may be null).
struct CloudSessionIdentity {
  Uuid id;
  std::optional<Uuid> track_id;

  friend bool operator==(const CloudSessionIdentity&, const CloudSessionIdentity&) = default;
};

constexpr auto json_record(json::For<CloudSessionIdentity>) {
  using R = CloudSessionIdentity;
  return json::record<R>("CloudSessionIdentity", json::field("id", &R::id), json::field("track_id", &R::track_id));
}

inline std::expected<std::vector<TrackSummary>, json::JsonError> parse_track_summaries(std::string_view text) {
  return read_answer<std::vector<TrackSummary>>(text);
}

inline std::expected<std::vector<TrackSearchHit>, json::JsonError> parse_track_search_hits(std::string_view text) {
  return read_answer<std::vector<TrackSearchHit>>(text);
}

inline std::expected<TrackInfoEnvelope, json::JsonError> parse_track_info_envelope(std::string_view text) {
  return read_answer<TrackInfoEnvelope>(text);
}

inline std::expected<NeighboursEnvelope, json::JsonError> parse_neighbours_envelope(std::string_view text) {
  return read_answer<NeighboursEnvelope>(text);
}

inline std::expected<CloudTrackShift, json::JsonError> parse_cloud_track_shift(std::span<const std::uint8_t> bytes) {
  return read_answer_bytes<CloudTrackShift>(bytes);
}

inline std::expected<CloudSessionIdentity, json::JsonError> parse_cloud_session_identity(
    std::span<const std::uint8_t> bytes) {
  return read_answer_bytes<CloudSessionIdentity>(bytes);
}

}  // namespace corvale_desktop::cloud
