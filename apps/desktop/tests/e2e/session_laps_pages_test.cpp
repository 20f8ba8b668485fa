// What a session's page and the library say of its laps, in the real window (checks/laps-check.js
// drives them): the page marks "Best" the lap its gaps are measured from, the library's row and the
// dashboard's latest sessions give that lap's time, and a lap the import judged not valid says so,
// with why, in words.

#include "driver_page.hpp"
#include "testkit/csv_writer.hpp"
#include "testkit/source_paths.hpp"

#include <gmock/gmock.h>

#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::json;
using testing::HasSubstr;

class SessionLaps : public e2e::DriverPageTest {
 protected:
  // One lap is marked "Best", and it is the lap whose gap is blank (every other racing lap's gap is
  // measured from it); the library's row and the dashboard give its time. Every lap the import
  // judged not valid says so with its reason in words.
  void expect_one_best_lap(const json& session) {
    const std::string id = session["id"];
    const json& laps = session["laps"];
    ASSERT_FALSE(laps.empty()) << session.dump();
    int marked = 0;
    for (const json& lap : laps) {
      if (!lap["best"].get<bool>()) continue;
      ++marked;
      EXPECT_EQ(lap["gap"], "") << laps.dump();
      EXPECT_EQ(session["library"], lap["time"]) << session.dump();
      const auto ms = e2e::column(database(), "SELECT lap_time_ms FROM laps WHERE session_id = '" + id +
                                              "' AND lap_number = " + std::to_string(lap["lap"].get<int>()));
      ASSERT_EQ(ms.size(), 1u);
      EXPECT_EQ(session["dashboard"], std::stoll(ms[0])) << session.dump();
    }
    EXPECT_EQ(marked, 1) << laps.dump();
    const auto invalid = e2e::column(database(), "SELECT lap_number FROM laps WHERE is_valid = 0 AND session_id = '" + id + "'");
    std::size_t said = 0;
    for (const json& lap : laps) said += lap["invalid"] != "";
    EXPECT_EQ(said, invalid.size()) << laps.dump();
    for (const std::string& number : invalid) {
      EXPECT_THAT(laps[std::stoul(number) - 1]["invalid"].get<std::string>(), HasSubstr("Not valid: ")) << number;
    }
  }
};

TEST_F(SessionLaps, TheBestLapIsTheOneTheGapsAreMeasuredFromEverywhereAndALapNotValidSaysWhy) {
  const fs::path sample = testkit::shared_dir() / "testdata" / "aim-csv" / "quoted_export_head.csv";
  ASSERT_TRUE(fs::exists(sample)) << "missing test file " << sample;
  // An AiM export of three laps of about 20 s each.
  const fs::path three = folders_.root / "three-laps.csv";
  std::ofstream(three) << testkit::write_aim_csv(testkit::sample_aim_export(3 * 399, 19.95));

  json shown = check("step=best&files=" + e2e::query_value(sample.string() + "," + three.string()), "session-laps", "laps");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown["sessions"].size(), 2u) << shown.dump();
  for (const json& session : shown["sessions"]) {
    EXPECT_EQ(session["outcome"], "imported") << session.dump();
    expect_one_best_lap(session);
  }
  // The excerpt's one lap is not valid, for a jump of its GPS position, and it is the best lap.
  const json& excerpt = shown["sessions"][0]["laps"];
  EXPECT_EQ(excerpt.size(), 1u) << excerpt.dump();
  EXPECT_EQ(excerpt[0]["best"], true) << excerpt.dump();
  EXPECT_EQ(excerpt[0]["invalid"], "Not valid: its GPS position jumps more than 50 m between two points.") << excerpt.dump();
  EXPECT_NE(shown["sessions"][0]["library"], "") << "the library gives the excerpt's best lap";
  // The three laps: two in laps and a racing lap, which is the best lap though the import judged it
  // not valid.
  const json& three_laps = shown["sessions"][1]["laps"];
  ASSERT_EQ(three_laps.size(), 3u) << three_laps.dump();
  EXPECT_EQ(three_laps[2]["role"], "racing") << three_laps.dump();
  EXPECT_EQ(three_laps[2]["best"], true) << three_laps.dump();

  // The best-lap flag stored on an in lap, as an earlier import left it: the racing lap stays the
  // best lap on the page, in the library and on the dashboard.
  const std::string three_id = shown["sessions"][1]["id"];
  e2e::execute(database(), "UPDATE laps SET is_best_lap = (lap_number = 1) WHERE session_id = '" + three_id + "'");
  json again = check("step=best&ids=" + three_id, "session-laps-flag", "laps");
  ASSERT_EQ(again.value("sessions", json::array()).size(), 1u) << again.dump();
  expect_one_best_lap(again["sessions"][0]);
  EXPECT_EQ(again["sessions"][0]["laps"][2]["best"], true) << again.dump();
}

}  // namespace
