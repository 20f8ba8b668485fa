#include "seam/dashboard.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard) {
  return json::to_value(dashboard);
}

SeamAnswer answer_local_dashboard(corvale_core::db::Connection& connection) {
  auto dashboard = corvale_core::library::read_dashboard(connection);
  if (!dashboard) return answer_library_failure(dashboard.error());
  auto value = dashboard_to_json(*dashboard);
  if (!value || !value->is_object()) return answer_error(500, kOperationFailed);
  value->as_object()->insert_or_assign("cloud_tiles", false);
  return answer_json(200, *value);
}

SeamAnswer answer_session_peaks(corvale_core::db::Connection& connection, std::string_view session_id) {
  auto summary = corvale_core::library::read_session_summary(connection, session_id);
  if (!summary) return answer_library_failure(summary.error());
  if (!*summary) return answer_error(404, kSessionNotFound);
  return answer_record(200, **summary);
}

}  // namespace corvale_desktop::seam
