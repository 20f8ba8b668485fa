#include "seam/session_list.hpp"

namespace corvale_desktop::seam {

std::expected<json::JsonValue, json::JsonWriteError> session_page_to_json(const SessionPage& page) {
  return json::to_value(page);
}

std::expected<void, json::JsonWriteError> write_session_filters_json(std::string& out, const SessionFilters& filters) {
  return json::append_json(out, filters);
}

std::expected<void, json::JsonWriteError> write_label_suggestions_json(std::string& out,
                                                                       const LabelSuggestions& suggestions) {
  return json::append_json(out, suggestions);
}

std::expected<void, json::JsonWriteError> write_session_channels_json(std::string& out,
                                                                      const std::vector<SessionChannel>& channels) {
  return json::append_json(out, channels);
}

}  // namespace corvale_desktop::seam
