#pragma once

// The backfill of drivers from the pilot names of stored sessions: every distinct pilot name of the
// account's live sessions becomes a driver of the account (an existing one of that name, or a new
// one), and every session without a driver is linked to its driver through a journal edit of its
// "driver" group, bound to the account at once. One savepoint: all drivers and links, or none. A
// pilot whose driver the driver checks refuse (a text too long for a name, say) is left out with a
// sentence naming its session, and the rest are made.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "clock.hpp"
#include "library/journal/journal.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

struct BackfillOutcome {
  std::size_t drivers = 0;          // distinct drivers the names resolved to, existing and new
  std::size_t sessions_linked = 0;  // sessions that received a "driver" edit
  std::vector<std::string> left_out;  // a sentence for each session whose pilot made no driver

  friend bool operator==(const BackfillOutcome&, const BackfillOutcome&) = default;
};

// Where a run stands: its phase ("reading_sessions", then "matching_pilots", "writing_drivers",
// "writing_journal" and "linking_sessions") and the sessions looked at of all those read.
struct BackfillProgress {
  std::string_view phase;
  std::size_t done = 0;
  std::size_t total = 0;
};
using BackfillProgressSink = std::function<void(const BackfillProgress&)>;

// Runs in the savepoint "journal_backfill". A second run finds the drivers the first one made and
// leaves the sessions it linked. The sessions are matched one by one, and what the run makes is
// written at the end with one statement for each kind of row; `progress` hears where it stands.
std::expected<BackfillOutcome, SessionEditError> backfill_drivers_from_pilots(
    db::Connection& connection, const Scope& scope, const TimeEvidence& now, const BackfillProgressSink& progress = {});

}  // namespace corvale_core::library::journal
