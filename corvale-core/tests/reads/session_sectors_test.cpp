/*
 * Checks how a session's sector boundaries are found, stored and turned into sector times. They
 * come from the track's definition if it has one, else from the trace of the fastest racing lap;
 * without either, one sector remains. read_session_sectors also writes, keeping the boundaries in
 * session_sectors, so the tests look at that table after a call and count changes to see that a
 * repeated read leaves it alone. The theoretical best needs a track and sectors, and names the
 * reason when it is refused.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <variant>

#include "library/read.hpp"
#include "reads_fixture.hpp"

namespace corvale_core::library {
namespace {

class SessionSectorsTest : public LibraryTest {
 protected:
  // Seeds a track without a sector definition and three driven laps with traces, so each test
  // starts from boundaries that have to be derived.
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_track(c(), kTrack);
    testkit::StoredLapSpec each;
    each.start_time_s = 1.7e9;
    testkit::seed_driven_session(c(), kSession, test_oval(), 3, each, 1, {{"track_id", kTrack}});
  }

  SessionSectors sectors() {
    auto read = read_session_sectors(c(), kSession);
    EXPECT_TRUE(read.has_value() && read->has_value()) << (read ? "" : read.error().to_string());
    return read && *read ? std::move(**read) : SessionSectors{};
  }
  // Needs no WHERE clause, since only one session is seeded and the table holds at most its row.
  std::string stored(std::string_view column) {
    return testkit::query_text(c(), "SELECT " + std::string(column) + " FROM session_sectors");
  }
  // total_changes() counts the rows inserted, updated or deleted on this connection since it was
  // opened. Equal values before and after a read therefore show that it wrote nothing through c().
  std::int64_t changes() { return testkit::query_int(c(), "SELECT total_changes()"); }
  static std::string lap_text(const SectorLap& lap) { return to_string(lap.lap_id); }
};

TEST_F(SessionSectorsTest, DerivesStoresAndMirrorsTheBoundaries) {
  // Without a definition: three sectors from the fastest racing lap, stored as 'auto'.
  SessionSectors derived = sectors();
  EXPECT_EQ(derived.sector_count, 3u);
  EXPECT_EQ(stored("source"), "auto");
  EXPECT_EQ(testkit::query_int(c(), "SELECT sector_count FROM session_sectors"), 3);
  ASSERT_EQ(derived.laps.size(), 3u);
  for (const SectorLap& lap : derived.laps) {
    ASSERT_TRUE(lap.sectors.has_value());
    ASSERT_EQ(lap.sectors->size(), 3u);
    std::int32_t sum = 0;
    for (const auto& s : *lap.sectors) sum += s.time_ms;
    // The sector times must add up to the stored lap time to the millisecond, so rounding each
    // sector may not lose or add any.
    EXPECT_EQ(sum, testkit::query_int(c(), "SELECT lap_time_ms FROM laps WHERE id = '" + lap_text(lap) + "'"));
  }
  const std::int64_t before = changes();
  sectors();
  EXPECT_EQ(changes(), before);  // a readable 'auto' row is kept as it is

  // The track's definition wins and is mirrored once.
  testkit::run_sql(c(), "UPDATE tracks SET sectors = json_object('boundaries', json((SELECT boundaries FROM "
                        "session_sectors)))");
  // The definition is a copy of the derived boundaries, so the count stays 3 and only the source
  // shows that the row was replaced.
  EXPECT_EQ(sectors().sector_count, 3u);
  EXPECT_EQ(stored("source"), "cloud");
  const std::int64_t mirrored = changes();
  sectors();
  EXPECT_EQ(changes(), mirrored);

  // The definition gone and no racing lap to derive from: the mirror goes, one sector remains.
  testkit::run_sql(c(), "UPDATE tracks SET sectors = NULL; UPDATE laps SET lap_type = 'out_lap'");
  const SessionSectors none = sectors();
  EXPECT_EQ(none.sector_count, 1u);
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM session_sectors"), 0);
  for (const SectorLap& lap : none.laps) EXPECT_EQ(lap.sectors, std::nullopt);
}

TEST_F(SessionSectorsTest, WithoutBoundariesARacingLapIsOneSector) {
  // Lap 2 is not racing, lap 3 has no trace, and lap 1's trace has too few points to derive
  // boundaries from.
  testkit::run_sql(c(), "UPDATE laps SET lap_type = 'in_lap' WHERE lap_number = 2; DELETE FROM lap_telemetry");
  testkit::StoredLapSpec shortened;
  shortened.lap_id = testkit::numbered_lap_id(1);
  shortened.length_m = 60.0;  // 3 s at 20 m/s, at 2 Hz: 7 points
  shortened.rate_hz = 2.0;
  testkit::seed_lap_telemetry(c(), testkit::stored_lap(test_oval(), shortened));
  const SessionSectors one = sectors();
  EXPECT_EQ(one.sector_count, 1u);
  ASSERT_TRUE(one.laps[0].sectors.has_value());
  // The single sector spans the whole lap, so its time is the lap time itself.
  EXPECT_EQ(one.laps[0].sectors->front().time_ms,
            testkit::query_int(c(), "SELECT lap_time_ms FROM laps WHERE lap_number = 1"));
  EXPECT_EQ(one.laps[1].sectors, std::nullopt);  // not racing
  EXPECT_EQ(one.laps[2].sectors, std::nullopt);  // racing, but no trace
}

// The count a screen lays its sector columns out for, read before the laps' traces, is the count
// the sector times then hold, before and after the boundaries are stored.
TEST_F(SessionSectorsTest, TheSectorCountIsKnownBeforeTheSectorTimes) {
  // Asks for the count before and after sectors(), because that call may store the boundaries and
  // the second answer can then come from the stored row.
  const auto agree = [&](std::size_t count) {
    EXPECT_EQ(expected_sector_count(c(), kSession).value(), count);
    EXPECT_EQ(sectors().sector_count, count);
    EXPECT_EQ(expected_sector_count(c(), kSession).value(), count);
  };
  {
    SCOPED_TRACE("derived from the fastest racing lap's trace");
    agree(3);
  }
  {
    SCOPED_TRACE("the track's definition of two boundaries");
    // Relies on the row stored by the previous block: its three boundaries less the first leave
    // two, and so two sectors. The DELETE has to come after the UPDATE, which still reads that
    // row.
    testkit::run_sql(c(), "UPDATE tracks SET sectors = json_object('boundaries', json_remove(json((SELECT boundaries FROM "
                          "session_sectors)), '$[0]')); DELETE FROM session_sectors");
    agree(2);
  }
  {
    SCOPED_TRACE("no definition and no racing lap");
    // The mirrored row is deleted by hand, so the count asked for first cannot come from it.
    testkit::run_sql(c(), "UPDATE tracks SET sectors = NULL; DELETE FROM session_sectors; UPDATE laps SET lap_type = 'out_lap'");
    agree(1);
  }
  {
    SCOPED_TRACE("a racing lap with too short a trace");
    // Deletes the traces of all laps; lap 1 then gets back one too short to derive boundaries
    // from.
    testkit::run_sql(c(), "UPDATE laps SET lap_type = 'racing' WHERE lap_number = 1; DELETE FROM lap_telemetry");
    testkit::StoredLapSpec shortened;
    shortened.lap_id = testkit::numbered_lap_id(1);
    shortened.length_m = 60.0;
    shortened.rate_hz = 2.0;
    testkit::seed_lap_telemetry(c(), testkit::stored_lap(test_oval(), shortened));
    agree(1);
  }
}

TEST_F(SessionSectorsTest, TheoreticalBestAndItsRefusals) {
  auto best = read_theoretical_best(c(), kSession);
  ASSERT_TRUE(best.has_value());
  ASSERT_TRUE(std::holds_alternative<sectors::TheoreticalBest>(*best));
  const auto& record = std::get<sectors::TheoreticalBest>(*best);
  EXPECT_EQ(record.sectors.size(), 3u);
  EXPECT_EQ(to_string(record.track_id), kTrack);
  // The gap is positive when the best lap driven is slower than the theoretical time.
  EXPECT_EQ(record.gap_ms, *record.actual_best_ms - record.theoretical_time_ms);

  EXPECT_EQ(std::get<TheoreticalBestRefusal>(read_theoretical_best(c(), kOther).value()),
            TheoreticalBestRefusal::session_missing);
  // The stored row has to go along with the racing laps, or its boundaries could still be used.
  testkit::run_sql(c(), "UPDATE laps SET lap_type = 'out_lap'; DELETE FROM session_sectors");
  EXPECT_EQ(std::get<TheoreticalBestRefusal>(read_theoretical_best(c(), kSession).value()),
            TheoreticalBestRefusal::no_sectors);
  testkit::run_sql(c(), "UPDATE sessions SET track_id = NULL");
  // The session still has no sectors at this point, so this answer shows that a missing track is
  // reported ahead of missing sectors.
  EXPECT_EQ(std::get<TheoreticalBestRefusal>(read_theoretical_best(c(), kSession).value()),
            TheoreticalBestRefusal::no_track);
  // Having no boundaries is an empty list, not an error.
  EXPECT_EQ(read_session_sector_boundaries(c(), kSession).value(), std::vector<SectorBoundary>{});
}

}  // namespace
}  // namespace corvale_core::library
