/*
 * Turns the decoded query of the session list into a typed SessionListQuery, or into the 400
 * answer that refuses it. Each typed reader has three outcomes: an empty optional when the key is
 * absent, the value when it is well formed, and an error that names the key otherwise. The parser
 * first refuses repeated keys, then runs the readers one after another and stops at the first
 * error, so a request with several bad values is told of one.
 */
#include "seam/session_list_query.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace corvale_desktop::seam {

namespace {

// The keys that may not be repeated. A key read by parse_session_list_query but left out here
// would escape that check, and the array's size has to follow the list.
constexpr std::array<std::string_view, 20> kKeys = {
    "sort_by",   "sort_dir", "group_by", "track_name", "vehicle",          "racer",    "driver_id",
    "session_type", "class", "weather",  "date_from",  "date_to",          "pilot",    "device_id",
    "unassigned", "track_id", "track_unassigned", "page", "per_page", "include_archived"};

// The value among the words, by its position in the list.
template <class E, std::size_t N>
std::expected<std::optional<E>, SeamAnswer> query_param_word(const ApiQuery& query, std::string_view key,
                                                             const std::array<std::pair<std::string_view, E>, N>& words) {
  const auto value = query_value(query, key);
  if (!value) return std::nullopt;
  // Words are compared whole and case counts: for `sort_dir`, "desc" matches while "DESC" is
  // refused instead of falling back to a default.
  for (const auto& [word, e] : words) {
    if (*value == word) return e;
  }
  return std::unexpected(invalid_value(key));
}

std::optional<std::string> text_param(const ApiQuery& query, std::string_view key) {
  const auto value = query_value(query, key);
  if (!value) return std::nullopt;
  return std::string(*value);
}

// Empty text is not a number here, so a lone sign is refused by the caller. Only ASCII digits
// count.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::expected<std::optional<std::int64_t>, SeamAnswer> query_param_i64(const ApiQuery& query, std::string_view key) {
  const auto value = query_value(query, key);
  if (!value) return std::nullopt;
  std::string_view text = *value;
  const bool plus = text.starts_with('+');
  // std::from_chars takes a leading minus but no plus, so the plus is cut off first.
  if (plus) text.remove_prefix(1);
  // After a plus, a minus is left in place and fails the digit check: "+5" gives 5 and "-5" gives
  // -5, but "+-5" is refused.
  const std::string_view digits = text.starts_with('-') && !plus ? text.substr(1) : text;
  if (!all_digits(digits)) return std::unexpected(invalid_value(key));
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The digits are known to be good, so what is caught here is overflow: 9223372036854775807
  // passes, one more is refused.
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(invalid_value(key));
  return number;
}

std::expected<std::optional<std::chrono::year_month_day>, SeamAnswer> query_param_date(const ApiQuery& query,
                                                                                      std::string_view key) {
  const auto value = query_value(query, key);
  if (!value) return std::nullopt;
  const std::string_view text = *value;
  // The length is tested first, which makes the fixed positions after it safe to read. Months and
  // days need their leading zero: "2024-3-05" is refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !all_digits(text.substr(0, 4)) ||
      !all_digits(text.substr(5, 2)) || !all_digits(text.substr(8, 2))) {
    return std::unexpected(invalid_value(key));
  }
  // The result of from_chars goes unchecked because the shape test has already proved that these
  // ranges hold digits, at most four of them.
  const auto number = [&](std::size_t at, std::size_t n) {
    int out = 0;
    std::from_chars(text.data() + at, text.data() + at + n, out);
    return out;
  };
  const std::chrono::year_month_day date{std::chrono::year{number(0, 4)},
                                         std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                         std::chrono::day{static_cast<unsigned>(number(8, 2))}};
  // Digits alone do not make a day: "2024-02-29" passes, while "2023-02-29" and "2024-13-01" are
  // refused here.
  if (!date.ok()) return std::unexpected(invalid_value(key));
  return date;
}

std::expected<std::optional<bool>, SeamAnswer> query_param_bool(const ApiQuery& query, std::string_view key) {
  const auto value = query_value(query, key);
  if (!value) return std::nullopt;
  // Only these two spellings count; "1" or "True" is refused.
  if (*value == "true") return true;
  if (*value == "false") return false;
  return std::unexpected(invalid_value(key));
}

std::expected<SessionListQuery, SeamAnswer> parse_session_list_query(const ApiQuery& query, std::string_view raw) {
  // Works on the raw text and comes before any value is read, so a repeated key is refused even
  // when both values are good.
  if (has_duplicate_query_key(raw, kKeys)) return std::unexpected(answer_error(400, "Duplicate session-list query field."));
  SessionListQuery out;
  if (query.empty()) return out;

  using enum SessionSortKey;
  static constexpr std::array<std::pair<std::string_view, SessionSortKey>, 6> sort_words = {
      {{"date", date}, {"track", track}, {"pilot", pilot}, {"vehicle", vehicle}, {"weather", weather},
       {"uploaded", uploaded}}};
  static constexpr std::array<std::pair<std::string_view, SessionSortDirection>, 2> direction_words = {
      {{"asc", SessionSortDirection::asc}, {"desc", SessionSortDirection::desc}}};
  static constexpr std::array<std::pair<std::string_view, SessionGrouping>, 2> grouping_words = {
      {{"track", SessionGrouping::track}, {"month", SessionGrouping::month}}};

  auto sort_by = query_param_word(query, "sort_by", sort_words);
  if (!sort_by) return std::unexpected(sort_by.error());
  auto sort_dir = query_param_word(query, "sort_dir", direction_words);
  if (!sort_dir) return std::unexpected(sort_dir.error());
  auto group_by = query_param_word(query, "group_by", grouping_words);
  if (!group_by) return std::unexpected(group_by.error());
  out.sort_by = *sort_by;
  out.sort_dir = *sort_dir;
  out.group_by = *group_by;

  // Texts cannot be refused, so they need no error check; an absent key leaves its field empty.
  out.track_name = text_param(query, "track_name");
  out.vehicle = text_param(query, "vehicle");
  out.racer = text_param(query, "racer");
  out.driver_id = text_param(query, "driver_id");
  out.session_type = text_param(query, "session_type");
  out.kart_class = text_param(query, "class");
  out.weather = text_param(query, "weather");
  out.pilot = text_param(query, "pilot");
  out.device_id = text_param(query, "device_id");
  out.track_id = text_param(query, "track_id");

  // The two dates are not compared with each other, so a `date_from` later than `date_to` passes.
  auto date_from = query_param_date(query, "date_from");
  if (!date_from) return std::unexpected(date_from.error());
  auto date_to = query_param_date(query, "date_to");
  if (!date_to) return std::unexpected(date_to.error());
  auto unassigned = query_param_bool(query, "unassigned");
  if (!unassigned) return std::unexpected(unassigned.error());
  auto track_unassigned = query_param_bool(query, "track_unassigned");
  if (!track_unassigned) return std::unexpected(track_unassigned.error());
  // Any 64-bit number gets through, zero and negatives included.
  auto page = query_param_i64(query, "page");
  if (!page) return std::unexpected(page.error());
  auto per_page = query_param_i64(query, "per_page");
  if (!per_page) return std::unexpected(per_page.error());
  auto include_archived = query_param_bool(query, "include_archived");
  if (!include_archived) return std::unexpected(include_archived.error());
  out.date_from = *date_from;
  out.date_to = *date_to;
  // Flags lose the difference between absent and "false", whereas `page` and `per_page` stay empty
  // when absent, so the list can tell that none was asked for.
  out.unassigned = unassigned->value_or(false);
  out.track_unassigned = track_unassigned->value_or(false);
  out.page = *page;
  out.per_page = *per_page;
  out.include_archived = include_archived->value_or(false);
  return out;
}

}  // namespace corvale_desktop::seam
