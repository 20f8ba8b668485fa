#pragma once

// The session list of the sessions screen and what its menus offer: every live session of the
// session list query, kept when it passes the filter that the request's query values make, sorted
// and cut into one page of answer rows; the filter values of the menus; the counts of sessions that
// still lack a driver or weather; and the picker list of sessions with their video coverage.
// Everything here reads only, on the caller's connection inside its hold of the library lock.

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "filter_list.hpp"
#include "library/people.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"

namespace corvale_core::library {

// The items of a list split at `separator`: each trimmed of Unicode white space at both ends, the
// empty ones left out, in order.
std::vector<std::string> collect_names_into_records(std::string_view text, char separator);

// Text matching of the filters: whether the text holds the filter, both lower-cased in full
// Unicode, as the SQL LIKE pattern "%" + filter + "%" over characters ("_" one character, "%" any
// run, a backslash makes the next character literal and stands for itself at the end). No text
// never matches; an empty filter matches every present text.
bool matches_text_filter(std::optional<std::string_view> text, std::string_view filter);

enum class SessionSortKey : std::uint8_t { date, track, pilot, vehicle, weather, uploaded };
enum class SessionSortDirection : std::uint8_t { desc, asc };
enum class SessionGrouping : std::uint8_t { track, month };  // carried, not used by the list

// The query values of a session listing, already split by key.
struct SessionListQuery {
  std::optional<SessionSortKey> sort_by;  // none: date
  std::optional<SessionSortDirection> sort_dir;  // none: descending
  std::optional<SessionGrouping> group_by;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> per_page;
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

  friend bool operator==(const SessionListQuery&, const SessionListQuery&) = default;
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

// One session of the list before paging: its entry (borrowed: the entries outlive the items) with
// its calendar date, its metadata values and the names the list shows and sorts by.
struct SessionListItem {
  const SessionListEntry* entry = nullptr;
  std::chrono::year_month_day date{};
  SessionMetadataFields metadata;
  std::optional<std::string> vehicle;  // the kart profile's name, else the metadata's vehicle
  std::string_view track_name;         // the linked track's name, else the session's own
  std::string_view track_label;        // the linked track's short name when not blank, else track_name
  std::optional<std::int32_t> start_s;  // the metadata's time of day in seconds, when it reads
};

// The item of an entry; a session date that does not read is the schema error that names the
// session, its date and why.
std::expected<SessionListItem, LibraryError> parse_session_row_date(const SessionListEntry& entry);

// Whether the session passes every test of the filter.
bool session_matches_filter(const SessionListFilter& filter, const SessionListItem& session);

// The order of texts in the list and its filter choices: by their full Unicode lower-case forms,
// byte by byte, then, when those are equal, by the texts themselves (so "Beta" before "beta").
std::strong_ordering compare_text_ignoring_case(std::string_view a, std::string_view b);

// The order of two items under a sort key. Pilot, vehicle and weather put items without the value
// last in both directions. By date, the sessions of one day follow their start times, and those
// without a time come after them in both directions. Ties fall to the newer created_at, then to
// the smaller id.
std::strong_ordering compare_session_list_items(const SessionListItem& a, const SessionListItem& b,
                                                SessionSortKey key, bool ascending);

// One row of the session page, as GET /sessions answers it.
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
  // True when the file gave no date and session_date is the day of the import.
  std::optional<bool> date_unknown;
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
      field("co_driver_short_names", &R::co_driver_short_names).omitted_when_absent(),
      field("date_unknown", &R::date_unknown).omitted_when_absent());
}

// The answer row of an item: ids read as UUIDs, the driver's short name resolved through the
// names, and whether its driver is one of the current account's drivers. A session id that is not
// a UUID is the schema error "session id {id} is not a UUID: {why}", which fails the list; the other
// ids that do not read are answered as absent.
std::expected<SessionListRow, LibraryError> build_session_list_row(
    const SessionListItem& item, const DriverNameMap& names, const std::set<std::string, std::less<>>& account_driver_ids);

// How a session names its driver, as resolve_driver_display_name takes it.
struct DriverNaming {
  std::optional<std::string> short_name;  // the driver's stored one
  std::optional<std::string> driver_name;
  std::optional<std::string> pilot;
};

// A driver-name map under which the sessions' names resolve as under the whole map: an empty one
// when each has a stored short name or nothing to look up (no driver name, no pilot text); the
// drivers' part when each other one is named by a driver whose name it holds; else the whole map.
std::expected<std::shared_ptr<const DriverNameMap>, LibraryError> load_driver_name_map_for(
    db::Connection& connection, std::span<const DriverNaming> sessions);

// One page of the list with its figures.
struct SessionListPage {
  std::vector<SessionListRow> rows;
  std::int64_t page = 1;
  std::int64_t per_page = 20;
  std::int64_t total = 0;  // sessions that passed the filter
  std::int64_t pages = 0;
};

// The page the query asks for: page 1 unless 2 or more is asked for; 20 rows unless asked, then 1
// to 500. A session whose date does not read is left out (with a warning in the log when every
// session is read).
//
// The database filters, counts and cuts the page. Sorted by date or by upload time it walks the
// list's indexes, so the cost follows the page, not the library; a filter by track seeks the
// track's sessions (with their states, weather and days) unless some track id is stored in another
// form than the program writes. Sorted by weather, pilot (the driver's name) or vehicle it walks
// the key's values in order, a group at a time, counting the groups before the page; sorted by
// vehicle, a vehicle search is tested once per vehicle text and the total is the sum of the
// matching texts' counts (a search inside the texts, which no index serves, so the count costs what
// the matching sessions cost). Sorted by track, or by pilot or vehicle when a driver or kart profile
// id carries two names, each passing session's text is computed once in the database and sorted
// there. Only a date bound whose year no stored day can compare with as text reads every session as
// list_sessions_page_in_full does. Every way gives the same page.
std::expected<SessionListPage, LibraryError> list_sessions_page(db::Connection& connection,
                                                               const SessionListQuery& query);

// The same page by reading every live session's keys, filtering them with session_matches_filter
// and sorting them with compare_session_list_items.
std::expected<SessionListPage, LibraryError> list_sessions_page_in_full(db::Connection& connection,
                                                                       const SessionListQuery& query);

// One chosen session as the list's filters see it: whether they show it, and whether it is archived.
struct ChosenSession {
  std::string id;
  bool shown = false;
  bool archived = false;
};

// The live sessions of `ids`, in that order, each judged by the query's filters as
// list_sessions_page_in_full judges them (its sort and page aside); an id of no live session is
// left out.
std::expected<std::vector<ChosenSession>, LibraryError> judge_chosen_sessions(db::Connection& connection,
                                                                             const SessionListQuery& query,
                                                                             std::span<const std::string_view> ids);

// ---------------------------------------------------------------------------------------------
// Filter values and counts

// A track or a driver that sessions use.
struct FilterOption {
  Uuid id;
  std::string name;

  friend bool operator==(const FilterOption&, const FilterOption&) = default;
};

constexpr auto json_record(json::For<FilterOption>) {
  return json::record<FilterOption>("FilterOption", json::field("id", &FilterOption::id),
                                    json::field("name", &FilterOption::name));
}

// What the menus of the sessions screen offer, over the live sessions (archived ones included).
struct SessionFilterValues {
  std::vector<FilterOption> tracks;  // latest session first, then by name
  bool has_unassigned = false;       // some session has no track
  std::vector<std::string> vehicles;
  std::vector<std::string> racers;
  std::vector<FilterOption> drivers;  // by name, then id
  std::vector<std::string> pilots;    // as stored, untrimmed

  friend bool operator==(const SessionFilterValues&, const SessionFilterValues&) = default;
};

constexpr auto json_record(json::For<SessionFilterValues>) {
  using R = SessionFilterValues;
  return json::record<R>("SessionFilters", json::field("tracks", &R::tracks),
                         json::field("has_unassigned", &R::has_unassigned), json::field("vehicles", &R::vehicles),
                         json::field("racers", &R::racers), json::field("drivers", &R::drivers),
                         json::field("pilots", &R::pilots));
}

// The choices, each from the database's indexes: the cost follows the tracks, drivers and distinct
// texts, not the sessions (vehicles named through a kart profile excepted: those sessions are read).
std::expected<SessionFilterValues, LibraryError> list_session_filter_values(db::Connection& connection);

// The same choices by reading every live session.
std::expected<SessionFilterValues, LibraryError> list_session_filter_values_in_full(db::Connection& connection);
// The choices (list_session_filter_values), read again only once a column they read has changed.
std::expected<std::shared_ptr<const SessionFilterValues>, LibraryError> kept_session_filter_values(
    db::Connection& connection);

// The unarchived live sessions without a driver, and those without weather. A session whose date
// does not read is not counted.
struct UnassignedSessionCounts {
  std::uint64_t without_driver = 0;
  std::uint64_t without_weather = 0;

  friend bool operator==(const UnassignedSessionCounts&, const UnassignedSessionCounts&) = default;
};

std::expected<UnassignedSessionCounts, LibraryError> count_unassigned_sessions(db::Connection& connection);

// ---------------------------------------------------------------------------------------------
// Session picker

// One session of the picker list of the session list command and of a video import's matching.
struct SessionPickerItem {
  std::string id;
  std::string name;
  std::string session_date;
  std::optional<std::string> session_time;
  std::string track_name;  // the session's own stored name
  std::optional<std::string> track_short_name;
  std::optional<std::string> pilot;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_time_ms;  // the lap flagged best
  std::string sync_state;
  std::optional<std::string> cloud_id;
  std::optional<std::string> device_id;
  std::string video;  // "none", "partial" or "full"
};

constexpr auto json_record(json::For<SessionPickerItem>) {
  using R = SessionPickerItem;
  using json::field;
  return json::record<R>("SessionPickerItem", field("id", &R::id), field("name", &R::name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time),
                         field("track_name", &R::track_name), field("track_short_name", &R::track_short_name),
                         field("pilot", &R::pilot), field("lap_count", &R::lap_count),
                         field("best_lap_time_ms", &R::best_lap_time_ms), field("sync_state", &R::sync_state),
                         field("cloud_id", &R::cloud_id), field("device_id", &R::device_id),
                         field("video", &R::video));
}

// One item per session of the list query, in its order; the first coverage that cannot be
// computed fails the whole list.
std::expected<std::vector<SessionPickerItem>, LibraryError> list_sessions_with_videos(db::Connection& connection);

}  // namespace corvale_core::library
