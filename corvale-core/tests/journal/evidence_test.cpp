/*
 * Checks how edits are dated and ordered: moving a reading past the previous edit, building and
 * reading stamps, and converting an edit's time to the cloud's clock. The plain tests pass literal
 * evidence to pure functions. The EditMarksTest cases run on a fresh library with a manual clock
 * that they set back, advance or reboot. There, next_edit_evidence moves past the marks that
 * store_last_edit_marks saved, so an edit has to be stored before the next one is asked for.
 */
#include <limits>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "journal_fixture.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Leaves the measurement empty, so time_evidence_edit_ms has no offset to apply and returns the
// wall time as it stands.
TimeEvidence at(std::int64_t wall, std::optional<std::int64_t> monotonic = std::nullopt,
                std::optional<std::string> boot = std::nullopt) {
  return TimeEvidence{wall, monotonic, std::move(boot), std::nullopt};
}

TEST(EditEvidence, AdvancesPastTheLastEdit) {
  struct Case {
    std::int64_t last;
    std::int64_t now;
    std::int64_t expected;
  };
  // A reading up to 1000 ms behind the last edit is lifted to last + 1, so 4000 becomes 5001. At
  // 3999 the gap is 1001 ms and the reading keeps its own time. At kMax there is no room for the
  // extra millisecond, and the value stays there instead of overflowing.
  for (const Case& c : {Case{5000, 5000, 5001}, Case{5000, 4000, 5001}, Case{5000, 3999, 3999},
                        Case{5000, 7000, 7000}, Case{kMax, kMax, kMax}}) {
    EXPECT_EQ(advance_edit_evidence(at(c.now), at(c.last)).wall_ms, c.expected) << c.last << " " << c.now;
  }
  EXPECT_EQ(advance_edit_evidence(at(5000), std::nullopt), at(5000));

  // The monotonic reading moves within one boot only.
  EXPECT_EQ(advance_edit_evidence(at(9000, 500, "a"), at(1, 800, "a")).monotonic_ms, 801);
  EXPECT_EQ(advance_edit_evidence(at(9000, 500, "b"), at(1, 800, "a")).monotonic_ms, 500);
  // A missing reading stays missing: the last count is not carried over, even though the boot
  // matches.
  EXPECT_EQ(advance_edit_evidence(at(9000, std::nullopt, "a"), at(1, 800, "a")).monotonic_ms, std::nullopt);
}

TEST(EditEvidence, StampAfterPrevious) {
  const std::string base = "2024-05-01T10:00:00Z";
  // A previous stamp later than the base is followed by one millisecond, so the new stamp sorts
  // after it.
  EXPECT_EQ(stamp_after_previous("2024-05-01T10:00:00.500Z", base), "2024-05-01T10:00:00.501Z");
  EXPECT_EQ(stamp_after_previous("2024-05-01T11:00:00Z", base), "2024-05-01T11:00:00.001Z");
  // A previous stamp two hours ahead of the base is ignored, while the one an hour ahead was still
  // followed. A wrong clock elsewhere therefore cannot pull new stamps far into the future.
  EXPECT_EQ(stamp_after_previous("2024-05-01T12:00:00Z", base), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(stamp_after_previous("2024-05-01T09:00:00Z", base), "2024-05-01T10:00:00.000Z");
  EXPECT_EQ(stamp_after_previous(std::nullopt, base), "2024-05-01T10:00:00.000Z");
  // A base that does not parse as a time comes back untouched, whatever the previous stamp is.
  EXPECT_EQ(stamp_after_previous(base, "yesterday"), "yesterday");
}

TEST(EditEvidence, StampReaders) {
  const std::string id = "0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b";
  auto stamp = [](std::string_view text) { return json::parse_json_value(text).value(); };
  EXPECT_EQ(evidence_edit_time(stamp(R"({"edit_id":")" + id + R"(","edit_time":"T1"})")), "T1");
  EXPECT_EQ(evidence_edit_time(stamp(R"({"edit_id":")" + id + R"(","edit_device":"unknown","edit_time":"T1"})")),
            std::nullopt);
  EXPECT_EQ(evidence_edit_time(stamp(R"({"edit_id":"00000000-0000-0000-0000-000000000000","edit_time":"T1"})")),
            std::nullopt);

  EXPECT_EQ(classify_edit_evidence(1, stamp(R"({"edit_id":"00000000-0000-0000-0000-000000000000","edit_device":"x"})"),
                                   "me")
                .source,
            "cloud");
  // The third argument is this computer's own device id, and a match gives this_mac. A stamp
  // without a device, or no stamp at all, falls back to other_device.
  const ConflictSide mine =
      classify_edit_evidence(1, stamp(R"({"edit_id":")" + id + R"(","edit_device":"me","edit_time":"T2"})"), "me");
  EXPECT_EQ(mine.source, "this_mac");
  EXPECT_EQ(mine.time, "T2");
  EXPECT_EQ(classify_edit_evidence(1, stamp(R"({"edit_id":")" + id + R"(","edit_device":"web"})"), "me").source, "web");
  EXPECT_EQ(classify_edit_evidence(1, stamp(R"({"edit_id":")" + id + R"("})"), "me").source, "other_device");
  const ConflictSide bare = classify_edit_evidence(1, nullptr, "me");
  EXPECT_EQ(bare.source, "other_device");
  EXPECT_EQ(bare.time, std::nullopt);
}

TEST(EditEvidence, EditTimeOnTheCloudClock) {
  // Server time, wall time, monotonic count and boot, in that order. The first edit is 5'000 -
  // 1'000 = 4'000 ms after the measurement, and its wall time of 5 plays no part. For the wall
  // clock the offset is 100'000'000'000 ms.
  const Measurement m{1'700'000'000'000, 1'600'000'000'000, 1'000, "a"};
  // Within the measured boot the monotonic clock dates the edit, whatever the wall clock says.
  EXPECT_EQ(time_evidence_edit_ms(TimeEvidence{5, 5'000, "a", m}), 1'700'000'004'000);
  // Another boot, or no monotonic reading: the wall clock corrected by the measured offset.
  EXPECT_EQ(time_evidence_edit_ms(TimeEvidence{1'600'000'000'500, 5'000, "b", m}), 1'700'000'000'500);
  EXPECT_EQ(time_evidence_edit_ms(TimeEvidence{1'600'000'000'500, std::nullopt, "a", m}), 1'700'000'000'500);
  EXPECT_EQ(time_evidence_edit_ms(at(42)), 42);
  // Adding the offset to kMax - 5 would pass the largest value, so the result is held at kMax.
  EXPECT_EQ(time_evidence_edit_ms(TimeEvidence{kMax - 5, std::nullopt, std::nullopt, m}), kMax);
}

TEST(MakeSyncScope, TrimsTheAddressOnly) {
  EXPECT_EQ(make_sync_scope("  https://x/api/v1/ ", " u 1 "), (Scope{"https://x/api/v1", " u 1 "}));
  EXPECT_EQ(make_sync_scope("https://x//", "u").base_url, "https://x");
  EXPECT_EQ(make_sync_scope("///", "u").base_url, "");
}

using EditMarksTest = JournalTest;

TEST_F(EditMarksTest, IdsStayOrderedWhenTheClockStandsStillOrStepsBack) {
  std::vector<std::string> ids;
  std::vector<std::int64_t> times;
  // Without the store, the next call would not know of this edit, and two edits in one millisecond
  // would get equal times.
  auto edit = [&] {
    auto evidence = next_edit_evidence(c(), now()).value();
    times.push_back(evidence.wall_ms);
    ids.push_back(store_last_edit_marks(c(), evidence).value().edit_id);
  };
  edit();
  edit();  // the same millisecond
  clock_.set_wall_ms(1'700'000'000'000 - 500);
  edit();  // half a second back: moved past the last edit
  clock_.set_wall_ms(1'700'000'000'000 - 60'000);
  edit();  // a minute back: keeps its own time, its id still sorts after the last one

  // The third edit reads 501 ms behind the second, inside the 1000 ms limit, and becomes last + 1.
  // The fourth is 60'002 ms behind and is left alone.
  EXPECT_EQ(times, (std::vector<std::int64_t>{1'700'000'000'000, 1'700'000'000'001, 1'700'000'000'002,
                                              1'699'999'940'000}));
  // The last id belongs to an earlier time than the one before it and must still sort after it. A
  // version 7 id starts with a timestamp, so taking that from the edit's wall time alone would
  // break the order.
  for (std::size_t i = 1; i < ids.size(); ++i) {
    EXPECT_LT(parse_uuid(ids[i - 1]).value(), parse_uuid(ids[i]).value()) << i;
    EXPECT_EQ(parse_uuid(ids[i]).value().version(), 7);
  }
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'sync_last_edit_id'"), ids.back());
  EXPECT_EQ(json::parse<TimeEvidence>(text("SELECT value FROM settings WHERE key = 'sync_last_edit_evidence'")).value().wall_ms,
            1'699'999'940'000);
}

TEST_F(EditMarksTest, StampsAcrossAReboot) {
  // Measured at the fixture clock's starting moment, with the same wall time, count and boot, so
  // the first edit dates to exactly the server time.
  ASSERT_TRUE(store_clock_measurement(c(), Measurement{1'800'000'000'000, 1'700'000'000'000, 50'000, "boot-a"}));
  const TimeEvidence before = next_edit_evidence(c(), now()).value();
  ASSERT_TRUE(store_last_edit_marks(c(), before));
  EXPECT_EQ(before.boot_id, "boot-a");
  EXPECT_EQ(time_evidence_edit_ms(before), 1'800'000'000'000);

  // A new boot: the monotonic count starts again and is not moved past the old boot's reading; the
  // old boot's measurement still dates the edit, by the wall clock.
  clock_.reboot("boot-b", 2'000);
  clock_.set_wall_ms(1'700'000'100'000);
  const TimeEvidence after = next_edit_evidence(c(), now()).value();
  EXPECT_EQ(after.boot_id, "boot-b");
  EXPECT_EQ(after.monotonic_ms, 2'000);
  ASSERT_TRUE(after.measurement);
  EXPECT_EQ(after.measurement->boot_id, "boot-a");
  EXPECT_EQ(time_evidence_edit_ms(after), 1'800'000'100'000);

  // Once the new boot is measured, its own measurement dates its edits by the monotonic clock.
  ASSERT_TRUE(store_clock_measurement(c(), Measurement{1'900'000'000'000, 1'700'000'100'000, 2'000, "boot-b"}));
  clock_.advance_ms(250);
  EXPECT_EQ(time_evidence_edit_ms(now()), 1'900'000'000'250);
}

TEST_F(EditMarksTest, ClockMeasurementsKeepTwentyBoots) {
  // Boots 0 to 20 make 21 measurements, one over the limit, so boot-0 is dropped.
  for (int boot = 0; boot < 21; ++boot) {
    ASSERT_TRUE(store_clock_measurement(c(), Measurement{boot, boot, std::nullopt, "boot-" + std::to_string(boot)}));
  }
  EXPECT_EQ(count("SELECT count(*) FROM sync_clock_measurements"), 20);
  EXPECT_EQ(read_clock_measurement(c(), "boot-0").value()->boot_id, "boot-20");  // gone: the newest answers
  // A boot that is already stored has its row replaced, so no other boot is pushed out.
  ASSERT_TRUE(store_clock_measurement(c(), Measurement{7, 7, std::nullopt, "boot-5"}));
  EXPECT_EQ(count("SELECT count(*) FROM sync_clock_measurements"), 20);
  EXPECT_EQ(read_clock_measurement(c(), "boot-5").value()->server_ms, 7);

  ASSERT_TRUE(store_clock_measurement(c(), Measurement{9, 9, std::nullopt, std::nullopt}));
  EXPECT_EQ(count("SELECT count(*) FROM sync_clock_measurements WHERE boot_id = ''"), 1);
  auto unknown = read_clock_measurement(c(), "").value();
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->boot_id, std::nullopt);
}

TEST_F(EditMarksTest, SignOutKeepsTheLastScope) {
  ASSERT_TRUE(store_sync_scope(c(), Scope{"https://a", "u"}));
  ASSERT_TRUE(store_sync_scope(c(), scope_));
  EXPECT_EQ(read_scope_setting(c(), "sync_last_scope").value(), scope_);
  // Signing out clears sync_scope but leaves sync_last_scope, so people stay readable under the
  // last account.
  ASSERT_TRUE(store_sync_scope(c(), std::nullopt));
  EXPECT_EQ(read_scope_setting(c(), "sync_scope").value(), std::nullopt);
  EXPECT_EQ(current_people_scope(c()).value(), scope_);
  // A sync_scope row that holds no usable scope is passed over in the same way.
  testkit::run_sql(c(), "INSERT INTO settings (key, value) VALUES ('sync_scope', '{}')");
  EXPECT_EQ(current_people_scope(c()).value(), scope_);
}

TEST_F(EditMarksTest, DeviceIdIsMadeOnce) {
  const std::string first = get_or_create_device_id(c()).value();
  EXPECT_EQ(parse_uuid(first).value().version(), 4);
  EXPECT_EQ(get_or_create_device_id(c()).value(), first);
}

}  // namespace
}  // namespace corvale_core::library::journal
