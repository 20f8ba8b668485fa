/*
 * Converts one session's detail record to a JSON value, passing conversion errors on.
 */
#include "seam/session_detail.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> session_detail_to_json(const SessionDetail& detail) {
  return json::to_value(detail);
}

}  // namespace corvale_desktop::seam
