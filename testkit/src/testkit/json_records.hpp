/*
 * Pairs each plain struct of a session-list page with a constexpr json_record overload that ties
 * JSON names to struct members. ListPage nests the other two types, and json::For<T> selects the
 * overload by type, so a struct nested here later needs an overload of its own. A member added to
 * a struct must be listed in its overload too, or the record does not describe it.
 */
#pragma once

// A page of the cloud's session list as test and benchmark records for the JSON module: required
// and optional members, defaults, nested records and lists.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace testkit {

namespace json = corvale_core::json;

struct ListPagination {
  std::int64_t total_pages = 0;
};
constexpr auto json_record(json::For<ListPagination>) {
  return json::record<ListPagination>("ListPagination", json::field("total_pages", &ListPagination::total_pages));
}

struct ListItem {
  std::string id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_short_name;
  std::optional<std::string> track_id;
  std::string session_date;
  std::optional<std::string> session_time;
  std::optional<std::string> start_utc;
  std::optional<std::int32_t> utc_offset_minutes;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_time_ms;
  std::optional<std::string> racer;
  std::optional<std::string> pilot;
  std::optional<std::string> driver_name;
  // Empty in an item built in C++, whereas the descriptor below names "ready" as the default.
  std::string import_status;
  std::optional<std::int64_t> file_size;
};
// Several members are std::optional, but only track_short_name and file_size are also marked
// defaulted(), so look here as well as at the C++ type before changing how a member is treated.
constexpr auto json_record(json::For<ListItem>) {
  using R = ListItem;
  using json::field;
  return json::record<R>(
      "ListItem", field("id", &R::id), field("name", &R::name), field("track_name", &R::track_name),
      field("track_short_name", &R::track_short_name).defaulted(), field("track_id", &R::track_id),
      field("session_date", &R::session_date), field("session_time", &R::session_time),
      field("start_utc", &R::start_utc), field("utc_offset_minutes", &R::utc_offset_minutes),
      field("lap_count", &R::lap_count), field("best_lap_time_ms", &R::best_lap_time_ms),
      field("racer", &R::racer), field("pilot", &R::pilot), field("driver_name", &R::driver_name),
      field("import_status", &R::import_status).or_default("ready"),
      field("file_size", &R::file_size).defaulted());
}

struct ListPage {
  std::vector<ListItem> sessions;
  ListPagination pagination;
};
constexpr auto json_record(json::For<ListPage>) {
  return json::record<ListPage>("ListPage", json::field("sessions", &ListPage::sessions),
                                json::field("pagination", &ListPage::pagination));
}

}  // namespace testkit
