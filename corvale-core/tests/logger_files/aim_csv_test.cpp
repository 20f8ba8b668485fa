#include "aim_csv.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/csv_writer.hpp"
#include "testkit/shared_files.hpp"
#include "testkit/source_paths.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;

const Timestamp kBase = sys_days{2024y / March / 5} + 12h;

using testkit::bytes_of;

// The fields of a header line written in the file, split the simple way (no field holds a comma).
std::vector<std::string> header_fields(const std::string& file, int line_number) {
  std::istringstream lines(file);
  std::string line;
  for (int i = 0; i < line_number; ++i) std::getline(lines, line);
  std::vector<std::string> fields;
  std::istringstream parts(line);
  for (std::string field; std::getline(parts, field, ',');) {
    if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
    fields.push_back(field);
  }
  return fields;
}

std::optional<double> slot(const ChannelRow& row, ChannelSlot s) { return row.get(s); }

TEST(AimCsvReader, ReadsTheQuotedExportAsItsHeaderLinesSay) {
  const std::string file = testkit::read_shared_file("testdata/aim-csv/quoted_export_head.csv");
  ASSERT_TRUE(is_aim_csv(bytes_of(file)).value());
  auto session = parse_aim_csv(bytes_of(file), kBase);
  ASSERT_TRUE(session) << to_string(session.error());

  const ParsedMetadata& m = session->metadata.value();
  EXPECT_EQ(m.format, "AiM CSV File");
  EXPECT_EQ(m.session, "Fuji GP Sh");
  EXPECT_EQ(m.vehicle, "SFJ");
  EXPECT_EQ(m.racer, "CMD");
  EXPECT_EQ(m.championship, "Fuji Practice");
  EXPECT_EQ(m.comment, "new tires!");
  EXPECT_EQ(m.date, "Tuesday, December 16, 2025");
  EXPECT_EQ(m.time, "11:49 AM");
  EXPECT_EQ(m.sample_rate, 20u);
  EXPECT_EQ(m.duration, 1135.0);
  EXPECT_EQ(m.device_id, std::nullopt);
  EXPECT_EQ(m.beacon_markers, (std::vector<double>{145.982, 266.988, 393.867, 514.821, 635.866, 754.547,
                                                   872.023, 992.456, 1135}));
  EXPECT_EQ(m.segment_times,
            (std::vector<std::string>{"2:25.982", "2:01.006", "2:06.879", "2:00.954", "2:01.045", "1:58.681",
                                      "1:57.476", "2:00.433", "2:22.544"}));
  EXPECT_EQ(session->session_name, "Fuji GP Sh");
  EXPECT_EQ(session->session_date, 2025y / December / 16);
  EXPECT_FALSE(session->track_name);
  EXPECT_FALSE(session->gps_start_utc);
  EXPECT_FALSE(session->gps_time_suspect);

  // One channel per column but the time column, named and with units as lines 15 and 16 say.
  const auto names = header_fields(file, 15);
  const auto units = header_fields(file, 16);
  ASSERT_EQ(session->channels.size(), names.size() - 1);
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_EQ(session->channels[i - 1].original_name, names[i]);
    EXPECT_EQ(session->channels[i - 1].unit, units[i] == " " ? "" : units[i]);
  }
  EXPECT_EQ(session->channels[0].key, "speed");
  EXPECT_EQ(session->channels[1].key, "nsat");
  EXPECT_EQ(session->channels[28].key, "yaw_rate");

  // The rows all lie before the first beacon marker: one lap, which the data ends inside (the file
  // holds the head of an export), timed by the logger's first segment time: a whole lap by that
  // time, and so the best lap.
  ASSERT_EQ(session->laps.size(), 1u);
  const ParsedLap& lap = session->laps[0];
  EXPECT_EQ(lap.number, 1u);
  EXPECT_EQ(lap.lap_time_ms, 145'982);
  EXPECT_FALSE(lap.partial);
  EXPECT_TRUE(lap.is_best);
  ASSERT_EQ(lap.rows.size(), 4u);
  const ChannelRow row = lap.rows[2];
  EXPECT_EQ(row.time, 1.4);
  EXPECT_EQ(row.timestamp, kBase + 1400ms);
  EXPECT_EQ(slot(row, ChannelSlot::gps_speed), 8.7159);
  EXPECT_EQ(slot(row, ChannelSlot::speed), 8.7159);
  EXPECT_EQ(slot(row, ChannelSlot::gps_lat), 35.37348599);
  EXPECT_EQ(slot(row, ChannelSlot::gps_lon), 138.93063575);
  EXPECT_EQ(slot(row, ChannelSlot::gps_heading), -74.4479);
  EXPECT_EQ(slot(row, ChannelSlot::gps_altitude), 623.3821);
  EXPECT_EQ(slot(row, ChannelSlot::rpm), 565.0);
  EXPECT_EQ(slot(row, ChannelSlot::steering), -27.0);
  EXPECT_EQ(slot(row, ChannelSlot::lat_g), 0.2386);  // "GPS LatAcc" gives the key latacc
  EXPECT_EQ(row.extra("rpm"), 565.0);
  EXPECT_EQ(row.extra("startrec"), 1.0);
  EXPECT_FALSE(row.extra("latitude"));  // GPS columns stay out of the extra values
  EXPECT_FALSE(slot(row, ChannelSlot::cht));
}

TEST(AimCsvReader, ReadsTheUnquotedKartExportAsItsHeaderLinesSay) {
  const std::string file = testkit::read_shared_file("testdata/aim-csv/unquoted_export_head.csv");
  ASSERT_TRUE(is_aim_csv(bytes_of(file)).value());
  auto session = parse_aim_csv(bytes_of(file), kBase);
  ASSERT_TRUE(session) << to_string(session.error());

  const ParsedMetadata& m = session->metadata.value();
  EXPECT_EQ(m.format, "AiM CSV File");
  EXPECT_EQ(m.vehicle, "143");
  EXPECT_EQ(m.racer, "Nicholas Thorne");
  EXPECT_FALSE(m.session);
  EXPECT_FALSE(m.championship);  // empty values of these two keys stay absent
  EXPECT_FALSE(m.comment);
  EXPECT_EQ(m.date, "Sunday, June 19, 2022");
  EXPECT_EQ(m.time, "3:42 PM");
  EXPECT_EQ(m.sample_rate, 20u);
  EXPECT_EQ(m.duration, 951.0);
  EXPECT_EQ(m.beacon_markers.size(), 16u);
  EXPECT_EQ(m.beacon_markers.front(), 77.2);
  EXPECT_EQ(m.beacon_markers.back(), 951.0);
  ASSERT_EQ(m.segment_times.size(), 16u);  // the trailing empty fields are skipped
  EXPECT_EQ(m.segment_times.front(), "1:17.200");
  EXPECT_EQ(m.segment_times.back(), "0:18.193");
  EXPECT_FALSE(session->session_name);
  EXPECT_EQ(session->session_date, 2022y / June / 19);

  const auto names = header_fields(file, 15);
  const auto units = header_fields(file, 16);
  ASSERT_EQ(session->channels.size(), 23u);
  for (std::size_t i = 1; i < names.size(); ++i) {
    EXPECT_EQ(session->channels[i - 1].original_name, names[i]);
    EXPECT_EQ(session->channels[i - 1].unit, units[i] == " " ? "" : units[i]);
  }
  EXPECT_EQ(session->channels[14].key, "water_temp");
  EXPECT_EQ(session->channels[14].unit, "\u00B0C");

  ASSERT_EQ(session->laps.size(), 1u);
  EXPECT_EQ(session->laps[0].lap_time_ms, 77'200);
  EXPECT_FALSE(session->laps[0].partial);  // timed by the logger's first segment time
  EXPECT_TRUE(session->laps[0].is_best);
  ASSERT_EQ(session->laps[0].rows.size(), 4u);
  const ChannelRow row = session->laps[0].rows[2];
  EXPECT_EQ(slot(row, ChannelSlot::rpm), 289.0);
  EXPECT_EQ(slot(row, ChannelSlot::water_temp), 25.7);
  EXPECT_EQ(slot(row, ChannelSlot::gps_lat), 50.51938948);
  EXPECT_EQ(slot(row, ChannelSlot::gps_lon), -104.49508287);
}

TEST(AimCsvReader, CutsLapsAtBeaconMarkersAndTimesThemBySegmentTimes) {
  testkit::AimCsvExport file;
  file.metadata = {
      {"Format", "AiM CSV File"}, {"Beacon Markers", "10", "20"}, {"Segment Times", "", "0:09.5"}};
  file.names = {"Time", "RPM"};
  file.units = {"s", "rpm"};
  for (int t = 0; t < 30; ++t) file.rows.push_back({std::to_string(t), "1000"});
  auto session = parse_aim_csv(bytes_of(testkit::write_aim_csv(file)), kBase);
  ASSERT_TRUE(session) << to_string(session.error());
  ASSERT_EQ(session->laps.size(), 3u);
  std::vector<std::int64_t> times;
  for (const ParsedLap& lap : session->laps) {
    EXPECT_EQ(lap.rows.size(), 10u);
    times.push_back(lap.lap_time_ms);
  }
  // An empty segment time is skipped, so the second text times the first lap.
  EXPECT_EQ(times, (std::vector<std::int64_t>{9500, 9000, 9000}));
  EXPECT_TRUE(session->laps[1].is_best);  // the first of the fastest
  EXPECT_EQ(session->laps[2].number, 3u);
  EXPECT_TRUE(session->laps[2].partial);  // the stretch after the last marker
}

ChannelTable rows_at(const std::vector<double>& times) {
  ChannelTable rows;
  for (double t : times) rows.add_row(t, {});
  return rows;
}

TEST(AimCsvReader, SplitsLapsByMarkerOnePerRow) {
  // Two markers between two rows: the second one closes a lap of one row at the next row.
  auto laps = split_aim_laps(rows_at({0, 1, 5, 6, 7}), std::vector<double>{2, 3}, {});
  ASSERT_TRUE(laps);
  ASSERT_EQ(laps->size(), 3u);
  EXPECT_EQ((*laps)[0].rows.size(), 2u);
  EXPECT_EQ((*laps)[1].rows.size(), 1u);
  EXPECT_EQ((*laps)[1].lap_time_ms, 0);
  EXPECT_FALSE((*laps)[1].is_best);
  EXPECT_TRUE((*laps)[0].is_best);  // 1000 ms beats 2000 ms; a lap of 0 ms is never best

  // No markers: one lap, flagged best, timed by its span; no rows: one empty lap of 0 ms.
  auto whole = split_aim_laps(rows_at({0.5, 2.0, 4.25}), {}, {});
  ASSERT_EQ(whole->size(), 1u);
  EXPECT_EQ((*whole)[0].lap_time_ms, 3750);
  EXPECT_TRUE((*whole)[0].is_best);
  auto empty = split_aim_laps({}, std::vector<double>{1}, {});
  ASSERT_EQ(empty->size(), 1u);
  EXPECT_EQ((*empty)[0].lap_time_ms, 0);

  // A segment time written with a millisecond that binary floating point cannot hold.
  auto exact = split_aim_laps(rows_at({0, 1}), std::vector<double>{5}, std::vector<std::string>{"1:01.001"});
  EXPECT_EQ((*exact)[0].lap_time_ms, 61'001);
}

// A lap the data ends inside is whole by the logger's segment time and can be the best lap; timed
// by its rows alone (no segment time for it) it is partial and never best.
TEST(AimCsvReader, ALapTheDataEndsInsideIsWholeByTheLoggersTimeAndPartialWithoutIt) {
  struct Case {
    std::string name;
    double last_row;
    std::vector<std::string> segments;  // lap 3 is the fastest when it has a time of its own
    bool partial;
    std::size_t best;
  };
  const std::vector<Case> cases{
      {"the rows reach the last marker", 29.5, {"0:10.000", "0:10.000", "0:09.000"}, false, 2},
      {"the file ends 4 s into lap 3, which the logger timed", 24.0, {"0:10.000", "0:10.000", "0:09.000"}, false, 2},
      {"the file ends 4 s into lap 3, which has no time", 24.0, {"0:10.000", "0:10.000"}, true, 0},
  };
  for (const Case& one : cases) {
    std::vector<double> times;
    for (double t = 0; t <= one.last_row; t += 0.5) times.push_back(t);
    auto laps = split_aim_laps(rows_at(times), std::vector<double>{10, 20, 30}, one.segments);
    ASSERT_TRUE(laps) << one.name;
    ASSERT_EQ(laps->size(), 3u) << one.name;
    EXPECT_EQ((*laps)[2].partial, one.partial) << one.name;
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ((*laps)[k].is_best, k == one.best) << one.name << ", lap " << k + 1;
    EXPECT_FALSE((*laps)[0].partial || (*laps)[1].partial) << one.name;
  }
}

TEST(AimCsvReader, ReadsMetadataValuesByTheirRules) {
  testkit::AimCsvExport file;
  const std::string long_value =
      std::string(1022, 'v') + "\u00E9\u00E9";  // 1,026 bytes; the cut splits no character
  file.metadata = {{"\xEF\xBB\xBF"
                    "Format",
                    "AiM CSV File"},
                   {"Sample Rate", "20"},
                   {"Vehicle", ""},
                   {"Comment", ""},
                   {"Session", long_value},
                   {"Sample Rate", "20.0"},
                   {"Duration", "x"},
                   {"Unknown", "1"}};
  file.names = {" TIME ", "GPS Latitude", "Speed GPS"};
  file.units = {"s", "deg"};
  file.rows = {{"0", "45.5", "12"}, {"abc", "1", "1"}, {"1", "", "13"}};
  auto session = parse_aim_csv(bytes_of(testkit::write_aim_csv(file)), kBase);
  ASSERT_TRUE(session) << to_string(session.error());
  const ParsedMetadata& m = *session->metadata;
  EXPECT_EQ(m.format, "AiM CSV File");  // the byte order mark hides nothing
  EXPECT_EQ(m.vehicle, "");
  EXPECT_FALSE(m.comment);
  EXPECT_FALSE(m.sample_rate);  // a later line that does not read clears it
  EXPECT_FALSE(m.duration);
  EXPECT_EQ(m.session->size(), 1024u);
  EXPECT_EQ(session->session_name, m.session);

  ASSERT_EQ(session->channels.size(), 2u);
  EXPECT_EQ(session->channels[0], (ParsedChannel{"latitude", "GPS Latitude", "deg"}));
  EXPECT_EQ(session->channels[1], (ParsedChannel{"speed_gps", "Speed GPS", ""}));
  const auto& rows = session->laps.at(0).rows;
  ASSERT_EQ(rows.size(), 2u);  // the row whose time does not read is dropped
  EXPECT_EQ(rows[0].get(ChannelSlot::gps_lat), 45.5);
  EXPECT_FALSE(rows[0].get(ChannelSlot::gps_speed));  // "Speed GPS" is no GPS speed column
  EXPECT_EQ(rows[0].extra("speed_gps"), 12.0);
  EXPECT_FALSE(rows[0].extra("latitude"));
  EXPECT_FALSE(rows[1].get(ChannelSlot::gps_lat));
}

TEST(AimCsvReader, RefusesWhatItCannotRead) {
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  testkit::AimCsvExport no_time = testkit::sample_aim_export(2);
  no_time.names[0] = "Zeit";
  testkit::AimCsvExport wide = testkit::sample_aim_export(0);
  wide.names.resize(1025, "x");
  std::vector<std::string> many_markers{"Beacon Markers"};
  for (int i = 0; i < 5001; ++i) many_markers.push_back(std::to_string(i));
  testkit::AimCsvExport markers = testkit::sample_aim_export(2);
  markers.metadata[10] = many_markers;
  testkit::AimCsvExport bad_row = testkit::sample_aim_export(3);
  bad_row.rows[1][4] = "9\xFF";
  testkit::AimCsvExport long_row = testkit::sample_aim_export(3);
  long_row.rows[2][4] = std::string(70000, '1');
  const std::vector<Case> cases{
      {"no time column", testkit::write_aim_csv(no_time), "Missing required column: Time"},
      {"short file", "Format,AiM CSV\n", "Missing required column: Time"},
      {"too many names", testkit::write_aim_csv(wide),
       "file exceeds a parse limit: MAX_PARSE_CHANNELS is 1024, the file has at least 1025"},
      {"too many markers", testkit::write_aim_csv(markers),
       "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001"},
      {"header line too long", "Format,AiM CSV\n" + std::string(65537, 'x') + "\n",
       "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65538"},
      {"header line not UTF-8", "Format,AiM CSV\nComment,\xC3\n",
       "IO error: invalid UTF-8 sequence of 1 bytes from index 8"},
      {"data row not UTF-8", testkit::write_aim_csv(bad_row),
       "CSV parsing error: record 2 (line 2): field 5 is not valid UTF-8: invalid UTF-8 sequence of 1 bytes "
       "from index 1"},
      {"data row too long", testkit::write_aim_csv(long_row),
       "file exceeds a parse limit: MAX_LINE_BYTES is 65536, the file has at least 65537"},
  };
  for (const Case& c : cases) {
    auto session = parse_aim_csv(bytes_of(c.file), kBase);
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(to_string(session.error()), c.error) << c.name;
  }
}

TEST(AimCsvReader, CountsExtraValuesAgainstTheSampleLimit) {
  // 40 extra columns: 200,000 rows hold 8,000,000 values; the first value of one more row is
  // refused, so the count shows that every value before it passed.
  testkit::AimCsvExport file;
  file.metadata = {{"Format", "AiM CSV File"}};
  file.names = {"Time"};
  std::vector<std::string> row{"0"};
  for (int c = 0; c < 40; ++c) {
    file.names.push_back("c" + std::to_string(c));
    row.push_back("1");
  }
  std::string text = testkit::write_aim_csv(file);
  const std::string line = testkit::csv_line(row);
  for (int i = 0; i < 200'001; ++i) text += line;
  EXPECT_EQ(to_string(parse_aim_csv(bytes_of(text), kBase).error()),
            "file exceeds a parse limit: MAX_PARSE_SAMPLES is 8000000, the file has at least 8000001");
}

TEST(IsAimCsv, LooksForTheFormatInTheFirstLine) {
  EXPECT_TRUE(is_aim_csv(bytes_of("\xEF\xBB\xBF\"Format\",\"AiM CSV File\"\n")).value());
  EXPECT_FALSE(is_aim_csv(bytes_of("format,aim csv file\n")).value());
  EXPECT_FALSE(is_aim_csv(bytes_of("time,speed\nAiM CSV\n")).value());
  EXPECT_FALSE(is_aim_csv(bytes_of(std::string(70000, 'a') + "AiM CSV\n")).value());
  EXPECT_EQ(is_aim_csv(bytes_of("AiM CSV\xFF\n")).error().kind, ParseErrorKind::io);
}

}  // namespace
}  // namespace corvale_core
