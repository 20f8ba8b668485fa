#pragma once

// The cloud's answers behind the listing of the account's cloud sessions that are not on this
// computer: a page of the session list ("/sessions"), a page of file fingerprints
// ("/mobile/sessions/fingerprints") and the state of the cloud's trash ("/sessions/trash").
//
// Ids, dates and statuses are texts taken as they came: the listing compares them as texts and
// hands them to the page, which sends a session back for download only as a UUID that the
// download command checks. `racer`, `pilot` and `driver_name` are three separate members; none
// stands in for another here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

// The text an absent `import_status` stands for.
inline constexpr std::string_view kDefaultImportStatus = "ready";

struct ListPagination {
  std::int64_t total_pages = 0;

  friend bool operator==(const ListPagination&, const ListPagination&) = default;
};

constexpr auto json_record(json::For<ListPagination>) {
  return json::record<ListPagination>("ListPagination", json::field("total_pages", &ListPagination::total_pages));
}

// One cloud session of a list page. The array form may leave out `track_short_name`, and the
// last two members.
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
  std::string import_status{kDefaultImportStatus};
  std::optional<std::int64_t> file_size;

  friend bool operator==(const ListItem&, const ListItem&) = default;
};

constexpr auto json_record(json::For<ListItem>) {
  using R = ListItem;
  using json::field;
  return json::record<R>(
      "ListItem", field("id", &R::id), field("name", &R::name), field("track_name", &R::track_name),
      field("track_short_name", &R::track_short_name).defaulted(), field("track_id", &R::track_id),
      field("session_date", &R::session_date), field("session_time", &R::session_time),
      field("start_utc", &R::start_utc), field("utc_offset_minutes", &R::utc_offset_minutes),
      field("lap_count", &R::lap_count), field("best_lap_time_ms", &R::best_lap_time_ms), field("racer", &R::racer),
      field("pilot", &R::pilot), field("driver_name", &R::driver_name),
      field("import_status", &R::import_status).or_default(kDefaultImportStatus),
      field("file_size", &R::file_size).defaulted());
}

// One page of the account's session list.
struct ListPage {
  std::vector<ListItem> sessions;
  ListPagination pagination;

  friend bool operator==(const ListPage&, const ListPage&) = default;
};

constexpr auto json_record(json::For<ListPage>) {
  return json::record<ListPage>("ListPage", json::field("sessions", &ListPage::sessions),
                                json::field("pagination", &ListPage::pagination));
}

// The fingerprint of one cloud session. `file_stored` none is not false: only false makes the
// session not downloadable. The array form may leave out `file_stored`.
struct FingerprintItem {
  std::string id;
  std::optional<std::string> file_hash;
  std::optional<std::string> original_filename;
  std::optional<bool> file_stored;

  friend bool operator==(const FingerprintItem&, const FingerprintItem&) = default;
};

constexpr auto json_record(json::For<FingerprintItem>) {
  using R = FingerprintItem;
  return json::record<R>("FingerprintItem", json::field("id", &R::id), json::field("file_hash", &R::file_hash),
                         json::field("original_filename", &R::original_filename),
                         json::field("file_stored", &R::file_stored).defaulted());
}

// One page of fingerprints; `truncated` none is not false (the list is then not known whole).
struct FingerprintsPage {
  std::vector<FingerprintItem> sessions;
  std::optional<bool> truncated;

  friend bool operator==(const FingerprintsPage&, const FingerprintsPage&) = default;
};

constexpr auto json_record(json::For<FingerprintsPage>) {
  using R = FingerprintsPage;
  return json::record<R>("FingerprintsPage", json::field("sessions", &R::sessions),
                         json::field("truncated", &R::truncated));
}

// Whether the cloud purges its trash.
struct TrashState {
  bool purge_enabled = false;

  friend bool operator==(const TrashState&, const TrashState&) = default;
};

constexpr auto json_record(json::For<TrashState>) {
  return json::record<TrashState>("TrashState", json::field("purge_enabled", &TrashState::purge_enabled));
}

inline std::expected<ListPage, json::JsonError> parse_list_page(std::string_view text) {
  return read_answer<ListPage>(text);
}

inline std::expected<FingerprintsPage, json::JsonError> parse_fingerprints_page(std::string_view text) {
  return read_answer<FingerprintsPage>(text);
}

inline std::expected<TrashState, json::JsonError> parse_trash_state(std::string_view text) {
  return read_answer<TrashState>(text);
}

}  // namespace corvale_desktop::cloud
