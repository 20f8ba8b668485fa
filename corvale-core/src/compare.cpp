/*
 * Puts laps of different lengths onto a shared scale and works out how far one runs ahead of or
 * behind another, and shapes telemetry rows into points for charts. For a delta curve the laps
 * become LapTrack columns, set_up_pair turns a pair into distance series with time factors,
 * Interpolation reads both at equal fractions of their lengths, and the raw differences are then
 * smoothed. The smoothing has to come before the last delta is replaced by the official
 * difference, or that exact value would be averaged away. Chart points take a separate path
 * through points_of_rows, where the points of a lap share one table of channel values. Both paths
 * move a lap's start to the reference lap's first fix with the same rotation_start and
 * rotated_value.
 */
#include "compare.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>

#include "lap_validity.hpp"
#include "parser.hpp"

namespace corvale_core::compare {

using lap_validity::GeoPoint;
using lap_validity::haversine_m;

namespace {

// A lap whose nearest fix is farther than this from the reference's first fix is left in its own
// order.
constexpr double kRotationRadiusM = 15.0;
constexpr double kMetresPerSample = 0.5;  // samples per metre of the reference lap: one every 2 m
// Reached when the reference lap is 200 km long; beyond that the samples lie more than 2 m apart.
constexpr std::size_t kMaxIntervals = 100'000;
// Five neighbours on each side make a window of 11 samples, which spans about 20 m of the
// reference lap away from the ends.
constexpr std::size_t kDeltaHalfWidth = 5;
// Lower bound for the divisor in Interpolation::at, so that two x values almost on top of each
// other cannot blow up the quotient.
constexpr double kMinStep = 0.000000001;
constexpr double kLowestPlausibleFactor = 0.8;
constexpr double kHighestPlausibleFactor = 1.25;

// A fix needs both coordinates; a point with just one of them counts as having none.
template <typename T>
std::optional<GeoPoint> fix_of(const T& point) {
  if (!point.gps_lat || !point.gps_lon) return std::nullopt;
  return GeoPoint{*point.gps_lat, *point.gps_lon};
}

template <typename T>
std::optional<GeoPoint> first_fix(std::span<const T> points) {
  for (const T& p : points) {
    if (auto fix = fix_of(p)) return fix;
  }
  return std::nullopt;
}

// The index at which a lap of n points starts when rotated to begin nearest the reference fix:
// its nearest fix (the earliest of equally near ones) when that lies within 15 m and the lap has a
// positive length and duration (`last_positive`). None means the lap keeps its order.
template <typename FixAt>
std::optional<std::size_t> rotation_start(std::size_t n, GeoPoint reference_fix, FixAt fix_at, bool last_positive) {
  // One pass over all fixes. The strict comparison below is what keeps the earliest of equally
  // near fixes, so a lap that passes the same spot at its start and its end begins at the start.
  std::optional<std::size_t> nearest;
  double nearest_m = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::optional<GeoPoint> fix = fix_at(i);
    if (!fix) continue;
    const double d = haversine_m(reference_fix, *fix);
    if (!nearest || d < nearest_m) {
      nearest = i;
      nearest_m = d;
    }
  }
  // Written as a negated comparison so that a NaN distance is turned down as well.
  if (!nearest || !(nearest_m <= kRotationRadiusM)) return std::nullopt;
  if (!last_positive) return std::nullopt;
  return nearest;
}

// Adapter for lists of points. The empty check has to come first because back() needs an element;
// the length and duration are taken from the last point, since both are running totals.
template <typename T, typename DistanceOf, typename TimeOf>
std::optional<std::size_t> rotation_start(std::span<const T> points, GeoPoint reference_fix,
                                          DistanceOf distance_of, TimeOf time_of) {
  if (points.empty()) return std::nullopt;
  const bool last_positive = distance_of(points.back()) > 0.0 && time_of(points.back()) > 0.0;
  return rotation_start(points.size(), reference_fix, [&](std::size_t i) { return fix_of(points[i]); }, last_positive);
}

// A value of the point at rotated place j of n, counted from the start s: its value less the
// start's, plus the lap's last value once the rotation has wrapped past the end.
double rotated_value(double value, double start_value, double last_value, bool wrapped) {
  // With distances 0, 10, 20, 30 and a start at index 2 the rotated values are 0, 10, then 0 - 20
  // + 30 = 10 and 10 - 20 + 30 = 20. The series keeps rising across the join, and its new last
  // value is the lap's length less the step that led to the start.
  const double v = value - start_value;
  return wrapped ? v + last_value : v;
}

// Linear interpolation in a series whose x values never fall, for queries that never fall.
class Interpolation {
 public:
  // Keeps views only, so both lists must outlive the object. They must be of equal length and not
  // empty, as at() reads front() and back() unchecked.
  Interpolation(std::span<const double> x, std::span<const double> y) : x_(x), y_(y) {}

  // Queries outside the x range get the first or last y value instead of an extrapolation. Inside
  // it the cursor k_ moves forward from the previous query, so a whole curve costs one pass over
  // the series.
  double at(double q) {
    if (q <= x_.front()) return y_.front();
    if (q >= x_.back()) return y_.back();
    // A query that falls restarts the search from the front: the result stays right, at the price
    // of a new scan.
    if (q < last_query_) k_ = 0;
    last_query_ = q;
    while (x_[k_] < q) ++k_;  // the first index with x >= q
    // Since q lies above the first x, the search has stopped at index 1 or later and k_ - 1 is
    // valid. For x 10 and 20, y 1 and 3 and q 15 the result is 1 + 2 * 5 / 10 = 2.
    const double x0 = x_[k_ - 1];
    const double y0 = y_[k_ - 1];
    return y0 + (y_[k_] - y0) * (q - x0) / std::max(x_[k_] - x0, kMinStep);
  }

 private:
  std::span<const double> x_;
  std::span<const double> y_;
  std::size_t k_ = 0;
  double last_query_ = -std::numeric_limits<double>::infinity();
};

// A lap's official-time factor: lap time over telemetry span, when it lies within 0.8 to 1.25.
std::optional<double> plausible_factor(std::int32_t lap_time_ms, double span_s) {
  // Without a positive official time and span there is nothing to divide. A lap time of 90,000 ms
  // over 88.2 s of telemetry gives about 1.02 and is used; the same time over 60 s gives 1.5 and
  // is dropped, as the telemetry then covers too little of the lap to be stretched.
  if (lap_time_ms < 1 || !(span_s > 0.0)) return std::nullopt;
  const double q = static_cast<double>(lap_time_ms) / 1000.0 / span_s;
  if (!(q >= kLowestPlausibleFactor && q <= kHighestPlausibleFactor)) return std::nullopt;
  return q;
}

// A lap as columns: each sample's path length, elapsed time and fix (NaN without one).
struct LapTrack {
  // The four columns stay equally long, one entry per sample, and size() relies on the first of
  // them.
  std::vector<double> distance;
  std::vector<double> elapsed;
  std::vector<double> lat;
  std::vector<double> lon;

  std::size_t size() const { return distance.size(); }
  bool empty() const { return distance.empty(); }
  void clear() {
    distance.clear();
    elapsed.clear();
    lat.clear();
    lon.clear();
  }
  std::optional<GeoPoint> fix_at(std::size_t i) const {
    if (std::isnan(lat[i]) || std::isnan(lon[i])) return std::nullopt;
    return GeoPoint{lat[i], lon[i]};
  }
  std::optional<GeoPoint> first_fix() const {
    for (std::size_t i = 0; i < size(); ++i) {
      if (auto fix = fix_at(i)) return fix;
    }
    return std::nullopt;
  }
};

// Marks a missing fix in the lat and lon columns, where fix_at turns it back into an empty
// optional.
constexpr double kNoFix = std::numeric_limits<double>::quiet_NaN();

// Takes distance and elapsed time from the rows as they stand. A row with half a fix gets NaN in
// both columns, so the two agree on which samples have one.
void track_of(std::span<const ComparisonRow> rows, LapTrack& track) {
  track.clear();
  for (const ComparisonRow& r : rows) {
    track.distance.push_back(r.distance_m);
    track.elapsed.push_back(r.elapsed_s);
    track.lat.push_back(r.gps_lat && r.gps_lon ? *r.gps_lat : kNoFix);
    track.lon.push_back(r.gps_lat && r.gps_lon ? *r.gps_lon : kNoFix);
  }
}

// The lap's track read from its stored series, written over `track` so that a caller can reuse
// its room; empty without a "time" series as long as the lap's samples.
void track_of(const ChannelSeriesMap& lap, LapTrack& track) {
  track.clear();
  const telemetry_rows::LapSeries series(lap);
  // A time series of another length could not be matched to the lap's samples by index, so the
  // track stays empty and set_up_pair then yields no comparison.
  if (series.time == nullptr || series.time->empty() || series.time->size() != lap.sample_count) return;
  const std::vector<double>& time = *series.time;
  const DateTime base = telemetry_rows::seconds_to_datetime(time.front());
  std::optional<GeoPoint> previous;
  double distance = 0.0;
  for (std::size_t i = 0; i < time.size(); ++i) {
    const std::optional<double> lat = series.gps_lat_at(i);
    const std::optional<double> lon = series.gps_lon_at(i);
    // A sample without a fix adds no distance and leaves `previous` alone, so the next fix adds
    // the straight line across the gap. Such samples are still stored, with the distance reached
    // so far, which gives runs of equal x values.
    if (lat && lon) {
      const GeoPoint fix{*lat, *lon};
      if (previous) distance += haversine_m(*previous, fix);
      previous = fix;
    }
    track.distance.push_back(distance);
    // Both moments go through DateTime before they are subtracted, so the elapsed time has the
    // resolution of DateTime and not that of the raw doubles.
    track.elapsed.push_back(telemetry_rows::seconds_between(base, telemetry_rows::seconds_to_datetime(time[i])));
    track.lat.push_back(lat && lon ? *lat : kNoFix);
    track.lon.push_back(lat && lon ? *lon : kNoFix);
  }
}

// A lap as (distance, elapsed) series, read from its track or from its rotation; `own` keeps the
// unrotated elapsed times.
struct DistanceSeries {
  // Views into a LapTrack or a ComparisonRoom: they dangle once that storage is freed, resized or
  // refilled for the next lap.
  std::span<const double> distance;
  std::span<const double> elapsed;
  std::span<const double> own;
};

// The room a comparison works in, reused from lap to lap: the rotated series of the comparison lap
// and the raw deltas before smoothing.
struct ComparisonRoom {
  std::vector<double> distance;
  std::vector<double> elapsed;
  std::vector<double> own;
  bulk_memory::BulkVector<double> raw;
};

// The track must not be empty; set_up_pair checks this before it gets here.
std::optional<std::size_t> rotation_start(const LapTrack& track, GeoPoint reference_fix) {
  const bool last_positive = track.distance.back() > 0.0 && track.elapsed.back() > 0.0;
  return rotation_start(track.size(), reference_fix, [&](std::size_t i) { return track.fix_at(i); }, last_positive);
}

// The reference lap keeps its order, and `own` stays empty because no caller reads it for this
// lap.
DistanceSeries reference_series(const LapTrack& track) { return {track.distance, track.elapsed, {}}; }

// The lap's series as they stand, or rotated into `room` when the lap starts elsewhere.
DistanceSeries comparison_series(const LapTrack& track, const std::optional<GeoPoint>& reference_fix,
                                 ComparisonRoom& room) {
  std::optional<std::size_t> start;
  if (reference_fix) start = rotation_start(track, *reference_fix);
  // Without a rotation the lap's own times are its elapsed times, so both views show the same
  // column.
  if (!start) return {track.distance, track.elapsed, track.elapsed};

  const std::size_t n = track.size();
  room.distance.resize(n);
  room.elapsed.resize(n);
  room.own.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    // k counts on past the end of the lap, which tells wrapped samples from the others, while r is
    // the sample it stands for.
    const std::size_t k = *start + j;
    const std::size_t r = k % n;
    room.distance[j] = rotated_value(track.distance[r], track.distance[*start], track.distance.back(), k >= n);
    room.elapsed[j] = rotated_value(track.elapsed[r], track.elapsed[*start], track.elapsed.back(), k >= n);
    // For elapsed times 0, 10, 20, 30 and a start at index 2, `own` becomes 20, 30, 0, 10 beside
    // elapsed 0, 10, 10, 20. It falls back at the join, so it can serve as y values but not as an
    // x axis.
    room.own[j] = track.elapsed[r];
  }
  return {room.distance, room.elapsed, room.own};
}

// Turns down NaN and infinity as well as zero, since the length is later scaled by fractions and,
// for the reference lap, converted to a number of intervals.
bool positive_length(double metres) { return std::isfinite(metres) && metres > 0.0; }

// How a requested channel is read from a telemetry row.
struct ChannelSource {
  // `row` is an index into TelemetryRow::channels and has a meaning for Kind::row alone. `extra`
  // stands for a key that parse_channel_slot does not know, `none` for one that yields no value.
  enum class Kind { speed, row, gps_speed, gps_heading, gps_altitude, extra, none } kind;
  std::size_t row = 0;
};

// Resolves a key once, so that read_channel can switch on the result for each row without parsing
// the text again.
ChannelSource source_of(std::string_view key) {
  using Kind = ChannelSource::Kind;
  const std::optional<ChannelSlot> slot = parse_channel_slot(key);
  if (!slot) return {Kind::extra};
  switch (*slot) {
    case ChannelSlot::speed:
      return {Kind::speed};
    case ChannelSlot::gps_speed:
      return {Kind::gps_speed};
    case ChannelSlot::gps_heading:
      return {Kind::gps_heading};
    case ChannelSlot::gps_altitude:
      return {Kind::gps_altitude};
    // The position travels in the point's own gps_lat and gps_lon, so it is not given as a channel
    // value too.
    case ChannelSlot::gps_lat:
    case ChannelSlot::gps_lon:
      return {Kind::none};
    default:
      // The slots that reach this case must not lie below kFirstRowSlot, or the unsigned
      // subtraction would wrap to a huge index.
      return {Kind::row, static_cast<std::size_t>(*slot) - telemetry_rows::kFirstRowSlot};
  }
}

std::optional<double> read_channel(const TelemetryRow& row, const ChannelSource& source,
                                   std::string_view key) {
  using Kind = ChannelSource::Kind;
  switch (source.kind) {
    case Kind::speed:
      // A row without a speed of its own falls back to the GPS speed. This is decided row by row,
      // so one lap's speed channel can mix both sources.
      return row.value(ChannelSlot::speed) ? row.value(ChannelSlot::speed) : row.gps_speed;
    case Kind::row:
      return row.channels[source.row];
    case Kind::gps_speed:
      return row.gps_speed;
    case Kind::gps_heading:
      return row.gps_heading;
    case Kind::gps_altitude:
      return row.gps_altitude;
    case Kind::none:
      return std::nullopt;
    case Kind::extra:
      break;
  }
  // Keys without a slot are looked up by name among the row's extra values; `key` matters in this
  // case alone.
  if (!row.extra) return std::nullopt;
  const double* v = row.extra->find(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

// The mean of the values from i - w to i + w that exist, summed from the lowest position up.
double centred_mean(std::span<const double> values, std::size_t w, std::size_t i) {
  // The window is cut off at the ends and the divisor shrinks with it: with w = 5 and i = 2 it
  // covers 0 to 7 and divides by 8. `values` must not be empty, as size() - 1 would wrap.
  const std::size_t from = i > w ? i - w : 0;
  const std::size_t to = std::min(values.size() - 1, i + w);
  double sum = 0.0;
  for (std::size_t j = from; j <= to; ++j) sum += values[j];
  return sum / static_cast<double>(to - from + 1);
}

// Both laps as distance series, with their lengths, time factors and the number of intervals.
struct PairSetup {
  DistanceSeries ref;
  DistanceSeries cmp;
  double total_ref = 0.0;
  double total_cmp = 0.0;
  std::optional<double> ref_factor;
  std::optional<double> cmp_factor;
  std::size_t intervals = 1;
  std::int32_t ref_lap_time_ms = 0;
  std::int32_t cmp_lap_time_ms = 0;

  double fraction(std::size_t l) const { return static_cast<double>(l) / static_cast<double>(intervals); }
  // Positive when the comparison lap is behind. Each lap's time is stretched by its own factor,
  // and a lap without a plausible one counts at its telemetry time.
  double raw_delta(double reference_s, double comparison_s) const {
    return comparison_s * cmp_factor.value_or(1.0) - reference_s * ref_factor.value_or(1.0);
  }
  // Both lap times plausible: the curve ends on their official difference.
  bool trusted() const { return ref_factor && cmp_factor; }
  // Widened to 64 bits before the subtraction, so that two extreme lap times cannot overflow.
  double official_difference_s() const {
    return static_cast<double>(std::int64_t{cmp_lap_time_ms} - std::int64_t{ref_lap_time_ms}) / 1000.0;
  }
};

// A lap to compare: its track and its official time.
struct TrackedLap {
  const LapTrack& track;
  std::int32_t lap_time_ms = 0;
};

// The pair's series read from the tracks and from `room`, which must outlive it.
std::optional<PairSetup> set_up_pair(const TrackedLap& reference, const TrackedLap& comparison,
                                     ComparisonRoom& room) {
  // Everything after this reads back() of the series, which needs at least one sample.
  if (reference.track.empty() || comparison.track.empty()) return std::nullopt;
  PairSetup p;
  p.ref = reference_series(reference.track);
  // When the reference lap has no fix at all, the comparison lap keeps its order.
  p.cmp = comparison_series(comparison.track, reference.track.first_fix(), room);
  p.total_ref = p.ref.distance.back();
  p.total_cmp = p.cmp.distance.back();
  if (!positive_length(p.total_ref) || !positive_length(p.total_cmp)) return std::nullopt;
  p.ref_factor = plausible_factor(reference.lap_time_ms, p.ref.elapsed.back());
  // Measured on the series after its rotation, whose last elapsed value is what the curve ends on.
  p.cmp_factor = plausible_factor(comparison.lap_time_ms, p.cmp.elapsed.back());
  // A reference lap of 5,000 m gives 2,500 intervals and so 2,501 samples; one under 4 m still
  // gets one interval, which keeps fraction() from dividing by zero. The clamp runs on the double,
  // before the conversion, so that an outsized length cannot overflow the integer.
  p.intervals = static_cast<std::size_t>(
      std::clamp(std::floor(kMetresPerSample * p.total_ref), 1.0, static_cast<double>(kMaxIntervals)));
  p.ref_lap_time_ms = reference.lap_time_ms;
  p.cmp_lap_time_ms = comparison.lap_time_ms;
  return p;
}

// The comparison rows of a lap, written over `rows` so that a caller can reuse its room.
void fill_telemetry_rows(const ChannelSeriesMap& lap, std::vector<ComparisonRow>& rows) {
  rows.clear();
  LapTrack track;
  track_of(lap, track);
  // An empty track also covers a time series that does not match the sample count, so the loop
  // below can use one index for the track and the series.
  if (track.empty()) return;
  const telemetry_rows::LapSeries series(lap);
  rows.reserve(track.size());
  for (std::size_t i = 0; i < track.size(); ++i) {
    ComparisonRow row;
    row.gps_lat = series.gps_lat_at(i);
    row.gps_lon = series.gps_lon_at(i);
    row.elapsed_s = track.elapsed[i];
    row.channels = series.row_values_at(i);
    row.distance_m = track.distance[i];
    rows.push_back(row);
  }
}

// Replaces each raw delta by the centred mean of `centred_mean`, read from a copy of the raw
// deltas kept in `raw` (a room the caller may reuse).
template <class Points>
void smooth_in_place(Points& points, bulk_memory::BulkVector<double>& raw) {
  raw.reserve(bulk_memory::whole_huge_pages<double>(points.size()));
  raw.resize(points.size());
  // The raw deltas are copied out first: averaging directly in `points` would feed values already
  // smoothed into the means of the points after them.
  for (std::size_t i = 0; i < points.size(); ++i) raw[i] = points[i].delta_seconds;
  for (std::size_t i = 0; i < points.size(); ++i) points[i].delta_seconds = centred_mean(raw, kDeltaHalfWidth, i);
}

}  // namespace

std::string_view to_text(AlignBy align_by) { return align_by == AlignBy::distance ? "distance" : "time"; }

// Matches the exact lower-case words that to_text writes; other text gives no value.
std::optional<AlignBy> parse_align_by(std::string_view text) {
  if (text == "distance") return AlignBy::distance;
  if (text == "time") return AlignBy::time;
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Pair and delta comparisons

std::vector<ComparisonRow> build_telemetry_rows(const ChannelSeriesMap& lap) {
  std::vector<ComparisonRow> rows;
  fill_telemetry_rows(lap, rows);
  return rows;
}

// An empty input gives an empty result without calling centred_mean, which could not handle it.
std::vector<double> moving_average_centred(std::span<const double> values, std::size_t w) {
  std::vector<double> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) out[i] = centred_mean(values, w, i);
  return out;
}

std::optional<LapPairAlignment> compare_lap_pair(const ComparisonLap& reference,
                                                 const ComparisonLap& comparison) {
  LapTrack reference_track;
  LapTrack comparison_track;
  track_of(reference.rows, reference_track);
  track_of(comparison.rows, comparison_track);
  ComparisonRoom room;
  const std::optional<PairSetup> pair = set_up_pair({reference_track, reference.lap_time_ms},
                                                    {comparison_track, comparison.lap_time_ms}, room);
  // No result when a lap has no samples or no positive finite length.
  if (!pair) return std::nullopt;

  const std::size_t count = pair->intervals + 1;
  LapPairAlignment out;
  out.reference_distance_m = pair->total_ref;
  out.comparison_scale = pair->cmp_factor.value_or(1.0);
  out.fractions.resize(count);
  out.reference_s.resize(count);
  out.comparison_s.resize(count);
  out.comparison_own_s.resize(count);
  std::vector<double> raw(count);

  // Each interpolation has its own cursor. The queries below rise with l, so each runs through its
  // series once.
  Interpolation ref_at(pair->ref.distance, pair->ref.elapsed);
  Interpolation cmp_at(pair->cmp.distance, pair->cmp.elapsed);
  Interpolation own_at(pair->cmp.distance, pair->cmp.own);
  for (std::size_t l = 0; l < count; ++l) {
    // Each lap is read at the same share of its own length. With lengths of 1,000 m and 1,010 m,
    // sample 250 of 500 sets 500 m of the reference against 505 m of the comparison, so starts and
    // finishes line up even when the measured lengths differ.
    const double f = pair->fraction(l);
    out.fractions[l] = f;
    out.reference_s[l] = ref_at.at(pair->total_ref * f);
    out.comparison_s[l] = cmp_at.at(pair->total_cmp * f);
    out.comparison_own_s[l] = own_at.at(pair->total_cmp * f);
    raw[l] = pair->raw_delta(out.reference_s[l], out.comparison_s[l]);
  }
  out.delta_s = moving_average_centred(raw, kDeltaHalfWidth);
  // The smoothed last value is a mean over the window's last samples; the official difference
  // replaces it when both lap times were plausible.
  if (pair->trusted()) out.delta_s.back() = pair->official_difference_s();
  return out;
}

std::vector<PairComparisonPoint> pair_comparison_points(const LapPairAlignment& alignment) {
  std::vector<PairComparisonPoint> points;
  points.reserve(alignment.fractions.size());
  for (std::size_t l = 0; l < alignment.fractions.size(); ++l) {
    // Shows the comparison lap's own clock, not the rotated time from which the delta was worked
    // out.
    points.push_back({alignment.fractions[l], alignment.reference_distance_m * alignment.fractions[l],
                      alignment.reference_s[l], alignment.comparison_own_s[l], alignment.delta_s[l]});
  }
  return points;
}

namespace {

// The pair alignment without the lists that the curve does not show, written over `points`. A long
// curve fills whole huge pages, which a fresh answer of many laps faults in far fewer times.
template <class Points>
void delta_points(const TrackedLap& reference, const TrackedLap& comparison, AlignBy align_by,
                  ComparisonRoom& room, Points& points) {
  // Cleared before the setup can fail, so a pair that cannot be compared leaves no points from an
  // earlier use.
  points.clear();
  const std::optional<PairSetup> pair = set_up_pair(reference, comparison, room);
  if (!pair) return;

  const std::size_t count = pair->intervals + 1;
  const double scale = pair->cmp_factor.value_or(1.0);
  points.reserve(bulk_memory::whole_huge_pages<DeltaPoint>(count));
  Interpolation ref_at(pair->ref.distance, pair->ref.elapsed);
  Interpolation cmp_at(pair->cmp.distance, pair->cmp.elapsed);
  for (std::size_t l = 0; l < count; ++l) {
    const double f = pair->fraction(l);
    const double comparison_s = cmp_at.at(pair->total_cmp * f);
    // By time, the position is the comparison lap's elapsed time stretched to its official time,
    // so curves of different laps end at different positions.
    const double position = align_by == AlignBy::distance ? pair->total_ref * f : comparison_s * scale;
    points.push_back({position, pair->raw_delta(ref_at.at(pair->total_ref * f), comparison_s)});
  }
  smooth_in_place(points, room.raw);
  if (pair->trusted()) points.back().delta_seconds = pair->official_difference_s();
}

}  // namespace

std::vector<DeltaPoint> lap_delta_points(const ComparisonLap& reference, const ComparisonLap& comparison,
                                         AlignBy align_by) {
  LapTrack reference_track;
  LapTrack comparison_track;
  track_of(reference.rows, reference_track);
  track_of(comparison.rows, comparison_track);
  ComparisonRoom room;
  std::vector<DeltaPoint> points;
  delta_points({reference_track, reference.lap_time_ms}, {comparison_track, comparison.lap_time_ms}, align_by, room,
               points);
  return points;
}

std::vector<LapDeltaSeries> lap_delta_series(std::span<const PickedLap> picked,
                                             std::span<const ChannelSeriesMap> telemetry,
                                             const ComparisonLap& reference, AlignBy align_by) {
  std::vector<LapDeltaSeries> out;
  LapTrack reference_track;
  track_of(reference.rows, reference_track);
  LapTrack track;       // one room for every lap's track in turn
  ComparisonRoom room;  // and for its comparison
  for (const PickedLap& lap : picked) {
    // The reference lap would give a flat curve against itself, so it gets no series.
    if (lap.lap_id == reference.lap_id) continue;
    auto found = std::ranges::find(telemetry, lap.lap_id, &ChannelSeriesMap::lap_id);
    // The track still holds the previous lap at this point. Without the clear, a picked lap
    // without telemetry would be drawn with that lap's curve.
    track.clear();
    if (found != telemetry.end()) track_of(*found, track);

    LapDeltaSeries series{.lap_number = lap.lap_number,
                          .lap_id = lap.lap_id,
                          .session_name = lap.session_name,
                          .points = {},
                          .total_delta_seconds = std::nullopt};
    delta_points({reference_track, reference.lap_time_ms}, {track, lap.lap_time_ms}, align_by, room,
                 series.points);
    // A lap that could not be compared still gets its entry, with no points and no total. For the
    // others the total is the last delta, which is the official difference when both lap times
    // were plausible.
    if (!series.points.empty()) series.total_delta_seconds = series.points.back().delta_seconds;
    out.push_back(std::move(series));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Telemetry comparison

namespace {

// The rows as comparison points; `value(c, i)` is the value of keys[c] at row i, if any. A key
// given twice is one column of the lap's table.
template <typename Value>
std::vector<ComparisonPoint> points_of_rows(std::span<const TelemetryRow> rows, std::span<const std::string> keys,
                                            Value value) {
  std::vector<ComparisonPoint> points;
  if (rows.empty()) return points;

  // The table's columns in ascending key order, and the column of each given key.
  std::vector<std::size_t> order(keys.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  // PointChannels::find searches the keys by bisection, so they must be stored in ascending order.
  // Keys speed, brake, speed give the table brake, speed and the columns 1, 0, 1.
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  auto table = std::make_shared<PointChannelTable>();
  std::vector<std::size_t> column(keys.size());
  for (const std::size_t c : order) {
    if (table->keys.empty() || table->keys.back() != keys[c]) table->keys.push_back(keys[c]);
    column[c] = table->keys.size() - 1;
  }
  const std::size_t width = table->keys.size();
  // NaN stands for "no value": cells that the loop below does not fill read as absent.
  table->values.assign(rows.size() * width, std::numeric_limits<double>::quiet_NaN());

  const DateTime base = rows.front().time;
  std::optional<GeoPoint> previous;
  double distance = 0.0;
  points.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TelemetryRow& row = rows[i];
    ComparisonPoint point;
    point.elapsed_seconds = telemetry_rows::seconds_between(base, row.time);
    point.gps_lat = row.gps_lat;
    point.gps_lon = row.gps_lon;
    if (const std::optional<GeoPoint> fix = fix_of(row)) {
      if (previous) distance += haversine_m(*previous, *fix);
      previous = fix;
    }
    point.distance_meters = distance;
    // The table is stored row by row, so a point's values lie side by side starting at i * width.
    double* values = table->values.data() + i * width;
    for (std::size_t c = 0; c < keys.size(); ++c) {
      if (const std::optional<double> v = value(c, i)) values[column[c]] = *v;
    }
    points.push_back(std::move(point));
  }
  // Handed out as const once it is filled. The points share this one table and differ just in
  // their row number, so copying a point does not copy its channel values.
  const std::shared_ptr<const PointChannelTable> shared = std::move(table);
  for (std::size_t i = 0; i < points.size(); ++i) points[i].channels = PointChannels(shared, i);
  return points;
}

std::vector<ChannelSource> sources_of(std::span<const std::string> keys) {
  std::vector<ChannelSource> sources;
  sources.reserve(keys.size());
  for (const std::string& key : keys) sources.push_back(source_of(key));
  return sources;
}

}  // namespace

const double* PointChannels::find(std::string_view key) const {
  if (!table_) return nullptr;
  const auto& keys = table_->keys;
  const auto it = std::ranges::lower_bound(keys, key, {}, [](const std::string& k) { return std::string_view(k); });
  if (it == keys.end() || *it != key) return nullptr;
  const double* value = table_->values.data() + row_ * keys.size() + static_cast<std::size_t>(it - keys.begin());
  // NaN is the one value unequal to itself, so an empty cell is reported like an unknown key. The
  // pointer leads into the table and holds as long as that table is alive.
  return *value == *value ? value : nullptr;
}

void PointChannels::set(std::string_view key, double value) {
  // Other points may share the present table, so the values of this point are copied into a table
  // of its own and the change is made there.
  auto own = std::make_shared<PointChannelTable>();
  for_each([&](std::string_view k, double v) {
    own->keys.emplace_back(k);
    own->values.push_back(v);
  });
  const auto at = std::ranges::lower_bound(own->keys, key, {}, [](const std::string& k) { return std::string_view(k); });
  // Taken as an index before anything is inserted, because emplace invalidates the iterator and
  // the value has to go to the same place as its key.
  const auto column = at - own->keys.begin();
  if (at != own->keys.end() && *at == key) {
    own->values[static_cast<std::size_t>(column)] = value;
  } else {
    own->keys.emplace(at, key);
    own->values.insert(own->values.begin() + column, value);
  }
  table_ = std::move(own);
  // The new table has a single row, so the old row number would point past its end.
  row_ = 0;
}

std::size_t PointChannels::size() const {
  std::size_t count = 0;
  for_each([&](std::string_view, double) { ++count; });
  return count;
}

std::vector<ComparisonPoint> comparison_lap_points(std::span<const TelemetryRow> rows,
                                                   std::span<const std::string> keys) {
  const std::vector<ChannelSource> sources = sources_of(keys);
  return points_of_rows(rows, keys, [&](std::size_t c, std::size_t i) {
    return read_channel(rows[i], sources[c], keys[c]);
  });
}

std::vector<ComparisonPoint> comparison_points_of_lap(const ChannelSeriesMap& map, std::span<const std::string> keys) {
  const std::vector<TelemetryRow> rows = telemetry_rows::lap_telemetry_rows_without_others(map);
  const std::vector<ChannelSource> sources = sources_of(keys);
  // An other channel's series; a row holds only the finite values of channels that are not named.
  std::vector<const std::vector<double>*> others(keys.size(), nullptr);
  for (std::size_t c = 0; c < keys.size(); ++c) {
    // These series are read straight from the lap, since the rows were built without them. The row
    // number then serves as the index into the series, so row i has to stand for sample i.
    if (sources[c].kind == ChannelSource::Kind::extra && !telemetry_rows::is_named_channel(keys[c])) {
      others[c] = map.find(keys[c]);
    }
  }
  return points_of_rows(rows, keys, [&](std::size_t c, std::size_t i) -> std::optional<double> {
    if (sources[c].kind != ChannelSource::Kind::extra) return read_channel(rows[i], sources[c], keys[c]);
    const std::optional<double> v = telemetry_rows::series_value_at(others[c], i);
    // Infinite values are left out along with NaN, which would read as absent anyway.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
  });
}

void rotate_laps_to_reference(std::span<ComparisonTelemetryLap> laps, const std::optional<Uuid>& reference) {
  if (laps.size() < 2) return;
  auto ref = laps.begin();
  // A reference that is not among the laps falls back to the first lap instead of leaving the laps
  // unaligned.
  if (reference) {
    auto match = std::ranges::find(laps, *reference, &ComparisonTelemetryLap::lap_id);
    if (match != laps.end()) ref = match;
  }
  const std::optional<GeoPoint> reference_fix = first_fix(std::span<const ComparisonPoint>(ref->points));
  if (!reference_fix) return;

  for (auto lap = laps.begin(); lap != laps.end(); ++lap) {
    if (lap == ref) continue;
    std::vector<ComparisonPoint>& points = lap->points;
    const std::optional<std::size_t> start = rotation_start(
        std::span<const ComparisonPoint>(points), *reference_fix,
        [](const ComparisonPoint& p) { return p.distance_meters; },
        [](const ComparisonPoint& p) { return p.elapsed_seconds; });
    if (!start) continue;

    const std::size_t n = points.size();
    // Read before std::rotate moves the points, as these places hold other samples afterwards.
    const double first_distance = points[*start].distance_meters;
    const double first_elapsed = points[*start].elapsed_seconds;
    const double last_distance = points.back().distance_meters;
    const double last_elapsed = points.back().elapsed_seconds;
    std::rotate(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(*start), points.end());
    for (std::size_t j = 0; j < n; ++j) {
      // After the rotation place j holds the sample once at start + j, modulo n. With n = 4 and a
      // start of 2, places 2 and 3 are the wrapped ones. Channel values need no change, because
      // each point carries its own row number.
      const bool wrapped = *start + j >= n;
      points[j].distance_meters =
          rotated_value(points[j].distance_meters, first_distance, last_distance, wrapped);
      points[j].elapsed_seconds =
          rotated_value(points[j].elapsed_seconds, first_elapsed, last_elapsed, wrapped);
    }
  }
}

std::vector<CommonChannel> common_channels_of_laps(std::span<const std::vector<ChannelDescriptor>> laps,
                                                   const std::optional<std::vector<std::string>>& requested) {
  if (laps.empty()) return {};

  // Keys and pointers lead into `laps`, so nothing is copied. try_emplace keeps the first
  // descriptor of a key, so the earliest lap that has it decides unit and label.
  std::map<std::string_view, const ChannelDescriptor*> first_seen;
  for (const auto& lap : laps) {
    for (const ChannelDescriptor& d : lap) first_seen.try_emplace(d.key, &d);
  }

  std::vector<std::string_view> common;
  // A channel common to every lap has to be in the first one, so its list is enough to start from.
  // That also guarantees that first_seen.at() below finds each key.
  for (const ChannelDescriptor& d : laps.front()) {
    const bool everywhere =
        std::ranges::all_of(laps.subspan(1), [&](const std::vector<ChannelDescriptor>& lap) {
          return std::ranges::find(lap, d.key, &ChannelDescriptor::key) != lap.end();
        });
    if (everywhere) common.push_back(d.key);
  }
  // GPS speed is offered as soon as the laps share some channel, whether or not they list it. It
  // is added before the filter, so a request can still leave it out.
  if (!common.empty()) common.push_back("gps_speed");
  // An empty request removes everything, while no request at all keeps everything.
  if (requested) {
    std::erase_if(
        common, [&](std::string_view key) { return std::ranges::find(*requested, key) == requested->end(); });
  }
  std::ranges::sort(common);
  // Removes the second gps_speed when the laps listed it themselves; std::unique drops only
  // adjacent repeats, hence the sort before it.
  common.erase(std::unique(common.begin(), common.end()), common.end());

  std::vector<CommonChannel> out;
  out.reserve(common.size());
  for (std::string_view key : common) {
    // Takes a fixed unit and label, as the laps may hold no descriptor for it.
    if (key == "gps_speed") {
      out.push_back({"gps_speed", "km/h", "GPS Speed"});
      continue;
    }
    const ChannelDescriptor* d = first_seen.at(key);
    out.push_back({std::string(key), d->unit, d->label.value_or(std::string(key))});
  }
  return out;
}

}  // namespace corvale_core::compare
