/*
 * Finds the offset that turns video time into session time by laying the camera's GPS over the
 * session's track. The input checks come first, then the distances to the track without regard to
 * time, a coarse offset from the clocks, a refined one from the moving fixes, and a repeat for
 * each lap that shows how steady it is. Later stages rely on what earlier ones have established,
 * such as finite values and ordered times, so their order matters. One work budget covers the
 * whole run, and the first stage that fails ends it with a single reason, which becomes a
 * sentence.
 */
#include "video_sync/gps.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/numeric.hpp"

namespace corvale_core::video_sync::gps {

namespace {

// These two overloads let one template body read both a list of samples and a list of pointers to
// samples.
const CameraGpsSample& sample_of(const CameraGpsSample& sample) { return sample; }
const CameraGpsSample& sample_of(const CameraGpsSample* sample) { return *sample; }

// The fixes of either list form that pass `keep`, as pointers into the caller's samples.
template <typename Samples, typename Keep>
CameraFixRefs fixes_where(const Samples& samples, Keep keep) {
  CameraFixRefs kept;
  for (const auto& item : samples) {
    const CameraGpsSample& sample = sample_of(item);
    // Only the address is kept, so the caller's samples must stay in place for as long as the
    // result is used.
    if (keep(sample)) kept.push_back(&sample);
  }
  return kept;
}

template <typename Samples, typename Value>
std::vector<double> values_of(const Samples& samples, Value value) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const auto& item : samples) values.push_back(value(sample_of(item)));
  return values;
}

// A NaN DOP fails the comparison and makes the fix unusable, while a negative one passes here and
// is counted later by `has_invalid_values`.
bool is_usable(const CameraGpsSample& s) { return s.fix == kThreeDimensionalFix && s.dop < kUsableDopBelow; }
bool is_moving(const CameraGpsSample& s) { return s.speed_mps >= kLeastMovingSpeedMps; }

template <typename Samples>
CameraFixRefs in_window(const Samples& samples, double offset_s, double start, double end) {
  return fixes_where(samples, [&](const CameraGpsSample& s) {
    const double at = s.video_s + offset_s;
    // The end is excluded, so a sample exactly on a lap start belongs to the later lap only. With
    // offset 100, the window 130 to 220 takes video times from 30 up to but not including 120.
    return start <= at && at < end;
  });
}

template <typename Samples>
std::vector<double> clock_offsets(const Samples& samples) {
  std::vector<double> offsets;
  for (const auto& item : samples) {
    const CameraGpsSample& s = sample_of(item);
    // Each value is the UTC time at which the video clock read 0: a sample at UTC 1,000 and video
    // time 12 gives 988. Samples without UTC are skipped, so the list can be shorter than the
    // input or empty.
    if (s.has_utc) offsets.push_back(s.utc_s - s.video_s);
  }
  return offsets;
}

double latitude(const CameraGpsSample& s) { return s.lat; }
double longitude(const CameraGpsSample& s) { return s.lon; }

}  // namespace

bool is_valid_position(double lat, double lon) {
  return std::isfinite(lat) && std::abs(lat) <= 90.0 && std::isfinite(lon) && std::abs(lon) <= 180.0;
}

CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample> samples) {
  return fixes_where(samples, is_usable);
}
CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample* const> samples) {
  return fixes_where(samples, is_usable);
}

CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample> samples) {
  return fixes_where(samples, is_moving);
}
CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample* const> samples) {
  return fixes_where(samples, is_moving);
}

CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample> samples, double offset_s, double start,
                                     double end) {
  return in_window(samples, offset_s, start, end);
}
CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample* const> samples, double offset_s,
                                     double start, double end) {
  return in_window(samples, offset_s, start, end);
}

std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample> samples) {
  return clock_offsets(samples);
}
std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample* const> samples) {
  return clock_offsets(samples);
}

std::vector<double> camera_latitudes(std::span<const CameraGpsSample> samples) {
  return values_of(samples, latitude);
}
std::vector<double> camera_latitudes(std::span<const CameraGpsSample* const> samples) {
  return values_of(samples, latitude);
}
std::vector<double> camera_longitudes(std::span<const CameraGpsSample> samples) {
  return values_of(samples, longitude);
}
std::vector<double> camera_longitudes(std::span<const CameraGpsSample* const> samples) {
  return values_of(samples, longitude);
}

// Invalid fixes are left out, so positions in the result need not match those in `fixes`. The
// reference itself is not checked here; the caller has to pass a valid one.
std::vector<LocalPoint> project_valid_session_fixes(std::span<const SessionGpsPoint> fixes,
                                                    const SessionGpsPoint& reference) {
  const lap_validity::GeoPoint origin{reference.lat, reference.lon};
  std::vector<LocalPoint> points;
  points.reserve(fixes.size());
  for (const SessionGpsPoint& fix : fixes) {
    if (is_valid_position(fix.lat, fix.lon))
      points.push_back(lap_validity::project_local({fix.lat, fix.lon}, origin));
  }
  return points;
}

std::array<double, kCandidateOffsetCount> candidate_offsets(double centre_s) {
  std::array<double, kCandidateOffsetCount> offsets{};
  for (std::size_t k = 0; k < kCandidateOffsetCount; ++k) {
    // Each candidate is computed from its index instead of by repeated addition, so rounding
    // errors do not build up. For a centre of 100 the first is 98.
    offsets[k] = static_cast<double>(k) * kCandidateOffsetStepS + (centre_s - 2.0);
  }
  return offsets;
}

// ---------------------------------------------------------------------------------------------
// Distances to the session track

namespace {

constexpr double kMetresPerDegree = 111'320.0;
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kCellM = 10.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

using Cell = std::pair<std::int64_t, std::int64_t>;

struct CellHash {
  std::size_t operator()(const Cell& c) const {
    // The multiplier makes the order of the two numbers count; without it, mirrored cells such as
    // (1, 2) and (2, 1) would share a hash.
    return std::hash<std::int64_t>()(c.first) * 1'000'003u ^ std::hash<std::int64_t>()(c.second);
  }
};

Cell cell_of(const LocalPoint& p) {
  // Rounding down keeps all cells equally wide: −0.5 m falls in cell −1, whereas cutting off the
  // fraction would put it in cell 0 together with +0.5 m.
  return {numeric::saturating_cast<std::int64_t>(std::floor(p.x / kCellM)),
          numeric::saturating_cast<std::int64_t>(std::floor(p.y / kCellM))};
}

double metres_between(const LocalPoint& a, const LocalPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The point nearest to `q` among those considered; +∞ away before any.
class Nearest {
 public:
  explicit Nearest(const LocalPoint& q) : q_(q) {}
  void consider(const LocalPoint& p) {
    const double dx = p.x - q_.x, dy = p.y - q_.y;
    const double squared = dx * dx + dy * dy;
    // The strict comparison keeps the earlier of two equally near points and ignores a point whose
    // distance is NaN.
    if (squared < best_squared_) best_squared_ = squared, best_ = p;
  }
  double distance() const { return best_squared_ == kInfinity ? kInfinity : metres_between(best_, q_); }

 private:
  LocalPoint q_;
  LocalPoint best_;
  double best_squared_ = kInfinity;
};

}  // namespace

bool WorkBudget::charge(std::uint64_t units) {
  // The test comes before the subtraction because the unsigned rest would wrap around. A refused
  // charge leaves the rest unchanged, and callers charge before they do the work.
  if (units > left_) return false;
  left_ -= units;
  return true;
}

// Gives one distance for each camera position, in input order, or none when the budget runs out. A
// grid of 10 m cells limits most of the work to the cells around a position, and the whole track
// is searched only where that cannot prove which point is nearest.
std::optional<std::vector<double>> track_distances(std::span<const SessionGpsPoint> points,
                                                   std::span<const double> lats, std::span<const double> lons,
                                                   WorkBudget& budget) {
  const std::size_t n = std::min(lats.size(), lons.size());
  const auto origin =
      std::ranges::find_if(points, [](const SessionGpsPoint& p) { return is_valid_position(p.lat, p.lon); });
  // Without a valid session point every position is infinitely far away, which is a result and not
  // a failure.
  if (origin == points.end()) return std::vector<double>(n, kInfinity);

  const std::vector<LocalPoint> track = project_valid_session_fixes(points, *origin);
  std::unordered_map<Cell, std::vector<LocalPoint>, CellHash> grid;
  for (const LocalPoint& p : track) grid[cell_of(p)].push_back(p);
  const lap_validity::GeoPoint geo_origin{origin->lat, origin->lon};

  std::vector<double> distances;
  distances.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_valid_position(lats[i], lons[i])) {
      // The entry keeps its place, so that it counts as off the track in the median and the share.
      distances.push_back(kInfinity);
      continue;
    }
    const LocalPoint q = lap_validity::project_local({lats[i], lons[i]}, geo_origin);
    const auto [cx, cy] = cell_of(q);
    // The nearest point is found by its squared distance; only the winner's distance is taken.
    Nearest nearest(q);
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      for (std::int64_t dy = -1; dy <= 1; ++dy) {
        const auto found = grid.find({cx + dx, cy + dy});
        if (found == grid.end()) continue;
        // Every track point about to be compared costs one unit.
        if (!budget.charge(found->second.size())) return std::nullopt;
        for (const LocalPoint& p : found->second) nearest.consider(p);
      }
    }
    const double x0 = static_cast<double>(cx - 1) * kCellM;
    const double y0 = static_cast<double>(cy - 1) * kCellM;
    // The distance from the position to the nearest edge of the 3 × 3 block. For (14, 27) the
    // block spans x 0 to 30 and y 10 to 40, so the border is min(14, 16, 17, 13) = 13 m, and no
    // point outside the block can be nearer than that.
    const double border = std::min({q.x - x0, x0 + 3 * kCellM - q.x, q.y - y0, y0 + 3 * kCellM - q.y});
    // A point found within the border is the nearest of all. A farther one could be beaten by a
    // point outside the block, and an empty block gives +∞; both cases search the whole track.
    if (!(nearest.distance() <= border)) {
      if (!budget.charge(track.size())) return std::nullopt;
      nearest = Nearest(q);
      for (const LocalPoint& p : track) nearest.consider(p);
    }
    distances.push_back(nearest.distance());
  }
  return distances;
}

namespace {

// The session track on the plane about its first point, for measuring many distances.
class TrackFrame {
 public:
  explicit TrackFrame(std::span<const SessionGpsPoint> points)
      : points_(points),
        origin_(points.empty() ? lap_validity::GeoPoint{}
                               : lap_validity::GeoPoint{points[0].lat, points[0].lon}),
        cos_lat_(std::cos(origin_.lat * kDegreesToRadians)) {}

  // The same figures as lap_validity::project_local about the first point.
  LocalPoint project(double lat, double lon) const {
    return {(lon - origin_.lon) * kMetresPerDegree * cos_lat_, (lat - origin_.lat) * kMetresPerDegree};
  }

  // The distance from `camera` (on this plane) to the session's position at session time t.
  // `cursor` carries the place of the previous call, so that a run of increasing times walks the
  // points once instead of searching them each time.
  std::optional<double> distance_at(double t, const LocalPoint& camera, std::size_t& cursor) const {
    // Times outside the session give no distance; the track is not extended beyond its ends.
    if (!std::isfinite(t) || points_.size() < 2 || t < points_.front().elapsed_s ||
        t > points_.back().elapsed_s)
      return std::nullopt;
    auto after = points_.begin() + static_cast<std::ptrdiff_t>(first_after(t, cursor));
    // At exactly the last time no point is later, so the last two points form the segment.
    if (after == points_.end()) --after;
    if (after == points_.begin()) ++after;
    const SessionGpsPoint& b = *after;
    const SessionGpsPoint& a = *(after - 1);
    const double span = b.elapsed_s - a.elapsed_s;
    if (span > 1.0) return std::nullopt;  // a gap in the session's GPS
    // The last two points can have the same time; the first of them is taken then instead of
    // dividing by 0. Otherwise t = 10.05 between points at 10.0 and 10.2 gives a fraction of 0.25.
    const double f = span == 0.0 ? 0.0 : (t - a.elapsed_s) / span;
    const LocalPoint at = project(a.lat + f * (b.lat - a.lat), a.lon + f * (b.lon - a.lon));
    // The plain root of the squares: metres on a track are far from where hypot's care for
    // overflow matters, and this runs hundreds of times per camera sample.
    const double dx = at.x - camera.x, dy = at.y - camera.y;
    const double d = std::sqrt(dx * dx + dy * dy);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }

 private:
  // The index of the first point later than t.
  std::size_t first_after(double t, std::size_t& cursor) const {
    // The old place is reused unless the point before it is already later than t; then a binary
    // search finds the place anew. Both ways need points ordered by time, which
    // `session_gps_is_valid` checks before the method runs.
    if (cursor > points_.size() || (cursor > 0 && points_[cursor - 1].elapsed_s > t)) {
      cursor = static_cast<std::size_t>(
          std::ranges::upper_bound(points_, t, {}, &SessionGpsPoint::elapsed_s) - points_.begin());
    }
    while (cursor < points_.size() && points_[cursor].elapsed_s <= t) ++cursor;
    return cursor;
  }

  // The view does not own the points, so they must outlive the frame. Members are initialised in
  // this order, and `cos_lat_` is computed from `origin_`, so it has to come after it.
  std::span<const SessionGpsPoint> points_;
  lap_validity::GeoPoint origin_;
  double cos_lat_;
};

// The median of finite values without sorting them all: the middle one, or the mean of the two
// middle ones.
double median_in_place(std::vector<double>& values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  // After nth_element nothing before the middle is greater than it, so the largest value there is
  // the other middle one: 4, 1, 3, 2 gives 3 and 2, hence 2.5.
  const double below = *std::max_element(values.begin(), middle);
  return (below + *middle) / 2.0;
}

}  // namespace

std::optional<double> distance_at_offset(std::span<const SessionGpsPoint> points,
                                         const CameraGpsSample& sample, double offset_s) {
  const TrackFrame frame(points);
  std::size_t cursor = 0;
  return frame.distance_at(sample.video_s + offset_s, frame.project(sample.lat, sample.lon), cursor);
}

double median_of(std::vector<double> values) {
  return numeric::averaged_median(std::move(values)).value_or(std::numeric_limits<double>::quiet_NaN());
}

// Scores each candidate offset by the median distance between the camera positions and where the
// session was at the shifted times, takes the lowest score and refines it between its neighbours.
// It runs once for the whole recording and again for each lap.
std::expected<double, RefineFailure> refine_gps_offset(std::span<const SessionGpsPoint> points,
                                                       std::span<const CameraGpsSample* const> samples,
                                                       double centre_s, WorkBudget& budget) {
  if (!std::isfinite(centre_s)) return std::unexpected(RefineFailure::NoScoredCandidate);
  if (!budget.charge(samples.size() * kCandidateOffsetCount)) return std::unexpected(RefineFailure::Budget);

  const auto candidates = candidate_offsets(centre_s);
  const TrackFrame frame(points);
  std::vector<LocalPoint> positions;
  positions.reserve(samples.size());
  // Camera positions do not depend on the offset, so they are projected once for all candidates.
  for (const CameraGpsSample* sample : samples) positions.push_back(frame.project(sample->lat, sample->lon));

  std::array<std::optional<double>, kCandidateOffsetCount> scores{};
  std::vector<double> distances;
  distances.reserve(samples.size());
  std::optional<std::size_t> best;
  for (std::size_t k = 0; k < kCandidateOffsetCount; ++k) {
    distances.clear();
    // Each candidate starts again at the earliest sample, so the cursor does too; within one
    // candidate the times increase and the points are walked once.
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (auto d = frame.distance_at(samples[i]->video_s + candidates[k], positions[i], cursor))
        distances.push_back(*d);
    }
    // At least half of the samples need a distance, for example 51 of 101. Otherwise an offset
    // that pushes most samples out of the session could win on a few lucky ones.
    if (distances.empty() || 2 * distances.size() < samples.size()) continue;
    // This reorders the buffer, which does no harm because the next candidate clears it.
    scores[k] = median_in_place(distances);
    if (!best || *scores[k] < *scores[*best]) best = k;
  }
  if (!best) return std::unexpected(RefineFailure::NoScoredCandidate);
  // At either end the true minimum may lie beyond the window. Leaving here also guarantees that
  // both neighbours read below exist.
  if (*best == 0 || *best == kCandidateOffsetCount - 1) return std::unexpected(RefineFailure::Edge);

  double delta = 0.0;
  const auto& a = scores[*best - 1];
  const auto& c = scores[*best + 1];
  if (a && c) {
    const double b = *scores[*best];
    const double den = *a - 2.0 * b + *c;
    // The lowest point of a parabola through the three scores. For 2, 1 and 1.5 the shift is 0.5 ×
    // 0.5 ÷ 1.5, about 0.17 of a step towards the lower neighbour. A nearly straight line has no
    // clear minimum and leaves the candidate as it is, and the shift cannot exceed one step.
    if (std::abs(den) >= 1e-12) delta = std::clamp((*a - *c) * 0.5 / den, -1.0, 1.0) * kCandidateOffsetStepS;
  }
  const double offset = candidates[*best] + delta;
  if (!std::isfinite(offset)) return std::unexpected(RefineFailure::NoScoredCandidate);
  return offset;
}

// The root mean square of how far the lap offsets lie from the overall offset, in frames and not
// about their own mean. For an offset of 10.00 and laps at 10.01 and 9.98 with 50 frames per
// second, the terms are 0.5 and −1, which gives about 0.79.
std::optional<double> lap_offset_scatter(double offset_s, std::span<const double> lap_offsets,
                                         double frame_rate) {
  if (!std::isfinite(offset_s) || !std::isfinite(frame_rate)) return std::nullopt;
  double sum = 0.0;
  for (const double lap : lap_offsets) {
    const double term = (lap - offset_s) * frame_rate;
    if (!std::isfinite(term * term)) return std::nullopt;
    sum += term * term;
  }
  // Without lap offsets this is 0 ÷ 0, and the NaN is turned into no result below.
  const double scatter = std::sqrt(sum / static_cast<double>(lap_offsets.size()));
  if (!std::isfinite(scatter)) return std::nullopt;
  return scatter;
}

// ---------------------------------------------------------------------------------------------
// The method

namespace {

using Kind = GpsSyncRejectionKind;
using Rejected = std::unexpected<GpsSyncRejection>;

constexpr double kGapLimitS = 0.5;
constexpr double kJumpToleranceM = 1.0;
constexpr double kMedianLimitM = 1.5;
constexpr double kOnTrackM = 3.0;
constexpr double kOnTrackShare = 0.99;
constexpr std::size_t kLeastLapSamples = 50;
constexpr std::uint64_t kLeastLaps = 2;
constexpr double kLapScatterLimitFrames = 1.0;

// The value stays 0 for kinds whose sentence shows no number.
Rejected reject(Kind kind, double value = 0.0) { return Rejected(GpsSyncRejection{kind, value}); }

bool is_positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

bool session_gps_is_valid(const SessionSyncInput& session) {
  const auto& points = session.gps_points;
  if (points.size() < 2) return false;
  if (session.start_utc_s && !std::isfinite(*session.start_utc_s)) return false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!std::isfinite(points[i].elapsed_s) || !is_valid_position(points[i].lat, points[i].lon)) return false;
    // Equal times are allowed, falling ones are not, because the binary search and the
    // interpolation rely on the order.
    if (i > 0 && !(points[i].elapsed_s >= points[i - 1].elapsed_s)) return false;
  }
  return std::ranges::all_of(session.lap_starts, [](double t) { return std::isfinite(t); });
}

bool is_non_negative_finite(double v) { return std::isfinite(v) && !(v < 0.0); }

bool has_invalid_values(const CameraGpsSample& s) {
  return !is_non_negative_finite(s.video_s) || !is_non_negative_finite(s.speed_mps) ||
         !is_non_negative_finite(s.dop) || !is_valid_position(s.lat, s.lon) ||
         (s.has_utc && !std::isfinite(s.utc_s));
}

// Jumps and repeats between consecutive used samples; none when a pair's timing is not finite.
std::optional<std::pair<std::uint64_t, std::uint64_t>> jumps_and_repeats(const CameraFixRefs& used) {
  std::uint64_t jumps = 0, repeats = 0;
  for (std::size_t i = 1; i < used.size(); ++i) {
    const CameraGpsSample& a = *used[i - 1];
    const CameraGpsSample& b = *used[i];
    // Exactly the same position twice counts as a repeat and is not tested as a jump as well.
    if (a.lat == b.lat && a.lon == b.lon) {
      ++repeats;
      continue;
    }
    const double d = std::hypot(std::cos(a.lat * kDegreesToRadians) * kMetresPerDegree * (b.lon - a.lon),
                                (b.lat - a.lat) * kMetresPerDegree);
    const double speed =
        std::isnan(std::max(a.speed_mps, b.speed_mps)) ? a.speed_mps : std::max(a.speed_mps, b.speed_mps);
    // The faster of the two speeds bounds how far the camera can have moved. Slowing from 40 to 30
    // m/s within 0.1 s allows 4 m plus the tolerance of 1 m, so a step of 5.5 m is a jump.
    const double allowed = (b.video_s - a.video_s) * speed;
    if (!std::isfinite(allowed)) return std::nullopt;
    if (allowed + kJumpToleranceM < d) ++jumps;
  }
  return std::pair{jumps, repeats};
}

// Takes the value at the rounded-up rank: of 250 distances the 248th, at index 247. The list must
// not be empty, as n − 1 would wrap around; the caller passes one distance per used fix and has at
// least one.
double percentile_99(std::vector<double> distances) {
  std::ranges::sort(distances, numeric::total_order_less);
  const std::size_t n = distances.size();
  std::size_t index = numeric::saturating_cast<std::size_t>(std::ceil(static_cast<double>(n) * 0.99));
  index = index == 0 ? 0 : index - 1;
  return distances[std::min(index, n - 1)];
}

std::expected<GpsSyncResult, GpsSyncRejection> run_gps_sync(const VideoTelemetry& telemetry,
                                                            const SessionSyncInput& session) {
  const double frame_rate = telemetry.frame_rate;
  if (!is_positive_finite(telemetry.duration_s) || !is_positive_finite(frame_rate))
    return reject(Kind::RecordingInvalid);
  if (!session_gps_is_valid(session)) return reject(Kind::SessionGpsInvalid);
  if (telemetry.gps.empty()) return reject(Kind::NoGpsData);

  GpsSyncQuality q{.samples = telemetry.gps.size()};
  const CameraFixRefs used = usable_camera_fixes(telemetry.gps);
  if (used.empty()) return reject(Kind::NoFixedSample);
  q.used = used.size();
  // Non-finite values are ruled out before the tests for order and gaps, whose comparisons with
  // NaN would be false and let it through.
  const auto invalid =
      std::ranges::count_if(used, [](const CameraGpsSample* s) { return has_invalid_values(*s); });
  if (invalid > 0) return reject(Kind::InvalidValues, static_cast<double>(invalid));
  for (std::size_t i = 1; i < used.size(); ++i) {
    if (used[i - 1]->video_s > used[i]->video_s) return reject(Kind::TimesOutOfOrder);
  }
  for (std::size_t i = 0; i < used.size(); ++i) {
    q.dop_max = std::max(q.dop_max, used[i]->dop);
    if (i > 0) q.longest_gap_s = std::max(q.longest_gap_s, used[i]->video_s - used[i - 1]->video_s);
  }
  // Gaps are measured between used fixes, so a stretch of unusable ones counts as a gap too.
  // Exactly 0.5 s still passes.
  if (q.longest_gap_s > kGapLimitS) return reject(Kind::Gap, q.longest_gap_s);
  const auto moves = jumps_and_repeats(used);
  if (!moves) return reject(Kind::TimingInvalid);
  if (moves->first + moves->second > 0)
    return reject(Kind::JumpsOrRepeats, static_cast<double>(moves->first + moves->second));

  const auto& points = session.gps_points;
  WorkBudget budget;
  // These distances ignore time, so the test can run before any offset is known and stops a
  // recording whose positions do not follow this track.
  const auto distances = track_distances(points, camera_latitudes(used), camera_longitudes(used), budget);
  if (!distances) return reject(Kind::TooLarge);
  q.median_track_m = median_of(*distances);
  q.p99_track_m = percentile_99(*distances);
  if (q.median_track_m > kMedianLimitM) return reject(Kind::MedianDistance, q.median_track_m);
  const auto near = std::ranges::count_if(*distances, [](double d) { return d <= kOnTrackM; });
  // With 970 of 1,000 positions within 3 m the share is 0.97, and the rejection carries the
  // remaining 3 percent.
  const double share = static_cast<double>(near) / static_cast<double>(distances->size());
  if (share < kOnTrackShare) return reject(Kind::OffTrack, (1.0 - share) * 100.0);

  if (!session.start_utc_s) return reject(Kind::SessionNoGpsTime);
  const std::vector<double> clocks = camera_clock_offsets(used);
  if (clocks.empty()) return reject(Kind::SessionNoGpsTime);
  if (!std::ranges::all_of(clocks, [](double c) { return std::isfinite(c); }))
    return reject(Kind::TimingInvalid);
  // The session time at which the video starts: if the video clock read 0 at UTC 5,060 and the
  // session began at 5,000, the offset is 60 s. The median keeps single odd clock readings from
  // shifting it.
  q.coarse_offset_s = median_of(clocks) - *session.start_utc_s;
  const double video_end = telemetry.duration_s + q.coarse_offset_s;
  if (!std::isfinite(q.coarse_offset_s) || !std::isfinite(video_end)) return reject(Kind::TimingInvalid);
  // The recording must touch the session. A negative offset alone is fine, since the camera may
  // have started first.
  if (video_end < 0.0 || q.coarse_offset_s > points.back().elapsed_s) return reject(Kind::OutsideSession);

  // A standing camera is equally near the track for many offsets, so only moving fixes can tell
  // them apart.
  const CameraFixRefs moving = moving_camera_fixes(used);
  const auto refined = refine_gps_offset(points, moving, q.coarse_offset_s, budget);
  if (!refined) {
    switch (refined.error()) {
      case RefineFailure::NoScoredCandidate:
        return reject(Kind::OutsideSession);
      case RefineFailure::Edge:
        return reject(Kind::EdgeOfWindow);
      case RefineFailure::Budget:
        return reject(Kind::TooLarge);
    }
  }
  q.offset_s = *refined;

  const auto& laps = session.lap_starts;
  // Pays for scanning all moving fixes once per lap. The test for an empty list keeps the
  // subtraction from wrapping around.
  if (!budget.charge((laps.empty() ? 0 : laps.size() - 1) * moving.size())) return reject(Kind::TooLarge);
  std::vector<double> lap_offsets;
  // A lap needs a start and the next start, so whatever follows the last start is not used, and
  // two laps take at least three lap starts.
  for (std::size_t i = 1; i < laps.size(); ++i) {
    const CameraFixRefs lap = camera_fixes_in_window(moving, q.offset_s, laps[i - 1], laps[i]);
    if (lap.size() < kLeastLapSamples) continue;
    // The search is centred on the refined offset of the whole recording, so the laps are tested
    // around the value they should confirm.
    const auto lap_offset = refine_gps_offset(points, lap, q.offset_s, budget);
    // A lap in which no candidate could be scored is merely skipped, while an edge result or a
    // spent budget ends the whole run.
    if (lap_offset) {
      lap_offsets.push_back(*lap_offset);
    } else if (lap_offset.error() == RefineFailure::Edge) {
      return reject(Kind::EdgeOfWindow);
    } else if (lap_offset.error() == RefineFailure::Budget) {
      return reject(Kind::TooLarge);
    }
  }
  q.lap_count = lap_offsets.size();
  if (q.lap_count < kLeastLaps) return reject(Kind::TooFewLaps, static_cast<double>(q.lap_count));
  const auto scatter = lap_offset_scatter(q.offset_s, lap_offsets, frame_rate);
  if (!scatter) return reject(Kind::TimingInvalid);
  q.lap_offset_scatter_frames = *scatter;
  // The limit itself is rejected: a scatter of exactly 1 frame is too much.
  if (*scatter >= kLapScatterLimitFrames) return reject(Kind::LapScatter, *scatter);
  return GpsSyncResult{q, q.offset_s};
}

// A distance as a person reads it: metres with one decimal below a kilometre, then kilometres with
// fewer decimals as they grow and their thousands grouped ("850.4 m", "2.35 km", "10,046 km").
std::string distance_text(double metres) {
  // Values that are not finite stop here, before the grouping below, which expects nothing but
  // digits.
  if (!std::isfinite(metres) || metres < 1000.0) return fmt::format("{:.1f} m", metres);
  const double km = metres / 1000.0;
  if (km < 10.0) return fmt::format("{:.2f} km", km);
  if (km < 100.0) return fmt::format("{:.1f} km", km);
  std::string digits = fmt::format("{:.0f}", km);
  // Commas go in from the right, so the places still to come do not shift: 1234567 becomes
  // 1234,567 and then 1,234,567.
  for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
  return digits + " km";
}

// "1 sample has" / "3 samples have": the singular words only for a count of 1.
std::string counted(double count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", static_cast<std::uint64_t>(count), count == 1.0 ? one : many);
}

}  // namespace

RejectedMethod gps_rejection_sentence(const GpsSyncRejection& rejection) {
  // What the number means depends on the kind: a count, seconds, metres, a percentage or frames.
  // It has to match what `run_gps_sync` passed with that kind.
  const double v = rejection.value;
  std::string reason;
  switch (rejection.kind) {
    case Kind::NoGpsData:
      reason = "this recording has no GPS data.";
      break;
    case Kind::NoFixedSample:
      reason = fmt::format("no sample with a 3D fix and a DOP under {}.", kUsableDopBelow);
      break;
    case Kind::InvalidValues:
      reason = fmt::format("{} invalid numeric values.", counted(v, "sample has", "samples have"));
      break;
    case Kind::SessionGpsInvalid:
      reason = "the session GPS data is invalid.";
      break;
    case Kind::RecordingInvalid:
      reason = "the recording duration or frame rate is invalid.";
      break;
    case Kind::TooLarge:
      reason = "the recording or session is too large for automatic GPS sync.";
      break;
    case Kind::TimesOutOfOrder:
      reason = "the camera GPS sample times are not in order.";
      break;
    case Kind::TimingInvalid:
      reason = "the GPS timing calculation is invalid.";
      break;
    case Kind::Gap:
      reason = fmt::format("a gap of {:.1f} s in the samples.", v);
      break;
    case Kind::JumpsOrRepeats:
      reason = fmt::format("{} positions jump or repeat.", static_cast<std::uint64_t>(v));
      break;
    case Kind::OffTrack:
      reason = fmt::format("{:.0f}% of positions more than {:.0f} m from the track.", v, kOnTrackM);
      break;
    case Kind::MedianDistance:
      reason = "the median distance to the track is " + distance_text(v) + ".";
      break;
    case Kind::LapScatter:
      reason = fmt::format("the lap offsets scatter by {:.1f} frames.", v);
      break;
    case Kind::TooFewLaps:
      reason = fmt::format("{} a usable GPS offset, but {} laps are required.",
                           counted(v, "lap has", "laps have"), kLeastLaps);
      break;
    case Kind::SessionNoGpsTime:
      reason = "the session has no GPS time.";
      break;
    case Kind::OutsideSession:
      reason = "the camera's GPS time lies outside the session.";
      break;
    case Kind::EdgeOfWindow:
      reason = "the best offset lies at the edge of the search window.";
      break;
  }
  return {SyncMethod::gps, "GoPro GPS not used: " + reason};
}

std::expected<GpsSyncResult, RejectedMethod> sync_by_gps(const VideoTelemetry& telemetry,
                                                         const SessionSyncInput& session) {
  auto result = run_gps_sync(telemetry, session);
  if (!result) return std::unexpected(gps_rejection_sentence(result.error()));
  return *result;
}

}  // namespace corvale_core::video_sync::gps
