#pragma once

// The query of GET /sessions: twenty optional values, one per known key, read from the request's
// query or refused with a 400 answer before the library is touched. The texts are kept as they
// arrive after decoding; what they mean (list syntax, matching, sorting, paging) is the list's.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "seam/answer.hpp"
#include "seam/query.hpp"

namespace corvale_desktop::seam {

enum class SessionSortKey : std::uint8_t { date, track, pilot, vehicle, weather, uploaded };
enum class SessionSortDirection : std::uint8_t { desc, asc };
enum class SessionGrouping : std::uint8_t { track, month };

struct SessionListQuery {
  std::optional<SessionSortKey> sort_by;
  std::optional<SessionSortDirection> sort_dir;
  std::optional<SessionGrouping> group_by;
  std::optional<std::string> track_name;
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  std::optional<std::string> driver_id;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> weather;
  std::optional<std::chrono::year_month_day> date_from;
  std::optional<std::chrono::year_month_day> date_to;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;
  std::optional<bool> unassigned;
  std::optional<std::string> track_id;
  std::optional<bool> track_unassigned;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
  std::optional<bool> include_archived;

  friend bool operator==(const SessionListQuery&, const SessionListQuery&) = default;
};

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
