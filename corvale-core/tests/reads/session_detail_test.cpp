/*
 * Seeds rows in the fixture's database, calls read_session_detail and checks the SessionDetail
 * that comes back, from lap deltas and flags to GPS shifts, people and conversion errors. Rows are
 * written as raw column values, so the tests pin down how stored text and numbers become typed
 * fields. Several tests change rows between two reads, and each read sees the changes made so far,
 * so the order of statements matters there. The last two tests need no database: they give
 * metadata JSON and date and time texts straight to the functions that interpret them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "library/read.hpp"
#include "reads_fixture.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::library {
namespace {

using testkit::kInf;

using testkit::seed_lap;
using testkit::seed_session;
using testkit::seed_track;

class SessionDetailTest : public LibraryTest {
 protected:
  // Unwraps two layers, the result and then the optional that is empty when there is no such
  // session. ASSERT macros need a function returning void, so failures here are recorded without
  // stopping the test, and the caller goes on with a default SessionDetail.
  SessionDetail detail(std::string_view id = kSession) {
    auto read = read_session_detail(c(), id);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
    if (!read || !*read) {
      ADD_FAILURE() << "no session";
      return {};
    }
    return std::move(**read);
  }

  // The row id is always kDriver, so two calls make two rows that differ by account and share one
  // id.
  void seed_driver(std::string_view base_url, std::string_view account, std::string_view name,
                   std::optional<std::string_view> short_name = std::nullopt) {
    testkit::insert_row(c(), "drivers",
                        {{"id", kDriver}, {"base_url", base_url}, {"account_user_id", account}, {"name", name},
                         {"short_name", short_name}});
  }
};

TEST_F(SessionDetailTest, ReadsLapsBestLapSectorsAndFlags) {
  seed_track(c(), kTrack, {{"city", "Lonato"}, {"short_name", "SWK"}});
  seed_session(c(), kSession,
               {{"track_id", kTrack},
                {"metadata", R"({"time":"14:03:09","vehicle":"Kart 7","duration":90,"sample_rate":25})"},
                {"pilot", "Ana"}});
  seed_lap(c(), lap(1), kSession, 1, {{"lap_type", "formation"}, {"lap_time_ms", 80000}});
  // A sector's number is its position in the array. The null leaves a gap and does not renumber,
  // so 31200 is expected as sector 3 below.
  seed_lap(c(), lap(2), kSession, 2, {{"lap_time_ms", 61000}, {"sector_times", "[30100,null,31200]"}});
  seed_lap(c(), lap(3), kSession, 3, {{"lap_time_ms", 59000}, {"sector_times", "[0,29000]"}});
  // Ties with lap 3 on purpose: on equal times the lower lap number is the best lap.
  seed_lap(c(), lap(4), kSession, 4, {{"lap_time_ms", 59000}});
  seed_lap(c(), lap(5), kSession, 5, {{"lap_type", "in_lap"}, {"lap_time_ms", 70000}});

  const SessionDetail d = detail();
  EXPECT_EQ(to_string(d.id), kSession);
  EXPECT_EQ(d.track_city, "Lonato");
  EXPECT_EQ(d.track_short_name, "SWK");
  EXPECT_EQ(d.session_time, "14:03:09");
  EXPECT_EQ(d.vehicle, "Kart 7");
  EXPECT_EQ(d.duration_secs, 90.0);
  EXPECT_EQ(d.sample_rate, 25u);
  EXPECT_EQ(d.driver_name, "Ana");
  EXPECT_EQ(d.session_date, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::May, std::chrono::day(1)));
  EXPECT_FALSE(d.clock_reason.empty());

  ASSERT_EQ(d.laps.size(), 5u);
  EXPECT_EQ(d.best_lap_id, testkit::numbered_lap_id(3));
  // A delta is the lap's time less the fastest racing time, here 59000: lap 2 gives 61000 - 59000
  // = 2000 and the tied laps 3 and 4 give 0. Laps 1 and 5 have times too, but a formation lap and
  // an in lap get no delta.
  const std::vector<std::optional<std::int32_t>> deltas{std::nullopt, 2000, 0, 0, std::nullopt};
  for (std::size_t i = 0; i < deltas.size(); ++i) EXPECT_EQ(d.laps[i].delta_to_best_ms, deltas[i]) << i;
  // Lap 2 follows the formation lap and lap 4 comes just before the in lap. The next test has
  // neither of these lap types and expects both flags empty.
  EXPECT_EQ(d.green_flag_lap, 2);
  EXPECT_EQ(d.checkered_flag_lap, 4);

  // Sector 2 of lap 3 beats nothing earlier; its sector 1 of 0 ms counts only in its own list.
  const std::vector<BestSector> best{{1, 30100, testkit::numbered_lap_id(2), 2},
                                     {2, 29000, testkit::numbered_lap_id(3), 3},
                                     {3, 31200, testkit::numbered_lap_id(2), 2}};
  EXPECT_EQ(d.best_sectors, best);
  ASSERT_TRUE(d.laps[1].sector_times.has_value());
  EXPECT_EQ(d.laps[1].sector_times->size(), 2u);  // the null element gives nothing
  ASSERT_TRUE(d.laps[2].sector_times.has_value());
  EXPECT_EQ(d.laps[2].sector_times->front().time_ms, 0);
  EXPECT_EQ(d.laps[3].sector_times, std::nullopt);
}

// Lap 1 is best because of its flag, yet its delta is taken from the faster lap 2: 62000 - 59000 =
// 3000. Lap 3 is flagged and faster still, but as an out lap it is neither the best lap nor the
// base for deltas, which would make lap 1 read 12000.
TEST_F(SessionDetailTest, FlaggedRacingLapIsBestButDeltasUseTheFastest) {
  seed_session(c(), kSession);
  seed_lap(c(), lap(1), kSession, 1, {{"lap_time_ms", 62000}, {"is_best_lap", 1}});
  seed_lap(c(), lap(2), kSession, 2, {{"lap_time_ms", 59000}});
  seed_lap(c(), lap(3), kSession, 3, {{"lap_time_ms", 50000}, {"is_best_lap", 1}, {"lap_type", "out_lap"}});
  const SessionDetail d = detail();
  EXPECT_EQ(d.best_lap_id, testkit::numbered_lap_id(1));
  EXPECT_EQ(d.laps[0].delta_to_best_ms, 3000);
  EXPECT_EQ(d.laps[2].delta_to_best_ms, std::nullopt);
  EXPECT_EQ(d.green_flag_lap, std::nullopt);
  EXPECT_EQ(d.checkered_flag_lap, std::nullopt);
}

// Not found is a successful read that holds nothing, never an error. That covers a row with
// deleted_at set, an id with no row and a text that is not an id at all.
TEST_F(SessionDetailTest, MissingAndDeletedSessionsAreNotFound) {
  seed_session(c(), kSession, {{"deleted_at", "2024-06-01T00:00:00Z"}});
  for (std::string_view id : {kSession, kOther, std::string_view("not an id")}) {
    auto read = read_session_detail(c(), id);
    ASSERT_TRUE(read.has_value()) << id;
    EXPECT_EQ(*read, std::nullopt) << id;
  }
}

TEST_F(SessionDetailTest, EffectiveShiftAddsOffsetAndTrackShift) {
  struct Case {
    std::optional<double> offset_lat, offset_lon, shift_lat, shift_lon;
    GpsShift track, effective;
  };
  // In the first row 0.1 - 0.0999999999995 leaves a tiny remainder that must equal 0.0. In the
  // second the session has no longitude offset, so its latitude offset is not added either. In the
  // third an infinite latitude voids the whole track shift, including the finite 0.002. In the
  // fourth the session's offset stands alone.
  const std::vector<Case> cases{
      {0.1, 0.0, -0.0999999999995, 0.2, {-0.0999999999995, 0.2}, {0.0, 0.2}},
      {0.00004, std::nullopt, 0.001, 0.002, {0.001, 0.002}, {0.001, 0.002}},
      {std::nullopt, std::nullopt, kInf, 0.002, {0.0, 0.0}, {0.0, 0.0}},
      {0.5, 0.25, std::nullopt, std::nullopt, {0.0, 0.0}, {0.5, 0.25}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    // Each case uses the same track and session ids, so the rows of the previous case must go
    // first.
    testkit::run_sql(c(), "DELETE FROM sessions; DELETE FROM tracks;");
    seed_track(c(), kTrack, {{"gps_shift_lat", k.shift_lat}, {"gps_shift_lon", k.shift_lon}});
    seed_session(c(), kSession,
                 {{"track_id", kTrack}, {"gps_offset_lat", k.offset_lat}, {"gps_offset_lon", k.offset_lon}});
    seed_lap(c(), lap(1), kSession, 1);
    const SessionDetail d = detail();
    EXPECT_EQ(d.gps_shift_track, k.track) << i;
    EXPECT_EQ(d.gps_shift_effective, k.effective) << i;
    EXPECT_EQ(d.laps.front().gps_shift_effective, k.effective) << i;
    // The stored offset is reported as it is, even where the effective shift leaves it out.
    EXPECT_EQ(d.gps_offset_lat, k.offset_lat) << i;
  }
}

// The two drivers share an id, so only the account can tell them apart. The steps build on each
// other: rows added for one expectation are still there for the next.
TEST_F(SessionDetailTest, PeopleResolveInTheSessionsAccount) {
  seed_driver("https://a.example/api/v1", "u1", "Ana from A");
  seed_driver("https://b.example/api/v1", "u2", "Ana from B");
  testkit::insert_row(c(), "kart_profiles",
                      {{"id", kKart}, {"base_url", "https://a.example/api/v1"}, {"account_user_id", "u1"},
                       {"name", "Rotax"}, {"deleted", 1}});
  seed_session(c(), kSession, {{"driver_id", kDriver}, {"kart_profile_id", kKart}});

  // Without any scope the row that sorts first wins; the current scope beats it; the account of
  // the session's synced record beats both.
  EXPECT_EQ(detail().driver_name, "Ana from A");
  testkit::insert_row(c(), "settings",
                      {{"key", "sync_scope"},
                       {"value", R"({"base_url":"https://b.example/api/v1","account_user_id":"u2"})"}});
  EXPECT_EQ(detail().driver_name, "Ana from B");
  testkit::run_sql(c(), "UPDATE sessions SET cloud_id = 'cloud-1'");
  // record_id matches the cloud_id set just above, which ties the record to the session. The
  // settings row still names the other account, so getting A back shows which of the two is
  // preferred.
  testkit::insert_row(c(), "sync_records",
                      {{"base_url", "https://a.example/api/v1"}, {"account_user_id", "u1"},
                       {"record_type", "session"}, {"record_id", "cloud-1"}, {"record_revision", 1}});
  const SessionDetail d = detail();
  EXPECT_EQ(d.driver_name, "Ana from A");
  EXPECT_EQ(d.driver_id, parse_uuid(kDriver).value());
  EXPECT_EQ(d.kart_profile_id, std::nullopt);  // the chosen profile is deleted

  // An unknown profile id is kept; a driver id that is no UUID is left out without failing.
  testkit::run_sql(c(), "UPDATE sessions SET kart_profile_id = 'ca7ca7ca-0000-4000-8000-0000000000ff', "
                        "driver_id = 'someone'");
  // No profile row has this id, which differs from the case above: there the row exists and is
  // marked deleted, and that hides the id.
  EXPECT_EQ(detail().kart_profile_id, parse_uuid("ca7ca7ca-0000-4000-8000-0000000000ff").value());
  EXPECT_EQ(detail().driver_id, std::nullopt);
}

// A name of spaces only counts as no name at both steps: the blank driver name gives way to the
// pilot, and a blank pilot gives an empty result, not the blank.
TEST_F(SessionDetailTest, BlankDriverNameFallsBackToThePilot) {
  seed_driver("https://a.example/api/v1", "u1", "   ");
  seed_session(c(), kSession, {{"driver_id", kDriver}, {"pilot", "Ana"}});
  EXPECT_EQ(detail().driver_name, "Ana");
  testkit::run_sql(c(), "UPDATE sessions SET pilot = ' '");
  EXPECT_EQ(detail().driver_name, std::nullopt);
}

// 3,000,000,000 is above the 32-bit signed maximum of 2,147,483,647, so the value has to stay 64
// bits wide from column to field.
TEST_F(SessionDetailTest, ClockOffsetBeyond32BitsStillOpens) {
  seed_session(c(), kSession, {{"sync_offset_ms", std::int64_t{3'000'000'000}}});
  EXPECT_EQ(detail().sync_offset_ms, std::int64_t{3'000'000'000});
}

TEST_F(SessionDetailTest, AStoredTextThatIsNotUtf8ReadsWithItsBadBytesReplaced) {
  seed_session(c(), kSession);
  // CAST lets SQLite hold the bytes as TEXT without checking them. The byte ff never occurs in
  // UTF-8, so it becomes one replacement character and the read still succeeds.
  testkit::run_sql(c(), "UPDATE sessions SET name = CAST(x'4865ff' AS TEXT)");
  EXPECT_EQ(detail().name, "He\uFFFD");
}

TEST_F(SessionDetailTest, StoredValuesThatDoNotConvertFailTheRead) {
  struct Case {
    std::string_view sql;
    // The number by which the error text must identify the failing column.
    int column;
  };
  const std::vector<Case> cases{
      {"UPDATE sessions SET track_id = 'not-a-uuid'", 3},
      {"UPDATE sessions SET session_date = '2024-13-01'", 5},
      {"UPDATE sessions SET metadata = '{not json'", 15},
      {"UPDATE sessions SET session_type_confidence = 'high'", 13},
  };
  for (const Case& k : cases) {
    // The database's own checks are switched off so that bad values, such as a track_id that
    // matches no track, can be stored and the failure comes from the read itself.
    testkit::run_sql(c(), "PRAGMA foreign_keys = OFF; PRAGMA ignore_check_constraints = ON; DELETE FROM sessions;");
    seed_session(c(), kSession);
    testkit::run_sql(c(), k.sql);
    auto read = read_session_detail(c(), kSession);
    ASSERT_FALSE(read.has_value()) << k.sql;
    EXPECT_EQ(read.error().kind(), LibraryError::Kind::database) << k.sql;
    EXPECT_NE(read.error().to_string().find(std::to_string(k.column)), std::string::npos)
        << k.sql << ": " << read.error().to_string();
  }
}

TEST(SessionMetadataJson, TakesMembersOfTheirKindOnly) {
  struct Case {
    std::string_view text;
    SessionMetadataFields fields;
  };
  // A member of the wrong kind is dropped alone and the others are kept: a numeric time goes while
  // duration 90 stays. sample_rate must be a whole number that fits 32 unsigned bits, so 25.5, -3
  // and 4294967296 (one above the maximum) are dropped, whereas duration may be negative. JSON
  // that is not an object gives no fields.
  const std::vector<Case> cases{
      {R"({"time":93000,"duration":90,"sample_rate":25.5})", {.duration = 90.0}},
      {R"({"time":"10:00","racer":"Bo","duration":-1.5,"sample_rate":20})",
       {.time = "10:00", .racer = "Bo", .duration = -1.5, .sample_rate = 20u}},
      {R"({"sample_rate":-3,"vehicle":null})", {}},
      {R"({"sample_rate":4294967296})", {}},
      {R"(["time"])", {}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(read_session_metadata_json(json::parse_json_value(k.text).value()), k.fields) << k.text;
  }
  EXPECT_EQ(read_session_metadata_json(std::nullopt), SessionMetadataFields{});
}

TEST(SessionStartText, JoinsADayAndATimeOfDay) {
  struct Case {
    std::optional<std::string_view> date, time;
    std::optional<std::string> text;
  };
  // Only the day is taken from the date, so the 10:00:00 in the second row is ignored, and 2 PM
  // becomes 2 + 12 = 14. The day must be zero-padded, use dashes and exist, which 29 February 2023
  // does not. In the last row the tenth byte is the first half of a two-byte character, so a cut
  // after ten bytes would split it.
  const std::vector<Case> cases{
      {"2024-05-18", "14:03:09", "2024-05-18T14:03:09"},
      {"2024-05-18T10:00:00Z", "14:03:09", "2024-05-18T14:03:09"},
      {"2024-05-18", "2:03:09 PM", "2024-05-18T14:03:09"},
      {"2024-5-18", "14:03:09", std::nullopt},
      {"2023-02-29", "14:03:09", std::nullopt},
      {"2024/05/18", "14:03:09", std::nullopt},
      {"2024-05-18", std::nullopt, std::nullopt},
      {"2024-05-18", "noon", std::nullopt},
      {"2024-05-1\xc3\xa9", "14:03:09", std::nullopt},
  };
  // Every case needs a date, because the failure text dereferences it.
  for (const Case& k : cases) EXPECT_EQ(format_session_start_text(k.date, k.time), k.text) << *k.date;
}

}  // namespace
}  // namespace corvale_core::library
