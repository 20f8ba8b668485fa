#pragma once

// Synthetic GPS sessions for the lap and track analysis tests: a track outline (an oval, a
// figure-eight or any polygon, reversed or shifted), sessions driven on it at a given rate with
// noise, out and in laps from a pit point, formation laps, stops on track, GPS jumps and gaps,
// and footprints drawn from an outline. Deterministic for a given seed.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lap_validity.hpp"
#include "parser.hpp"
#include "track_identity.hpp"
#include "track_row.hpp"

namespace testkit {

using corvale_core::lap_validity::GeoPoint;
using corvale_core::lap_validity::LocalPoint;

// A closed loop in driving order, in metres about a geographic origin.
class TrackOutline {
 public:
  // The loop's corners are joined by straight lines; the last point joins the first.
  TrackOutline(GeoPoint origin, std::vector<LocalPoint> corners);

  // A stadium: two straights of straight_m joined by half circles of radius_m, centred on the
  // origin, driven counter-clockwise from the middle of the southern straight heading east.
  static TrackOutline oval(GeoPoint centre, double straight_m, double radius_m);
  // A figure-eight of two lobes each about lobe_m across; its signed area is about zero.
  static TrackOutline figure_eight(GeoPoint centre, double lobe_m);

  TrackOutline reversed() const;
  TrackOutline shifted(double east_m, double north_m) const;

  GeoPoint origin() const { return origin_; }
  double length_m() const { return cumulative_.back(); }
  // The position at arc length s from the loop's first point (wrapping around).
  LocalPoint at(double s) const;
  // The direction of travel at arc length s, degrees clockwise from north.
  double heading_deg(double s) const;
  GeoPoint to_geo(LocalPoint p) const;
  GeoPoint geo_at(double s) const { return to_geo(at(s)); }
  // count points evenly spaced along the loop, starting at arc length from_s.
  std::vector<GeoPoint> geo_points(std::size_t count, double from_s = 0.0) const;
  const std::vector<LocalPoint>& corners() const { return corners_; }

 private:
  GeoPoint origin_;
  std::vector<LocalPoint> corners_;
  std::vector<double> cumulative_;  // arc length at each corner, plus the closing length
};

enum class LapKind {
  racing,         // one loop at racing speed
  formation,      // one loop at a third of racing speed
  out_lap,        // waits at the pit point, joins the loop and drives to the line
  in_lap,         // leaves the loop before the line and stops at the pit point
  stop_on_track,  // drives part of the loop and stops there; must be the last lap
};

struct LapSpec {
  LapKind kind = LapKind::racing;
  double lap_time_s = 60.0;      // the time of one racing loop at this lap's pace
  double stop_fraction = 0.5;    // stop_on_track: the share of the loop driven
};

// One sample moved off the line.
struct GpsJump {
  std::size_t lap = 0;
  std::size_t sample = 0;
  double east_m = 0.0;
  double north_m = 0.0;
};

// Samples of a lap without a position, between two shares of the lap's samples.
struct GpsGap {
  std::size_t lap = 0;
  double from_share = 0.0;
  double to_share = 0.0;
};

struct SessionSpec {
  TrackOutline outline;
  std::vector<LapSpec> laps;
  double rate_hz = 20.0;
  double noise_m = 0.5;     // standard deviation of each coordinate's slowly drifting error
  std::uint64_t seed = 1;
  double line_s = 0.0;      // arc length of the logger's lap line on the outline
  double pit_offset_m = 60.0;  // the pit point lies this far inside the loop from the line
  std::vector<GpsJump> jumps;
  std::vector<GpsGap> gaps;
  corvale_core::Timestamp start = corvale_core::Timestamp{std::chrono::seconds{1'714'550'400}};
};

// count racing laps around lap_time_s, each differing by up to spread_s.
std::vector<LapSpec> racing_laps(std::size_t count, double lap_time_s, double spread_s = 0.3);

// A parsed session: samples with time, timestamp, gps_lat, gps_lon and gps_speed
// (km/h), cut into laps where the drive passes the logger's line.
corvale_core::ParsedSession generate_session(const SessionSpec& spec);

// The start/finish line at arc length s, square to the direction of travel.
corvale_core::StartFinishLine line_at(const TrackOutline& outline, double s, double width_m = 12.0);

// A footprint of the outline: count points along it, its length, a radius and a session count.
corvale_core::track_identity::TrackFootprint synthetic_footprint(const TrackOutline& outline, std::size_t count = 150,
                                                                 double radius_m = 8.0, std::int64_t sessions = 5);

// A cached track with a reference position, optionally with a footprint.
corvale_core::track_identity::CachedTrack cached_track(std::uint8_t id_byte, std::string name, GeoPoint position,
                                                       std::optional<corvale_core::track_identity::TrackFootprint> footprint = {});

// The candidate form of a cached track.
corvale_core::track_identity::TrackCandidate candidate_of(const corvale_core::track_identity::CachedTrack& track);

// A position moved by metres east and north.
GeoPoint offset(GeoPoint origin, double east_m, double north_m);

}  // namespace testkit
