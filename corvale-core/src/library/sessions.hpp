#pragma once

// The session list query: every session that is not deleted, newest first (by session date, then
// creation time), with its track, its driver and kart profile resolved to names, its lap count and
// best laps, its state and labels. Every listing of sessions starts from its entries and filters,
// sorts, groups and pages them itself. Reads only, on the caller's connection inside its hold of the library lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/value.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The session's best lap as its page names it: the first racing lap flagged best, else the fastest
// racing lap with a positive time (the lower lap number on equal times), valid or not.
struct BestRacingLap {
  std::string lap_id;
  std::int64_t lap_time_ms = 0;

  friend bool operator==(const BestRacingLap&, const BestRacingLap&) = default;
};

// One row of the session list query.
struct SessionListEntry {
  std::string id;
  std::string name;
  std::string session_date;
  std::string created_at;
  std::string track_name;                          // the name stored with the session
  std::optional<std::string> track_library_name;  // the name of the linked track
  std::optional<std::string> track_id;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;
  std::optional<std::string> driver_id;
  std::string sync_state;
  std::optional<std::string> cloud_id;
  std::string file_type;
  std::optional<std::string> weather;
  std::optional<std::string> kart_profile_id;  // none when the chosen kart profile row is deleted
  std::optional<std::string> session_type;
  std::string import_status;
  std::optional<std::string> import_error;
  bool archived = false;
  std::optional<json::JsonValue> metadata;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_ms;  // the lap flagged best
  std::optional<BestRacingLap> best_racing_lap;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> kart_profile_name;
  std::optional<std::string> track_short_name;
  std::optional<std::string> track_city;
  std::optional<std::string> label;
};

// Every entry of the query, in its order; one row that does not read (metadata that is not JSON
// included) fails the whole list.
//
// The sessions, their lap figures and the person rows are each read once and joined here: a
// driver or kart profile is the row of its id in the account that holds the session's synced
// record (the first by base_url, then account_user_id), else in the current sync scope, else in
// the last one, else the first row of that id by base_url, then account_user_id. The kart
// profile's id is dropped only when that row is deleted.
std::expected<std::vector<SessionListEntry>, LibraryError> query_session_list(db::Connection& connection);

// The entries of a listing that filters and sorts before it shows a page: only the columns that its
// filters and orders look at (id, date, created_at, the track's names and id, pilot, device, driver
// and kart profile ids, cloud_id, weather, session type, class, archived, and the metadata only
// when `with_metadata`), people named as above, in no order. The page's own sessions are then read
// in full with query_session_entries_of.
std::expected<std::vector<SessionListEntry>, LibraryError> query_session_keys(db::Connection& connection,
                                                                              bool with_metadata);

// The full entries of the live sessions of `ids`, in that order, without their lap figures (no laps,
// no best laps: add_entry_lap_figures completes the ones shown); an id of no live session is skipped.
std::expected<std::vector<SessionListEntry>, LibraryError> query_session_entries_of(
    db::Connection& connection, std::span<const std::string_view> ids);

// Names the driver and kart profile of each entry by the rule above, from its driver_id,
// kart_profile_id and cloud_id.
std::expected<void, LibraryError> name_entry_people(db::Connection& connection, std::span<SessionListEntry> entries);

// The best racing lap of one session, as the entries give it.
std::expected<std::optional<BestRacingLap>, LibraryError> read_best_racing_lap(db::Connection& connection,
                                                                              std::string_view session_id);

// Sets the entry's lap count and best laps from its own laps, as query_session_list gives them.
std::expected<void, LibraryError> add_entry_lap_figures(db::Connection& connection, SessionListEntry& entry);

}  // namespace corvale_core::library
