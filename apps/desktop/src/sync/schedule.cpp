/*
 * Turns the outcome of each run into a deadline before which the next run is held. The state lives
 * in the caller's PassSchedule: a counted failure raises the failure count and sets a new deadline
 * from it, and a run without failed answers resets both. The last function stands apart and asks
 * the library whether there is anything to send.
 */
#include "sync/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "library/journal/journal.hpp"
#include "library/tire_makes.hpp"

namespace corvale_desktop::sync {

namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;

constexpr std::int64_t kFirstWaitMs = 60'000;
// 60,000 << 6 is 3,840,000, already above the one-hour cap, so a larger shift would change nothing
// and could overflow.
constexpr std::uint32_t kLastDoubling = 6;

bool is_fixed_word(const std::string& error) {
  return error == "offline" || error == "stopped" || error == "unauthorized";
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  // Signed overflow is undefined behaviour, so the limit is tested by subtraction before the sum
  // is made.
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

void count_failure(PassSchedule& schedule) {
  // Wrapping round to 0 would bring the wait back to 60 s after a long row of failures.
  if (schedule.failures < std::numeric_limits<std::uint32_t>::max()) ++schedule.failures;
}

// A run whose answers failed: one more failure, held for the longer of the table's wait and the
// capped Retry-After.
void hold_after_failed_answers(PassSchedule& schedule, std::int64_t now_ms, const PassOutcome& outcome) {
  count_failure(schedule);
  std::int64_t hold = backoff_wait_ms(schedule.failures);
  if (outcome.retry_after) {
    const auto asked = std::chrono::duration_cast<std::chrono::milliseconds>(*outcome.retry_after).count();
    // After a third failure the table gives 240 s: a Retry-After of 600 s holds for 600 s, one of
    // 7,200 s for 3,600 s, and one of 30 s leaves the 240 s.
    hold = std::max(hold, std::min(asked, kLongestHoldMs));
  }
  schedule.deadline = saturating_add(now_ms, hold);
}

void clear_hold(PassSchedule& schedule) {
  schedule.deadline.reset();
  schedule.failures = 0;
}

}  // namespace

PassOutcome pass_outcome_of(const TireMakesOutcome& outcome) {
  if (!outcome) return PassOutcome{outcome.error(), 0, std::nullopt, false};
  return PassOutcome{std::nullopt, outcome->failed, outcome->retry_after, outcome->read};
}

std::int64_t backoff_wait_ms(std::uint32_t failures) {
  // Zero failures count as one, since 0 - 1 would wrap in unsigned arithmetic. Three failures give
  // k = 2 and 240,000 ms.
  const std::uint32_t k = std::min(failures == 0 ? 0 : failures - 1, kLastDoubling);
  return std::min(kFirstWaitMs << k, kLongestHoldMs);
}

void prepare_schedule(PassSchedule& schedule, const corvale_core::Scope& scope) {
  // A schedule without a scope compares unequal to any scope, so its first use goes through the
  // reset too.
  if (schedule.scope == scope) return;
  schedule = PassSchedule{std::nullopt, 0, scope};
}

bool holds_pass(const PassSchedule& schedule, std::int64_t now_ms) {
  if (!schedule.deadline || now_ms >= *schedule.deadline) return false;
  // Both are wall-clock instants of this century; the difference cannot overflow.
  return *schedule.deadline - now_ms <= kLongestHoldMs;
}

void record_pass_outcome(PassSchedule& schedule, std::int64_t now_ms, const PassOutcome& outcome) {
  if (outcome.error) {
    // Returns before the count, so an earlier deadline and its failures stay in force.
    if (is_fixed_word(*outcome.error)) return;
    count_failure(schedule);
    schedule.deadline = saturating_add(now_ms, backoff_wait_ms(schedule.failures));
    return;
  }
  if (outcome.failed == 0) return clear_hold(schedule);
  hold_after_failed_answers(schedule, now_ms, outcome);
}

void record_language_outcome(PassSchedule& schedule, std::int64_t now_ms, const PassOutcome& outcome) {
  if (outcome.error) return;
  if (outcome.failed == 0) return clear_hold(schedule);
  hold_after_failed_answers(schedule, now_ms, outcome);
}

bool has_pending_tire_make_choices(const library::LibraryConnection& library, const cloud::CloudClient& client,
                                   const cloud::CloudSignIn& sign_in) {
  const auto scope = library::journal::make_sync_scope(client.base_url, sign_in.user_id);
  auto pending = with_library_lock(library, [&](db::Connection& c) {
    auto rows = library::read_pending_tire_make_choices(c, scope);
    return rows && !rows->empty();
  });
  return pending.value_or(false);
}

}  // namespace corvale_desktop::sync
