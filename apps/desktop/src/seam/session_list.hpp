#pragma once

// The answers that list sessions and offer what the session screens filter, label and chart by:
// the session page of GET /sessions (a JSON value: members in byte order of the keys), the
// filters, the label suggestions and the channel list (written straight into the answer's bytes,
// members in declared order). The trashed session row is library::TrashEntry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/read.hpp"
#include "library/session_labels.hpp"
#include "library/session_list.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::DateTime;
using corvale_core::Uuid;

struct PaginationInfo {
  std::int64_t page = 0;
  std::int64_t per_page = 0;
  std::int64_t total = 0;
  std::int64_t total_pages = 0;
};

constexpr auto json_record(json::For<PaginationInfo>) {
  using R = PaginationInfo;
  return json::record<R>("PaginationInfo", json::field("page", &R::page), json::field("per_page", &R::per_page),
                         json::field("total", &R::total), json::field("total_pages", &R::total_pages));
}

// One row of the session page (the session route adds `sync_revision` and `pilot_source`).
using corvale_core::library::SessionListRow;

struct SessionPage {
  std::vector<SessionListRow> sessions;
  PaginationInfo pagination;
};

constexpr auto json_record(json::For<SessionPage>) {
  return json::record<SessionPage>("SessionPage", json::field("sessions", &SessionPage::sessions),
                                   json::field("pagination", &SessionPage::pagination));
}

// The filter values of GET /sessions/filters.
using corvale_core::library::FilterOption;
using SessionFilters = corvale_core::library::SessionFilterValues;

using corvale_core::library::LabelSuggestions;
using corvale_core::library::SessionChannel;

// The page as a JSON value; fails when a row's date or instant has a year outside 0 to 9999.
std::expected<json::JsonValue, json::JsonWriteError> session_page_to_json(const SessionPage& page);

// The page of the library's list as the answer's record.
SessionPage session_page_of(corvale_core::library::SessionListPage page);

// GET /sessions: the query checked (its refusal is the answer), then one page of the list with
// each row's `sync_revision` and `pilot_source`.
SeamAnswer answer_session_list(corvale_core::db::Connection& connection, const ApiQuery& query,
                               std::string_view raw_query);
// POST /sessions/chosen: of the sessions chosen in the list (the body's `session_ids`), each live
// one with whether the filters of the query (as GET /sessions takes them) show it and whether it is
// archived.
SeamAnswer answer_chosen_sessions(corvale_core::db::Connection& connection, const ApiQuery& query,
                                  std::string_view raw_query, std::span<const std::uint8_t> body);
// GET /sessions/filters.
SeamAnswer answer_session_filters(corvale_core::db::Connection& connection);

// Append the answer's text to `out`.
std::expected<void, json::JsonWriteError> write_session_filters_json(std::string& out, const SessionFilters& filters);
std::expected<void, json::JsonWriteError> write_label_suggestions_json(std::string& out,
                                                                       const LabelSuggestions& suggestions);
std::expected<void, json::JsonWriteError> write_session_channels_json(std::string& out,
                                                                      const std::vector<SessionChannel>& channels);

}  // namespace corvale_desktop::seam
