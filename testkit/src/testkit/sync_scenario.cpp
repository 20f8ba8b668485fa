/*
 * Simulates one drive on a 200 Hz grid of session time, then reads the session's rows and the
 * camera's streams out of it by interpolation. Both sides therefore see the same motion and differ
 * only by offset, drift, rates, gaps and noise. One random generator, seeded from the spec, feeds
 * the drive first, then the session, then the camera. An added, dropped or moved draw changes
 * every random value after it.
 */
#include "testkit/sync_scenario.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace testkit {

namespace {

using namespace corvale_core::video_sync;

constexpr double kSimRateHz = 200.0;
constexpr double kSessionRateHz = 25.0;
constexpr double kGravity = 9.81;
constexpr double kMetresPerDegreeLat = 111'320.0;
constexpr double kLat0 = 45.0;
constexpr double kLon0 = 9.0;
constexpr double kFullTurn = 2.0 * std::numbers::pi;

// A closed track of about 900 m: a wavy ellipse, smooth everywhere.
struct Track {
  static std::pair<double, double> at(double u) {
    const double a = kFullTurn * u;
    // The two waves add at most 0.35, so the radius stays between 97.5 and 202.5 m. Both have
    // whole numbers of periods in a turn, so the track closes and the whole part of u counts laps.
    const double r = 150.0 * (1.0 + 0.25 * std::sin(3.0 * a) + 0.1 * std::cos(7.0 * a + 0.5));
    return {r * std::cos(a), 0.6 * r * std::sin(a)};
  }
  // |dp/du| by a central difference.
  static double speed_per_u(double u) {
    const double h = 1e-6;
    const auto [x1, y1] = at(u - h);
    const auto [x2, y2] = at(u + h);
    return std::hypot(x2 - x1, y2 - y1) / (2 * h);
  }
};

// Smoothed white noise: a first-order low pass at `cutoff_hz`, scaled towards unit spread.
class SmoothNoise {
 public:
  // White noise of unit spread leaves the filter with a variance of about alpha / 2, which the
  // gain undoes. At 3 Hz alpha is 0.094 and the gain 4.6. gain_ reads alpha_, so alpha_ must stay
  // declared before it.
  SmoothNoise(std::mt19937& random, double cutoff_hz)
      : random_(random), alpha_(kFullTurn * cutoff_hz / kSimRateHz), gain_(std::sqrt(2.0 / alpha_)) {}
  // Moves the filter on by one 200 Hz step, so it must be called once per grid sample, in time
  // order.
  double next() {
    state_ += alpha_ * (normal_(random_) - state_);
    return state_ * gain_;
  }

 private:
  std::mt19937& random_;
  std::normal_distribution<double> normal_{0.0, 1.0};
  double alpha_;
  double gain_;
  double state_ = 0.0;
};

// A smooth wandering value of about unit spread: a sum of sinusoids of random frequencies in
// [low_hz, high_hz] and random phases, so that its derivatives stay small and it never repeats.
class Wander {
 public:
  Wander(std::mt19937& random, double low_hz, double high_hz) {
    std::uniform_real_distribution<double> frequency(low_hz, high_hz), phase(0.0, kFullTurn);
    for (auto& [f, p] : waves_) f = kFullTurn * frequency(random), p = phase(random);
  }
  double at(double t) const {
    double sum = 0.0;
    for (const auto& [f, p] : waves_) sum += std::sin(f * t + p);
    // A sine of random phase has a mean square of 1/2, so sixteen of them have a variance of 8;
    // the factor sqrt(2/16) brings that to 1.
    return sum * std::sqrt(2.0 / static_cast<double>(waves_.size()));
  }

 private:
  std::array<std::pair<double, double>, 16> waves_{};
};

// The simulated drive on the 200 Hz grid of session time.
struct ScenarioDrive {
  std::vector<double> x, y;           // metres east and north
  std::vector<double> speed;          // m/s
  std::vector<double> fwd, lat, yaw;  // body-frame accelerations (with the kart's shaking) and yaw rate
  std::vector<double> lap_of;         // laps driven

  // Linear interpolation between grid samples: t = 0.0125 s gives k = 2.5, halfway between v[2]
  // and v[3]. Times outside the drive get its first or last value. v must not be empty.
  double sample(const std::vector<double>& v, double t) const {
    const double k = std::clamp(t * kSimRateHz, 0.0, static_cast<double>(v.size() - 1));
    const auto i = static_cast<std::size_t>(k);
    if (i + 1 >= v.size()) return v.back();
    return v[i] + (v[i + 1] - v[i]) * (k - static_cast<double>(i));
  }
};

ScenarioDrive simulate(double session_s, std::mt19937& random) {
  // The three extra samples carry the grid past the session's end and leave at least one inner
  // sample for the central differences, even in a very short session.
  const auto n = static_cast<std::size_t>(session_s * kSimRateHz) + 3;
  ScenarioDrive d;
  d.x.resize(n), d.y.resize(n), d.lap_of.resize(n);
  const Wander pace(random, 0.01, 0.08), line(random, 0.1, 0.5);
  double u = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / kSimRateHz;
    // The two sines alone go down to 12.5 m/s, but the random part can take off nearly 8.5 more.
    // The floor of 8 keeps the kart moving, as the accelerations below are divided by its speed.
    const double v = std::max(8.0, 19.0 + 4.0 * std::sin(kFullTurn * t / 41.3) +
                                       2.5 * std::sin(kFullTurn * t / 13.1 + 1.0) + 1.5 * pace.at(t));
    const auto [px, py] = Track::at(u);
    // A point slightly further on gives the driving direction; turned a quarter to the left and
    // divided by its length, it is the unit vector for the wobble.
    const auto [qx, qy] = Track::at(u + 1e-5);
    const double len = std::hypot(qx - px, qy - py);
    const double wobble = 0.3 * line.at(t);  // the driver's line, metres to the left
    d.x[k] = px - (qy - py) / len * wobble;
    d.y[k] = py + (qx - px) / len * wobble;
    d.lap_of[k] = u;
    // The metres of one step divided by the metres per unit of u: at 20 m/s a step is 0.1 m, about
    // 0.00011 of a 900 m lap.
    u += v / kSimRateHz / Track::speed_per_u(u);
  }
  d.speed.assign(n, 0.0), d.fwd.assign(n, 0.0), d.lat.assign(n, 0.0), d.yaw.assign(n, 0.0);
  SmoothNoise shake_fwd(random, 3.0), shake_lat(random, 3.0);
  // Motion is differenced from the final positions, wobble included, so speed, acceleration and
  // yaw rate agree with the GPS track. The first and last samples lack a neighbour and are left
  // out.
  for (std::size_t k = 1; k + 1 < n; ++k) {
    const double vx = (d.x[k + 1] - d.x[k - 1]) * kSimRateHz / 2;
    const double vy = (d.y[k + 1] - d.y[k - 1]) * kSimRateHz / 2;
    const double ax = (d.x[k + 1] - 2 * d.x[k] + d.x[k - 1]) * kSimRateHz * kSimRateHz;
    const double ay = (d.y[k + 1] - 2 * d.y[k] + d.y[k - 1]) * kSimRateHz * kSimRateHz;
    const double v = std::hypot(vx, vy);
    d.speed[k] = v;
    // Acceleration is projected on the direction of travel and on its left side, so a left turn
    // gives positive lateral acceleration and yaw rate. The shaking is added to the accelerations
    // only.
    d.fwd[k] = (ax * vx + ay * vy) / v + 1.5 * shake_fwd.next();
    d.lat[k] = (ay * vx - ax * vy) / v + 1.5 * shake_lat.next();
    d.yaw[k] = (vx * ay - vy * ax) / (v * v);
  }
  // The ends take their neighbour's speed, so that interpolation near them does not fall towards
  // zero; their accelerations and yaw rate stay zero.
  d.speed[0] = d.speed[1], d.speed[n - 1] = d.speed[n - 2];
  return d;
}

// A gap includes its start but not its end: (100, 5) drops 100 s and keeps 105 s.
bool in_fix_gap(double t, const std::vector<std::pair<double, double>>& gaps) {
  for (const auto& [start, length] : gaps) {
    if (t >= start && t < start + length) return true;
  }
  return false;
}

double lat_of(double y) { return kLat0 + y / kMetresPerDegreeLat; }
double lon_of(double x) {
  // The cosine is taken at the fixed origin latitude, which makes a degree of longitude about 78.7
  // km everywhere and keeps the mapping linear.
  return kLon0 + x / (kMetresPerDegreeLat * std::cos(kLat0 * std::numbers::pi / 180.0));
}

}  // namespace

SyncScenario make_sync_scenario(const SyncScenarioSpec& spec) {
  std::mt19937 random(spec.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const ScenarioDrive d = simulate(spec.session_s, random);
  SyncScenario out;

  // The session: rows at 25 Hz with GPS (unless in a gap) and the accelerometer in g.
  SessionSyncInput& s = out.session;
  s.start_utc_s = spec.start_utc_s;
  // Below any lap number, so the first row with a GPS point opens lap 0.
  double laps_started = -1.0;
  for (std::size_t k = 0;; ++k) {
    const double t = static_cast<double>(k) / kSessionRateHz;
    if (t > spec.session_s) break;
    // The spec gives noise in m/s² while these samples are in g.
    const double noise = spec.accel_noise_mps2 / kGravity;
    s.accel_samples.push_back(
        {t,
         {d.sample(d.fwd, t) / kGravity + noise * normal(random),
          d.sample(d.lat, t) / kGravity + noise * normal(random), 1.0 + noise * normal(random)}});
    // Skips the GPS point only; the accelerometer sample is already stored. Lap starts are found
    // on rows with a point, so a start hidden by a gap moves to the first point after it.
    if (k % spec.session_gps_every != 0 || in_fix_gap(t, spec.session_gps_gaps)) continue;
    const double lap = std::floor(d.sample(d.lap_of, t));
    if (lap > laps_started) s.lap_starts.push_back(t), laps_started = lap;
    s.gps_points.push_back(
        {t, lat_of(d.sample(d.y, t)), lon_of(d.sample(d.x, t)), d.sample(d.speed, t) * 3.6});
  }

  // The camera: its clock runs `drift_ppm` fast, so video time τ shows session time offset + τ (1 + drift).
  VideoTelemetry& v = out.telemetry;
  v.duration_s = spec.video_s;
  v.frame_rate = spec.frame_rate;
  const double scale = 1.0 + spec.drift_ppm * 1e-6;
  // With an offset of 150.37 s and a drift of 100 ppm, video time 600 s is session time 750.43 s.
  // Results outside the session are legal, as sample() then holds the end values.
  const auto session_time = [&](double video_s) { return spec.offset_s + video_s * scale; };
  if (spec.camera_motion) {
    for (std::size_t k = 0;; ++k) {
      const double tau = static_cast<double>(k) / kSimRateHz;
      if (tau >= spec.video_s) break;
      const double t = session_time(tau);
      const double n = spec.accel_noise_mps2;
      // Camera axes: x to the kart's right, y up, z forward.
      v.accel.push_back({tau,
                         {-d.sample(d.lat, t) + n * normal(random), kGravity + n * normal(random),
                          d.sample(d.fwd, t) + n * normal(random)}});
      // The kart turns about the camera's upward axis, so the yaw rate goes into y. The
      // gyroscope's noise is fixed and does not follow the spec.
      v.gyro.push_back(
          {tau,
           {0.002 * normal(random), d.sample(d.yaw, t) + 0.002 * normal(random), 0.002 * normal(random)}});
    }
  }
  if (spec.camera_gps) {
    const double metres = spec.camera_gps_noise_m;
    for (std::size_t k = 0;; ++k) {
      const double tau = static_cast<double>(k) / spec.camera_gps_rate_hz;
      if (tau >= spec.video_s) break;
      // Camera gaps are in video time, unlike the session's, so this tests tau and not t.
      if (in_fix_gap(tau, spec.camera_gps_gaps)) continue;
      const double t = session_time(tau);
      // The UTC time follows session time, not the drifting camera clock, so comparing it with
      // video_s reveals both offset and drift.
      v.gps.push_back({.has_utc = true,
                       .utc_s = spec.start_utc_s + t,
                       .video_s = tau,
                       .lat = lat_of(d.sample(d.y, t) + metres * normal(random)),
                       .lon = lon_of(d.sample(d.x, t) + metres * normal(random)),
                       .speed_mps = d.sample(d.speed, t),
                       .dop = 1.2,
                       .fix = 3});
    }
  }
  return out;
}

}  // namespace testkit
