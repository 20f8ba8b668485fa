/*
 * Turns parsed JSON values into typed records through json::from_value and hands back its error
 * unchanged.
 */
#include "sync/journal.hpp"

namespace corvale_desktop::sync {

std::expected<PullPage, json::JsonError> read_pull_page(const json::JsonValue& body) {
  return json::from_value<PullPage>(body);
}

std::expected<EditResult, json::JsonError> read_edit_result(const json::JsonValue& element) {
  return json::from_value<EditResult>(element);
}

}  // namespace corvale_desktop::sync
