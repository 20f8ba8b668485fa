/*
 * Finds the time offset that places a camera video inside a session by correlating motion signals
 * from both, where video time plus offset is session time. Raw samples are validated, resampled
 * onto an even grid, freed of their gravity part or turned into yaw rates, then band-passed,
 * standardised and correlated. Horizontal acceleration supplies the offset, and the yaw rate only
 * has to agree with it. Sixty-second windows then measure scatter and drift. The first failing
 * check ends the run with a kind and a number, which the public entry point turns into a sentence.
 * Grid lengths come from the streams' end times, so validation and length limits must run before
 * any signal is built.
 */
#include "video_sync/motion.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/numeric.hpp"
#include "lap_validity.hpp"
#include "video_sync/gps.hpp"

namespace corvale_core::video_sync::motion {

namespace {

// The smallest of all six lengths, so loops over two axis sets stay in bounds even when single
// axes differ in length.
std::size_t common_steps(const AxisSeries& a, const AxisSeries& b) {
  return std::min({a.x.size(), a.y.size(), a.z.size(), b.x.size(), b.y.size(), b.z.size()});
}

}  // namespace

void project_session_fixes(std::span<const SessionGpsPoint> fixes, const SessionGpsPoint& reference,
                           std::vector<double>& east, std::vector<double>& north) {
  const lap_validity::GeoPoint origin{reference.lat, reference.lon};
  // The outputs may already hold values, so their current size counts too. One entry is appended
  // per fix, which track_yaw_rate relies on: resample_linear returns zeros when times and values
  // differ in length.
  east.reserve(east.size() + fixes.size());
  north.reserve(north.size() + fixes.size());
  for (const SessionGpsPoint& fix : fixes) {
    const auto p = lap_validity::project_local({fix.lat, fix.lon}, origin);
    east.push_back(p.x);
    north.push_back(p.y);
  }
}

std::vector<double> gps_yaw_rate_deg_s(std::span<const double> heading, std::span<const double> speed,
                                       double rate, std::size_t steps) {
  std::vector<double> yaw(steps, 0.0);
  // The loop reads heading[i + 1] but only speed[i], so speed may be one shorter than heading.
  // With 5 steps, 5 headings and 4 speeds, last is 5 and i runs from 1 to 3.
  const std::size_t last = std::min({steps, heading.size(), speed.size() + 1});
  for (std::size_t i = 1; i + 1 < last; ++i) {
    if (speed[i] < kLeastYawRateSpeed) continue;
    // Headings jump by a full turn at ±π. From 3.1 to −3.1 the difference is −6.2, which wraps to
    // about 0.083 rad, or roughly 238 degrees per second at 50 Hz. One wrap is enough for atan2
    // headings, whose difference stays within ±2π.
    double d = heading[i + 1] - heading[i];
    if (d > kPi) {
      d -= kTwoPi;
    } else if (d < -kPi) {
      d += kTwoPi;
    }
    yaw[i] = d * rate * kRadiansToDegrees;
  }
  return yaw;
}

std::vector<double> gyro_yaw_rate_deg_s(const AxisSeries& gyro, const AxisSeries& unit_gravity) {
  const AxisSeries& g = gyro;
  const AxisSeries& u = unit_gravity;
  std::vector<double> yaw(common_steps(g, u));
  for (std::size_t i = 0; i < yaw.size(); ++i) {
    // Where u points up, a right-handed turn about it is anticlockwise from above. The minus makes
    // it clockwise, the sense in which the atan2(east, north) headings of the track grow.
    yaw[i] = -(g.z[i] * u.z[i] + (g.y[i] * u.y[i] + g.x[i] * u.x[i])) * kRadiansToDegrees;
  }
  return yaw;
}

std::vector<double> horizontal_accel_magnitude(const AxisSeries& accel, const AxisSeries& unit_gravity) {
  const AxisSeries& a = accel;
  const AxisSeries& u = unit_gravity;
  std::vector<double> magnitude(common_steps(a, u));
  for (std::size_t i = 0; i < magnitude.size(); ++i) {
    // v is the component along u, which holds only while u has unit length. For a = (3, 0, 9.8)
    // and u = (0, 0, 1), v is 9.8 and the remaining length is 3. A zero u removes nothing.
    const double v = a.z[i] * u.z[i] + (a.y[i] * u.y[i] + a.x[i] * u.x[i]);
    magnitude[i] = std::hypot(std::hypot(a.x[i] - u.x[i] * v, a.y[i] - u.y[i] * v), a.z[i] - v * u.z[i]);
  }
  return magnitude;
}

std::vector<double> moving_average(std::span<const double> series, std::size_t width) {
  const std::size_t n = series.size();
  const std::size_t h = width / 2;
  // prefix[k] is the sum of the first k values, so each window sum is one subtraction. A single
  // NaN would spread into every later sum, so the series must be finite.
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + series[k];
  std::vector<double> averaged(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A width of 100 gives h = 50 and so 101 values away from the ends. Limiting h to n keeps i +
    // h + 1 from overflowing for huge widths, and since hi is at least i + 1 the divisor is never
    // zero.
    const std::size_t lo = i > h ? i - h : 0;
    const std::size_t hi = std::min(n, i + std::min(h, n) + 1);
    averaged[i] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
  }
  return averaged;
}

std::vector<double> block_mean(std::span<const double> series, std::size_t block) {
  // A zero block would never advance the loop below.
  if (block == 0) return {};
  const std::size_t m = series.size();
  std::vector<double> means;
  means.reserve(m / block + 1);
  for (std::size_t start = 0, end = 0; start < m; start = end) {
    // Taking the smaller of the block and what remains avoids overflow and shortens the last
    // block: 10 values in blocks of 4 give means over 4, 4 and 2 values.
    end = start + std::min(block, m - start);
    double sum = 0.0;
    for (std::size_t k = start; k < end; ++k) sum += series[k];
    means.push_back(sum / static_cast<double>(end - start));
  }
  return means;
}

std::vector<double> motion_axis(std::span<const CameraImuSample> samples, std::size_t axis) {
  if (axis > 2) throw std::out_of_range("motion axis must be 0, 1 or 2");
  std::vector<double> values;
  values.reserve(samples.size());
  for (const CameraImuSample& s : samples) values.push_back(s.values[axis]);
  return values;
}

std::vector<double> second_members(std::span<const std::pair<double, double>> pairs) {
  return second_members_where(pairs, [](double) { return true; });
}

// ---------------------------------------------------------------------------------------------
// Signal builders

namespace {

// These overloads give the templates below one way to read the time of each sample type, whatever
// its field is called.
double time_of(const CameraImuSample& s) { return s.time_s; }
double time_of(const SessionAccelSample& s) { return s.elapsed_s; }
double time_of(const SessionGpsPoint& p) { return p.elapsed_s; }

// The three components of a sample list, each resampled on the samples' times.
template <typename Sample>
AxisSeries resample_axes(std::span<const Sample> samples, double start_s, double rate_hz, std::size_t count) {
  // Samples are split into one list per axis because resample_linear takes plain series; each list
  // gets exactly one value per time.
  std::vector<double> times;
  std::array<std::vector<double>, 3> axes;
  times.reserve(samples.size());
  for (auto& axis : axes) axis.reserve(samples.size());
  for (const Sample& s : samples) {
    times.push_back(time_of(s));
    for (std::size_t k = 0; k < 3; ++k) axes[k].push_back(s.values[k]);
  }
  return {resample_linear(times, axes[0], start_s, rate_hz, count),
          resample_linear(times, axes[1], start_s, rate_hz, count),
          resample_linear(times, axes[2], start_s, rate_hz, count)};
}

// Gravity is estimated from the same resampled signal it is removed from, so both share one grid
// and index i means the same instant in each.
template <typename Sample>
std::vector<double> horizontal_of(std::span<const Sample> samples, double start_s, double rate_hz,
                                  std::size_t count) {
  const AxisSeries a = resample_axes(samples, start_s, rate_hz, count);
  return horizontal_accel_magnitude(a, gravity_directions(a.x, a.y, a.z, rate_hz));
}

}  // namespace

std::vector<double> resample_linear(std::span<const double> times, std::span<const double> values,
                                    double start_s, double rate_hz, std::size_t count) {
  std::vector<double> out(count, 0.0);
  if (times.empty() || times.size() != values.size()) return out;
  // i only moves forward, so the whole grid costs one pass over the samples. This needs times in
  // ascending order and a positive rate.
  std::size_t i = 0;
  for (std::size_t n = 0; n < count; ++n) {
    // Computed from n each time rather than by adding steps, so rounding errors do not build up
    // along the grid.
    const double g = static_cast<double>(n) / rate_hz + start_s;
    while (i + 1 < times.size() && g >= times[i + 1]) ++i;
    if (g <= times.front()) {
      out[n] = values.front();
    } else if (g >= times.back()) {
      out[n] = values.back();
    } else {
      // Here times[i] <= g < times[i + 1]. For times 0, 1, 3 with values 0, 10, 30 and g = 2, i is
      // 1 and the result is 10 + 20 × 1 / 2 = 20. Where two samples share a time, the loop has
      // moved on to the later one.
      const double span = times[i + 1] - times[i];
      out[n] = span == 0.0 ? values[i] : values[i] + (values[i + 1] - values[i]) * (g - times[i]) / span;
    }
  }
  return out;
}

AxisSeries gravity_directions(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                              double rate_hz) {
  // 100 steps at 50 Hz or 400 at 200 Hz. The window must scale with the rate, or the gravity
  // estimate would cover a different length of time on each grid.
  const auto window = numeric::round_to<std::size_t>(2.0 * rate_hz);
  AxisSeries u{moving_average(x, window), moving_average(y, window), moving_average(z, window)};
  const std::size_t n = std::min({u.x.size(), u.y.size(), u.z.size()});
  for (std::size_t i = 0; i < n; ++i) {
    double length = std::hypot(std::hypot(u.x[i], u.y[i]), u.z[i]);
    // Dividing by 1 leaves a zero mean as a zero vector instead of NaN, and
    // horizontal_accel_magnitude then keeps the full acceleration for that step.
    if (length == 0.0 || !std::isfinite(length)) length = 1.0;
    u.x[i] /= length;
    u.y[i] /= length;
    u.z[i] /= length;
  }
  return u;
}

std::vector<double> horizontal_accel(std::span<const CameraImuSample> samples, double start_s, double rate_hz,
                                     std::size_t count) {
  return horizontal_of(samples, start_s, rate_hz, count);
}

std::vector<double> horizontal_accel(std::span<const SessionAccelSample> samples, double start_s,
                                     double rate_hz, std::size_t count) {
  return horizontal_of(samples, start_s, rate_hz, count);
}

std::vector<double> camera_yaw_rate(std::span<const CameraImuSample> accel,
                                    std::span<const CameraImuSample> gyro, double start_s, double rate_hz,
                                    std::size_t count) {
  // Gravity comes from the accelerometer and rotation from the gyroscope. Both are resampled on
  // the same grid because the dot product pairs them step by step.
  const AxisSeries a = resample_axes(accel, start_s, rate_hz, count);
  const AxisSeries u = gravity_directions(a.x, a.y, a.z, rate_hz);
  return gyro_yaw_rate_deg_s(resample_axes(gyro, start_s, rate_hz, count), u);
}

std::vector<double> track_yaw_rate(std::span<const SessionGpsPoint> points, double start_s, double rate_hz,
                                   std::size_t count) {
  // Without this check points.front() below would read from an empty list.
  if (points.empty()) return std::vector<double>(count, 0.0);
  std::vector<double> east, north, times, speeds;
  project_session_fixes(points, points.front(), east, north);
  for (const SessionGpsPoint& p : points) {
    times.push_back(p.elapsed_s);
    // A missing speed counts as 0 and also pulls down the speeds interpolated next to it; steps
    // that fall below the threshold get a yaw rate of 0.
    speeds.push_back(p.speed.value_or(0.0));
  }
  const std::vector<double> x = resample_linear(times, east, start_s, rate_hz, count);
  const std::vector<double> y = resample_linear(times, north, start_s, rate_hz, count);
  std::vector<double> heading(count, 0.0);
  // East comes first, so north is 0 and east is π/2, growing clockwise. heading[0] has no earlier
  // step and stays 0; gps_yaw_rate_deg_s never uses it. Two equal positions give 0.
  for (std::size_t k = 1; k < count; ++k) heading[k] = std::atan2(x[k] - x[k - 1], y[k] - y[k - 1]);
  return gps_yaw_rate_deg_s(heading, resample_linear(times, speeds, start_s, rate_hz, count), rate_hz, count);
}

// ---------------------------------------------------------------------------------------------
// Segments, peaks and windows

namespace {

constexpr double kRateHz = 50.0;
constexpr double kLeastOverlapS = 300.0;
constexpr double kPeakExclusionS = 1.0;
constexpr std::size_t kWindowLength = 3000;  // 60 s at 50 Hz
// Half a window, so neighbouring windows share 30 s of signal.
constexpr std::size_t kWindowStep = 1500;    // 30 s
constexpr double kWindowSearchS = 3.0;
// Seconds of tolerance for rounding in the span comparisons: an overlap of 299.9999999995 s still
// counts as 300 s.
constexpr double kSlack = 1e-9;

// An index for a time on the 50 Hz grid: ceil(t × 50 − 5e-8); none past the unsigned range.
std::optional<std::size_t> grid_index(double time_s) {
  // Rounds up to the first grid step not before the time: 10.01 s gives 500.5 and so 501. The
  // small subtraction stops rounding noise from adding a step: 0.30000000000000004 s gives 15, not
  // 16.
  const double index = std::ceil(time_s * kRateHz - 5e-8);
  // Written as a negated comparison so that NaN is refused too.
  if (!(index < 18446744073709551616.0)) return std::nullopt;
  return numeric::saturating_cast<std::size_t>(index);
}

// Video times shifted by d against session times; negative when they do not meet. Video 0 to 600
// and session 0 to 1000 overlap for 400 s at d = −200, and give −200 at d = 1200.
double overlap_at(double d, Span video, Span session) {
  return std::min(video.second + d, session.second) - std::max(video.first + d, session.first);
}

bool overlaps_enough(double d, Span video, Span session) {
  return std::max(0.0, overlap_at(d, video, session)) + kSlack >= kLeastOverlapS;
}

}  // namespace

std::optional<SignalSegment> prepare_segment(std::span<const double> signal, double start_s, double end_s) {
  if (!std::isfinite(start_s) || !std::isfinite(end_s) || start_s < 0.0 || end_s < 0.0) return std::nullopt;
  const auto i0 = grid_index(start_s);
  const auto i1 = grid_index(end_s);
  // The part is half open, so the end index may equal the signal's size but the start must lie
  // below the end.
  if (!i0 || !i1 || !(*i0 < *i1) || *i1 > signal.size()) return std::nullopt;
  const auto part = signal.subspan(*i0, *i1 - *i0);
  // The start index is kept because values[0] of the segment is that step of the whole signal;
  // window_offset needs it to turn a lag between segments into an offset in seconds.
  return SignalSegment{signal::standardise(signal::band_pass(part, kRateHz, 0.2, 5.0)), *i0};
}

std::optional<CorrelationPeak> pick_peak(const CorrelationCurve& curve, Span video_span, Span session_span) {
  CorrelationCurve kept;
  for (std::size_t i = 0; i < curve.lags_s.size(); ++i) {
    // Short overlaps are dropped before the peak search, so a high score from a few seconds of
    // signal can neither win nor count as a rival peak. Lags and scores are copied in pairs to
    // stay aligned.
    if (!overlaps_enough(curve.lags_s[i], video_span, session_span)) continue;
    kept.lags_s.push_back(curve.lags_s[i]);
    kept.scores.push_back(curve.scores[i]);
  }
  const auto peak = signal::best_peak(kept, kPeakExclusionS);
  // The peak's offset is checked again because refinement can move it off the lags that passed the
  // filter.
  if (!peak || !overlaps_enough(peak->offset_s, video_span, session_span)) return std::nullopt;
  return peak;
}

std::optional<std::pair<double, double>> window_offset(const SignalSegment& session_segment,
                                                       const SignalSegment& camera_segment,
                                                       std::size_t window_start, double centre_s,
                                                       Span video_span, Span session_span) {
  // h and l are the window's start and end in video seconds; window_start counts from the start of
  // the recording, not of the segment.
  const double h = static_cast<double>(window_start) / kRateHz;
  const double l = static_cast<double>(window_start + kWindowLength) / kRateHz;
  if (!(video_span.first <= h + kSlack && l <= video_span.second + kSlack)) return std::nullopt;
  // The shifted window must stay inside the session, and the offset within 3 s of the centre. For
  // h = 30, l = 90, a session from 0 to 1000 and centre −31, the search runs from −30 to −28.
  double lo = std::max(session_span.first - h, centre_s - kWindowSearchS);
  double hi = std::min(session_span.second - l, centre_s + kWindowSearchS);
  // A window that starts before the camera segment would make the unsigned subtraction below wrap
  // around.
  if (!(lo <= hi + kSlack) || window_start < camera_segment.start_index) return std::nullopt;
  // Offset that lag zero between the two segments stands for. With session start index 500 and
  // camera start index 100 it is 8 s, so an offset of 12 s is a lag of 4 s. Each index is
  // converted before subtracting because the difference may be negative.
  const double w =
      (static_cast<double>(session_segment.start_index) - static_cast<double>(camera_segment.start_index)) /
      kRateHz;
  lo -= w;
  hi -= w;
  // The lower bound is rounded up and the upper one down, so whole-step lags stay inside the
  // search: −3.01 s to 2.99 s becomes −150 to 149 steps.
  const auto found =
      signal::window_correlation(session_segment.values, camera_segment.values, kRateHz,
                                 static_cast<std::ptrdiff_t>(window_start - camera_segment.start_index),
                                 static_cast<std::ptrdiff_t>(kWindowLength),
                                 numeric::saturating_cast<std::ptrdiff_t>(std::ceil(lo * kRateHz)),
                                 numeric::saturating_cast<std::ptrdiff_t>(std::floor(hi * kRateHz)));
  if (!found) return std::nullopt;
  const auto [lag_s, peak] = *found;
  const double offset = w + lag_s;
  // The returned lag is held to the exact bounds in seconds, and the comparisons are phrased so
  // that a NaN fails them. A zero or negative score is no match.
  if (!(lo <= lag_s && lag_s <= hi) || !std::isfinite(offset) || !(peak > 0.0) || !std::isfinite(peak))
    return std::nullopt;
  if (!(session_span.first <= h + offset + kSlack && session_span.second + kSlack >= l + offset))
    return std::nullopt;
  return std::pair{offset, peak};
}

// ---------------------------------------------------------------------------------------------
// The method

namespace {

using Kind = MotionSyncRejectionKind;
using Rejected = std::unexpected<MotionSyncRejection>;

constexpr std::size_t kLeastSessionGpsPoints = 2;
constexpr double kLongestRecordingS = 5'000.0;
constexpr double kLongestSessionS = 20'000.0;
constexpr double kLeastPeakRatio = 1.5;
// Limits in frames tighten with the frame rate: 2 frames are about 67 ms at 30 frames per second
// and 33 ms at 60.
constexpr double kAgreementLimitFrames = 2.0;
constexpr std::uint64_t kLeastWindows = 2;
constexpr double kScatterLimitFrames = 1.0;
constexpr double kTwoToThe64 = 18446744073709551616.0;

// The value stays 0 for the kinds whose sentence prints no number.
Rejected reject(Kind kind, double value = 0.0) { return Rejected(MotionSyncRejection{kind, value}); }

bool finite_sample(double time, const std::array<double, 3>& v) {
  return std::isfinite(time) && std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

template <typename Sample>
bool samples_are_valid(std::span<const Sample> samples, bool from_zero) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = time_of(samples[i]);
    if (!finite_sample(t, samples[i].values)) return false;
    // Equal times are allowed, a step back is not: resample_linear and stream_span both depend on
    // ascending order.
    if (i > 0 && !(t >= time_of(samples[i - 1]))) return false;
  }
  // Since the times ascend, the first one settles it for the whole list. Camera samples must start
  // at 0 or later; session accelerometer samples may start earlier.
  return !from_zero || samples.empty() || time_of(samples.front()) >= 0.0;
}

bool gps_points_are_valid(std::span<const SessionGpsPoint> points) {
  for (std::size_t i = 0; i < points.size(); ++i) {
    const SessionGpsPoint& p = points[i];
    if (!std::isfinite(p.elapsed_s) || p.elapsed_s < 0.0 || !gps::is_valid_position(p.lat, p.lon))
      return false;
    // A missing speed is accepted here and becomes 0 in track_yaw_rate; one that is present must
    // be finite and not negative.
    if (p.speed && (!std::isfinite(*p.speed) || *p.speed < 0.0)) return false;
    if (i > 0 && !(p.elapsed_s >= points[i - 1].elapsed_s)) return false;
  }
  return true;
}

// (first time, last time + last step) of times in order, the end capped at `cap`; none for no
// times, a negative or non-finite last step, or an end that is not finite or before the start.
template <typename Sample>
std::optional<Span> stream_span(std::span<const Sample> samples, double cap) {
  if (samples.empty()) return std::nullopt;
  const double first = time_of(samples.front());
  const double last = time_of(samples.back());
  // The last sample is taken to last as long as the step before it: times ending in 9.98 and 10.00
  // give an end of 10.02. A single sample adds nothing.
  const double step = samples.size() > 1 ? last - time_of(samples[samples.size() - 2]) : 0.0;
  if (!std::isfinite(step) || step < 0.0) return std::nullopt;
  const double end = std::min(last + step, cap);
  if (!std::isfinite(end) || end < first) return std::nullopt;
  return Span{first, end};
}

// Whether `rate` × `end` − `slack` samples are past the method's reach.
bool too_many_samples(double end, double rate, double slack) {
  // Uses the same slack as the later count, so this check and the resulting signal length agree.
  const double n = rate * end - slack;
  return !std::isfinite(n) || n > kTwoToThe64;
}

// Spans that do not meet come out with the end before the start; the overlap computation clamps
// these to 0.
Span intersect(Span a, Span b) { return {std::max(a.first, b.first), std::min(a.second, b.second)}; }

bool is_clear_peak(const CorrelationPeak& p) {
  // An infinite peak ratio is accepted, NaN is not.
  return std::isfinite(p.offset_s) && std::isfinite(p.score) && p.score > 0.0 && !std::isnan(p.peak_ratio);
}

// Divides by the size, so callers must make sure the list is not empty.
double mean_of(std::span<const double> values) {
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

std::expected<MotionSyncResult, MotionSyncRejection> run_motion_sync(const VideoTelemetry& telemetry,
                                                                     const SessionSyncInput& session) {
  const auto& accel = telemetry.accel;
  const auto& gyro = telemetry.gyro;
  const auto& session_accel = session.accel_samples;
  const auto& points = session.gps_points;
  const double duration = telemetry.duration_s;
  const double frame_rate = telemetry.frame_rate;

  if (accel.size() < kLeastImuSamples || gyro.size() < kLeastImuSamples ||
      session_accel.size() < kLeastImuSamples || points.size() < kLeastSessionGpsPoints)
    return reject(Kind::NoMotionData);
  if (!(duration > 0.0) || !std::isfinite(duration) || !std::isfinite(frame_rate) || !(frame_rate > 0.0))
    return reject(Kind::MotionDataInvalid);
  // Must come before stream_span, which looks only at the ends of each list and takes the order in
  // between for granted.
  if (!samples_are_valid<CameraImuSample>(accel, true) || !samples_are_valid<CameraImuSample>(gyro, true) ||
      !samples_are_valid<SessionAccelSample>(session_accel, false) || !gps_points_are_valid(points))
    return reject(Kind::MotionDataInvalid);
  if (duration > kLongestRecordingS || too_many_samples(duration, 200.0, 2e-7)) return reject(Kind::TooLong);

  const auto accel_span = stream_span<CameraImuSample>(accel, duration);
  const auto gyro_span = stream_span<CameraImuSample>(gyro, duration);
  if (!accel_span || !gyro_span) return reject(Kind::MotionDataInvalid);
  // Both camera streams are needed at each step, so only the time they share is used; the
  // session's accelerometer and GPS are treated alike below.
  const Span video = intersect(*accel_span, *gyro_span);

  const auto session_accel_span =
      stream_span<SessionAccelSample>(session_accel, std::numeric_limits<double>::max());
  const auto gps_span = stream_span<SessionGpsPoint>(points, std::numeric_limits<double>::infinity());
  if (!session_accel_span || !gps_span) return reject(Kind::MotionDataInvalid);
  const Span sessions = intersect(*session_accel_span, *gps_span);

  if (!(video.second > 0.0) || !std::isfinite(video.second)) return reject(Kind::MotionDataInvalid);
  if (video.second > kLongestRecordingS || too_many_samples(video.second, 200.0, 2e-7))
    return reject(Kind::TooLong);
  // Four values per 50 Hz step: 600 s gives 120,000 values and 30,000 block means. The grid starts
  // at −0.0075 s, so the first block lies at −0.0075, −0.0025, 0.0025 and 0.0075 s, centred on 0.
  const auto camera_count = static_cast<std::size_t>(std::ceil(200.0 * video.second - 2e-7));
  if (!(sessions.second > 0.0) || !std::isfinite(sessions.second)) return reject(Kind::MotionDataInvalid);
  if (sessions.second > kLongestSessionS || too_many_samples(sessions.second, kRateHz, 5e-8))
    return reject(Kind::TooLong);
  const auto session_count = static_cast<std::size_t>(std::ceil(kRateHz * sessions.second - 5e-8));

  // The most overlap any offset could give, which is the shorter of the two spans. A 900 s video
  // and a 250 s session are rejected here, before any signal is built.
  const double overlap =
      std::min(std::max(0.0, video.second - video.first), std::max(0.0, sessions.second - sessions.first));
  if (overlap < kLeastOverlapS) return reject(Kind::ShortOverlap, overlap);

  // Signals at 50 Hz; the camera acceleration is built at 200 Hz and averaged in blocks of four
  // centred on each 50 Hz time.
  const std::vector<double> camera_accel =
      block_mean(horizontal_accel(accel, -0.0075, 200.0, camera_count), 4);
  // Takes its length from camera_accel so that both camera signals cover the same 50 Hz grid.
  const std::vector<double> camera_yaw = camera_yaw_rate(accel, gyro, 0.0, kRateHz, camera_accel.size());
  const std::vector<double> session_accel_signal =
      horizontal_accel(session_accel, 0.0, kRateHz, session_count);
  const std::vector<double> session_yaw = track_yaw_rate(points, 0.0, kRateHz, session_count);

  MotionSyncQuality q;
  const auto session_accel_segment = prepare_segment(session_accel_signal, sessions.first, sessions.second);
  const auto camera_accel_segment = prepare_segment(camera_accel, video.first, video.second);
  if (!session_accel_segment || !camera_accel_segment) return reject(Kind::ShortOverlap, overlap);
  const auto accel_peak =
      pick_peak(signal::segment_offsets(*session_accel_segment, *camera_accel_segment), video, sessions);
  if (!accel_peak) return reject(Kind::ShortOverlap, overlap);
  if (!is_clear_peak(*accel_peak) || accel_peak->peak_ratio < kLeastPeakRatio)
    return reject(Kind::UnclearMatch, accel_peak->peak_ratio);
  q.peak_ratio = accel_peak->peak_ratio;
  q.accel_offset_s = accel_peak->offset_s;

  {
    const auto session_yaw_segment = prepare_segment(session_yaw, sessions.first, sessions.second);
    const auto camera_yaw_segment = prepare_segment(camera_yaw, video.first, video.second);
    if (!session_yaw_segment || !camera_yaw_segment) return reject(Kind::ShortOverlap, overlap);
    CorrelationCurve curve = signal::segment_offsets(*session_yaw_segment, *camera_yaw_segment);
    // A yaw rate of the opposite sign (a camera mounted the other way up) matches as well.
    for (double& score : curve.scores) score = std::abs(score);
    const auto course_peak = pick_peak(curve, video, sessions);
    if (!course_peak) return reject(Kind::ShortOverlap, overlap);
    // The 1.5 ratio limit is not applied to the yaw rate, whose offset serves only for the
    // agreement check below.
    if (!is_clear_peak(*course_peak)) return reject(Kind::UnclearMatch, course_peak->peak_ratio);
    q.course_offset_s = course_peak->offset_s;
  }

  // At 30 frames per second, offsets of 12.50 s and 12.55 s differ by 1.5 frames and pass; 12.50 s
  // and 12.60 s differ by 3 and are rejected.
  q.agreement_frames = std::abs(q.accel_offset_s - q.course_offset_s) * frame_rate;
  if (q.agreement_frames > kAgreementLimitFrames) return reject(Kind::SignalsDisagree, q.agreement_frames);

  std::vector<std::pair<double, double>> windows;
  // a indexes the whole camera signal. A 10-minute recording has 30,000 values, so a runs from 0
  // to 27,000 and gives 19 windows at most; those without an offset are left out.
  for (std::size_t a = 0; a + kWindowLength <= camera_accel.size(); a += kWindowStep) {
    const auto found =
        window_offset(*session_accel_segment, *camera_accel_segment, a, q.accel_offset_s, video, sessions);
    if (found) windows.emplace_back(static_cast<double>(a) / kRateHz, found->first);
  }
  q.windows = windows.size();
  if (q.windows < kLeastWindows) return reject(Kind::TooFewWindows, static_cast<double>(q.windows));

  const std::vector<double> offsets = second_members(windows);
  const double mean = mean_of(offsets);
  double squares = 0.0;
  for (const double x : offsets) squares += (x - mean) * (x - mean);
  // Standard deviation over the windows, in frames: offsets of 10.00 s and 10.02 s deviate by 0.01
  // s, or 0.3 frames at 30 frames per second.
  q.window_scatter_frames = std::sqrt(squares / static_cast<double>(offsets.size())) * frame_rate;
  if (q.window_scatter_frames >= kScatterLimitFrames)
    return reject(Kind::OffsetScatter, q.window_scatter_frames);

  // Early windows start in the first quarter and late ones end in the last; 60.0 is the window
  // length in seconds. For 1200 s that means starts below 300 s and starts above 840 s.
  const double quarter = duration * 0.25;
  const auto early = second_members_where(windows, [&](double start) { return start < quarter; });
  const auto late = second_members_where(windows, [&](double start) { return start + 60.0 > 3.0 * quarter; });
  // Without a window near that end the overall offset stands in, which also keeps mean_of from
  // dividing by zero.
  const double start_offset = early.empty() ? q.accel_offset_s : mean_of(early);
  const double end_offset = late.empty() ? q.accel_offset_s : mean_of(late);
  q.drift_frames = std::abs(end_offset - start_offset) * frame_rate;
  // The overlap at the accepted offset, which can be smaller than the largest possible overlap
  // computed earlier.
  q.overlap_s = std::max(0.0, std::min(video.second + q.accel_offset_s, sessions.second) -
                                  std::max(video.first + q.accel_offset_s, sessions.first));
  return MotionSyncResult{q, q.accel_offset_s, start_offset, end_offset};
}

}  // namespace

RejectedMethod motion_rejection_sentence(const MotionSyncRejection& rejection) {
  // Its unit depends on the kind: seconds for the overlap, frames for disagreement and scatter, a
  // plain ratio or a count for the others that print it.
  const double v = rejection.value;
  std::string reason;
  switch (rejection.kind) {
    case Kind::NoMotionData:
      reason = "the video carries no motion data.";
      break;
    case Kind::MotionDataInvalid:
      reason = "the recording, motion data, or session data is invalid.";
      break;
    case Kind::TooLong:
      reason = "the recording or session is too long for automatic motion sync.";
      break;
    case Kind::ShortOverlap:
      reason = fmt::format("the video and the session overlap for {:.0f} s, less than {:.0f} s.", v,
                           kLeastOverlapS);
      break;
    case Kind::SignalsDisagree:
      reason = fmt::format("the two signals disagree by {:.1f} frames.", v);
      break;
    case Kind::OffsetScatter:
      reason = fmt::format("the offset scatters by {:.1f} frames over the video.", v);
      break;
    case Kind::UnclearMatch:
      reason = fmt::format("the match is not clear (peak ratio {:.2f}).", v);
      break;
    case Kind::TooFewWindows:
      // The count travels as a double, so it is cast back to print without decimals, and exactly 1
      // selects the singular "part".
      reason = fmt::format(
          "{} {} of the video produced an offset, fewer than the {} needed to check the offset over the "
          "video.",
          static_cast<std::uint64_t>(v), v == 1.0 ? "part" : "parts", kLeastWindows);
      break;
  }
  return {SyncMethod::motion, "Motion not used: " + reason};
}

std::expected<MotionSyncResult, RejectedMethod> sync_by_motion(const VideoTelemetry& telemetry,
                                                               const SessionSyncInput& session) {
  auto result = run_motion_sync(telemetry, session);
  if (!result) return std::unexpected(motion_rejection_sentence(result.error()));
  return *result;
}

}  // namespace corvale_core::video_sync::motion
