#include "video_sync/motion.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lap_validity.hpp"

namespace corvale_core::video_sync::motion {

namespace {

std::size_t common_steps(const AxisSeries& a, const AxisSeries& b) {
  return std::min({a.x.size(), a.y.size(), a.z.size(), b.x.size(), b.y.size(), b.z.size()});
}

}  // namespace

void project_session_fixes(std::span<const SessionGpsFix> fixes, const SessionGpsFix& reference,
                           std::vector<double>& east, std::vector<double>& north) {
  const lap_validity::GeoPoint origin{reference.lat, reference.lon};
  east.reserve(east.size() + fixes.size());
  north.reserve(north.size() + fixes.size());
  for (const SessionGpsFix& fix : fixes) {
    const auto p = lap_validity::project_local({fix.lat, fix.lon}, origin);
    east.push_back(p.x);
    north.push_back(p.y);
  }
}

std::vector<double> gps_yaw_rate_deg_s(std::span<const double> heading, std::span<const double> speed,
                                       double rate, std::size_t steps) {
  std::vector<double> yaw(steps, 0.0);
  const std::size_t last = std::min({steps, heading.size(), speed.size() + 1});
  for (std::size_t i = 1; i + 1 < last; ++i) {
    if (speed[i] < kLeastYawRateSpeed) continue;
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
    yaw[i] = -(g.z[i] * u.z[i] + (g.y[i] * u.y[i] + g.x[i] * u.x[i])) * kRadiansToDegrees;
  }
  return yaw;
}

std::vector<double> horizontal_accel_magnitude(const AxisSeries& accel, const AxisSeries& unit_gravity) {
  const AxisSeries& a = accel;
  const AxisSeries& u = unit_gravity;
  std::vector<double> magnitude(common_steps(a, u));
  for (std::size_t i = 0; i < magnitude.size(); ++i) {
    const double v = a.z[i] * u.z[i] + (a.y[i] * u.y[i] + a.x[i] * u.x[i]);
    magnitude[i] = std::hypot(std::hypot(a.x[i] - u.x[i] * v, a.y[i] - u.y[i] * v), a.z[i] - v * u.z[i]);
  }
  return magnitude;
}

std::vector<double> centred_moving_average(std::span<const double> series, std::size_t width) {
  const std::size_t n = series.size();
  const std::size_t h = width / 2;
  std::vector<double> prefix(n + 1, 0.0);
  for (std::size_t k = 0; k < n; ++k) prefix[k + 1] = prefix[k] + series[k];
  std::vector<double> averaged(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i > h ? i - h : 0;
    const std::size_t hi = std::min(n, i + std::min(h, n) + 1);
    averaged[i] = (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
  }
  return averaged;
}

std::vector<double> block_means(std::span<const double> series, std::size_t block) {
  if (block == 0) return {};
  const std::size_t m = series.size();
  std::vector<double> means;
  means.reserve(m / block + 1);
  for (std::size_t start = 0, end = 0; start < m; start = end) {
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

}  // namespace corvale_core::video_sync::motion
