// The local dashboard: its counts, roster, latest sessions with their peaks, recent imports and
// tracks; the peaks of one session and the cutoff of measured acceleration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "library/dashboard.hpp"
#include "listing_ids.hpp"

namespace corvale_core::library {
namespace {

using listing_ids::id;

using testkit::seed_lap;
using testkit::seed_session;
using testkit::seed_session_channel;
using testkit::seed_track;

// Valid for 0 to 99: 7 gives "07" and 12 gives "12", so the dates built from it keep the fixed
// width that ISO dates need to parse and to sort as text.
std::string two(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// Tests seed rows through c() first and call dashboard() afterwards, since each call reads the
// library anew and an answer already taken does not follow later changes.
class DashboardTest : public LibraryTest {
 protected:
  // A failed read is recorded with its error text but does not stop the test: the caller goes on
  // with a default-constructed answer.
  DashboardAnswer dashboard() {
    auto read = read_dashboard(c());
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
    return read ? std::move(*read) : DashboardAnswer{};
  }
};

// With nothing seeded the read must still succeed, giving zero counts and empty lists instead of
// an error.
TEST_F(DashboardTest, AnEmptyLibraryAnswersTheConstantParts) {
  const DashboardAnswer d = dashboard();
  EXPECT_EQ(d.variant, "team_telemetry");
  EXPECT_EQ(d.hero.kind, "onboarding");
  EXPECT_TRUE(d.bands.roster.empty());
  EXPECT_TRUE(d.latest_sessions.empty());
  EXPECT_TRUE(d.recently_uploaded.empty());
  EXPECT_TRUE(d.tracks.empty());
  EXPECT_EQ(d.bands.attention.sessions_missing_driver, 0);
  EXPECT_EQ(d.bands.attention.sessions_missing_weather, 0);
}

TEST_F(DashboardTest, LatestTenByStartWithPeaksRecentEightByImport) {
  // Twelve sessions started on days 1 to 12 of May, stored in the reverse order; pilots alternate.
  for (int n = 1; n <= 12; ++n) {
    // Start order and import order run opposite ways, so a list sorted by the wrong column fails:
    // s1 starts first (1 May) but is created last (12 June), and s12 starts last (12 May) but is
    // created first (1 June).
    seed_session(c(), id(n),
                 {{"name", "s" + std::to_string(n)},
                  {"session_date", "2026-05-" + two(n)},
                  {"created_at", "2026-06-" + two(13 - n) + "T00:00:00Z"},
                  {"pilot", n % 2 == 0 ? " Ana " : "ana"},
                  {"weather", n == 1 ? "dry" : std::optional<std::string_view>()}});
  }
  // The newest by start: a GPS start moved back by its sync offset, and racing laps with telemetry.
  testkit::StoredLapSpec each;
  each.channels = 3;  // gps_speed, speed, rpm
  // Its start is the newest and its creation time the oldest, so it leads the latest sessions and
  // stays out of the recent imports.
  testkit::seed_driven_session(c(), id(13), test_oval(), 2, each, 1,
                               {{"name", "driven"},
                                {"session_date", "2026-05-20"},
                                {"gps_start_utc", "2026-05-20T10:00:00Z"},
                                {"sync_offset_ms", -1500},
                                {"created_at", "2026-05-01T00:00:00Z"},
                                {"pilot", "   "}});
  // Must show up nowhere; if it were counted, the missing-driver figure below would be 14.
  seed_session(c(), id(14), {{"name", "trashed"}, {"deleted_at", "2026-06-20T00:00:00Z"}});

  const DashboardAnswer d = dashboard();
  ASSERT_EQ(d.latest_sessions.size(), kLatestSessionCount);
  const LatestSession& first = d.latest_sessions[0];
  EXPECT_EQ(first.name, "driven");
  // 10:00:00 less 1,500 ms; the fraction is written without trailing zeros.
  EXPECT_EQ(first.started_at, "2026-05-20T09:59:58.5Z");
  EXPECT_TRUE(first.peaks.rpm_max.has_value());
  EXPECT_TRUE(first.peaks.speed_max.has_value());
  EXPECT_EQ(first.driver_name, std::nullopt);  // a pilot of spaces only
  for (std::size_t i = 1; i < d.latest_sessions.size(); ++i) {
    // Index 1 is s12 and index 9 is s4; s3, s2 and s1 fall past the limit of ten.
    EXPECT_EQ(d.latest_sessions[i].name, "s" + std::to_string(13 - i));
    EXPECT_FALSE(d.latest_sessions[i].peaks.rpm_max.has_value());
  }
  EXPECT_EQ(d.latest_sessions[1].started_at, "2026-05-12T00:00:00Z");  // midnight of its date

  ASSERT_EQ(d.recently_uploaded.size(), kRecentUploadCount);
  EXPECT_EQ(d.recently_uploaded[0].name, "s1");  // stored last
  EXPECT_EQ(d.recently_uploaded[7].name, "s8");

  // " Ana " and "ana" are one pilot, named by the newest stored session, with a stable id.
  ASSERT_EQ(d.bands.roster.size(), 1u);
  const RosterEntry& ana = d.bands.roster[0];
  // The driven session is left out, its pilot being blank.
  EXPECT_EQ(ana.session_count, 12u);
  // This is the spelling of s1, which has the latest created_at; s12, with the latest start,
  // writes " Ana ".
  EXPECT_EQ(ana.name, "ana");
  // Only the key is given here, so the id must not depend on the name, the count or the last
  // outing.
  EXPECT_EQ(ana.driver_id, roster_entry_from_tally({.key = "ana"}).driver_id);
  EXPECT_EQ(ana.last_active, "2026-05-12T00:00:00Z");
  ASSERT_TRUE(ana.last_session_id.has_value());
  EXPECT_EQ(to_string(*ana.last_session_id), d.latest_sessions[1].session_id);  // the session of that start

  // The twelve and the driven one: pilot text does not stand in for a driver. Weather is missing
  // from one fewer, as s1 has it.
  EXPECT_EQ(d.bands.attention.sessions_missing_driver, 13);
  EXPECT_EQ(d.bands.attention.sessions_missing_weather, 12);
}

TEST_F(DashboardTest, FourTracksByLatestSessionNotArchivedOnes) {
  for (int t = 1; t <= 6; ++t) {
    const std::string track = "7ac07ac0-0000-4000-8000-00000000000" + std::to_string(t);
    seed_track(c(), track, {{"name", "T" + std::to_string(t)}, {"lat", 45.0}, {"lon", 10.0}});
    // Track t is visited on day t, except that the sixth has the latest day, 9 May, on an archived
    // session; it would come first if archived sessions counted.
    seed_session(c(), id(t), {{"track_id", track}, {"session_date", "2026-05-0" + std::to_string(t == 6 ? 9 : t)},
                              {"archived_at", t == 6 ? std::optional<std::string_view>("2026-06-01T00:00:00Z")
                                                     : std::nullopt}});
  }
  // Moves T2 from 2 May to 8 May, ahead of T5; T1 then is the fifth track and is cut.
  seed_session(c(), id(7), {{"track_id", "7ac07ac0-0000-4000-8000-000000000002"}, {"session_date", "2026-05-08"}});
  const DashboardAnswer d = dashboard();
  std::vector<std::string> names;
  for (const TrackTile& tile : d.tracks) names.push_back(tile.name);
  EXPECT_EQ(names, (std::vector<std::string>{"T2", "T5", "T4", "T3"}));
  EXPECT_EQ(d.tracks[0].session_count, 2);
  EXPECT_EQ(d.tracks[0].last_visited, "2026-05-08");
}

TEST_F(DashboardTest, StartInstants) {
  struct Case {
    std::optional<std::string> gps;
    std::optional<std::int64_t> offset;
    std::string_view date;
    std::optional<std::string> expected;
  };
  // In order: the sync offset shifts a GPS start; a zone offset is kept as written and the date is
  // not consulted; an unreadable GPS start falls back to midnight of the date, without the sync
  // offset; a date lacking its zeros gives no start.
  const Case cases[] = {
      {"2026-05-01T10:00:00Z", -1500, "2026-04-01", "2026-05-01T09:59:58.5Z"},
      {"2026-05-01T10:00:00+02:00", std::nullopt, "x", "2026-05-01T10:00:00+02:00"},
      {"not a time", 5, "2026-05-01", "2026-05-01T00:00:00Z"},
      {std::nullopt, std::nullopt, "2026-5-1", std::nullopt},
  };
  for (const Case& k : cases) {
    const auto start = session_started_at(k.gps, k.offset, k.date);
    EXPECT_EQ(start ? std::optional<std::string>(format_rfc3339(*start).value()) : std::nullopt, k.expected) << k.date;
  }
}

TEST_F(DashboardTest, SessionSummaryAndTheAccelerationCutoff) {
  testkit::StoredLapSpec each;
  each.channels = 3;
  // The two creation times lie one second apart, on either side of the cutoff; midnight itself
  // already counts as measured.
  for (const auto& [n, created] : {std::pair{1, "2026-07-11T23:59:59Z"}, std::pair{2, "2026-07-12T00:00:00Z"}}) {
    testkit::seed_driven_session(c(), id(n), test_oval(), 1, each, static_cast<std::uint32_t>(n),
                                 {{"created_at", created}});
    // Both sessions get the channel, so its presence cannot explain their different answers.
    seed_session_channel(c(), id(n), "lat_g", std::nullopt, std::nullopt);
  }
  seed_session(c(), id(3), {{"import_status", "pending"}});
  seed_session(c(), id(4), {{"deleted_at", "2026-07-20T00:00:00Z"}});

  EXPECT_FALSE(acceleration_is_measured(c(), id(1)).value());
  EXPECT_TRUE(acceleration_is_measured(c(), id(2)).value());

  const auto before = read_session_summary(c(), id(1)).value();
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(before->racing_lap_count, 1);
  EXPECT_TRUE(before->peaks.rpm_max.has_value());
  EXPECT_FALSE(before->acceleration_measured);
  // Lateral g is withheld before the cutoff although the channel exists, while the rpm peak stays.
  EXPECT_FALSE(before->peaks.lateral_g_max.has_value());

  const auto pending = read_session_summary(c(), id(3)).value();
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->racing_lap_count, 0);
  EXPECT_FALSE(pending->peaks.rpm_max.has_value());
  // The outer value() requires the read to succeed; the empty optional inside means no such
  // session, for a trashed id as for an unknown one.
  EXPECT_EQ(read_session_summary(c(), id(4)).value(), std::nullopt);
  EXPECT_EQ(read_session_summary(c(), "unknown").value(), std::nullopt);
}

TEST_F(DashboardTest, ABestLapPast32BitsIsLeftEmpty) {
  seed_session(c(), id(1));
  // Above the signed limit of 2,147,483,647, though it would fit unsigned; narrowed to a signed
  // 32-bit number it would wrap to -1,294,967,296. The session must still be listed, without a
  // best lap.
  seed_lap(c(), lap(1), id(1), 1, {{"lap_time_ms", std::int64_t{3'000'000'000}}});
  const DashboardAnswer d = dashboard();
  ASSERT_EQ(d.latest_sessions.size(), 1u);
  EXPECT_EQ(d.latest_sessions[0].best_lap_ms, std::nullopt);
}

TEST_F(DashboardTest, LocalSessionOfACloudSession) {
  seed_session(c(), id(1), {{"cloud_id", "cloud-1"}, {"deleted_at", "2026-01-01T00:00:00Z"}});
  EXPECT_EQ(local_session_for_cloud_id(c(), "cloud-1").value(), std::nullopt);
  // The same cloud id is stored again beside the trashed row, and the lookup must pass over that
  // row to find this one.
  seed_session(c(), id(2), {{"cloud_id", "cloud-1"}});
  EXPECT_EQ(local_session_for_cloud_id(c(), "cloud-1").value(), id(2));
}

}  // namespace
}  // namespace corvale_core::library
