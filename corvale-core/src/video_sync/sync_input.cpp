/*
 * Flattens a parsed session into the series a video sync works on, in one pass over the rows of
 * each lap, and names the sync methods as text. GPS points and accelerometer samples are gathered
 * independently, so a row may add to both, one or neither.
 */
#include "video_sync/sync_input.hpp"

#include <chrono>

#include "parser.hpp"

namespace corvale_core::video_sync {

namespace {

constexpr std::array<std::string_view, 3> kAccelerometerChannels{"accelerometerx", "accelerometery",
                                                                 "accelerometerz"};

std::optional<SessionAccelSample> accel_sample(const ChannelRow& row) {
  SessionAccelSample sample{.elapsed_s = row.time};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    const std::optional<double> value = row.extra(kAccelerometerChannels[axis]);
    // A NaN is the one value unequal to itself; one missing or NaN axis drops the whole sample.
    if (!value || *value != *value) return std::nullopt;
    sample.values[axis] = *value;
  }
  return sample;
}

}  // namespace

SessionSyncInput session_sync_input(const ParsedSession& session) {
  SessionSyncInput input;
  if (session.gps_start_utc) {
    input.start_utc_s = std::chrono::duration<double>(session.gps_start_utc->time_since_epoch()).count();
  }
  for (const ParsedLap& lap : session.laps) {
    bool lap_started = false;
    for (const ChannelRow& row : lap.rows) {
      const auto lat = row.get(ChannelSlot::gps_lat);
      const auto lon = row.get(ChannelSlot::gps_lon);
      if (lat && lon) {
        // A lap without a GPS point adds no start, so lap_starts can be shorter than the session's
        // laps and its indices need not match theirs.
        if (!lap_started) input.lap_starts.push_back(row.time);
        lap_started = true;
        input.gps_points.push_back({row.time, *lat, *lon, row.get(ChannelSlot::gps_speed)});
      }
      if (auto sample = accel_sample(row)) input.accel_samples.push_back(*sample);
    }
  }
  return input;
}

std::string_view to_text(SyncMethod method) {
  switch (method) {
    case SyncMethod::gps:
      return "gps";
    case SyncMethod::motion:
      return "motion";
    case SyncMethod::landmark:
      return "landmark";
    case SyncMethod::manual:
      // Leaves the switch for the shared return below, which also answers for a value outside the
      // enumerators.
      break;
  }
  return "manual";
}

}  // namespace corvale_core::video_sync
