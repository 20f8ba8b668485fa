#pragma once

// Landmark records of a video-to-session sync: the landmark moments picked in a video, their
// matches on the session's GPS trace, the sync points and the sync that they make, with their
// JSON forms; the landmark distance, the offset and spread of a set of matches, and the check
// that a landmark sync holds together for a recording of a given length.
//
// Video time (`video_s`) is seconds from the start of the recording; session time (`elapsed_s`)
// is seconds on the session's own timeline; an offset is session time minus video time.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_core {

// A landmark moment picked in the video, with the landmark's spot as chosen on the map.
struct LandmarkPick {
  std::int32_t lap_number = 0;
  double video_s = 0.0;
  double lat = 0.0;
  double lon = 0.0;

  bool operator==(const LandmarkPick&) const = default;
};

constexpr auto json_record(json::For<LandmarkPick>) {
  using R = LandmarkPick;
  return json::record<R>("LandmarkPick", json::field("lap_number", &R::lap_number),
                         json::field("video_s", &R::video_s), json::field("lat", &R::lat),
                         json::field("lon", &R::lon));
}

// A pick matched to the point of its lap's GPS trace nearest to the spot.
struct LandmarkMatch {
  LandmarkPick pick;
  double elapsed_s = 0.0;  // session time of that point
  double lat = 0.0;        // the point
  double lon = 0.0;
  double distance_m = 0.0;  // landmark distance from the pick's spot to the point
  double offset_s = 0.0;    // elapsed_s - pick.video_s

  bool operator==(const LandmarkMatch&) const = default;
};

constexpr auto json_record(json::For<LandmarkMatch>) {
  using R = LandmarkMatch;
  return json::record<R>("LandmarkMatch", json::field("pick", &R::pick),
                         json::field("elapsed_s", &R::elapsed_s), json::field("lat", &R::lat),
                         json::field("lon", &R::lon), json::field("distance_m", &R::distance_m),
                         json::field("offset_s", &R::offset_s));
}

// One sync point: a moment in session time and in video time. A list of them is also the
// stored form of an alignment's sync points.
struct Anchor {
  double elapsed_s = 0.0;
  double video_s = 0.0;

  bool operator==(const Anchor&) const = default;
};

constexpr auto json_record(json::For<Anchor>) {
  using R = Anchor;
  return json::record<R>("Anchor", json::field("elapsed_s", &R::elapsed_s),
                         json::field("video_s", &R::video_s));
}

// The outcome of a landmark sync.
struct LandmarkSync {
  std::vector<Anchor> anchors;
  std::vector<LandmarkMatch> matches;
  double offset_s = 0.0;  // mean of the matches' offsets
  double spread_s = 0.0;  // largest minus smallest of the matches' offsets

  bool operator==(const LandmarkSync&) const = default;
};

constexpr auto json_record(json::For<LandmarkSync>) {
  using R = LandmarkSync;
  return json::record<R>("LandmarkSync", json::field("anchors", &R::anchors),
                         json::field("matches", &R::matches), json::field("offset_s", &R::offset_s),
                         json::field("spread_s", &R::spread_s));
}

// Metres from a spot to a point, the ground around the spot taken as flat: 111,320 m per degree,
// east scaled by the cosine of the spot's latitude.
double landmark_distance_m(double spot_lat, double spot_lon, double lat, double lon);

struct LandmarkOffset {
  double offset_s = 0.0;  // each match's offset divided by the count, summed in list order
  double spread_s = 0.0;  // largest minus smallest offset
};

// The offset and spread of a set of matches; both 0 when there are none.
LandmarkOffset landmark_offset(std::span<const LandmarkMatch> matches);

// Whether the sync is sound evidence for a recording of `duration_s` seconds: the first broken
// rule's sentence, or nothing.
std::expected<void, std::string> check_landmark_sync(const LandmarkSync& sync, double duration_s);

// The stored text of an alignment's sync points; refused when a time is not finite.
std::expected<std::string, json::JsonWriteError> write_anchors(const std::vector<Anchor>& anchors);

}  // namespace corvale_core
