#include "commands/line_correction.hpp"

namespace corvale_desktop::commands {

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
