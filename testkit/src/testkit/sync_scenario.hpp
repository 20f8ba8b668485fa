#pragma once

// A kart session and a camera recording of part of it, generated from one simulated drive with a
// known offset between them: the session's accelerometer samples at 25 Hz with GPS points on all
// or some of them, and the camera's accelerometer and gyroscope at 200 Hz and GPS at 18 Hz or as
// set. The drive varies its speed
// and line from lap to lap and shakes the kart, so motion signals match at one shift only. The
// camera clock may drift, either side may have gaps, and every sensor adds its own noise.

#include <cstdint>
#include <utility>
#include <vector>

#include "video_sync/sync_input.hpp"

namespace testkit {

struct SyncScenarioSpec {
  double session_s = 900.0;
  double video_s = 600.0;
  double offset_s = 150.37;  // session time at video time 0
  double drift_ppm = 0.0;    // the camera clock runs fast by this much
  double frame_rate = 30.0;
  // The session's rows run at 25 Hz; every `session_gps_every`-th row has a GPS point.
  unsigned session_gps_every = 1;
  double camera_gps_rate_hz = 18.0;
  double start_utc_s = 1'700'000'000.0;
  double camera_gps_noise_m = 0.15;
  double accel_noise_mps2 = 0.05;  // each sensor's own noise
  // Stretches without data: (session time, length) for the session's GPS, (video time, length)
  // for the camera's GPS.
  std::vector<std::pair<double, double>> session_gps_gaps;
  std::vector<std::pair<double, double>> camera_gps_gaps;
  bool camera_gps = true;
  bool camera_motion = true;
  std::uint32_t seed = 7;
};

struct SyncScenario {
  corvale_core::video_sync::VideoTelemetry telemetry;
  corvale_core::video_sync::SessionSyncInput session;
};

SyncScenario make_sync_scenario(const SyncScenarioSpec& spec);

}  // namespace testkit
