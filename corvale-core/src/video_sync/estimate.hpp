#pragma once

// The video sync estimate: runs GPS sync and motion sync on one recording and one session,
// chooses one of them or neither, turns the chosen offset into two sync points on lap starts
// inside the recording, and explains every method not used in a sentence. Pure functions.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "landmarks.hpp"
#include "video_sync/gps.hpp"
#include "video_sync/motion.hpp"
#include "video_sync/sync_input.hpp"

namespace corvale_core::video_sync {

// The alignment's reliability record.
struct SyncReliability {
  SyncMethod method = SyncMethod::gps;
  double frame_rate = 0.0;
  std::optional<gps::GpsSyncQuality> gps;
  std::optional<motion::MotionSyncQuality> motion;
  std::optional<double> combination_frames;  // only when both gave an offset and GPS was chosen
  std::vector<RejectedMethod> rejected;      // GPS first

  bool operator==(const SyncReliability&) const = default;
};

// The estimate: a chosen method with its sync points and reliability, or none with the reasons.
struct VideoSyncEstimate {
  std::optional<SyncMethod> method;  // gps or motion; none when neither is used
  std::vector<Anchor> anchors;
  std::optional<SyncReliability> reliability;
  std::vector<RejectedMethod> rejected;
  bool no_data = false;  // none, because the recording has neither GPS nor enough motion data

  bool operator==(const VideoSyncEstimate&) const = default;
};

// GPS is chosen when both methods agree within this many frames.
inline constexpr double kCombinationLimitFrames = 2.0;

VideoSyncEstimate estimate_video_sync(const VideoTelemetry& telemetry, const SessionSyncInput& session);

// The sentences shown to the user, each once.
std::vector<std::string> estimate_sentences(const VideoSyncEstimate& estimate);

// Two sync points on the first and last lap starts inside the recording under the clock
// session time = a + video time × ((b − a) ÷ duration + 1), a and b the offsets at the start and
// the end; the recording's two ends when fewer than two lap starts fall inside; empty when even
// those do not move forward.
std::vector<Anchor> anchors_for_offsets(std::span<const double> lap_starts, double duration_s,
                                        double start_offset_s, double end_offset_s);

// The sync points at the recording's two ends, or none.
std::vector<Anchor> span_anchors(double duration_s, double start_offset_s, double end_offset_s);

}  // namespace corvale_core::video_sync
