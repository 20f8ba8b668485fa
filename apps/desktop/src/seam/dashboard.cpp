#include "seam/dashboard.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard) {
  return json::to_value(dashboard);
}

std::optional<std::string> local_dashboard_text(const DashboardAnswer& dashboard,
                                                std::span<const RosterEntry> roster) {
  // "bands" comes first of the answer's members and "roster" last of its own: its text written
  // with an empty roster ends in "[]}", and the rest of the answer follows it.
  auto bands = json::to_value(dashboard.bands);
  auto value = dashboard_to_json(dashboard);
  if (!bands || !value || !value->is_object() || !value->as_object()->erase("bands")) return std::nullopt;
  value->as_object()->insert_or_assign("cloud_tiles", false);
  const std::string head = json::write_value(*bands);
  const std::string rest = json::write_value(*value);
  if (!head.ends_with("[]}") || !rest.starts_with("{\"")) return std::nullopt;

  std::string text;
  // Room for entries of the usual size, so that a long roster's text is not copied as it grows.
  text.reserve(head.size() + rest.size() + roster.size() * 224);
  text = "{\"bands\":";
  text.append(head, 0, head.size() - 2);
  {
    json::Writer writer(text);  // puts the commas between the entries
    for (const RosterEntry& entry : roster) json::write(writer, entry);
    if (writer.failed()) return std::nullopt;
  }
  text += "]},";
  text.append(rest, 1);
  return text;
}

SeamAnswer answer_local_dashboard(corvale_core::db::Connection& connection) {
  auto dashboard = corvale_core::library::read_dashboard_with_kept_roster(connection);
  if (!dashboard) return answer_library_failure(dashboard.error());
  auto text = local_dashboard_text(dashboard->answer, *dashboard->roster);
  if (!text) return answer_error(500, kOperationFailed);
  return answer_text(200, *text);
}

SeamAnswer answer_session_peaks(corvale_core::db::Connection& connection, std::string_view session_id) {
  auto summary = corvale_core::library::read_session_summary(connection, session_id);
  if (!summary) return answer_library_failure(summary.error());
  if (!*summary) return answer_error(404, kSessionNotFound);
  return answer_record(200, **summary);
}

}  // namespace corvale_desktop::seam
