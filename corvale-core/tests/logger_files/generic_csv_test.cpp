/*
 * Checks the generic CSV reader from header to finished laps. resolve_csv_columns gives each role
 * a column, and parse_generic_csv fills rows from those columns. Rows are then grouped by the lap
 * column or, without one, cut at pauses or at passes of the first GPS position. That cutting is
 * also tested directly, on tables built by hand. The small helpers reduce a session or its pieces
 * to lap numbers and row counts, which keeps the expected values short.
 */
#include "generic_csv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "testkit/csv_writer.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;

// Base for time cells: a cell of 62.5 seconds becomes the timestamp 12:01:02.5 on this day.
const Timestamp kNoon = sys_days{2024y / March / 5} + 12h;

using testkit::bytes_of;

ParsedSession parse_ok(const std::string& text) {
  auto session = parse_generic_csv(bytes_of(text), kNoon);
  // The streamed error is evaluated only when the check fails, so error() is not called on a good
  // session.
  EXPECT_TRUE(session) << to_string(session.error());
  // EXPECT_TRUE does not end the test, so a failed parse continues with an empty session. An
  // ASSERT on the lap count in the caller then stops it before laps are indexed.
  return session ? std::move(*session) : ParsedSession{};
}

std::vector<std::uint32_t> numbers(const ParsedSession& session) {
  std::vector<std::uint32_t> out;
  for (const ParsedLap& lap : session.laps) out.push_back(lap.number);
  return out;
}

std::vector<std::size_t> sizes(const ParsedSession& session) {
  std::vector<std::size_t> out;
  for (const ParsedLap& lap : session.laps) out.push_back(lap.rows.size());
  return out;
}

TEST(GenericCsvColumns, ResolvesRolesByExactAlias) {
  const std::vector<std::string> header{" TIME ",    "Time (s)", "Speed",  "GPS_Speed",  "Long",
                                        "Longitude", "Lat",      "LatG",   "throttle_%", "brake_%",
                                        "rpm",       "RPM",      "heading"};
  const CsvColumnRoles roles = resolve_csv_columns(header);
  // Time is the exception to the rightmost rule: the first match, " TIME ", wins over "Time (s)".
  // Names are trimmed and compared without regard to case.
  EXPECT_EQ(roles[CsvRole::time], 0u);
  EXPECT_EQ(roles[CsvRole::speed], 3u);  // the rightmost of two matches
  // "Long" is an alias of lon_g and not of the GPS longitude, which here comes from "Longitude".
  EXPECT_EQ(roles[CsvRole::lon_g], 4u);
  EXPECT_EQ(roles[CsvRole::gps_lon], 5u);
  EXPECT_EQ(roles[CsvRole::gps_lat], 6u);
  EXPECT_EQ(roles[CsvRole::lat_g], 7u);
  EXPECT_EQ(roles[CsvRole::throttle], 8u);
  EXPECT_EQ(roles[CsvRole::brake], 9u);
  EXPECT_EQ(roles[CsvRole::rpm], 11u);
  // Column 2 lost the speed role to column 3, and column 10 lost the rpm role to column 11.
  EXPECT_EQ(roles.displaced, (std::vector<std::size_t>{2, 10}));  // a second time column is no value
  EXPECT_FALSE(roles[CsvRole::lap]);
  EXPECT_EQ(resolve_csv_columns({}), CsvColumnRoles{});
}

TEST(GenericCsvReader, FillsRowsFromTheirColumns) {
  // The text opens with a UTF-8 byte order mark, which must be removed before "Time" can match.
  // The second row ends after six of eight cells and is still read; its missing cells count as
  // empty.
  const auto session = parse_ok(
      "\xEF\xBB\xBFTime,Speed,RPM,heading,lat,lon,egt,extra\n"
      "1:02.5, 88.5 ,9000,90,45.1,7.2,600,5\n"
      "1:00:00,,-,1,nan,7.3\n");
  // Almost an hour lies between the two rows, yet they form one lap: a stretch that has GPS is not
  // cut at pauses.
  ASSERT_EQ(session.laps.size(), 1u);
  // One channel per recognised value column, in column order, named as the file names it; the
  // speed column feeds the GPS speed and the speed slot and is listed once.
  EXPECT_EQ(session.channels, (std::vector<ParsedChannel>{{"gps_speed", "Speed", ""},
                                                          {"rpm", "RPM", ""},
                                                          {"gps_lat", "lat", ""},
                                                          {"gps_lon", "lon", ""},
                                                          {"egt", "egt", ""}}));
  EXPECT_FALSE(session.metadata);
  const auto& rows = session.laps[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].time, 62.5);
  EXPECT_EQ(rows[0].timestamp, kNoon + 62500ms);
  EXPECT_EQ(rows[0].get(ChannelSlot::gps_speed), 88.5);
  EXPECT_EQ(rows[0].get(ChannelSlot::speed), 88.5);
  EXPECT_EQ(rows[0].get(ChannelSlot::rpm), 9000.0);
  EXPECT_EQ(rows[0].get(ChannelSlot::egt), 600.0);
  // "heading" is no alias of any role, so its 90 reaches neither a slot nor the channel list. The
  // same goes for "extra", which is why the row has no extra values.
  EXPECT_FALSE(rows[0].get(ChannelSlot::gps_heading));
  EXPECT_EQ(rows[0].extra_count(), 0u);
  EXPECT_EQ(rows[1].time, 3600.0);
  EXPECT_FALSE(rows[1].get(ChannelSlot::speed));
  EXPECT_FALSE(rows[1].get(ChannelSlot::rpm));
  EXPECT_FALSE(rows[1].get(ChannelSlot::gps_lat));
  EXPECT_EQ(rows[1].get(ChannelSlot::gps_lon), 7.3);
  // The span from 62.5 s to 3600 s is 3537.5 s.
  EXPECT_EQ(session.laps[0].lap_time_ms, 3'537'500);
}

TEST(GenericCsvReader, AColumnWhoseRoleALaterColumnTookKeepsItsValues) {
  // Columns 1, 2 and 5 all claim the rpm role and column 5 wins. The losers keep their values as
  // extras under a free key: "rpm" belongs to the slot, so column 1 becomes "rpm_2", while "revs"
  // is free and stays as it is.
  const auto session = parse_ok(
      "Time,rpm,revs,Speed,GPS_Speed,revs\n"
      "0,9000,9100,50,51,9200\n"
      "1,,9101,,52,9201\n");
  ASSERT_EQ(session.laps.size(), 1u);
  const auto& rows = session.laps[0].rows;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].get(ChannelSlot::rpm), 9200.0);  // the rightmost column fills the slot
  EXPECT_EQ(rows[0].extra("rpm_2"), 9000.0);
  EXPECT_EQ(rows[0].extra("revs"), 9100.0);
  EXPECT_EQ(rows[0].get(ChannelSlot::speed), 51.0);
  EXPECT_EQ(rows[0].extra("speed_2"), 50.0);
  EXPECT_EQ(rows[0].extra_count(), 3u);
  // An empty cell in a displaced column leaves the extra absent rather than 0.
  EXPECT_FALSE(rows[1].extra("rpm_2"));
  EXPECT_EQ(rows[1].extra("revs"), 9101.0);
  // Every value column is offered, a displaced one under its own key.
  EXPECT_EQ(session.channels, (std::vector<ParsedChannel>{{"rpm_2", "rpm", ""},
                                                          {"revs", "revs", ""},
                                                          {"speed_2", "Speed", ""},
                                                          {"gps_speed", "GPS_Speed", ""},
                                                          {"rpm", "revs", ""}}));
}

TEST(GenericCsvReader, GroupsRowsByTheLapColumn) {
  // Empty lap cells keep the lap of the row before; 0 and negative numbers do too.
  const auto grouped = parse_ok("t,lap\n0,\n1,1\n2,1\n3,2\n4,0\n5,\n6,-3\n7,3\n8,x\n");
  EXPECT_EQ(numbers(grouped), (std::vector<std::uint32_t>{1, 2, 3}));
  // The row before the first lap number joins lap 1, giving 3 rows. Lap 2 keeps the rows with 0,
  // an empty cell and -3, giving 4. The unreadable "x" stays in lap 3.
  EXPECT_EQ(sizes(grouped), (std::vector<std::size_t>{3, 4, 2}));

  // Laps come out in number order, each with its own rows, and keep their numbers.
  const auto ordered = parse_ok("t,lap_no\n0,5\n1,5\n2,2\n3,2\n4,9.7\n");
  // A fractional lap number is cut, not rounded: 9.7 is lap 9.
  EXPECT_EQ(numbers(ordered), (std::vector<std::uint32_t>{2, 5, 9}));
  EXPECT_EQ(ordered.laps[0].rows[0].time, 2.0);
}

TEST(GenericCsvReader, TimesLapsByTheLapTimeColumnOrTheirSpan) {
  const auto session = parse_ok(
      "time,lap,lap_time\n"
      "0,1,\n40,1,\n80,1,x\n"
      "90,2,70.0\n100,2,65.123\n"
      "110,3,\n"
      "120,4,0\n130,4,\n");
  ASSERT_EQ(session.laps.size(), 4u);
  // The unreadable "x" counts as no lap time, so the span from 0 to 80 s is used.
  EXPECT_EQ(session.laps[0].lap_time_ms, 80'000);
  EXPECT_EQ(session.laps[1].lap_time_ms, 65'123);  // the last readable value wins
  EXPECT_EQ(session.laps[2].lap_time_ms, 0);       // one row and no lap time
  // The explicit 0 also beats the span, which would have been 10 s.
  EXPECT_EQ(session.laps[3].lap_time_ms, 0);       // an integer is milliseconds
  EXPECT_FALSE(session.laps[0].is_best);
  // The best lap is the shortest with a time above 0. Were zeros counted, lap 3 or 4 would win
  // over 65.123 s.
  EXPECT_TRUE(session.laps[1].is_best);
  EXPECT_FALSE(session.laps[2].is_best);
}

TEST(GenericCsvReader, CutsAStretchWithoutGpsAtPauses) {
  const auto session = parse_ok("Time,Speed,RPM\n0,1,1\n10,1,1\n55,1,1\n85,1,1\n115.9,1,1\n");
  // 45 s is a pause; 30 s and 30.9 s are not.
  EXPECT_EQ(sizes(session), (std::vector<std::size_t>{2, 3}));
  EXPECT_EQ(numbers(session), (std::vector<std::uint32_t>{1, 2}));
  // The second lap runs from its own first row, at 55 s, to 115.9 s.
  EXPECT_EQ(session.laps[1].lap_time_ms, 60'900);
}

// A stretch of rows with GPS on every row; the rows listed in `passes` are at the reference point.
ChannelTable gps_stretch(std::size_t count, const std::vector<std::size_t>& passes) {
  ChannelTable rows;
  for (std::size_t i = 0; i < count; ++i) {
    // 0.01 degrees of latitude is about 1.1 km, far enough to be clearly outside the zone around
    // the reference point.
    const bool near = std::find(passes.begin(), passes.end(), i) != passes.end();
    // Every row gets the same default timestamp, so no pause can cut the stretch and the position
    // alone decides.
    rows.add_row(static_cast<double>(i), {});
    rows.set(i, ChannelSlot::gps_lat, near ? 45.0 : 45.01);
    rows.set(i, ChannelSlot::gps_lon, 7.0);
  }
  return rows;
}

std::vector<std::size_t> piece_sizes(const std::vector<LapPiece>& pieces) {
  std::vector<std::size_t> out;
  for (const LapPiece& piece : pieces) out.push_back(piece.rows.size());
  return out;
}

TEST(CutStretchIntoLaps, ClosesLapsAtPassesOfTheFirstPosition) {
  struct Case {
    std::string name;
    ChannelTable rows;
    std::vector<std::size_t> expected;
    bool last_partial = false;  // the piece after the last pass is a lap of its own
  };
  ChannelTable middle_fix;
  for (std::size_t i = 0; i < 120; ++i) middle_fix.add_row(static_cast<double>(i), {});
  // The single fix sets the reference point itself, and no later row can pass it, so the 120 rows
  // stay one piece.
  middle_fix.set(60, ChannelSlot::gps_lat, 45.0);
  middle_fix.set(60, ChannelSlot::gps_lon, 7.0);
  std::vector<Case> cases;
  // The passes at 300 and 650 close laps of 300 and 350 rows. Rows 650 to 999 follow the last pass
  // and form the partial piece.
  cases.push_back({"passes at 0, 300 and 650", gps_stretch(1000, {0, 300, 650}), {300, 350, 350}, true});
  // A lap needs 100 rows before a pass can close it. Rows 60 to 99 are in the zone but too early;
  // row 100 closes the lap without the car having left. Row 101 is then too early for the next
  // lap, which closes at 200.
  cases.push_back({"a pass at 60 rows closes nothing; staying in the zone closes at 100",
                   gps_stretch(300, {0,  60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70,  71,  72, 73,
                                     74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85,  86,  87, 88,
                                     89, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101, 200}),
                   {100, 100, 100},
                   true});
  cases.push_back({"a tail of 30 rows joins the last lap", gps_stretch(230, {0, 100}), {100, 130}, true});
  cases.push_back({"a tail of 50 rows is a lap of its own", gps_stretch(250, {0, 100, 200}), {100, 100, 50}, true});
  // All 40 rows are in the zone, but fewer than 100 have gone by, so nothing closes. A piece that
  // no pass precedes is not marked partial.
  cases.push_back(
      {"never leaving the zone",
       gps_stretch(40, {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                        20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39}),
       {40}});
  cases.push_back({"the only fix in the middle of the stretch", std::move(middle_fix), {120}});
  // The reference is not const because each table is moved into the call below; c.rows must not be
  // read after that.
  for (Case& c : cases) {
    auto pieces = cut_stretch_into_laps(std::move(c.rows));
    ASSERT_TRUE(pieces) << c.name;
    EXPECT_EQ(piece_sizes(*pieces), c.expected) << c.name;
    for (std::size_t i = 0; i < pieces->size(); ++i) {
      EXPECT_EQ((*pieces)[i].number, static_cast<std::int32_t>(i + 1));
      // At most the last piece may be partial, and then only if a pass closed a lap before it.
      EXPECT_EQ((*pieces)[i].partial, c.last_partial && i + 1 == pieces->size()) << c.name << " piece " << i;
    }
  }
  // An empty stretch is no error; it gives an empty list of pieces.
  EXPECT_TRUE(cut_stretch_into_laps({})->empty());
}

TEST(CutStretchIntoLaps, RefusesMoreThan5000Laps) {
  const auto rows_a_minute_apart = [](std::size_t count) {
    ChannelTable rows;
    // The time in seconds stays 0 and only the timestamps move, so pauses are measured on
    // timestamps. Each gap of 60 s is a pause, which makes every row a lap of its own.
    for (std::size_t i = 0; i < count; ++i) rows.add_row(0.0, kNoon + minutes(i));
    return rows;
  };
  EXPECT_EQ(to_string(cut_stretch_into_laps(rows_a_minute_apart(5001)).error()),
            "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
  // Exactly 5000 laps are still accepted; the limit is inclusive.
  EXPECT_EQ(cut_stretch_into_laps(rows_a_minute_apart(5000))->size(), 5000u);
}

TEST(GenericCsvReader, RefusesWhatItCannotRead) {
  std::string many_laps = "t,lap\n";
  for (int lap = 1; lap <= 5001; ++lap) many_laps += std::to_string(lap) + "," + std::to_string(lap) + "\n";
  // 1024 commas after "time," make 1025 separators and so 1026 fields. The second wide case has a
  // good header and an overlong data row, so the limit must be checked on rows too.
  std::string wide(1024, ',');
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", "Missing required column: time"},
      {"Zeit,Speed\n1,2\n", "Missing required column: time"},
      {"time," + wide + "\n",
       "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1026"},
      {"time,x\n1,2" + wide + "\n",
       "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1026"},
      {"time\n" + std::string(65537, '1') + "\n",
       "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537"},
      {"time,\xFF\n",
       "CSV parsing error: record 1 (line 1): field 2 is not valid UTF-8: invalid UTF-8 sequence of 1 bytes "
       "from index 0"},
      {many_laps, "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001"},
  };
  for (const auto& [text, error] : cases) {
    // None of these inputs gives a partial session: even the file with too many laps, whose rows
    // are all readable, is refused as a whole.
    auto session = parse_generic_csv(bytes_of(text), kNoon);
    ASSERT_FALSE(session) << error;
    EXPECT_EQ(to_string(session.error()), error);
  }
  // A time column whose rows do not read gives a session without laps.
  EXPECT_TRUE(parse_ok("time,speed\nx,1\n").laps.empty());
}

TEST(GenericCsvReader, ReadsASynthesisedExport) {
  const std::string text = testkit::synthesize_generic_csv(400'000, 20, 40);
  const auto session = parse_ok(text);
  ASSERT_GE(session.laps.size(), 2u);
  EXPECT_EQ(session.laps[0].rows.size(), 1200u);  // one lap a minute at 20 Hz
  // 1200 rows at 20 Hz have 1199 steps of 0.05 s between first and last, so the span is 59.95 s
  // and not a full minute.
  EXPECT_EQ(session.laps[0].lap_time_ms, 59'950);
  EXPECT_TRUE(session.laps[0].rows[5].get(ChannelSlot::oil_temp));
}

}  // namespace
}  // namespace corvale_core
