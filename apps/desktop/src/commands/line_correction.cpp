#include "commands/line_correction.hpp"

#include <cmath>

namespace corvale_desktop::commands {

namespace {

constexpr double kMaxRotationDeg = 30.0;
constexpr double kRotationSlack = 0.00000001;
constexpr std::size_t kMaxLandmarks = 20;

bool frame_inside(double video_s, double duration_s) {
  return std::isfinite(video_s) && video_s >= 0.0 && video_s <= duration_s;
}

}  // namespace

std::expected<void, std::string> validate_line_correction_marks(const CorrectionDraft& draft, double duration_s) {
  if (!std::isfinite(duration_s) || duration_s <= 0.0) {
    return std::unexpected("The recording must have a finite, positive duration.");
  }
  if (!(std::fabs(draft.rotation_deg) <= kMaxRotationDeg + kRotationSlack)) {
    return std::unexpected("Turn the line at most 30° from square to the driving direction.");
  }
  if (draft.landmarks.size() > kMaxLandmarks) {
    return std::unexpected("Keep at most 20 independent landmark references.");
  }
  for (const auto& landmark : draft.landmarks) {
    if (landmark.lap_number <= 0) return std::unexpected("Each landmark must name a positive lap number.");
    if (!frame_inside(landmark.video_s, duration_s)) {
      return std::unexpected("Each landmark frame must be inside the recording.");
    }
    if (!std::isfinite(landmark.lat) || std::fabs(landmark.lat) > 90.0 || !std::isfinite(landmark.lon) ||
        std::fabs(landmark.lon) > 180.0) {
      return std::unexpected("Each landmark must have valid map coordinates.");
    }
  }
  for (const auto& mark : draft.line_marks) {
    if (mark.lap_number <= 0) return std::unexpected("Each line mark must name a positive lap number.");
    if (!frame_inside(mark.video_s, duration_s)) return std::unexpected("Each line frame must be inside the recording.");
  }
  return {};
}

std::expected<void, std::string> check_expected_preview(const LineCorrectionPreview& expected,
                                                        const LineCorrectionPreview& fresh) {
  auto shown = json::to_value(expected);
  auto now = json::to_value(fresh);
  if (!shown || !now || *shown != *now) return std::unexpected(std::string(kPreviewChanged));
  return {};
}

std::string write_line_proposal_upload(const LineProposalEvidence& evidence, const Uuid& session_cloud_id) {
  // Nothing in the evidence can fail to be written; a float that is not finite becomes null.
  return json::to_json(LineProposalUpload{evidence, session_cloud_id}).value();
}

}  // namespace corvale_desktop::commands
