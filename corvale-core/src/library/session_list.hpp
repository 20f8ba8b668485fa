#pragma once

// Steps of the session list: the filter that the local API's session list and the dashboard's list
// build from the request's query values and test every entry of the session list query against.

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "filter_list.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"

namespace corvale_core::library {

// The items of a list split at `separator`: each trimmed of Unicode white space at both ends, the
// empty ones left out, in order.
std::vector<std::string> collect_names_into_records(std::string_view text, char separator);

// Whether the text holds the search text, both lower-cased in full Unicode: the SQL LIKE pattern
// "%" + search + "%" over characters ("_" one character, "%" any run, a backslash makes the next
// character literal and stands for itself at the end). A value of none never matches.
bool like_match_folded(std::optional<std::string_view> value, std::string_view search);

// The query values of a session listing, already split by key.
struct SessionListQuery {
  std::optional<std::string> track_id;
  std::optional<std::string> driver_id;
  std::optional<std::string> weather;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> track_name;
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;
  std::optional<std::chrono::year_month_day> date_from;
  std::optional<std::chrono::year_month_day> date_to;
  bool unassigned = false;  // only sessions without a pilot text
  bool track_unassigned = false;
  bool include_archived = false;
};

struct SessionListFilter {
  FilterList<Uuid> tracks;     // `unassigned`: sessions without a track are wanted
  FilterList<Uuid> drivers;    // `unassigned`: sessions without a driver are wanted
  FilterList<std::string> weathers;
  std::vector<std::string> session_types;  // compared byte for byte
  std::vector<std::string> classes;
  std::optional<std::string> track_name;  // search texts
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;  // exact
  std::optional<std::chrono::year_month_day> date_from;  // both ends included
  std::optional<std::chrono::year_month_day> date_to;
  bool pilot_unassigned = false;
  bool include_archived = false;
};

SessionListFilter build_session_list_filter(const SessionListQuery& query);

// One entry of the session list with what the filter reads beyond its columns: its metadata's
// values and the calendar date of its `session_date` (none when that does not read).
struct FilterableSession {
  const SessionListEntry& entry;
  SessionMetadataFields metadata;
  std::optional<std::chrono::year_month_day> date;
};

FilterableSession filterable_session(const SessionListEntry& entry);

// Whether the session passes every test of the filter.
bool session_matches_filter(const SessionListFilter& filter, const FilterableSession& session);

// The order of texts in the list and its filter choices: by their full Unicode lower-case forms,
// byte by byte, then, when those are equal, by the texts themselves (so "Beta" before "beta").
std::strong_ordering compare_text_caseless(std::string_view a, std::string_view b);

}  // namespace corvale_core::library
