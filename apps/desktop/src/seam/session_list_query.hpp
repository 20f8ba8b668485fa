#pragma once

// The query of GET /sessions: twenty values, one per known key, read from the request's query or
// refused with a 400 answer before the library is touched; a flag that is absent reads as false.
// The texts are kept as they arrive after decoding; what they mean (list syntax, matching,
// sorting, paging) is the list's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "library/session_list.hpp"
#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

using corvale_core::library::SessionGrouping;
using corvale_core::library::SessionListQuery;
using corvale_core::library::SessionSortDirection;
using corvale_core::library::SessionSortKey;

// The query from the decoded map and the raw query text (for the check of repeated keys).
std::expected<SessionListQuery, SeamAnswer> parse_session_list_query(const ApiQuery& query, std::string_view raw);

// An optional sign and digits within 64 bits.
std::expected<std::optional<std::int64_t>, SeamAnswer> query_param_i64(const ApiQuery& query, std::string_view key);
// "YYYY-MM-DD" of a day that exists.
std::expected<std::optional<std::chrono::year_month_day>, SeamAnswer> query_param_date(const ApiQuery& query,
                                                                                      std::string_view key);
// "true" or "false".
std::expected<std::optional<bool>, SeamAnswer> query_param_bool(const ApiQuery& query, std::string_view key);

}  // namespace corvale_desktop::seam
