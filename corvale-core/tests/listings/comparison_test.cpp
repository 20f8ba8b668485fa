// Lap comparison across sessions, a lap against itself, the refusals in their order, the clock
// context of sessions, and the lap and gate pickers.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "library/comparison.hpp"
#include "library/comparison_context.hpp"
#include "listing_ids.hpp"

namespace corvale_core::library {
namespace {

using listing_ids::kTrackB;

using testkit::seed_session;
using testkit::seed_track;

// Seeded below with no track_id, so its lap 5 serves the refusals about sessions without a track.
constexpr std::string_view kLoose = "5e55105e-0000-4000-8000-000000000003";

// The same numbering as lap(n), but as a Uuid: lap(n) goes into SQL text and the pair comparison,
// while the list calls take Uuids.
Uuid lap_id(std::uint32_t n) { return testkit::numbered_lap_id(n); }

// Three driven sessions on the same oval. Laps are numbered across sessions: 1 and 2 belong to
// "steady", 3 and 4 to "slower", and 5 to the session without a track. The tests pick laps by
// these numbers, so changing a lap count or first number here changes which session a test
// compares.
class ComparisonTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    // Both tracks are stored before the sessions. No session starts on kTrackB; tests move one
    // there or ask for it to provoke a mismatch.
    seed_track(c(), kTrack);
    seed_track(c(), kTrackB);
    testkit::StoredLapSpec steady;
    steady.start_time_s = 1.7e9;
    steady.channels = 3;
    testkit::seed_driven_session(c(), kSession, test_oval(), 2, steady, 1,
                                 {{"track_id", kTrack}, {"name", "steady"}, {"pilot", "Ann Example"}});
    // Copied from steady, so the two sessions differ only in start time and in pace from half of
    // the lap on. The checks for a delta above 1 second rest on that difference.
    testkit::StoredLapSpec slower = steady;
    slower.start_time_s = 1.8e9;
    slower.slow_from = 0.5;
    slower.slow_factor = 0.8;
    // Seeded without a pilot, unlike "steady", so the tests can see a missing driver name in the
    // telemetry and in the exclusion reasons.
    testkit::seed_driven_session(c(), kOther, test_oval(), 2, slower, 3,
                                 {{"track_id", kTrack}, {"name", "slower"}, {"session_date", "2024-06-01"}});
    testkit::seed_driven_session(c(), kLoose, test_oval(), 1, steady, 5, {{"name", "no track"}});
  }
};

TEST_F(ComparisonTest, TwoLapsOfDifferentSessions) {
  // The first lap is the reference and the second the comparison, so a slower second lap gives
  // positive deltas.
  auto pair = compare_lap_pair(c(), lap(1), lap(3), std::nullopt);
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  EXPECT_EQ(pair->reference_lap_id, lap_id(1));
  EXPECT_EQ(pair->comparison_lap_id, lap_id(3));
  EXPECT_GT(pair->comparison_span_s, pair->reference_span_s);
  ASSERT_FALSE(pair->points.empty());
  EXPECT_EQ(pair->points.front().fraction, 0.0);
  EXPECT_GT(pair->points.back().delta_s, 1.0);  // the slower second half
  EXPECT_EQ(pair->gate, std::nullopt);

  // The reference must be in the list but gets no entry of its own: two ids give one delta. It
  // stands last here, which shows that its place in the list does not matter.
  auto deltas = compare_lap_deltas(c(), std::vector{lap_id(3), lap_id(1)}, lap_id(1), "time");
  ASSERT_TRUE(deltas.has_value()) << deltas.error().message;
  ASSERT_EQ(deltas->deltas.size(), 1u);
  EXPECT_EQ(deltas->deltas[0].lap_id, lap_id(3));
  EXPECT_EQ(deltas->deltas[0].session_name, "slower");
  // A missing total becomes 0.0 and fails the check instead of being read as a value.
  EXPECT_GT(deltas->deltas[0].total_delta_seconds.value_or(0.0), 1.0);
}

TEST_F(ComparisonTest, ALapAgainstItselfHasNoDeltaAnywhere) {
  // A gate far from the track is crossed by neither lap.
  auto pair = compare_lap_pair(c(), lap(2), lap(2), PairGate{46.0, 11.0, 90.0, 10.0});
  ASSERT_TRUE(pair.has_value()) << pair.error().message;
  ASSERT_FALSE(pair->points.empty());
  EXPECT_EQ(pair->reference_span_s, pair->comparison_span_s);
  // Exact equality is intended: both sides come from the same samples, so not even a rounding
  // difference is accepted.
  EXPECT_TRUE(std::ranges::all_of(pair->points, [](const auto& p) { return p.delta_s == 0.0; }));
  // A requested gate that is not crossed gives an empty GateTimes, whereas a comparison without a
  // gate gives nullopt, as in the test above.
  EXPECT_EQ(pair->gate, (GateTimes{}));

  // A list holding only the reference is valid and gives an empty result, not a refusal.
  auto alone = compare_lap_deltas(c(), std::vector{lap_id(2)}, lap_id(2), "distance");
  ASSERT_TRUE(alone.has_value());
  EXPECT_TRUE(alone->deltas.empty());
}

TEST_F(ComparisonTest, RefusalsInTheirOrder) {
  // Breaks two rules at once, too many ids and repeated ids, so the message tells which check
  // comes first.
  const std::vector<Uuid> eleven(11, lap_id(1));
  struct Case {
    std::string_view what;
    ComparisonResult<LapDeltaComparison> result;
    ComparisonError::Kind kind;
    std::string_view message;
  };
  using K = ComparisonError::Kind;
  // Several cases break more than one rule. "align" also has eleven equal ids, yet the alignment
  // is reported; "count" has the same ids, and the count is reported before the repetition. In
  // "reference", lap 2 exists and is on the right track but is not in the list. The calls run
  // while the array is built, so they all see the library as seeded, before the updates below.
  const Case cases[] = {
      {"align", compare_lap_deltas(c(), eleven, lap_id(1), "Time"), K::invalid,
       "align_by must be 'distance' or 'time'"},
      {"count", compare_lap_deltas(c(), eleven, lap_id(1), "time"), K::invalid, "Provide 1-10 unique IDs"},
      {"empty", compare_lap_deltas(c(), {}, lap_id(1), "time"), K::invalid, "Provide 1-10 unique IDs"},
      {"twice", compare_lap_deltas(c(), std::vector{lap_id(1), lap_id(1)}, lap_id(1), "time"), K::invalid,
       "IDs must be unique"},
      {"missing", compare_lap_deltas(c(), std::vector{lap_id(1), lap_id(99)}, lap_id(1), "time"), K::not_found,
       "Lap not found"},
      {"no track", compare_lap_deltas(c(), std::vector{lap_id(1), lap_id(5)}, lap_id(1), "time"),
       K::track_mismatch, "All laps must be from sessions with a track assignment"},
      {"reference", compare_lap_deltas(c(), std::vector{lap_id(1), lap_id(3)}, lap_id(2), "time"), K::invalid,
       "reference must be one of the provided lap_ids"},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.result.has_value()) << k.what;
    EXPECT_EQ(k.result.error().kind, k.kind) << k.what;
    EXPECT_EQ(k.result.error().message, k.message) << k.what;
  }

  // Both sessions now have a track, but not the same one, which has its own message apart from
  // that of a missing track.
  testkit::run_sql(c(), "UPDATE sessions SET track_id = '" + std::string(kTrackB) + "' WHERE name = 'slower'");
  auto other_track = compare_lap_pair(c(), lap(1), lap(3), std::nullopt);
  ASSERT_FALSE(other_track.has_value());
  EXPECT_EQ(other_track.error().message, "All laps must be from the same track");

  // The tracks still differ at this point, so not_found shows that a deleted session's laps count
  // as missing before tracks are compared.
  testkit::run_sql(c(), "UPDATE sessions SET deleted_at = '2024-07-01T00:00:00Z' WHERE name = 'slower'");
  EXPECT_EQ(compare_lap_pair(c(), lap(1), lap(3), std::nullopt).error().kind, K::not_found);
}

TEST_F(ComparisonTest, SessionsOnTheGpsClockAreMembersAndTheOthersSayWhyNot) {
  testkit::run_sql(c(), "UPDATE sessions SET time_sync_fidelity = 'gps', metadata = '{\"time\":\"14:05:09\"}'");
  // This is 1.7e9 seconds after the Unix epoch, the start time "steady" was seeded with. "slower"
  // gets the gps fidelity but no start, so it is the one left out.
  testkit::run_sql(c(), "UPDATE sessions SET gps_start_utc = '2023-11-14T22:13:20Z' WHERE name = 'steady'");
  const Uuid steady = parse_uuid(kSession).value();
  const Uuid slower = parse_uuid(kOther).value();
  // A session that cannot be placed on the clock does not fail the call: it moves to the
  // exclusions, and the other stays a member.
  auto context = read_comparison_context(c(), std::vector{slower, steady});
  ASSERT_TRUE(context.has_value()) << context.error().message;
  EXPECT_EQ(context->kind, "selection");
  ASSERT_EQ(context->members.size(), 1u);
  const ComparisonMember& member = context->members[0];
  EXPECT_EQ(member.session_id, steady);
  EXPECT_EQ(member.driver_name, "Ann Example");
  EXPECT_EQ(member.lap_count, 2);
  EXPECT_EQ(member.session_time, "14:05:09");
  ASSERT_TRUE(member.gps_start_utc && member.end_utc);
  // Compared as instants rather than as text, so the check does not depend on how either time is
  // written.
  EXPECT_LT(parse_rfc3339_to_unix_ms(*member.gps_start_utc).value(), parse_rfc3339_to_unix_ms(*member.end_utc).value());
  EXPECT_FALSE(member.clock_reason.empty());
  // No GPS start: left out, the subject from the time of day alone.
  ASSERT_EQ(context->exclusions.size(), 1u);
  EXPECT_EQ(context->exclusions[0].session_id, slower);
  EXPECT_EQ(context->exclusions[0].reason, "The recording at 14:05: no GPS time in this recording");

  // A clock the GPS did not set: the description of the clock, first letter lower-cased.
  testkit::run_sql(c(), "UPDATE sessions SET time_sync_fidelity = 'suspect' WHERE name = 'steady'");
  // Assigning replaces the members that `member` refers to, so `member` must not be read from here
  // on.
  context = read_comparison_context(c(), std::vector{steady});
  ASSERT_TRUE(context.has_value());
  ASSERT_EQ(context->exclusions.size(), 1u);
  const std::string& reason = context->exclusions[0].reason;
  EXPECT_TRUE(reason.starts_with("The recording of Ann Example at 14:05: ")) << reason;
  // The prefix length is the index of the first character of the clock description. The cast is
  // needed because std::islower is undefined for negative char values.
  EXPECT_TRUE(std::islower(static_cast<unsigned char>(reason[std::string("The recording of Ann Example at 14:05: ").size()])))
      << reason;

  using K = ComparisonError::Kind;
  EXPECT_EQ(read_comparison_context(c(), std::vector{steady, parse_uuid(kLoose).value()}).error().kind,
            K::track_mismatch);
  // A lap's id is a well-formed UUID that names no session, so the lookup is what fails, not the
  // parsing.
  EXPECT_EQ(read_comparison_context(c(), std::vector{steady, lap_id(1)}).error().message, "Session not found");
  EXPECT_EQ(read_comparison_context(c(), std::vector{steady, steady}).error().message, "IDs must be unique");
}

// A name of blanks only counts as no driver, but any other name is used untrimmed, hence the two
// spaces before "Ann". Times are cut to minutes and padded, so "7:5:0" becomes 07:05, and text
// that is no time is dropped. With neither part left, the general subject remains.
TEST(RecordingSubject, FromTheDriverAndTheTimeOfDay) {
  EXPECT_EQ(recording_subject("Ann", "14:05:09"), "The recording of Ann at 14:05");
  EXPECT_EQ(recording_subject(" Ann", std::nullopt), "The recording of  Ann");
  EXPECT_EQ(recording_subject("  ", "7:5:0"), "The recording at 07:05");
  EXPECT_EQ(recording_subject(std::nullopt, "noon"), "This recording");
}

TEST_F(ComparisonTest, TelemetryOfSeveralLapsOnTheCommonChannels) {
  // Lap 3 is the reference, yet the laps come back in the order asked for, 1 and then 3.
  auto all = compare_lap_telemetry(c(), std::vector{lap_id(1), lap_id(3)}, lap_id(3), std::nullopt, "distance");
  ASSERT_TRUE(all.has_value()) << all.error().message;
  std::vector<std::string> keys;
  for (const auto& channel : all->common_channels) keys.push_back(channel.key);
  EXPECT_NE(std::ranges::find(keys, "rpm"), keys.end());
  EXPECT_NE(std::ranges::find(keys, "gps_speed"), keys.end());
  ASSERT_EQ(all->laps.size(), 2u);
  EXPECT_EQ(all->laps[0].lap_id, lap_id(1));
  EXPECT_EQ(all->laps[0].driver_name, "Ann Example");
  EXPECT_TRUE(all->laps[0].driver_short_name.has_value());
  EXPECT_EQ(all->laps[1].driver_name, std::nullopt);
  EXPECT_FALSE(all->laps[0].data.empty());
  EXPECT_FALSE(all->laps[1].data.empty());

  // An unknown channel is dropped from the result and does not refuse the request.
  const std::vector<std::string> asked{"rpm", "no_such_channel"};
  // The reference may be left out here, unlike in the delta comparison, where it is a required
  // argument.
  auto some = compare_lap_telemetry(c(), std::vector{lap_id(1)}, std::nullopt, asked, "time");
  ASSERT_TRUE(some.has_value());
  ASSERT_EQ(some->common_channels.size(), 1u);
  EXPECT_EQ(some->common_channels[0].key, "rpm");
  EXPECT_EQ(some->align_by, "time");

  // Without the points: the same channels and laps, for a channel menu, and no lap's samples.
  auto menu = compare_lap_telemetry(c(), std::vector{lap_id(1), lap_id(3)}, lap_id(3), std::nullopt, "distance",
                                    LapPoints::left_out);
  ASSERT_TRUE(menu.has_value()) << menu.error().message;
  ASSERT_EQ(menu->common_channels.size(), all->common_channels.size());
  for (std::size_t i = 0; i < menu->common_channels.size(); ++i) {
    EXPECT_EQ(menu->common_channels[i].key, all->common_channels[i].key);
  }
  ASSERT_EQ(menu->laps.size(), 2u);
  for (std::size_t i = 0; i < menu->laps.size(); ++i) {
    EXPECT_EQ(menu->laps[i].lap_id, all->laps[i].lap_id);
    EXPECT_EQ(menu->laps[i].session_id, all->laps[i].session_id);
    EXPECT_EQ(menu->laps[i].lap_number, all->laps[i].lap_number);
    EXPECT_EQ(menu->laps[i].lap_time_ms, all->laps[i].lap_time_ms);
    EXPECT_EQ(menu->laps[i].driver_name, all->laps[i].driver_name);
    EXPECT_TRUE(menu->laps[i].data.empty());
  }
}

TEST_F(ComparisonTest, SessionsOfATrackWithTheirRacingLaps) {
  // lap_number counts within a session, so numbers 1 and 2 of "slower" are laps 3 and 4 of lap_id.
  // Equal times force the tie that best_lap_id has to settle.
  testkit::run_sql(c(), "UPDATE laps SET lap_time_ms = 50000 WHERE lap_number IN (1, 2) AND session_id = '" +
                            std::string(kOther) + "'");
  testkit::run_sql(c(), "UPDATE laps SET lap_type = 'out_lap' WHERE id = '" + lap(1) + "'");
  testkit::run_sql(c(), "UPDATE sessions SET label = 'Heat 1' WHERE name = 'steady'");
  auto listed = list_comparable_sessions(c(), kTrack);
  ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
  // The third seeded session has no track and is not listed.
  ASSERT_EQ(listed->sessions.size(), 2u);
  const ComparableSession& newest = listed->sessions[0];
  EXPECT_EQ(newest.name, "slower");
  EXPECT_EQ(newest.lap_count, 2u);
  EXPECT_EQ(newest.best_lap_time_ms, 50000);
  EXPECT_EQ(newest.best_lap_id, lap_id(3));  // equal times: the lower lap number
  const ComparableSession& older = listed->sessions[1];
  EXPECT_EQ(older.lap_count, 1u);  // the out lap is not offered
  EXPECT_EQ(older.label, "Heat 1");
  EXPECT_TRUE(older.driver_short_name.has_value());

  // The track id is matched with regard to case: the upper-case form finds nothing and gives an
  // empty list, not an error.
  std::string upper(kTrack);
  std::ranges::transform(upper, upper.begin(), [](char ch) { return static_cast<char>(std::toupper(ch)); });
  EXPECT_TRUE(list_comparable_sessions(c(), upper).value().sessions.empty());
}

TEST_F(ComparisonTest, GateOptionsOfASessionOnItsTrack) {
  // Stored out of order and with one number that is not whole. Corner 1.5 is left out and the rest
  // are sorted by number, so "Hairpin" comes first and the unnamed corner 2 second.
  testkit::run_sql(c(), "UPDATE tracks SET corners = '[{\"corner_number\":2,\"gps_lat\":45.1,\"gps_lon\":10.1},"
                        "{\"corner_number\":1.5,\"gps_lat\":45.0,\"gps_lon\":10.0},"
                        "{\"corner_number\":1,\"name\":\"Hairpin\",\"gps_lat\":45.2,\"gps_lon\":10.2}]'");
  const Gate gate{.id = *parse_uuid("6a7e0000-0000-4000-8000-000000000001"), .track_id = *parse_uuid(kTrack),
                  .name = "Pit exit", .lat = 45.3, .lon = 10.3, .heading_deg = 90.0, .width_m = 12.0};
  ASSERT_TRUE(store_gate(c(), gate).has_value());
  // Read before the session has an offset, as the baseline for the shifted sector ends.
  auto unshifted = read_gate_options(c(), kTrack, kSession).value();
  testkit::run_sql(c(), "UPDATE sessions SET gps_offset_lat = 0.001, gps_offset_lon = -0.002 WHERE name = 'steady'");
  auto options = read_gate_options(c(), kTrack, kSession).value();
  ASSERT_TRUE(options.has_value() && unshifted.has_value());
  ASSERT_EQ(options->sector_ends.size(), unshifted->sector_ends.size());
  // Without this, an empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(options->sector_ends.empty());
  for (std::size_t i = 0; i < options->sector_ends.size(); ++i) {
    EXPECT_DOUBLE_EQ(options->sector_ends[i].lat, unshifted->sector_ends[i].lat + 0.001);  // into map coordinates
    EXPECT_DOUBLE_EQ(options->sector_ends[i].lon, unshifted->sector_ends[i].lon - 0.002);
    // The offset moves a line without turning it, so the heading stays exactly equal.
    EXPECT_EQ(options->sector_ends[i].heading, unshifted->sector_ends[i].heading);
  }
  // The gate comes back as it was stored: the session's offset applies to the sector ends, not to
  // gates.
  EXPECT_EQ(options->gates, std::vector<Gate>{gate});
  ASSERT_EQ(options->corners.size(), 2u);
  EXPECT_EQ(options->corners[0].name, "Hairpin");
  EXPECT_EQ(options->corners[1].corner_number, 2);

  // An unknown session is an empty value, not an error, unlike the known sessions below that are
  // refused.
  EXPECT_EQ(read_gate_options(c(), kTrack, "5e55105e-0000-4000-8000-0000000000ff").value(), std::nullopt);
  // A session without a track, and one on another track, get the same refusal.
  for (std::string_view session : {kLoose, kOther}) {
    // kLoose is asked for with the track of the other sessions, and kOther, which is on kTrack,
    // with kTrackB, so each pair is a mismatch.
    auto refused = read_gate_options(c(), session == kLoose ? kTrack : kTrackB, session);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "schema: the session does not belong to the requested track");
  }
}

}  // namespace
}  // namespace corvale_core::library
