#pragma once

// People records of a pulled change-feed page: the readability check each one passes before
// anything of it is stored, and the steps that show a stored record on this computer.
//
// Showing a record joins it to the local row that stands for it (the people merge), so those
// steps are set once at start by the people module (`set_people_pull_steps`); until they are, a
// pulled people record only leaves its server images.

#include <cstdint>
#include <expected>
#include <functional>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "change_feed.hpp"
#include "library/people_pull_page.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Whether the record may be stored and shown. A record that fails is logged ("a pulled record with
// a value that does not read was left out", with `record_type` and the failing `field`).
//  - driver_weight: the record id reads as a UUID; with page facts, a present `driver_id` is a
//    UUID text and a present `recorded_on` (null included) a date text.
//  - track_log_entry: the record id reads as a UUID and the group `facts` holds complete facts.
//  - with page facts, any type: a present `created_at` is null or an RFC 3339 text.
bool check_pulled_people_record(const FeedRecord& record, const PeoplePullPage& people);

// The steps that move pulled people records into the people tables.
struct PeoplePullSteps {
  // Shows one stored record (its server images) on its local row; answers the values shown.
  std::function<std::expected<std::uint64_t, LibraryError>(db::Connection&, const Scope&, const FeedRecord&,
                                                           const PeoplePullPage&)>
      show_pulled_people_record;
  // Retries the pulled weight readings that wait for their driver or their day; answers the
  // values shown.
  std::function<std::expected<std::uint64_t, LibraryError>(db::Connection&, const Scope&)> apply_waiting_readings;
  // After a complete pull from the beginning that started at the given time (ms): sets aside the
  // synced drivers and kart profiles it did not deliver; answers how many.
  std::function<std::expected<std::uint64_t, LibraryError>(db::Connection&, const Scope&, std::int64_t)>
      set_aside_undelivered_people;
};

// Set once at start, before the first pull.
void set_people_pull_steps(PeoplePullSteps steps);
const PeoplePullSteps& people_pull_steps();

}  // namespace corvale_core::library::journal
