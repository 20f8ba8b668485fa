#pragma once

// The two sides of a video sync and the words that explain a method not used. The camera side is
// a recording's telemetry with its chapters joined; the session side is plain series of the
// session's GPS points and accelerometer samples, read from a session by `session_sync_input`.
//
// Offsets follow one rule throughout: session time = video time + offset, in seconds. Session
// time is the elapsed time of the session's telemetry; video time counts from the start of the
// recording's first chapter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gpmf.hpp"

namespace corvale_core {
struct ParsedSession;
}

namespace corvale_core::video_sync {

using gpmf::CameraGpsSample;
using gpmf::CameraImuSample;

// The camera side: the recording's samples, chapters joined in order with their times shifted by
// the chapter's start in the recording (UTC times unchanged).
struct VideoTelemetry {
  std::vector<CameraImuSample> accel;
  std::vector<CameraImuSample> gyro;
  std::vector<CameraGpsSample> gps;
  std::uint32_t mskp_nonzero_count = 0;
  double duration_s = 0.0;  // the recording's length
  double frame_rate = 0.0;
};

// One GPS point of the session, in time order.
struct SessionGpsPoint {
  double elapsed_s = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  std::optional<double> speed;  // the session's "gps_speed" value, when it has one

  bool operator==(const SessionGpsPoint&) const = default;
};

// One sample of the session's three accelerometer channels, where all three have a number.
struct SessionAccelSample {
  double elapsed_s = 0.0;
  std::array<double, 3> values{};  // "accelerometerx", "accelerometery", "accelerometerz"

  bool operator==(const SessionAccelSample&) const = default;
};

// The session side.
struct SessionSyncInput {
  std::optional<double> start_utc_s;  // UTC seconds of session time zero
  std::vector<SessionGpsPoint> gps_points;
  std::vector<SessionAccelSample> accel_samples;
  std::vector<double> lap_starts;  // session time of each lap's first GPS point, in lap order
};

// The session side of a parsed session: GPS points where a row has a latitude and a longitude,
// accelerometer samples where it has all three accelerometer channels, the time of each lap's
// first GPS point, and the GPS start time as session time zero.
SessionSyncInput session_sync_input(const ParsedSession& session);

// The ways of syncing a video, in this order.
enum class SyncMethod { gps, motion, landmark, manual };
std::string_view to_text(SyncMethod method);

// A method that was not used, and the sentence that says why.
struct RejectedMethod {
  SyncMethod method = SyncMethod::gps;
  std::string sentence;

  bool operator==(const RejectedMethod&) const = default;
};

}  // namespace corvale_core::video_sync
