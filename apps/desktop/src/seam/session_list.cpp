/*
 * Answers the session list, the judging of chosen sessions and the filter values, and writes the
 * related records as JSON. The two list routes share one query parser, so a filter means the same
 * in both. Each step that can fail returns its answer at once: a refused input gives its own, a
 * library error goes through answer_library_failure.
 */
#include "seam/session_list.hpp"

#include <utility>

#include "seam/session_list_query.hpp"
#include "seam/writes_bulk.hpp"
#include "seam/writes_extras.hpp"

namespace corvale_desktop::seam {

namespace library = corvale_core::library;

// Taken by value so that the rows are moved out, not copied. The braces fill PaginationInfo by
// position, so its field order matters; `pages` becomes `total_pages`.
SessionPage session_page_of(library::SessionListPage page) {
  return {std::move(page.rows), {page.page, page.per_page, page.total, page.pages}};
}

SeamAnswer answer_session_list(corvale_core::db::Connection& connection, const ApiQuery& query,
                               std::string_view raw_query) {
  auto parsed = parse_session_list_query(query, raw_query);
  if (!parsed) return parsed.error();
  auto page = library::list_sessions_page(connection, *parsed);
  if (!page) return answer_library_failure(page.error());
  auto value = session_page_to_json(session_page_of(std::move(*page)));
  // The library read has succeeded here; this is the conversion failing, for instance on a year
  // past 9999.
  if (!value) return answer_error(500, kOperationFailed);
  // The extras are put into the JSON value, so this must come after the conversion and before the
  // answer is built.
  add_session_list_extras(connection, *value);
  return answer_json(200, *value);
}

SeamAnswer answer_chosen_sessions(corvale_core::db::Connection& connection, const ApiQuery& query,
                                  std::string_view raw_query, Body body) {
  auto parsed = parse_session_list_query(query, raw_query);
  if (!parsed) return parsed.error();
  // The body is looked at only once the query has passed, so with both wrong the query's refusal
  // is the answer.
  auto object = parse_seam_json_body(body, "session_ids");
  if (!object) return object.error();
  auto ids = read_bulk_session_ids(*object, "session_ids");
  if (!ids) return ids.error();
  // The views copy no text: what `ids` and `object` hold must stay alive until the judging is
  // done.
  const std::vector<std::string_view> asked(ids->begin(), ids->end());
  auto judged = library::judge_chosen_sessions(connection, *parsed, asked);
  if (!judged) return answer_library_failure(judged.error());
  json::JsonArray sessions;
  for (const library::ChosenSession& chosen : *judged) {
    sessions.push_back(json::JsonObject({{"id", chosen.id}, {"shown", chosen.shown}, {"archived", chosen.archived}}));
  }
  return answer_json(200, json::JsonObject({{"sessions", std::move(sessions)}}));
}

SeamAnswer answer_session_filters(corvale_core::db::Connection& connection) {
  auto values = library::kept_session_filter_values(connection);
  if (!values) return answer_library_failure(values.error());
  // The first dereference opens the expected, the second what it holds.
  return answer_record(200, **values);
}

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
