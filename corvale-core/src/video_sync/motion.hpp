#pragma once

// Motion sync of a camera recording with a session, from motion alone: the horizontal
// acceleration of camera and session at 50 Hz correlated over every shift with at least 300 s of
// overlap, the best shift accepted only when it clearly wins, confirmed by the yaw rate (camera
// gyroscope against the heading changes of the session's GPS track), then re-measured in 60 s
// windows along the recording to check its scatter and follow a drifting camera clock. Also the
// signal builders that turn samples into evenly spaced signals. Pure functions; lists keep their
// input order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "gpmf.hpp"
#include "video_sync/signal.hpp"
#include "video_sync/sync_input.hpp"

namespace corvale_core::video_sync::motion {

using gpmf::CameraImuSample;
using signal::CorrelationCurve;
using signal::CorrelationPeak;
using signal::SignalSegment;

// A time span in seconds: (start, end).
using Span = std::pair<double, double>;

// ---------------------------------------------------------------------------------------------
// The method

// Fewer camera accelerometer, gyroscope or session accelerometer samples than this are no motion
// data.
inline constexpr std::size_t kLeastImuSamples = 100;

// How good a motion sync is; the fields are the record's keys in the alignment's reliability.
struct MotionSyncQuality {
  double overlap_s = 0.0;
  double peak_ratio = 0.0;       // may be +∞
  double accel_offset_s = 0.0;   // the offset used
  double course_offset_s = 0.0;  // the yaw-rate cross-check
  double agreement_frames = 0.0;
  std::uint64_t windows = 0;
  double window_scatter_frames = 0.0;
  double drift_frames = 0.0;

  bool operator==(const MotionSyncQuality&) const = default;
};

struct MotionSyncResult {
  MotionSyncQuality quality;
  double offset_s = 0.0;
  double start_offset_s = 0.0;  // near the start of the recording
  double end_offset_s = 0.0;    // near its end
};

enum class MotionSyncRejectionKind {
  NoMotionData,
  MotionDataInvalid,
  TooLong,
  ShortOverlap,
  SignalsDisagree,
  OffsetScatter,
  UnclearMatch,
  TooFewWindows,
};

struct MotionSyncRejection {
  MotionSyncRejectionKind kind = MotionSyncRejectionKind::NoMotionData;
  double value = 0.0;  // seconds, frames, peak ratio or count, as the kind says
};

// The whole method; never fails otherwise.
std::expected<MotionSyncResult, RejectedMethod> sync_by_motion(const VideoTelemetry& telemetry,
                                                               const SessionSyncInput& session);

// The sentence of a rejection, with the method `motion`.
RejectedMethod motion_rejection_sentence(const MotionSyncRejection& rejection);

// ---------------------------------------------------------------------------------------------
// Segments, peaks and windows of the method

// The band-passed (0.2 to 5 Hz), standardised part of a 50 Hz signal between two times; none for
// a negative or non-finite time or an empty or out-of-range part.
std::optional<SignalSegment> prepare_segment(std::span<const double> signal, double start_s, double end_s);

// The best peak among the offsets that keep at least 300 s of the video span inside the session
// span, with a 1 s exclusion; none when the refined offset loses that overlap.
std::optional<CorrelationPeak> pick_peak(const CorrelationCurve& curve, Span video_span, Span session_span);

// The offset of the 60 s camera window that begins at 50 Hz index `window_start`, searched within
// ±3 s of `centre_s` and inside the session span, with its score; none when the window or its
// search reaches outside either span.
std::optional<std::pair<double, double>> window_offset(const SignalSegment& session_segment,
                                                       const SignalSegment& camera_segment,
                                                       std::size_t window_start, double centre_s,
                                                       Span video_span, Span session_span);

// ---------------------------------------------------------------------------------------------
// Signal builders

// `count` values on the grid start_s + n ÷ rate_hz, linear between the sample times, holding the
// first and last values outside them; all zeros without samples or for lists of unequal length.
std::vector<double> resample_linear(std::span<const double> times, std::span<const double> values,
                                    double start_s, double rate_hz, std::size_t count);

// Three equally long series on one time grid: a resampled gyroscope or accelerometer signal, or
// a unit direction per grid step.
struct AxisSeries {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> z;
};

// Unit vectors along the slowly varying part (about 2 s) of an acceleration.
AxisSeries gravity_directions(std::span<const double> x, std::span<const double> y, std::span<const double> z,
                              double rate_hz);

// The length of the acceleration with its gravity-direction part removed, on a grid.
std::vector<double> horizontal_accel(std::span<const CameraImuSample> samples, double start_s, double rate_hz,
                                     std::size_t count);
std::vector<double> horizontal_accel(std::span<const SessionAccelSample> samples, double start_s,
                                     double rate_hz, std::size_t count);

// The camera's rotation about the gravity direction, degrees per second, on a grid.
std::vector<double> camera_yaw_rate(std::span<const CameraImuSample> accel,
                                    std::span<const CameraImuSample> gyro, double start_s, double rate_hz,
                                    std::size_t count);

// The rate of change of the GPS track's heading, degrees per second, on a grid; 0 where the
// session's GPS speed is missing or below 15.
std::vector<double> track_yaw_rate(std::span<const SessionGpsPoint> points, double start_s, double rate_hz,
                                   std::size_t count);

// ---------------------------------------------------------------------------------------------
// Steps of the signal builders

inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// Below this "gps_speed" value the GPS heading is too noisy to give a yaw rate.
inline constexpr double kLeastYawRateSpeed = 15.0;

// Appends every point, projected about the reference point, to `east` and `north`; none is skipped.
void project_session_fixes(std::span<const SessionGpsPoint> fixes, const SessionGpsPoint& reference,
                           std::vector<double>& east, std::vector<double>& north);

// Yaw rate in degrees per second on a grid of `steps` steps, `rate` steps per second, from the
// heading of each step (radians; heading[k] the direction from step k − 1 to step k) and the speed
// of each step: heading[i + 1] − heading[i] wrapped once into [−π, π], times the rate. Zero at the
// first and the last step and where the speed is below 15 (a speed of NaN is not below 15).
// Steps that the heading or speed series do not reach give 0.
std::vector<double> gps_yaw_rate_deg_s(std::span<const double> heading, std::span<const double> speed,
                                       double rate, std::size_t steps);

// −(g · u) in degrees per second per grid step: the gyroscope's rotation about the gravity
// direction `u`. The result has as many steps as the shorter of the two series.
std::vector<double> gyro_yaw_rate_deg_s(const AxisSeries& gyro, const AxisSeries& unit_gravity);

// The length of the acceleration with its component along `u` removed, per grid step; as many
// steps as the shorter of the two series.
std::vector<double> horizontal_accel_magnitude(const AxisSeries& accel, const AxisSeries& unit_gravity);

// The mean over a window of `width` / 2 values either side of each value (integer division); near
// the ends the window keeps only the values that exist. One pass whatever the width.
std::vector<double> moving_average(std::span<const double> series, std::size_t width);

// One mean per block of `block` values (at least 1; 0 gives no means); a short last block is
// averaged over its own values.
std::vector<double> block_mean(std::span<const double> series, std::size_t block);

// The component `axis` (0 = x, 1 = y, 2 = z) of each sample; an axis above 2 is a bug and throws.
std::vector<double> motion_axis(std::span<const CameraImuSample> samples, std::size_t axis);

// The second member of each pair.
std::vector<double> second_members(std::span<const std::pair<double, double>> pairs);

// The second members of the pairs whose first member passes `test`.
template <typename Test>
std::vector<double> second_members_where(std::span<const std::pair<double, double>> pairs, Test test) {
  std::vector<double> values;
  for (const auto& [first, second] : pairs) {
    if (test(first)) values.push_back(second);
  }
  return values;
}

}  // namespace corvale_core::video_sync::motion
