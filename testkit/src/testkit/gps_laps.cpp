/*
 * Turns a lap plan into GPS rows in two stages. Drive first lays a timed path of closely spaced
 * knots along a TrackOutline, and drive_laps records when each lap ends; generate_session then
 * samples that path at the GPS rate, adds drifting noise, and sorts the samples into laps. Jumps
 * and gaps are applied last, so they leave the path, the lap times and the noise sequence
 * unchanged. Arc length in metres from the outline's first corner is the shared coordinate
 * throughout.
 */
#include "testkit/gps_laps.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace testkit {

namespace lv = corvale_core::lap_validity;
namespace ti = corvale_core::track_identity;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kPathStepM = 1.0;
constexpr double kPitWaitS = 5.0;
constexpr double kStopWaitS = 10.0;
constexpr double kJoinShare = 0.15;   // the out lap joins the loop this far past the line
constexpr double kLeaveShare = 0.85;  // the in lap leaves the loop this far past the line
// The pace constants divide the racing speed: a 60 s racing lap becomes a formation lap of about
// 180 s.
constexpr double kFormationPace = 3.0;
constexpr double kPitPace = 2.0;
constexpr double kDriftTimeS = 5.0;

// Brings an arc length into the loop. fmod keeps the sign of s, so a negative remainder needs one
// length added: -50 on a 400 m loop becomes 350.
double wrap_arc(double s, double length) {
  double r = std::fmod(s, length);
  return r < 0 ? r + length : r;
}

// Shoelace sum over the edges, including the closing one. The result is positive for a
// counter-clockwise loop and negative for a clockwise one, and pit_point relies on that sign to
// find the inside.
double signed_area(const std::vector<LocalPoint>& loop) {
  double twice = 0.0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    const LocalPoint& p = loop[i];
    const LocalPoint& q = loop[(i + 1) % loop.size()];
    twice += p.x * q.y - q.x * p.y;
  }
  return 0.5 * twice;
}

// Deterministic normal noise: splitmix64 feeding Box-Muller.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}

  double normal(double sigma) {
    // Zero sigma returns before drawing, so it gives exact positions and does not advance the
    // generator.
    if (sigma == 0.0) return 0.0;
    const double u1 = uniform();
    const double u2 = uniform();
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
  }

 private:
  double uniform() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits are scaled by 2^53. The added half keeps the result above zero, which the
    // logarithm in normal() needs to stay finite.
    return (static_cast<double>(z >> 11) + 0.5) / 9007199254740992.0;
  }

  std::uint64_t state_;
};

// A timed path: positions with the time they are reached and the speed driven to them.
struct Knot {
  LocalPoint p;
  double t = 0.0;
  // Belongs to the stretch that ends at this knot, not to the one that follows it.
  double speed_mps = 0.0;
};

// Builds a path by appending knots, so times never run backwards as long as start_at comes first
// and speeds are positive. The binary search in at() depends on that order.
class Drive {
 public:
  explicit Drive(const TrackOutline& outline) : outline_(outline) {}

  void start_at(LocalPoint p) { knots_.push_back({p, 0.0, 0.0}); }

  void loop(double from_s, double to_s, double speed) {
    // Only an empty path gets a starting knot here. Otherwise the last knot must already lie at
    // from_s, because the first move is measured from wherever the path stands.
    if (knots_.empty()) start_at(outline_.at(from_s));
    for (double s = from_s + kPathStepM; s < to_s; s += kPathStepM) move_to(outline_.at(s), speed);
    // Lands exactly on to_s even when the stretch is not a whole number of steps, so laps meet on
    // the line without a gap.
    move_to(outline_.at(to_s), speed);
  }

  void straight(LocalPoint to, double speed) {
    const LocalPoint from = knots_.back().p;
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    // Rounding up keeps each step at or below kPathStepM: 2.5 m becomes three steps of about 0.83
    // m. The minimum of one avoids dividing by zero when the path is already at its goal.
    const auto steps = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(length / kPathStepM)));
    for (std::size_t i = 1; i <= steps; ++i) {
      const double f = static_cast<double>(i) / static_cast<double>(steps);
      move_to({from.x + f * (to.x - from.x), from.y + f * (to.y - from.y)}, speed);
    }
  }

  // A second knot at the same place with speed 0 makes at() report a standstill for the whole
  // wait.
  void wait(double seconds) { knots_.push_back({knots_.back().p, knots_.back().t + seconds, 0.0}); }

  double now() const { return knots_.back().t; }

  // Position and speed at time t, interpolated between knots.
  std::pair<LocalPoint, double> at(double t) const {
    // Finds the first knot at or after t, so a time that falls exactly on a knot takes that knot's
    // position and speed. Times past the end hold the last knot.
    auto it = std::lower_bound(knots_.begin(), knots_.end(), t, [](const Knot& k, double v) { return k.t < v; });
    if (it == knots_.begin()) return {it->p, it->speed_mps};
    if (it == knots_.end()) return {knots_.back().p, knots_.back().speed_mps};
    const Knot& b = *it;
    const Knot& a = *(it - 1);
    const double f = b.t > a.t ? (t - a.t) / (b.t - a.t) : 1.0;
    // Position is interpolated but speed is not: it is the constant speed of the stretch, so it
    // changes in steps where the pace changes.
    return {{a.p.x + f * (b.p.x - a.p.x), a.p.y + f * (b.p.y - a.p.y)}, b.speed_mps};
  }

 private:
  void move_to(LocalPoint p, double speed) {
    const Knot& last = knots_.back();
    const double d = std::hypot(p.x - last.p.x, p.y - last.p.y);
    // Time grows by the straight distance over the speed, so the speed must not be zero; standing
    // still goes through wait(). Where the path bends between two steps, the chord is a little
    // shorter than the arc, and a lap takes slightly less than its nominal time.
    knots_.push_back({p, last.t + d / speed, speed});
  }

  // Held by reference, so the outline must outlive the Drive.
  const TrackOutline& outline_;
  std::vector<Knot> knots_;
};

LocalPoint pit_point(const TrackOutline& outline, double line_s, double offset_m) {
  const double h = outline.heading_deg(line_s) * lv::kDegreesToRadians;
  // Headings run clockwise from north, so east is the sine and north the cosine.
  const LocalPoint dir{std::sin(h), std::cos(h)};
  // Inside the loop lies left of the direction of travel on a counter-clockwise loop.
  const double side = signed_area(outline.corners()) >= 0 ? 1.0 : -1.0;
  const LocalPoint line = outline.at(line_s);
  // (-dir.y, dir.x) is the left-hand normal. Heading east on the southern straight of a
  // counter-clockwise oval, dir is (1, 0) and a 60 m offset puts the pit 60 m north of the line.
  return {line.x - side * dir.y * offset_m, line.y + side * dir.x * offset_m};
}

// Drives the laps; gives the time at which each lap ends.
std::vector<double> drive_laps(const SessionSpec& spec, Drive& drive) {
  const TrackOutline& outline = spec.outline;
  const double length = outline.length_m();
  const LocalPoint pit = pit_point(outline, spec.line_s, spec.pit_offset_m);
  // Grows by one length per full lap and is never wrapped here, since the outline's at() wraps it.
  // This keeps from_s below to_s in each loop() call.
  double s = spec.line_s;
  std::vector<double> ends;
  for (std::size_t i = 0; i < spec.laps.size(); ++i) {
    const LapSpec& lap = spec.laps[i];
    const double speed = length / lap.lap_time_s;
    switch (lap.kind) {
      case LapKind::racing:
        drive.loop(s, s + length, speed);
        s += length;
        break;
      case LapKind::formation:
        drive.loop(s, s + length, speed / kFormationPace);
        s += length;
        break;
      case LapKind::out_lap:
        // start_at() adds a knot at time 0, which would break the rising order of times if a lap
        // had been driven before.
        if (i != 0) throw std::invalid_argument("an out lap comes first");
        drive.start_at(pit);
        drive.wait(kPitWaitS);
        drive.straight(outline.at(s + kJoinShare * length), speed / kPitPace);
        drive.loop(s + kJoinShare * length, s + length, speed);
        s += length;
        break;
      case LapKind::in_lap:
        // The drive ends at the pit and s is not moved on, so no later lap could continue from
        // here.
        if (i + 1 != spec.laps.size()) throw std::invalid_argument("an in lap comes last");
        drive.loop(s, s + kLeaveShare * length, speed);
        drive.straight(pit, speed / kPitPace);
        drive.wait(kPitWaitS);
        break;
      case LapKind::stop_on_track:
        if (i + 1 != spec.laps.size()) throw std::invalid_argument("a stop on track comes last");
        drive.loop(s, s + lap.stop_fraction * length, speed);
        drive.wait(kStopWaitS);
        break;
    }
    // Taken after waits, so time spent standing in the pit or on track counts towards the lap.
    ends.push_back(drive.now());
  }
  return ends;
}

bool in_gap(const SessionSpec& spec, std::size_t lap, std::size_t index, std::size_t count) {
  const double share = static_cast<double>(index) / static_cast<double>(count);
  return std::any_of(spec.gaps.begin(), spec.gaps.end(), [&](const GpsGap& g) {
    // The range is half open, so adjoining gaps do not overlap: with 100 samples, shares 0.2 to
    // 0.4 blank samples 20 to 39.
    return g.lap == lap && share >= g.from_share && share < g.to_share;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Outline

TrackOutline::TrackOutline(GeoPoint origin, std::vector<LocalPoint> corners) : origin_(origin), corners_(std::move(corners)) {
  if (corners_.size() < 2) throw std::invalid_argument("an outline needs two corners");
  cumulative_.push_back(0.0);
  // Runs one past the last corner to add the closing edge, leaving one more entry than there are
  // corners. A 100 m square gives 0, 100, 200, 300, 400, and length_m() reads the last.
  for (std::size_t i = 1; i <= corners_.size(); ++i) {
    const LocalPoint& a = corners_[i - 1];
    const LocalPoint& b = corners_[i % corners_.size()];
    cumulative_.push_back(cumulative_.back() + std::hypot(b.x - a.x, b.y - a.y));
  }
}

TrackOutline TrackOutline::oval(GeoPoint centre, double straight_m, double radius_m) {
  std::vector<LocalPoint> corners;
  const double half = straight_m / 2.0;
  constexpr int kArcSteps = 36;
  // Starting mid-straight puts arc length 0 away from the bends. The closing edge from the end of
  // the second arc supplies the other half of this straight.
  corners.push_back({0.0, -radius_m});
  for (int i = 0; i <= kArcSteps; ++i) {
    const double a = -std::numbers::pi / 2 + std::numbers::pi * i / kArcSteps;
    corners.push_back({half + radius_m * std::cos(a), radius_m * std::sin(a)});
  }
  for (int i = 0; i <= kArcSteps; ++i) {
    const double a = std::numbers::pi / 2 + std::numbers::pi * i / kArcSteps;
    corners.push_back({-half + radius_m * std::cos(a), radius_m * std::sin(a)});
  }
  return TrackOutline(centre, std::move(corners));
}

TrackOutline TrackOutline::figure_eight(GeoPoint centre, double lobe_m) {
  std::vector<LocalPoint> corners;
  constexpr int kSteps = 180;
  // Stops short of the full turn, because the closing edge already joins the last point to the
  // first.
  for (int i = 0; i < kSteps; ++i) {
    const double t = kTwoPi * i / kSteps;
    corners.push_back({lobe_m * std::sin(t), 0.5 * lobe_m * std::sin(2 * t)});
  }
  return TrackOutline(centre, std::move(corners));
}

TrackOutline TrackOutline::reversed() const {
  std::vector<LocalPoint> corners{corners_.front()};
  // The first corner stays first, so arc length 0 remains at the same place: A, B, C, D becomes A,
  // D, C, B. What lay at s now lies at length minus s.
  corners.insert(corners.end(), corners_.rbegin(), corners_.rend() - 1);
  return TrackOutline(origin_, std::move(corners));
}

TrackOutline TrackOutline::shifted(double east_m, double north_m) const {
  std::vector<LocalPoint> corners = corners_;
  for (LocalPoint& p : corners) {
    p.x += east_m;
    p.y += north_m;
  }
  return TrackOutline(origin_, std::move(corners));
}

LocalPoint TrackOutline::at(double s) const {
  const double r = wrap_arc(s, length_m());
  auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), r);
  // The edge starts at the last corner whose cumulative length is not above r. On a 100 m square,
  // s = 450 wraps to 50 and falls halfway along edge 0.
  const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(1, it - cumulative_.begin()) - 1);
  // Rounding in wrap_arc can give exactly the full length, which would index past the last edge.
  // The cap selects the closing edge, whose end is the first corner.
  const std::size_t kk = std::min(k, corners_.size() - 1);
  const LocalPoint& a = corners_[kk];
  const LocalPoint& b = corners_[(kk + 1) % corners_.size()];
  const double span = cumulative_[kk + 1] - cumulative_[kk];
  const double f = span > 0 ? (r - cumulative_[kk]) / span : 0.0;
  return {a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)};
}

double TrackOutline::heading_deg(double s) const {
  // Measured over one metre centred on s, so the heading turns through a corner instead of
  // jumping. The calls to at() wrap, so s = 0 works too.
  const LocalPoint a = at(s - 0.5);
  const LocalPoint b = at(s + 0.5);
  const double h = std::atan2(b.x - a.x, b.y - a.y) * lv::kRadiansToDegrees;
  return h < 0 ? h + 360.0 : h;
}

GeoPoint TrackOutline::to_geo(LocalPoint p) const { return lv::unproject_local(p, origin_); }

std::vector<GeoPoint> TrackOutline::geo_points(std::size_t count, double from_s) const {
  std::vector<GeoPoint> points;
  points.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Dividing by count rather than count - 1 leaves out the repeated start: 4 points on a 400 m
    // loop lie at 0, 100, 200 and 300 m.
    points.push_back(geo_at(from_s + length_m() * static_cast<double>(i) / static_cast<double>(count)));
  }
  return points;
}

// ---------------------------------------------------------------------------------------------
// Sessions

std::vector<LapSpec> racing_laps(std::size_t count, double lap_time_s, double spread_s) {
  std::vector<LapSpec> laps;
  for (std::size_t i = 0; i < count; ++i) {
    // The sine gives an uneven but repeatable spread. Lap 0 gets exactly lap_time_s; at 60 s and
    // 0.3 s, lap 1 gets about 60.30 s.
    laps.push_back({LapKind::racing, lap_time_s + spread_s * std::sin(1.7 * static_cast<double>(i)), 0.5});
  }
  return laps;
}

corvale_core::ParsedSession generate_session(const SessionSpec& spec) {
  Drive drive(spec.outline);
  const auto ends = drive_laps(spec, drive);
  const double end = ends.empty() ? 0.0 : ends.back();

  corvale_core::ParsedSession session;
  session.metadata.emplace();
  session.metadata->duration = end;
  session.laps.resize(ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const double begin = i == 0 ? 0.0 : ends[i - 1];
    session.laps[i].number = static_cast<std::uint32_t>(i + 1);
    session.laps[i].lap_time_ms = static_cast<std::int64_t>(std::llround((ends[i] - begin) * 1000.0));
  }

  // GPS error drifts slowly rather than jumping from fix to fix: a first-order autoregressive
  // process per coordinate with the configured standard deviation and a 5 s time constant.
  Noise noise(spec.seed);
  const double keep = std::exp(-1.0 / (spec.rate_hz * kDriftTimeS));
  // Since keep² + fresh² = 1, the variance stays at noise_m² however long the session runs. At 20
  // Hz keep is about 0.990 and fresh about 0.141.
  const double fresh = std::sqrt(1.0 - keep * keep);
  // Starts at full spread, so the first samples are as noisy as later ones.
  LocalPoint drift{noise.normal(spec.noise_m), noise.normal(spec.noise_m)};
  std::size_t lap = 0;
  std::vector<std::vector<double>> times(ends.size());
  std::vector<std::vector<std::pair<LocalPoint, double>>> points(ends.size());
  for (std::size_t k = 0;; ++k) {
    // Computed from the index rather than summed, so rounding errors do not build up. A sample
    // exactly on a lap's end opens the next lap; on the final end it stays in the last lap.
    const double t = static_cast<double>(k) / spec.rate_hz;
    if (t > end) break;
    while (lap + 1 < ends.size() && t >= ends[lap]) ++lap;
    auto [p, speed] = drive.at(t);
    drift = {keep * drift.x + fresh * noise.normal(spec.noise_m), keep * drift.y + fresh * noise.normal(spec.noise_m)};
    p.x += drift.x;
    p.y += drift.y;
    times[lap].push_back(t);
    points[lap].push_back({p, speed});
  }

  // A second pass is needed because in_gap works with shares of a lap's sample count, known only
  // once sampling is done.
  for (std::size_t l = 0; l < ends.size(); ++l) {
    corvale_core::ChannelTable rows;
    const std::size_t count = times[l].size();
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      // Times run from the start of the session, not of the lap. The row is added even inside a
      // gap, which then has a time but no GPS values.
      const std::size_t row = rows.add_row(times[l][i], corvale_core::add_seconds_saturating(spec.start, times[l][i]));
      LocalPoint p = points[l][i].first;
      for (const GpsJump& jump : spec.jumps) {
        // The sample index counts from the start of its lap, and several jumps on one sample add
        // up.
        if (jump.lap == l && jump.sample == i) {
          p.x += jump.east_m;
          p.y += jump.north_m;
        }
      }
      if (!in_gap(spec, l, i, count)) {
        const GeoPoint g = spec.outline.to_geo(p);
        rows.set(row, corvale_core::ChannelSlot::gps_lat, g.lat);
        rows.set(row, corvale_core::ChannelSlot::gps_lon, g.lon);
        // Converts m/s to km/h. This is the driven speed, so noise and jumps move the position
        // without showing up here.
        rows.set(row, corvale_core::ChannelSlot::gps_speed, points[l][i].second * 3.6);
      }
    }
    session.laps[l].rows = corvale_core::LapRows(std::move(rows));
  }
  return session;
}

corvale_core::StartFinishLine line_at(const TrackOutline& outline, double s, double width_m) {
  const GeoPoint centre = outline.geo_at(s);
  return {centre.lat, centre.lon, outline.heading_deg(s), width_m};
}

// ---------------------------------------------------------------------------------------------
// Footprints and tracks

ti::TrackFootprint synthetic_footprint(const TrackOutline& outline, std::size_t count, double radius_m,
                                       std::int64_t sessions) {
  return {outline.geo_points(count), outline.length_m(), radius_m, sessions, false};
}

ti::CachedTrack cached_track(std::uint8_t id_byte, std::string name, GeoPoint position,
                             std::optional<ti::TrackFootprint> footprint) {
  corvale_core::Uuid::Bytes bytes{};
  // Only the last byte differs between ids, so tracks that must be told apart need different
  // id_byte values.
  bytes[15] = id_byte;
  ti::CachedTrack track;
  track.track.id = corvale_core::Uuid(bytes);
  track.track.name = std::move(name);
  track.track.lat = position.lat;
  track.track.lon = position.lon;
  track.footprint = std::move(footprint);
  return track;
}

ti::TrackCandidate candidate_of(const ti::CachedTrack& track) {
  // Views the single track as a span of one; front() relies on the collection yielding a candidate
  // for it.
  return ti::collect_track_candidates(std::span(&track, 1)).front();
}

GeoPoint offset(GeoPoint origin, double east_m, double north_m) {
  return lv::unproject_local({east_m, north_m}, origin);
}

}  // namespace testkit
