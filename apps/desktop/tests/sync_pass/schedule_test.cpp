// The back-off of the language and tyre-make passes, on plain wall-clock numbers: the waits of
// failed runs in a row, the cloud's Retry-After and its reading, the hold test, and the account a
// schedule belongs to.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "sync/schedule.hpp"

namespace corvale_desktop::sync {
namespace {

using std::chrono::seconds;

// Milliseconds since the Unix epoch. The steps below are recorded at this one instant, so an
// expected deadline is kNow plus the wait alone.
constexpr std::int64_t kNow = 1'700'000'000'000;
constexpr std::int64_t kMinute = 60'000;

// error() builds a run that ended with an error text and counted nothing; ran() builds a run that
// got through, with the number of items that failed and the wait the cloud asked for, if any.
PassOutcome error(std::string text) { return {std::move(text), 0, std::nullopt, false}; }
PassOutcome ran(std::uint64_t failed, std::optional<seconds> retry_after = std::nullopt) {
  return {std::nullopt, failed, retry_after, true};
}

// The wait starts at a minute and doubles with each failure: six failures give 32 minutes, and the
// seventh would give 64 but is cut to 60. The largest count is in the table because doubling that
// many times would overflow unless the cap comes first.
TEST(PassSchedule, FailedRunsInARowWaitLongerUpToAnHour) {
  const std::vector<std::pair<std::uint32_t, std::int64_t>> table{
      {1, 60'000},     {2, 120'000},    {3, 240'000},    {4, 480'000},
      {5, 960'000},    {6, 1'920'000},  {7, 3'600'000},  {8, 3'600'000},
      {100, 3'600'000}, {std::numeric_limits<std::uint32_t>::max(), 3'600'000}};
  for (const auto& [failures, wait] : table) EXPECT_EQ(backoff_wait_ms(failures), wait) << failures;
}

TEST(PassSchedule, TyreMakeAndLanguageRulesFollowTheOutcome) {
  struct Step {
    PassOutcome outcome;
    std::uint32_t failures;
    std::optional<std::int64_t> deadline;  // after the step, from kNow
  };
  // Both recorders run through one table; language_rule picks which of them gets the outcomes of
  // the case.
  struct Case {
    std::string name;
    bool language_rule;
    std::vector<Step> steps;
  };
  // A failed run waits for the longer of the table's wait and the Retry-After, and never past an
  // hour: 300 s beats the first minute, 7200 s is cut to 60 minutes, 5 s gives way. The failures
  // count runs and not items, so ran(2) adds one. The words "offline", "stopped" and
  // "unauthorized" leave both count and deadline as they were, where any other text would have
  // made the count 3.
  const std::vector<Case> cases{
      {"three errors double the wait", false,
       {{error("boom"), 1, kMinute}, {error("boom"), 2, 2 * kMinute}, {error("boom"), 3, 4 * kMinute}}},
      {"the fixed words keep the hold", false,
       {{error("boom"), 1, kMinute}, {error("boom"), 2, 2 * kMinute}, {error("offline"), 2, 2 * kMinute},
        {error("stopped"), 2, 2 * kMinute}, {error("unauthorized"), 2, 2 * kMinute}}},
      {"a Retry-After as long as the table", false, {{error("x"), 1, kMinute}, {ran(1, seconds(120)), 2, 2 * kMinute}}},
      {"a longer Retry-After wins", false, {{ran(1, seconds(300)), 1, 5 * kMinute}}},
      {"a Retry-After past an hour is an hour", false, {{error("x"), 1, kMinute}, {ran(1, seconds(7200)), 2, 60 * kMinute}}},
      {"a shorter Retry-After gives way", false, {{ran(2, seconds(5)), 1, kMinute}}},
      {"a clean run clears the hold", false, {{error("x"), 1, kMinute}, {ran(0), 0, std::nullopt}}},
      {"the language rule ignores every error", true, {{error("boom"), 0, std::nullopt}, {ran(1), 1, kMinute},
                                                       {error("boom"), 1, kMinute}, {ran(0), 0, std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty schedule, while its steps share it: the expected count and
    // deadline are those after all the steps so far.
    PassSchedule schedule;
    for (const Step& step : c.steps) {
      if (c.language_rule) {
        record_language_outcome(schedule, kNow, step.outcome);
      } else {
        record_pass_outcome(schedule, kNow, step.outcome);
      }
      EXPECT_EQ(schedule.failures, step.failures);
      EXPECT_EQ(schedule.deadline, step.deadline ? std::optional(kNow + *step.deadline) : std::nullopt);
    }
  }
  // The cap reached through the recorder and not just the table: seven errors in a row, the last
  // of which would wait 64 minutes.
  PassSchedule seventh;
  for (int i = 0; i < 7; ++i) record_pass_outcome(seventh, kNow, error("boom"));
  EXPECT_EQ(seventh.deadline, kNow + 60 * kMinute);
}

TEST(PassSchedule, CountsAndDeadlinesSaturate) {
  // The members are the deadline, the failures and the account, in that order. Ten milliseconds
  // below the largest time, adding an hour's wait would overflow a signed number, so the sum must
  // stop at the maximum, and so must the count.
  PassSchedule schedule{std::nullopt, std::numeric_limits<std::uint32_t>::max(), std::nullopt};
  record_pass_outcome(schedule, std::numeric_limits<std::int64_t>::max() - 10, error("boom"));
  EXPECT_EQ(schedule.failures, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(schedule.deadline, std::numeric_limits<std::int64_t>::max());
}

TEST(PassSchedule, HoldsOnlyUpToAnHourAhead) {
  // The deadline itself no longer holds, while exactly an hour ahead still does. Since waits are
  // capped at an hour, a deadline further off is one the wall clock has moved back from, and
  // honouring it could block the passes for as long as the clock was changed.
  const std::vector<std::pair<std::optional<std::int64_t>, bool>> table{
      {std::nullopt, false}, {-1, false}, {0, false}, {1, true}, {30 * kMinute, true}, {60 * kMinute, true},
      {60 * kMinute + 1, false}, {120 * kMinute, false}};
  for (const auto& [ahead, holds] : table) {
    const PassSchedule schedule{ahead ? std::optional(kNow + *ahead) : std::nullopt, 1, std::nullopt};
    EXPECT_EQ(holds_pass(schedule, kNow), holds) << (ahead ? *ahead : -999);
  }
}

TEST(PassSchedule, AnotherAccountStartsAfresh) {
  // The two accounts share a cloud and differ in the user id alone, which must be enough to tell
  // them apart.
  const corvale_core::Scope ana{"https://cloud.example/api/v1", "u1"};
  const corvale_core::Scope bea{"https://cloud.example/api/v1", "u2"};
  PassSchedule schedule;
  prepare_schedule(schedule, ana);
  record_pass_outcome(schedule, kNow, error("boom"));
  prepare_schedule(schedule, ana);
  EXPECT_EQ(schedule.failures, 1u) << "the same account keeps its hold";
  // The switch drops the failure and its deadline and keeps the new account in the schedule;
  // otherwise bea would wait out a failure of ana's.
  prepare_schedule(schedule, bea);
  EXPECT_EQ(schedule, (PassSchedule{std::nullopt, 0, bea}));
}

TEST(RetryAfter, ReadsWholeSecondsOfBusyAnswersOnly) {
  struct Case {
    std::uint16_t status;
    std::optional<std::string> value;
    std::optional<std::int64_t> seconds;
  };
  // Only 429 and 503 are read. The largest unsigned 64-bit number parses but does not fit the
  // signed seconds, so it becomes their maximum; one more does not parse at all. "0" is a wait of
  // nothing, which differs from no value. Blanks around the number and a single plus are allowed;
  // a date is not read.
  const std::vector<Case> cases{
      {503, "120", 120},
      {503, " +120 ", 120},
      {429, "\t7\t", 7},
      {503, "0", 0},
      {503, "18446744073709551615", std::numeric_limits<std::int64_t>::max()},
      {503, "18446744073709551616", std::nullopt},
      {503, "-5", std::nullopt},
      {503, "+", std::nullopt},
      {503, "-", std::nullopt},
      {503, "++5", std::nullopt},
      {503, "1.5", std::nullopt},
      {503, "2 min", std::nullopt},
      {503, "Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {503, "", std::nullopt},
      {503, "  ", std::nullopt},
      {503, "12\x01", std::nullopt},
      {503, "12\xc3\xa9", std::nullopt},
      {503, std::nullopt, std::nullopt},
      {500, "30", std::nullopt},
      {200, "30", std::nullopt},
  };
  for (const auto& c : cases) {
    http::Head head{c.status, {}};
    // A case without a value sends no header at all, which is a different input from the empty
    // header above it, though both read as none.
    if (c.value) head.headers.emplace_back("Retry-After", *c.value);
    const auto read = cloud::read_retry_after(head);
    EXPECT_EQ(read ? std::optional(read->count()) : std::nullopt, c.seconds)
        << c.status << " '" << c.value.value_or("(none)") << "'";
  }
}

}  // namespace
}  // namespace corvale_desktop::sync
