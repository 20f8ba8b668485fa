/*
 * Builds Alfano exports in memory and checks what parse_alfano_zip makes of them, be it a session
 * or an exact error text. An AlfanoExport holds summary rows, which give the lap times, and lap
 * files, which give the samples; build_alfano_export turns both into zip bytes. Cases that need an
 * odd archive, such as one with a false entry count, use ZipBuilder directly. The expected times
 * tie the two sources together, since a lap's rows start at the sum of the summary times before
 * it. The last test reads date and start texts without an archive.
 */
#include "alfano_zip.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/zip_builder.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;
using testkit::AlfanoExport;

// A valid export that other tests change in one place. Its lap files hold ten and six sample
// lines, both above the five that a lap needs to be kept.
AlfanoExport two_laps() {
  AlfanoExport file;
  file.summary_rows = {"1,60000,20000,20500,19500", "2,59000,x,0,30000"};
  file.lap_files = {{"LAP_1_run.csv", testkit::alfano_lap_lines(10)},
                    {"LAP_2_run.csv", testkit::alfano_lap_lines(6)}};
  return file;
}

std::expected<ParsedSession, ParseError> parse(const AlfanoExport& file) {
  return parse_alfano_zip(testkit::build_alfano_export(file));
}

TEST(AlfanoZipReader, ReadsSummaryLapsAndSamples) {
  auto session = parse(two_laps());
  ASSERT_TRUE(session) << to_string(session.error());
  const ParsedMetadata& m = session->metadata.value();
  EXPECT_EQ(m.format, "Alfano 7");
  EXPECT_EQ(m.racer, "DRIVER");
  EXPECT_EQ(m.session, "DRIVER");
  EXPECT_EQ(m.date, "05-08-2021");
  EXPECT_EQ(m.time, "14:30");
  EXPECT_EQ(m.sample_rate, 10u);
  EXPECT_FALSE(m.duration);
  EXPECT_EQ(session->session_name, "DRIVER");
  EXPECT_EQ(session->track_name, "Circuit de l'Enclos");
  EXPECT_EQ(session->session_date, 2021y / August / 5);

  ASSERT_EQ(session->laps.size(), 2u);
  const ParsedLap& first = session->laps[0];
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.lap_time_ms, 60'000);
  EXPECT_EQ(first.sector_times_ms, (std::vector<std::int64_t>{20'000, 20'500, 19'500}));
  EXPECT_FALSE(first.is_best);
  // Of the cells x, 0 and 30000 only the last is a sector time. Cells that do not read and zeros
  // are left out, so a position in this list is not the sector number.
  EXPECT_EQ(session->laps[1].sector_times_ms, (std::vector<std::int64_t>{30'000}));
  EXPECT_TRUE(session->laps[1].is_best);

  // Index 9 at 10 samples a second lies 0.9 s into the lap. The first lap starts at 0, so the
  // timestamp is the summary's 14:30 plus 900 ms.
  const ChannelRow row = first.rows[9];
  EXPECT_DOUBLE_EQ(row.time, 0.9);
  EXPECT_EQ(row.timestamp, sys_days{2021y / August / 5} + 14h + 30min + 900ms);
  EXPECT_EQ(row.get(ChannelSlot::rpm), 9009.0);
  // The same 65.9 reaches both speed slots and also the extra values, under the channel key
  // "speed".
  EXPECT_EQ(row.get(ChannelSlot::gps_speed), 65.9);
  EXPECT_EQ(row.get(ChannelSlot::speed), 65.9);
  EXPECT_EQ(row.get(ChannelSlot::gps_heading), 90.0);
  EXPECT_EQ(row.get(ChannelSlot::water_temp), 60.0);
  EXPECT_EQ(row.get(ChannelSlot::egt), 500.0);
  EXPECT_DOUBLE_EQ(row.get(ChannelSlot::gps_lat).value(), 45.123465);
  EXPECT_DOUBLE_EQ(row.get(ChannelSlot::gps_lon).value(), 7.654330);
  EXPECT_EQ(row.get(ChannelSlot::gps_altitude), 250.0);
  EXPECT_EQ(row.get(ChannelSlot::lat_g), 0.25);
  EXPECT_EQ(row.get(ChannelSlot::lon_g), -0.25);
  EXPECT_EQ(row.extra("exhaust_temp"), 500.0);
  EXPECT_EQ(row.extra("speed"), 65.9);
  // The second lap starts after the first lap's summary time.
  EXPECT_DOUBLE_EQ(session->laps[1].rows[0].time, 60.0);

  ASSERT_EQ(session->channels.size(), 6u);
  EXPECT_EQ(session->channels[1], (ParsedChannel{"speed", "Speed GPS", "km/h"}));
  EXPECT_EQ(session->channels[3], (ParsedChannel{"exhaust_temp", "T2", "\u00B0C"}));
}

// Pairing goes by position: the lap files are sorted by the number in their names, then the first
// takes the first usable summary time, and so on. Sorted as text, LAP_10 would come before LAP_5
// and take the wrong time.
TEST(AlfanoZipReader, PairsLapFilesWithSummaryRowsInLapOrder) {
  AlfanoExport file;
  // Zero, a negative value and 1:05.3 are no usable lap times, so these rows are passed over
  // before pairing. That leaves 61000, 62000 and 63000 for LAP_5, LAP_9 and LAP_10.
  file.summary_rows = {"1,0", "1,-5", "1,1:05.3", "1,61000", "2,62000", "3,63000"};
  // Listed out of order; LAP_5 is too short and is dropped, but its time still moves the clock.
  file.lap_files = {{"LAP_10_x.csv", testkit::alfano_lap_lines(5)},
                    {"export/LAP_9_x.csv", testkit::alfano_lap_lines(5)},
                    {"LAP_5_x.csv", testkit::alfano_lap_lines(4)},
                    {"lap_theorique.csv", {"1"}}};
  // The file lap_theorique.csv adds no lap here, and the refusal cases below show that it does not
  // serve as the summary either.
  auto session = parse(file);
  ASSERT_TRUE(session) << to_string(session.error());
  ASSERT_EQ(session->laps.size(), 2u);
  // Numbers count the laps that are kept, so LAP_9 becomes lap 1 once LAP_5 is dropped.
  EXPECT_EQ(session->laps[0].number, 1u);
  EXPECT_EQ(session->laps[0].lap_time_ms, 62'000);  // LAP_9 is the second file in lap order
  EXPECT_EQ(session->laps[1].number, 2u);
  EXPECT_EQ(session->laps[1].lap_time_ms, 63'000);
  // LAP_9 starts after the 61 s of the dropped lap. LAP_10 starts at 61 + 62 = 123 s, and its
  // fifth row adds 4 x 0.1 s.
  EXPECT_DOUBLE_EQ(session->laps[0].rows[0].time, 61.0);
  EXPECT_DOUBLE_EQ(session->laps[1].rows[4].time, 123.4);
}

// With no summary times nothing moves the clock, so the laps overlap. A lap time of 0 stands for
// an unknown time and must not win as best lap, and the sector list is absent, not empty.
TEST(AlfanoZipReader, WithoutSummaryRowsEveryLapStartsAtZero) {
  AlfanoExport file;
  file.lap_files = {{"LAP_1_x.csv", testkit::alfano_lap_lines(5)},
                    {"LAP_2_x.csv", testkit::alfano_lap_lines(5)}};
  auto session = parse(file);
  ASSERT_TRUE(session) << to_string(session.error());
  for (const ParsedLap& lap : session->laps) {
    EXPECT_EQ(lap.lap_time_ms, 0);
    EXPECT_FALSE(lap.is_best);
    EXPECT_FALSE(lap.sector_times_ms);
    EXPECT_EQ(lap.rows[0].time, 0.0);
  }
}

TEST(AlfanoZipReader, ReadsCellsAndDriverTextByTheirRules) {
  AlfanoExport file = two_laps();
  // Titles are trimmed before they are matched, so " rpm " still feeds the rpm slot.
  file.lap_header = " rpm ,LAT.,Gf. X";
  file.lap_files = {
      {"LAP_1_x.csv", {"65535,45.5,1000", "65534.7,-361,1250", "65533,,abc", "", "1,2,3", "1,2,3"}}};
  struct Case {
    std::string driver_field;
    std::string driver;
  };
  // A trailing _A is cut from the driver text together with the digits after it, even if there are
  // none. DRIVER_A12B stays whole because a letter follows the digits, and _A7 leaves an empty
  // name, not an absent one.
  for (const Case& c : std::vector<Case>{{"DRIVER_A12", "DRIVER"},
                                         {"DRIVER_A12B", "DRIVER_A12B"},
                                         {"DRIVER", "DRIVER"},
                                         {"_A7", ""},
                                         {"X_A", "X"}}) {
    file.summary_first_line = "05-08-2021,14:30,a,b,Track," + c.driver_field;
    auto session = parse(file);
    ASSERT_TRUE(session) << to_string(session.error());
    EXPECT_EQ(session->metadata->racer, c.driver);
  }
  auto session = parse(file);
  const auto& rows = session->laps.at(0).rows;
  ASSERT_EQ(rows.size(), 5u);  // the empty line is no sample
  // An rpm cell of 65535 or 65534.7 counts as no reading, while 65533 is kept as a value.
  EXPECT_FALSE(rows[0].get(ChannelSlot::rpm));
  EXPECT_FALSE(rows[1].get(ChannelSlot::rpm));
  EXPECT_EQ(rows[2].get(ChannelSlot::rpm), 65533.0);
  EXPECT_EQ(rows[0].get(ChannelSlot::gps_lat), 45.5);
  // 45.5 is kept as degrees, but -361 is read as millionths of a degree: -361 / 1,000,000 =
  // -0.000361.
  EXPECT_DOUBLE_EQ(rows[1].get(ChannelSlot::gps_lat).value(), -0.000361);
  // This column counts thousandths around 1000, so 1000 gives 0 and 1250 gives (1250 - 1000) /
  // 1000 = 0.25.
  EXPECT_EQ(rows[0].get(ChannelSlot::lat_g), 0.0);
  EXPECT_EQ(rows[1].get(ChannelSlot::lat_g), 0.25);
  EXPECT_FALSE(rows[2].get(ChannelSlot::lat_g));
  // The empty line takes no time step either; if it did, the last row would lie at 0.5 s.
  EXPECT_DOUBLE_EQ(rows[4].time, 0.4);
  // Only the channels with values are listed.
  ASSERT_EQ(session->channels.size(), 2u);
  // The LAT. column fills its slot but is not listed as a channel.
  EXPECT_EQ(session->channels[0].key, "rpm");
  EXPECT_EQ(session->channels[1].key, "lat_g");

  // A time without a colon falls back to midnight, unlike 25:10, which is refused. The empty fifth
  // field leaves the track name absent.
  file.summary_first_line = "05-08-2021,14h30,a,b,,";
  session = parse(file);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->laps[0].rows[0].timestamp, sys_days{2021y / August / 5});
  EXPECT_FALSE(session->track_name);
}

TEST(AlfanoZipReader, RefusesWhatItCannotRead) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // Starts from a fresh valid export for each case and applies one change, so the expected error
  // can come from that change alone.
  auto with = [](auto change) {
    AlfanoExport file = two_laps();
    change(file);
    return testkit::build_alfano_export(file);
  };
  std::vector<std::string> many_rows(5001, "1,60000");
  // Four summary fields are too few, and the date cases show that five are enough. 29-02-2023 has
  // the right pattern but 2023 is no leap year, so the calendar check refuses it. The last archive
  // holds one entry but claims 65535, and the claim alone passes the entry limit.
  std::vector<Case> cases{
      {"no summary", with([](AlfanoExport& f) { f.summary_name = "lap_theorique.csv"; }),
       "Invalid data format: No summary CSV found in zip"},
      {"empty summary", testkit::ZipBuilder().add("s.csv", "").add("LAP_1_x.csv", "h\n").build(),
       "Invalid data format: Empty summary CSV"},
      {"few fields", with([](AlfanoExport& f) { f.summary_first_line = "05-08-2021,14:30,a,b"; }),
       "Invalid data format: Summary CSV has too few metadata fields"},
      {"summary not UTF-8", with([](AlfanoExport& f) { f.summary_first_line += "\xFF"; }),
       "Invalid data format: Reading summary: invalid UTF-8 sequence of 1 bytes from index 56"},
      {"bad day", with([](AlfanoExport& f) { f.summary_first_line = "29-02-2023,14:30,a,b,c"; }),
       "Invalid data format: Invalid date: day was not in range"},
      {"bad hour", with([](AlfanoExport& f) { f.summary_first_line = "05-08-2021,25:10,a,b,c"; }),
       "Invalid data format: Invalid time: hour was not in range"},
      {"bad minute", with([](AlfanoExport& f) { f.summary_first_line = "05-08-2021,10:60,a,b,c"; }),
       "Invalid data format: Invalid time: minute was not in range"},
      {"bad format", with([](AlfanoExport& f) { f.summary_first_line = "2021/08/05,10:00,a,b,c"; }),
       "Invalid data format: Invalid Alfano date format: 2021/08/05"},
      {"bad month", with([](AlfanoExport& f) { f.summary_first_line = "05-13-2021,10:00,a,b,c"; }),
       "Invalid data format: Invalid month number: 13"},
      {"bad year", with([](AlfanoExport& f) { f.summary_first_line = "05-08-x,10:00,a,b,c"; }),
       "Invalid data format: Invalid year: x"},
      {"no lap files", with([](AlfanoExport& f) { f.lap_files.clear(); }),
       "Invalid data format: No lap CSV files found in zip"},
      {"empty lap file",
       testkit::ZipBuilder().add("s.csv", "05-08-2021,14:30,a,b,c\n").add("LAP_1_x.csv", "").build(),
       "Invalid data format: Empty lap CSV"},
      {"lap row not UTF-8", with([](AlfanoExport& f) { f.lap_files[1].second[2] = "\xC3("; }),
       "Invalid data format: Reading lap row: invalid UTF-8 sequence of 1 bytes from index 0"},
      {"short laps only", with([](AlfanoExport& f) {
         // Four and two lines are both under the minimum of five. With no lap left the file is
         // refused instead of giving a session without laps.
         f.lap_files[0].second.resize(4);
         f.lap_files[1].second.resize(2);
       }),
       "Invalid data format: No valid laps found in Alfano zip"},
      {"many summary rows", with([&](AlfanoExport& f) { f.summary_rows = many_rows; }),
       "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001"},
      {"long summary line", with([](AlfanoExport& f) { f.summary_titles = std::string(65537, 't'); }),
       "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65539"},
      {"not a zip", std::vector<std::uint8_t>(30, 'x'), "Zip error: Failed to open zip: Not a zip archive"},
      {"zip64", testkit::ZipBuilder().add("s.csv", "x").claim_entries(65535).build(),
       "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 65535"},
  };
  for (const Case& c : cases) {
    auto session = parse_alfano_zip(c.bytes);
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(to_string(session.error()), c.error) << c.name;
  }
}

TEST(AlfanoZipReader, CountsInflatedBytesPerMemberAndInAll) {
  const std::string head = "05-08-2021,14:30,a,b,c\n";
  // The error names the member limit plus one byte, not the 100,000,000 bytes the member would
  // inflate to.
  std::vector<std::uint8_t> summary_bomb = testkit::ZipBuilder().add_zeros("s.csv", 100'000'000).build();
  EXPECT_EQ(to_string(parse_alfano_zip(summary_bomb).error()),
            "file exceeds a parse limit: MAX_ZIP_ENTRY_INFLATED is 67108864, the file has at least 67108865");
  // Four lap files of 60,000,000 bytes (lines of 59,999 bytes): the fourth passes the total.
  testkit::ZipBuilder four;
  four.add("s.csv", head);
  // With its line end this makes 60,000 bytes, under the line limit, and each file stays under the
  // member limit, so only the total can refuse the archive. The summary and three files come to
  // 180,000,023 bytes; the fourth file crosses 209,715,200.
  const std::string line = std::string(59'999, 'x') + "\n";
  for (int lap = 1; lap <= 4; ++lap)
    four.add_repeated("LAP_" + std::to_string(lap) + "_x.csv", line, 60'000'000);
  auto session = parse_alfano_zip(four.build());
  ASSERT_FALSE(session);
  EXPECT_EQ(
      to_string(session.error()),
      "file exceeds a parse limit: MAX_ZIP_TOTAL_INFLATED is 209715200, the file has at least 209715201");
}

TEST(AlfanoDates, ReadDayMonthYear) {
  EXPECT_EQ(parse_alfano_date("29-02-2024").value(), 2024y / February / 29);
  // A plus sign and missing leading zeros are accepted, but a leading space is not, as the " 1"
  // case below shows.
  EXPECT_EQ(parse_alfano_date("+1-1-2024").value(), 2024y / January / 1);
  EXPECT_EQ(to_string(parse_alfano_date("0-1-2024").error()),
            "Invalid data format: Invalid date: day was not in range");
  EXPECT_EQ(to_string(parse_alfano_date("1-1-10000").error()),
            "Invalid data format: Invalid date: year was not in range");
  // 0 reads as a number and then fails the calendar check, while 256 is already refused as a day
  // number, hence the different message.
  EXPECT_EQ(to_string(parse_alfano_date("256-1-2024").error()), "Invalid data format: Invalid day: 256");
  EXPECT_EQ(to_string(parse_alfano_date(" 1-1-2024").error()), "Invalid data format: Invalid day:  1");
  EXPECT_EQ(parse_alfano_start("05-08-2021", "9").value(), UtcMillis{sys_days{2021y / August / 5}});
}

}  // namespace
}  // namespace corvale_core
