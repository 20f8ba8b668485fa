#include "seam/dashboard.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard) {
  return json::to_value(dashboard);
}

}  // namespace corvale_desktop::seam
