#pragma once

// The rows of the session list between the query and the answer: a row completed right after the
// query (its calendar date, its metadata facts and the track names it shows), and the list item
// made of a completed row (its ids read as UUIDs, its best lap, its driver's display name and
// whether the driver belongs to the signed-in account). Plain functions; no library access.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "base/db/error.hpp"
#include "base/uuid.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"

namespace corvale_core::library {

// A row of the session list query with what every list reads of it.
struct CompletedSessionRow {
  SessionListEntry row;
  std::chrono::year_month_day date;
  SessionMetadataFields metadata;        // the vehicle is the kart profile's name when one is linked
  std::string display_track_name;        // the linked track's name, else the name stored on the session
  std::string display_track_short_name;  // the linked track's short name when not blank, else the above
};

// The completed row, or the schema error naming the session and its date when the date does not
// read (a whole list fails with it).
std::expected<CompletedSessionRow, LibraryError> parse_session_row_date(SessionListEntry row);

// One answered item of the session list. Ids that do not read as UUIDs are none.
struct SessionListItem {
  CompletedSessionRow session;
  Uuid id;
  std::optional<Uuid> track_id;
  std::optional<Uuid> driver_id;
  std::optional<Uuid> kart_profile_id;
  std::optional<Uuid> best_lap_id;                // the fastest valid racing lap
  std::optional<std::int32_t> best_lap_time_ms;  // its time, when it fits 32 bits
  std::optional<std::string> driver_display_name;
  std::optional<bool> driver_in_account;  // none without a driver
};

// The item of a completed row, or the schema error when the session's id is not a UUID.
// `account_driver_ids` holds the driver ids of the signed-in account; `driver_display_name` is the
// name the list shows for the row's driver.
std::expected<SessionListItem, LibraryError> build_session_list_item(CompletedSessionRow row,
                                                                     const std::set<std::string, std::less<>>& account_driver_ids,
                                                                     std::optional<std::string> driver_display_name);

}  // namespace corvale_core::library
