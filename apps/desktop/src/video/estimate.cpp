/*
 * Proposes how a recording lines up with a session by comparing the camera's telemetry with the
 * session's data. Control runs in two stages: a pass over the library gathers chapter paths,
 * offsets and session data into an `EstimateInputs`, and the files are then read from those inputs
 * alone, with no connection in reach. Samples are moved from chapter time to recording time before
 * the estimator sees them, so it works on one continuous recording. Errors travel as text, while
 * an estimate that finds no method is still an answer and not an error.
 */
#include "video/estimate.hpp"

#include <utility>

#include "base/log.hpp"
#include "gpmf.hpp"
#include "library/journal/journal.hpp"
#include "library/read.hpp"
#include "library/video.hpp"
#include "library/video_alignments.hpp"
#include "video/alignments.hpp"
#include "video/detail.hpp"
#include "video/import.hpp"

namespace corvale_desktop::video {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
namespace vs = corvale_core::video_sync;

namespace {

std::string estimate_error(const lib::LibraryError& error) { return lib::journal::library_error_display(error); }

// The braces fill the answer by position, so the order here must follow the declaration of
// `GpsSyncFacts`. Two swapped doubles would still compile and would show the wrong figures; the
// same holds for `motion_facts`.
answers::GpsSyncFacts gps_facts(const vs::gps::GpsSyncQuality& q) {
  return {q.coarse_offset_s, q.dop_max,        q.jumps,     q.lap_count, q.lap_offset_scatter_frames,
          q.longest_gap_s,   q.median_track_m, q.offset_s, q.p99_track_m, q.repeats, q.samples, q.used};
}

answers::MotionSyncFacts motion_facts(const vs::motion::MotionSyncQuality& q) {
  return {q.accel_offset_s,       q.agreement_frames, q.course_offset_s, q.drift_frames, q.overlap_s, q.peak_ratio,
          q.window_scatter_frames, q.windows};
}

// The reliability in the form set_alignment stores.
std::expected<corvale_core::json::JsonValue, std::string> reliability_json(const vs::SyncReliability& reliability) {
  answers::SyncEstimate estimate;
  estimate.combination_frames = reliability.combination_frames;
  estimate.frame_rate = reliability.frame_rate;
  if (reliability.gps) estimate.gps = gps_facts(*reliability.gps);
  estimate.method = reliability.method;
  if (reliability.motion) estimate.motion = motion_facts(*reliability.motion);
  for (const vs::RejectedMethod& rejected : reliability.rejected) {
    estimate.rejected.push_back({rejected.method, rejected.sentence});
  }
  return answers::encode_sync_estimate(estimate);
}

// The member pointer lets one function shift both kinds of sample, whose times are called `time_s`
// and `video_s`. In a chapter that starts at 600 s, a sample at 2.5 s becomes 602.5 s. The samples
// are moved out of `from`, so it must not be read afterwards.
template <typename T>
void append_shifted(std::vector<T>& to, std::vector<T>& from, double offset_s, double T::*time) {
  for (T& sample : from) {
    sample.*time += offset_s;
    to.push_back(std::move(sample));
  }
}

}  // namespace

std::expected<EstimateInputs, std::string> gather_estimate_inputs(db::Connection& c, std::string_view recording_id,
                                                                  std::string_view session_id) {
  auto recording = require_recording(c, recording_id);
  if (!recording) return std::unexpected(std::move(recording.error()));
  auto chapters = lib::list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(estimate_error(chapters.error()));
  EstimateInputs inputs;
  // A chapter that is not here is skipped, and the estimate goes on with the rest. The gap stays a
  // gap, because each file keeps its own offset: with chapters at 0, 600 and 1200 s and the second
  // one missing, the third still starts at 1200 s.
  for (const lib::RecordingChapter& chapter : *chapters) {
    if (chapter.library_path && chapter.on_disk) inputs.files.push_back({*chapter.library_path, chapter.offset_s});
  }
  if (inputs.files.empty()) return std::unexpected(std::string(kFilesNotHere));
  auto session = lib::read_motion_sync_inputs(c, session_id);
  if (!session) return std::unexpected(estimate_error(session.error()));
  if (!*session) return std::unexpected(std::string(kSessionNotInLibrary));
  inputs.session = std::move(**session);
  // Worked out from all the chapters, including those skipped above, so it is not the sum of the
  // files that will be read.
  inputs.duration_s = lib::recording_length_s(*recording, *chapters);
  inputs.frame_rate = recording->frame_rate;
  return inputs;
}

std::expected<vs::VideoTelemetry, std::string> read_video_telemetry(const EstimateInputs& inputs) {
  // Made once, outside the loop, so that the chapters share it; a budget per file would let the
  // permitted amount grow with the number of chapters.
  auto budget = corvale_core::gpmf::recording_telemetry_budget();
  vs::VideoTelemetry telemetry;
  for (const EstimateFile& file : inputs.files) {
    auto read = corvale_core::gpmf::read_gpmf_telemetry(file.path, budget);
    if (!read) return std::unexpected(file.path.string() + ": " + corvale_core::mp4_meta::to_string(read.error()));
    append_shifted(telemetry.accel, read->accel, file.offset_s, &vs::CameraImuSample::time_s);
    append_shifted(telemetry.gyro, read->gyro, file.offset_s, &vs::CameraImuSample::time_s);
    append_shifted(telemetry.gps, read->gps, file.offset_s, &vs::CameraGpsSample::video_s);
    telemetry.mskp_nonzero_count += read->mskp_nonzero_count;
  }
  telemetry.duration_s = inputs.duration_s;
  telemetry.frame_rate = inputs.frame_rate;
  return telemetry;
}

std::expected<answers::AlignmentEstimate, std::string> run_alignment_estimate(const EstimateInputs& inputs) {
  auto telemetry = read_video_telemetry(inputs);
  if (!telemetry) return std::unexpected(std::move(telemetry.error()));
  const vs::VideoSyncEstimate estimate = vs::estimate_video_sync(*telemetry, inputs.session);
  answers::AlignmentEstimate answer;
  answer.sentences = vs::estimate_sentences(estimate);
  // Without a method the answer carries only the sentences, with no anchors and no method.
  if (!estimate.method || !estimate.reliability) return answer;
  auto reliability = reliability_json(*estimate.reliability);
  if (!reliability) return std::unexpected(std::move(reliability.error()));
  answer.anchors = estimate.anchors;
  answer.method = *estimate.method;
  answer.reliability = std::move(*reliability);
  return answer;
}

std::expected<answers::AlignmentEstimate, std::string> estimate_recording_alignment(
    const lib::LibraryConnection& library, std::string_view recording_id, std::string_view session_id) {
  auto inputs = lib::with_library_lock(
      library, [&](db::Connection& c) { return gather_estimate_inputs(c, recording_id, session_id); });
  // The results are nested: the outer one fails when the lock gave no library, the inner one
  // carries the text of `gather_estimate_inputs`.
  if (!inputs) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*inputs) return std::unexpected(std::move(inputs->error()));
  auto answer = run_alignment_estimate(**inputs);
  if (!answer) return answer;
  corvale_core::log::info(
      kVideoLogTarget, "alignment estimated",
      {{"recording", recording_id},
       {"session", session_id},
       {"method", answer->method ? vs::to_text(*answer->method) : std::string_view("none")},
       {"anchors", static_cast<std::uint64_t>(answer->anchors.size())}});
  return answer;
}

}  // namespace corvale_desktop::video
