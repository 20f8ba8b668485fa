/*
 * Runs the GPS and the motion method side by side and settles on one result or none. Each offset
 * first becomes two sync points, and a method whose points cannot be formed counts as rejected,
 * like one that failed by itself. A single surviving method is taken as it is; two must agree
 * within a limit in frames, and then the GPS points are used. Each helper writes its quality into
 * its own field of one shared reliability record.
 */
#include "video_sync/estimate.hpp"

#include <algorithm>
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "alignment.hpp"
#include "base/numeric.hpp"
#include "video_sync/landmark.hpp"

namespace corvale_core::video_sync {

namespace {

constexpr double kDriftLimitFrames = 1.0;

bool is_positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// An invalid pair becomes an empty list, so callers need to test only for emptiness.
std::vector<Anchor> accepted(std::vector<Anchor> anchors) {
  if (!alignment::validate_sync_points(anchors)) return {};
  return anchors;
}

RejectedMethod gps_timing_invalid() {
  return gps::gps_rejection_sentence({gps::GpsSyncRejectionKind::TimingInvalid});
}

RejectedMethod motion_data_invalid() {
  return motion::motion_rejection_sentence({motion::MotionSyncRejectionKind::MotionDataInvalid});
}

// A method's offset turned into sync points, or the reason why it is not used after all.
struct Candidate {
  // Success sets the offset and the anchors, rejection sets only `rejected`; the offset may be
  // read only after `rejected` was found empty.
  std::optional<double> offset_s;
  std::vector<Anchor> anchors;
  std::optional<RejectedMethod> rejected;
};

Candidate gps_candidate(const VideoTelemetry& telemetry, const SessionSyncInput& session,
                        std::optional<gps::GpsSyncQuality>& quality) {
  auto result = gps::sync_by_gps(telemetry, session);
  if (!result) return {.rejected = result.error()};
  const double o = result->offset_s;
  // The same offset at both ends means a clock rate of exactly 1, so no drift is assumed.
  auto anchors = anchors_for_offsets(session.lap_starts, telemetry.duration_s, o, o);
  if (anchors.empty()) return {.rejected = gps_timing_invalid()};
  // The quality is stored only once the anchors exist, so a rejected method leaves none in the
  // record.
  quality = result->quality;
  return {.offset_s = o, .anchors = std::move(anchors)};
}

Candidate motion_candidate(const VideoTelemetry& telemetry, const SessionSyncInput& session,
                           std::optional<motion::MotionSyncQuality>& quality) {
  auto result = motion::sync_by_motion(telemetry, session);
  if (!result) return {.rejected = result.error()};
  const double o = result->offset_s;
  // This needs its own test: for a drifting clock the anchors come from the start and end offsets
  // and would not reveal a bad overall offset, which is later compared with the GPS one.
  if (!std::isfinite(o)) return {.rejected = motion_data_invalid()};
  // A drifting camera clock: follow it with the offsets near both ends.
  const bool drifts = result->quality.drift_frames > kDriftLimitFrames;
  auto anchors = anchors_for_offsets(session.lap_starts, telemetry.duration_s,
                                     drifts ? result->start_offset_s : o, drifts ? result->end_offset_s : o);
  if (anchors.empty()) return {.rejected = motion_data_invalid()};
  quality = result->quality;
  return {.offset_s = o, .anchors = std::move(anchors)};
}

VideoSyncEstimate chosen(SyncMethod method, std::vector<Anchor> anchors, SyncReliability reliability) {
  reliability.method = method;
  // The rejections are copied into the estimate before the record that holds them is moved.
  VideoSyncEstimate estimate{
      .method = method, .anchors = std::move(anchors), .rejected = reliability.rejected};
  estimate.reliability = std::move(reliability);
  return estimate;
}

}  // namespace

std::vector<Anchor> span_anchors(double duration_s, double start_offset_s, double end_offset_s) {
  if (!std::isfinite(start_offset_s) || !std::isfinite(end_offset_s) || !is_positive_finite(duration_s))
    return {};
  // With offsets 100 and 100.5 over 600 s, the points pair session time 100 with video time 0, and
  // 700.5 with 600.
  return accepted({{start_offset_s, 0.0}, {end_offset_s + duration_s, duration_s}});
}

std::vector<Anchor> anchors_for_offsets(std::span<const double> lap_starts, double duration_s,
                                        double start_offset_s, double end_offset_s) {
  const double a = start_offset_s;
  const double b = end_offset_s;
  if (!is_positive_finite(duration_s) || !std::isfinite(a) || !std::isfinite(b))
    return span_anchors(duration_s, a, b);
  // Session seconds per video second: offsets 100 and 100.5 over 600 s give about 1.00083. A rate
  // of 0 or less would make session time stand still or run backwards.
  const double k = (b - a) / duration_s + 1.0;
  if (!is_positive_finite(k)) return span_anchors(duration_s, a, b);

  std::vector<Anchor> crossings;
  for (const auto& [t, v] : landmark::session_times_in_video(lap_starts, a, k, duration_s))
    crossings.push_back({t, v});
  if (crossings.empty()) return span_anchors(duration_s, a, b);
  std::ranges::stable_sort(crossings, numeric::total_order_less, &Anchor::elapsed_s);
  const Anchor& first = crossings.front();
  // Searching from the back finds the latest crossing that lies after the first on both clocks. A
  // lone crossing or repeats of the same lap start find nothing and lead to the recording's two
  // ends.
  const auto last = std::find_if(crossings.rbegin(), crossings.rend(), [&](const Anchor& c) {
    return c.elapsed_s > first.elapsed_s && c.video_s > first.video_s;
  });
  if (last == crossings.rend()) return span_anchors(duration_s, a, b);
  std::vector<Anchor> pair{first, *last};
  if (alignment::validate_sync_points(pair)) return pair;
  return span_anchors(duration_s, a, b);
}

VideoSyncEstimate estimate_video_sync(const VideoTelemetry& telemetry, const SessionSyncInput& session) {
  // Motion needs both sensors, so one short list is enough to rule it out. With GPS samples
  // present the run goes on, and the motion method states its own reason.
  if (telemetry.gps.empty() &&
      (telemetry.accel.size() < motion::kLeastImuSamples || telemetry.gyro.size() < motion::kLeastImuSamples))
    return {.no_data = true};

  // The two methods read the same inputs and share nothing else: the motion method runs on a
  // thread of its own while this one runs the GPS method.
  SyncReliability reliability{.frame_rate = telemetry.frame_rate};
  // The future is declared after `reliability` and so is destroyed first; its destructor waits for
  // the thread, which therefore cannot outlive the record it writes to, even if the GPS call
  // throws.
  std::future<Candidate> motion_run = std::async(std::launch::async, [&] {
    return motion_candidate(telemetry, session, reliability.motion);
  });
  const Candidate gps = gps_candidate(telemetry, session, reliability.gps);
  // The motion field of the record may be read only after this wait.
  const Candidate motion = motion_run.get();

  if (gps.rejected && motion.rejected) return {.rejected = {*gps.rejected, *motion.rejected}};
  if (gps.rejected) {
    reliability.rejected = {*gps.rejected};
    return chosen(SyncMethod::motion, motion.anchors, std::move(reliability));
  }
  if (motion.rejected) {
    reliability.rejected = {*motion.rejected};
    return chosen(SyncMethod::gps, gps.anchors, std::move(reliability));
  }
  // Offsets 0.05 s apart are 1.5 frames at 30 frames per second, which passes, but 3 frames at 60,
  // which does not.
  const double combination = std::abs(*gps.offset_s - *motion.offset_s) * telemetry.frame_rate;
  if (combination <= kCombinationLimitFrames) {
    reliability.combination_frames = combination;
    return chosen(SyncMethod::gps, gps.anchors, std::move(reliability));
  }
  const std::string sentence =
      fmt::format("GoPro GPS and motion disagree by {:.1f} frames; neither is used.", combination);
  return {.rejected = {{SyncMethod::gps, sentence}, {SyncMethod::motion, sentence}}};
}

std::vector<std::string> estimate_sentences(const VideoSyncEstimate& estimate) {
  if (!estimate.method && estimate.no_data) return {"This video carries no GPS or motion data."};
  std::vector<std::string> sentences;
  for (const RejectedMethod& r : estimate.rejected) {
    // The search keeps the order of first appearance and merges the shared sentence that both
    // methods get when they disagree.
    if (std::ranges::find(sentences, r.sentence) == sentences.end()) sentences.push_back(r.sentence);
  }
  return sentences;
}

}  // namespace corvale_core::video_sync
