#pragma once

// Steps of the motion synchronisation of a camera video with a session: the session's fixes on a
// flat plane, yaw rates from the GPS track and from the camera's gyroscope, the camera's horizontal
// acceleration, smoothing and thinning of a series, and plain projections of sample lists.
// Pure functions; lists keep their input order.

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "gpmf.hpp"
#include "video_sync/gps.hpp"

namespace corvale_core::video_sync::motion {

using gpmf::CameraImuSample;
using gps::SessionGpsFix;

// Three equally long series on one time grid: a resampled gyroscope or accelerometer signal, or
// a unit direction per grid step.
struct AxisSeries {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> z;
};

inline constexpr double kRadiansToDegrees = 57.29577951308232;
inline constexpr double kPi = 3.141592653589793;
inline constexpr double kTwoPi = 6.283185307179586;
// Below this "gps_speed" value the GPS heading is too noisy to give a yaw rate.
inline constexpr double kLeastYawRateSpeed = 15.0;

// Appends every fix, projected about the reference fix, to `east` and `north`; no fix is skipped.
void project_session_fixes(std::span<const SessionGpsFix> fixes, const SessionGpsFix& reference,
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
std::vector<double> centred_moving_average(std::span<const double> series, std::size_t width);

// One mean per block of `block` values (at least 1; 0 gives no means); a short last block is
// averaged over its own values.
std::vector<double> block_means(std::span<const double> series, std::size_t block);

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
