#pragma once

// The answers that list sessions and offer what the session screens filter, label and chart by:
// the session page of GET /sessions (a JSON value: members in byte order of the keys), the
// filters, the label suggestions and the channel list (written straight into the answer's bytes,
// members in declared order). The trashed session row is library::TrashEntry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/read.hpp"
#include "library/session_labels.hpp"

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

// One row of the session page. The session route adds `sync_revision` and `pilot_source`.
struct SessionListRow {
  Uuid id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_short_name;
  std::optional<std::string> track_city;
  std::optional<Uuid> track_id;
  std::chrono::year_month_day session_date{};
  std::optional<std::string> session_time;
  std::optional<DateTime> start_utc;
  std::optional<DateTime> end_utc;
  std::optional<std::int32_t> utc_offset_minutes;
  std::string file_type;
  std::optional<std::string> weather;
  std::int64_t lap_count = 0;
  std::optional<std::int32_t> best_lap_time_ms;
  std::optional<Uuid> best_lap_id;
  std::optional<double> duration_secs;
  std::optional<std::string> vehicle;
  std::optional<std::string> racer;
  // From `archived` on, every member but `import_status` and `label` is left out when absent.
  std::optional<bool> archived;
  std::string import_status;
  std::optional<std::string> import_error;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;
  std::optional<Uuid> driver_id;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<bool> driver_in_account;
  std::optional<Uuid> kart_profile_id;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> label;
  std::optional<Uuid> track_session_id;
  std::optional<std::int64_t> track_session_member_count;
  std::optional<std::vector<std::string>> co_driver_short_names;
};

constexpr auto json_record(json::For<SessionListRow>) {
  using R = SessionListRow;
  using json::field;
  return json::record<R>(
      "SessionListRow", field("id", &R::id), field("name", &R::name), field("track_name", &R::track_name),
      field("track_short_name", &R::track_short_name), field("track_city", &R::track_city),
      field("track_id", &R::track_id), field("session_date", &R::session_date),
      field("session_time", &R::session_time), field("start_utc", &R::start_utc), field("end_utc", &R::end_utc),
      field("utc_offset_minutes", &R::utc_offset_minutes), field("file_type", &R::file_type),
      field("weather", &R::weather), field("lap_count", &R::lap_count),
      field("best_lap_time_ms", &R::best_lap_time_ms), field("best_lap_id", &R::best_lap_id),
      field("duration_secs", &R::duration_secs), field("vehicle", &R::vehicle), field("racer", &R::racer),
      field("archived", &R::archived).omitted_when_absent(), field("import_status", &R::import_status),
      field("import_error", &R::import_error).omitted_when_absent(), field("pilot", &R::pilot).omitted_when_absent(),
      field("device_id", &R::device_id).omitted_when_absent(),
      field("driver_id", &R::driver_id).omitted_when_absent(),
      field("driver_name", &R::driver_name).omitted_when_absent(),
      field("driver_short_name", &R::driver_short_name).omitted_when_absent(),
      field("driver_in_account", &R::driver_in_account).omitted_when_absent(),
      field("kart_profile_id", &R::kart_profile_id).omitted_when_absent(),
      field("session_type", &R::session_type).omitted_when_absent(),
      field("class", &R::kart_class).omitted_when_absent(), field("label", &R::label),
      field("track_session_id", &R::track_session_id).omitted_when_absent(),
      field("track_session_member_count", &R::track_session_member_count).omitted_when_absent(),
      field("co_driver_short_names", &R::co_driver_short_names).omitted_when_absent());
}

struct SessionPage {
  std::vector<SessionListRow> sessions;
  PaginationInfo pagination;
};

constexpr auto json_record(json::For<SessionPage>) {
  return json::record<SessionPage>("SessionPage", json::field("sessions", &SessionPage::sessions),
                                   json::field("pagination", &SessionPage::pagination));
}

// A track or a driver that sessions use.
struct FilterOption {
  Uuid id;
  std::string name;
};

constexpr auto json_record(json::For<FilterOption>) {
  return json::record<FilterOption>("FilterOption", json::field("id", &FilterOption::id),
                                    json::field("name", &FilterOption::name));
}

struct SessionFilters {
  std::vector<FilterOption> tracks;
  bool has_unassigned = false;
  std::vector<std::string> vehicles;
  std::vector<std::string> racers;
  std::vector<FilterOption> drivers;
  std::vector<std::string> pilots;
};

constexpr auto json_record(json::For<SessionFilters>) {
  using R = SessionFilters;
  return json::record<R>("SessionFilters", json::field("tracks", &R::tracks),
                         json::field("has_unassigned", &R::has_unassigned), json::field("vehicles", &R::vehicles),
                         json::field("racers", &R::racers), json::field("drivers", &R::drivers),
                         json::field("pilots", &R::pilots));
}

using corvale_core::library::LabelSuggestions;
using corvale_core::library::SessionChannel;

// The page as a JSON value; fails when a row's date or instant has a year outside 0 to 9999.
std::expected<json::JsonValue, json::JsonWriteError> session_page_to_json(const SessionPage& page);

// Append the answer's text to `out`.
std::expected<void, json::JsonWriteError> write_session_filters_json(std::string& out, const SessionFilters& filters);
std::expected<void, json::JsonWriteError> write_label_suggestions_json(std::string& out,
                                                                       const LabelSuggestions& suggestions);
std::expected<void, json::JsonWriteError> write_session_channels_json(std::string& out,
                                                                      const std::vector<SessionChannel>& channels);

}  // namespace corvale_desktop::seam
