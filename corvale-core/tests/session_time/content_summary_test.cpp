/*
 * Checks how a parsed session is reduced to a few identifying facts and how these are written as
 * JSON. content_summary_input() picks the facts from laps, header and date;
 * build_content_summary() turns them into an object whose text must be the same at each import.
 * The two steps are tested apart, so the JSON test fills in its facts by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "content_signature.hpp"
#include "testkit/channel_rows.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;

testkit::RowSpec fix(double lat, double lon) {
  return {.slots = {{ChannelSlot::gps_lat, lat}, {ChannelSlot::gps_lon, lon}}};
}

ParsedSession two_laps() {
  ParsedSession session;
  ParsedLap first;
  // No row of this lap has a usable position: one lies at 0/0, one has a NaN latitude beside a
  // good longitude, one has no slots. The search has to go on into the next lap.
  first.rows = testkit::lap_rows({fix(0.0, 0.0), fix(std::numeric_limits<double>::quiet_NaN(), 7.5), {}});
  ParsedLap second;
  second.rows = testkit::lap_rows({fix(45.1, 7.6), fix(45.2, 7.7)});
  session.laps = {first, second};
  return session;
}

TEST(ContentSummaryInput, FirstUsableFixHeaderAndLapCount) {
  ParsedSession session = two_laps();
  session.metadata = ParsedMetadata{};
  session.metadata->racer = "Ana";
  session.metadata->device_id = "ID 4711";

  const ImportFingerprint facts = content_summary_input(session);
  EXPECT_EQ(facts.first_position, (std::pair{45.1, 7.6}));
  EXPECT_EQ(facts.driver, "Ana");
  EXPECT_EQ(facts.device_id, "ID 4711");
  EXPECT_EQ(facts.lap_count, 2u);
  session.metadata.reset();
  EXPECT_EQ(content_summary_input(session).driver, std::nullopt);

  ParsedSession no_fix;
  no_fix.laps.push_back(ParsedLap{});
  no_fix.laps[0].rows = testkit::lap_rows({fix(0.0, 0.0)});
  EXPECT_EQ(content_summary_input(no_fix).first_position, std::nullopt);
}

// The start takes its time of day from an XRK header only; a CSV or Alfano reader's time text
// leaves it at midnight of the date.
TEST(ContentSummaryInput, StartTakesTheTimeOfDayOfAnXrkHeaderOnly) {
  const sys_days day = sys_days(year_month_day{2024y, May, 1d});
  // The two times are set separately so that a case can show which one counts: `xrk_time` goes to
  // the session, `header_time` into its metadata, and `header` decides whether there is metadata
  // at all.
  struct Case {
    bool header;
    std::optional<std::string> xrk_time;
    std::optional<std::string> header_time;
    std::optional<UtcMillis> start;
  };
  const std::vector<Case> cases = {
      {true, "2:05 PM", "2:05 PM", UtcMillis(day + hours(14) + minutes(5))},
      {true, "09:30:15", std::nullopt, UtcMillis(day + hours(9) + minutes(30) + seconds(15))},
      {true, std::nullopt, "14:05:00", UtcMillis(day)},  // a CSV's time text
      {true, "25:00", "25:00", UtcMillis(day)},           // not a time of day
      {true, "12:60", "12:60", UtcMillis(day)},
      {false, "14:05", std::nullopt, UtcMillis(day)},     // no header
  };
  for (const auto& c : cases) {
    ParsedSession session;
    session.session_date = year_month_day{2024y, May, 1d};
    if (c.header) {
      session.metadata = ParsedMetadata{};
      session.metadata->time = c.header_time;
    }
    session.xrk_time_of_day = c.xrk_time;
    EXPECT_EQ(content_summary_input(session).start_time_utc, c.start) << c.xrk_time.value_or("-");
    // The start hangs on the date: without one, even a readable time of day gives no start.
    session.session_date.reset();
    EXPECT_EQ(content_summary_input(session).start_time_utc, std::nullopt);
  }
}

TEST(ContentSummary, WritesSortedCompactMembers) {
  ImportFingerprint facts;
  facts.first_position = std::pair{45.1, 7.6};
  facts.driver = "";
  facts.start_time_utc = UtcMillis(sys_days(year_month_day{2024y, May, 1d}) + hours(9) + minutes(30));
  facts.lap_count = 12;
  const std::string text = json::write_value(build_content_summary(facts));
  // Members come in name order without blanks, a missing device id is written as null, and a whole
  // second gets no fraction.
  EXPECT_EQ(text, R"({"device_id":null,"driver":"","first_gps_lat":45.1,"first_gps_lon":7.6,"lap_count":12,)"
                  R"("start_time_utc":"2024-05-01T09:30:00Z"})");
  EXPECT_EQ(json::write_value(build_content_summary(facts)), text);  // the same bytes on every import

  facts.start_time_utc = *facts.start_time_utc + milliseconds(250);
  facts.first_position.reset();
  facts.device_id = "ID 4711";
  // More than a signed 32-bit integer holds, so the count is written as its maximum, 2147483647.
  facts.lap_count = 4'000'000'000U;
  EXPECT_EQ(json::write_value(build_content_summary(facts)),
            R"({"device_id":"ID 4711","driver":"","first_gps_lat":null,"first_gps_lon":null,)"
            R"("lap_count":2147483647,"start_time_utc":"2024-05-01T09:30:00.25Z"})");

  // RFC 3339 has four digits for the year, so a start in the year 10000 becomes null.
  facts.start_time_utc = UtcMillis(sys_days(year_month_day{10000y, January, 1d}));
  EXPECT_EQ(build_content_summary(facts).as_object()->find("start_time_utc")->is_null(), true);
  facts.start_time_utc.reset();
  EXPECT_EQ(build_content_summary(facts).as_object()->find("start_time_utc")->is_null(), true);
}

}  // namespace
}  // namespace corvale_core
