#pragma once

// The back-off of the passes that the periodic cloud task runs on every tick although they mostly
// have nothing to do (the language and format pass, the tyre-make pass). After a failed run a pass
// waits 60 s, doubling with every further failure up to an hour, or longer when the cloud's
// Retry-After asks for it (capped at an hour). A schedule belongs to one account: the task clears
// it when another account is signed in. Everything here is plain arithmetic on wall-clock
// milliseconds, so tests drive it with any clock.
//
//   prepare_schedule(schedule, scope);
//   if (!holds_pass(schedule, clock.wall_ms())) {
//     record_pass_outcome(schedule, clock.wall_ms(), pass_outcome_of(run_tire_makes_sync(...)));
//   }

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cloud/client.hpp"
#include "cloud/http_client.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "scope.hpp"
#include "sync/tire_makes.hpp"

namespace corvale_desktop::sync {

// The longest hold, and the farthest deadline that still counts as one.
inline constexpr std::int64_t kLongestHoldMs = 3'600'000;

struct PassSchedule {
  std::optional<std::int64_t> deadline;  // wall-clock ms; no request of the pass before it
  std::uint32_t failures = 0;            // failed runs in a row, saturating
  std::optional<corvale_core::Scope> scope;  // the account the schedule belongs to

  friend bool operator==(const PassSchedule&, const PassSchedule&) = default;
};

// What the schedule reads of a language or tyre-make run: the error text that ended it early, or
// the number of its failed answers with the longest Retry-After among them; and whether it read
// the account's stored data.
struct PassOutcome {
  std::optional<std::string> error;
  std::uint64_t failed = 0;
  std::optional<std::chrono::seconds> retry_after;
  bool read = false;
};

PassOutcome pass_outcome_of(const TireMakesOutcome& outcome);

// The wait after the f-th failure in a row (f >= 1): 60 s * 2^(f-1), at most an hour.
std::int64_t backoff_wait_ms(std::uint32_t failures);

// Clears the schedule (no deadline, no failures) and gives it `scope` when it belongs to no or to
// another account.
void prepare_schedule(PassSchedule& schedule, const corvale_core::Scope& scope);

// Whether the schedule holds its pass at `now_ms`: a deadline after now, at most an hour ahead (one
// further ahead means the wall clock was set back, and holds nothing).
bool holds_pass(const PassSchedule& schedule, std::int64_t now_ms);

// The tyre-make rule: "offline", "stopped" and "unauthorized" change nothing; any other error
// counts a failure with the wait of the table; a run without failed answers clears the hold; a run
// with failed answers counts a failure and holds for the longer of the table's wait and the
// Retry-After (capped at an hour).
void record_pass_outcome(PassSchedule& schedule, std::int64_t now_ms, const PassOutcome& outcome);

// The language rule: as the tyre-make rule, but an error of any text changes nothing.
void record_language_outcome(PassSchedule& schedule, std::int64_t now_ms, const PassOutcome& outcome);

// Whether tyre-make choices made here wait to be sent for the client's account; false when the
// library lock is poisoned or the read fails.
bool has_pending_tire_make_choices(const corvale_core::library::LibraryConnection& library, const cloud::CloudClient& client,
                                   const cloud::CloudSignIn& sign_in);

}  // namespace corvale_desktop::sync
