// Lap identity across copies of a session: file starts from stored lap times, and the matching of
// the cloud's lap keys to the local laps by exact and by overlapping keys.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "lap_identity.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::lap_identity {
namespace {

using testkit::kNaN;

using Starts = std::vector<std::optional<std::int32_t>>;
using Spans = std::vector<std::optional<LapTimeSpan>>;
using Answers = std::vector<std::optional<std::size_t>>;

// The cases stand on this bound and one past it, where a value no longer fits the key's signed
// 32-bit fields.
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

LapKey key(std::int32_t start, std::int32_t time) { return {true, start, time}; }
// The start is 0 here only as filler beside the false flag, which lets the cases tell a key
// without start from one that starts at 0, as key(0, time) does.
LapKey startless(std::int32_t time) { return {false, 0, time}; }

// Start and time fall back differently when they do not fit 32 bits: an unusable start drops the
// start but keeps the time, while an unusable time becomes 0 and keeps the start.
TEST(LapIdentity, KeysFromRecords) {
  EXPECT_EQ(make_lap_key(60'000, 61'000), key(60'000, 61'000));
  EXPECT_EQ(make_lap_key(-5, -1), key(-5, -1));
  EXPECT_EQ(make_lap_key(std::nullopt, 61'000), startless(61'000));
  // One past the 32-bit maximum counts as no start at all; it is neither clamped nor wrapped to a
  // negative number.
  EXPECT_EQ(make_lap_key(std::int64_t{kMax32} + 1, 61'000), startless(61'000));
  EXPECT_EQ(make_lap_key(kMax32, std::int64_t{kMax32} + 1), key(kMax32, 0));
  // The smallest 32-bit start is still a valid start, so only the time, far below the range, is
  // replaced by 0.
  EXPECT_EQ(make_lap_key(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int64_t>::min()),
            key(std::numeric_limits<std::int32_t>::min(), 0));
}

// Starts are milliseconds after the start of the first usable lap: with that lap at 100.0 s, one
// at 221.1 s gets 121'100. If the usable laps fail the forward check, every lap loses its start,
// not just the one out of order.
TEST(LapIdentity, FileStartsWhileTimesRunForward) {
  struct Case {
    const char* name;
    Spans laps;
    // One entry per lap in the same order, so a lap without a start keeps its place as nullopt.
    Starts starts;
  };
  // In the rounding case, 100.0625 - 100.0 is 62.5 ms and becomes 63; 2'147'583.647 - 100.0 gives
  // exactly kMax32, and 2 ms more gives none. The single lap ends before it starts and still gets
  // 0, so usable asks for finite values, not for a positive length.
  const Case cases[] = {
      {"forward, a lap may start up to a second before the last one ends",
       {LapTimeSpan{100.0, 160.2}, LapTimeSpan{160.0, 221.0}, LapTimeSpan{221.1, 280.0}},
       {0, 60'000, 121'100}},
      {"a lap starting more than a second early stops every start",
       {LapTimeSpan{100.0, 160.2}, LapTimeSpan{159.0, 221.0}, LapTimeSpan{221.1, 280.0}},
       {std::nullopt, std::nullopt, std::nullopt}},
      {"equal first values do not run forward",
       {LapTimeSpan{100.0, 100.0}, LapTimeSpan{100.0, 150.0}},
       {std::nullopt, std::nullopt}},
      {"a lap without telemetry first: the next usable lap is the reference",
       {std::nullopt, LapTimeSpan{50.0, 110.0}, LapTimeSpan{110.0, 170.0}},
       {std::nullopt, 0, 60'000}},
      {"an unusable lap before the reference gets none, one after it gets its start",
       {LapTimeSpan{40.0, kNaN}, LapTimeSpan{50.0, 110.0}, LapTimeSpan{80.0, INFINITY},
        LapTimeSpan{110.0, 170.0}},
       {std::nullopt, 0, 30'000, 60'000}},
      {"an unusable lap does not take part in the forward check",
       {LapTimeSpan{50.0, 110.0}, LapTimeSpan{kNaN, 60.0}, LapTimeSpan{20.0, kNaN},
        LapTimeSpan{110.0, 170.0}},
       {0, std::nullopt, std::nullopt, 60'000}},
      {"halves round away from zero; a start beyond the signed 32-bit range is none",
       {LapTimeSpan{100.0, 100.0625}, LapTimeSpan{100.0625, 200.0}, LapTimeSpan{2'147'583.647, 2'147'583.648},
        LapTimeSpan{2'147'583.649, 3'000'000.0}},
       {0, 63, kMax32, std::nullopt}},
      {"a single lap", {LapTimeSpan{7.5, 1.0}}, {0}},
      {"no usable lap", {std::nullopt, LapTimeSpan{kNaN, 1.0}}, {std::nullopt, std::nullopt}},
      {"no laps", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(compute_lap_file_starts(c.laps), c.starts) << c.name;
}

// An exact match is looked for within 5 ms of start and 1 ms of time, an overlap otherwise. Either
// way a second plausible candidate leaves the key unmatched rather than picking the better one.
TEST(LapIdentity, OneKeyExactlyOrByOverlap) {
  using enum LapKeyMatch::Kind;
  struct Case {
    const char* name;
    LapKey cloud;
    std::vector<LapKey> local;
    // The number beside the kind is the index into local, counting candidates that were passed
    // over: after one startless key the match is at 1.
    LapKeyMatch match;
  };
  // The rival cases sit on either side of the limit: against a key covering 0 to 60'000, a rival
  // from 48'000 covers 12'000, exactly a fifth, and is tolerated; one from 47'000 covers 13'000
  // and spoils the match. Near kMax32, start plus time exceeds 32 bits, so the ends of the laps
  // need wider arithmetic.
  const Case cases[] = {
      {"within 5 ms and 1 ms", key(60'000, 61'000), {key(60'004, 61'001)}, {exact, 0}},
      {"6 ms off is not exact but overlaps 60994 of 61006",
       key(60'000, 61'000),
       {key(60'006, 61'000)},
       {overlap, 0}},
      {"the exact one of two neighbours", key(0, 61'000), {key(0, 61'000), key(61'000, 60'500)}, {exact, 0}},
      {"an overlap of a third is too little",
       key(0, 61'000),
       {key(30'000, 61'000)},
       LapKeyMatch::unmatched()},
      {"a key without start", startless(61'000), {key(0, 61'000)}, LapKeyMatch::unmatched()},
      {"candidates without start are passed over",
       key(0, 61'000),
       {startless(61'000), key(0, 61'001)},
       {exact, 1}},
      {"two exact candidates", key(0, 61'000), {key(0, 61'000), key(3, 61'000)}, LapKeyMatch::unmatched()},
      {"two overlapping candidates",
       key(0, 60'000),
       {key(2'000, 60'000), key(-2'000, 60'000)},
       LapKeyMatch::unmatched()},
      {"a rival covering a fifth of the key or less",
       key(0, 60'000),
       {key(1'000, 60'000), key(48'000, 60'000)},
       {overlap, 0}},
      {"a rival covering more than a fifth",
       key(0, 60'000),
       {key(1'000, 60'000), key(47'000, 60'000)},
       LapKeyMatch::unmatched()},
      {"a key without time only matches exactly", key(100, 0), {key(100, 500)}, LapKeyMatch::unmatched()},
      {"a key without time, exactly", key(100, 0), {key(104, 1)}, {exact, 0}},
      {"candidates without time do not overlap",
       key(0, 60'000),
       {key(0, 0), key(0, -60'000)},
       LapKeyMatch::unmatched()},
      {"near the end of the range", key(kMax32 - 10, kMax32), {key(kMax32 - 5, kMax32)}, {exact, 0}},
      {"overlap near the end of the range",
       key(kMax32 - 1'000, kMax32),
       {key(kMax32 - 900, kMax32)},
       {overlap, 0}},
      {"no candidates", key(0, 1), {}, LapKeyMatch::unmatched()},
  };
  for (const Case& c : cases) EXPECT_EQ(match_lap_key(c.cloud, c.local), c.match) << c.name;
}

// Matching whole lists adds the view from the local side: a cloud key that finds its lap alone can
// still lose it when another cloud key competes for that lap.
TEST(LapIdentity, AllKeysClaimEachLocalLapOnce) {
  struct Case {
    const char* name;
    std::vector<LapKey> cloud;
    std::vector<LapKey> local;
    // One answer per cloud key, in cloud order: an index into local, or nullopt.
    Answers answers;
  };
  // The laps run back to back, each starting where the one before ends (61'000 + 60'500 =
  // 121'500). A copy shifted by 10 ms therefore overlaps the neighbouring lap by only about that
  // much, far below a fifth.
  const std::vector<LapKey> session{key(0, 61'000), key(61'000, 60'500), key(121'500, 60'800)};
  const Case cases[] = {
      {"the same laps", session, session, {0, 1, 2}},
      {"a copy cut a few milliseconds apart",
       {key(10, 61'000), key(61'008, 60'500), key(121'503, 60'801)},
       session,
       {0, 1, 2}},
      {"a cloud lap the copy does not hold",
       {key(0, 61'000), key(500'000, 60'000)},
       session,
       {0, std::nullopt}},
      {"two cloud keys exact to the same lap",
       {key(0, 61'000), key(2, 61'000)},
       {key(1, 61'000)},
       {std::nullopt, std::nullopt}},
      {"an overlap claim gives way to another cloud lap covering a fifth of the local lap",
       {key(2'000, 60'000), key(47'000, 60'000)},
       {key(0, 60'000)},
       {std::nullopt, std::nullopt}},
      {"another cloud lap covering a fifth or less leaves the claim",
       {key(2'000, 60'000), key(50'000, 60'000)},
       {key(0, 60'000)},
       {0, std::nullopt}},
      {"startless cloud keys match nothing and stand in no one's way",
       {startless(61'000), key(6, 61'000)},
       {key(0, 61'000)},
       {std::nullopt, 0}},
      {"no local laps", session, {}, {std::nullopt, std::nullopt, std::nullopt}},
  };
  // Comparing whole vectors also checks the length, so an empty local list must still give one
  // nullopt per cloud key.
  for (const Case& c : cases) EXPECT_EQ(match_lap_keys(c.cloud, c.local), c.answers) << c.name;
}

}  // namespace
}  // namespace corvale_core::lap_identity
