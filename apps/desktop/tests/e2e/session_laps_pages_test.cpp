// What a session's page and the library say of its laps, in the real window (checks/laps-check.js
// drives them): the page marks "Best" the lap its gaps are measured from, the library's row and the
// dashboard's latest sessions give that lap's time, and a lap the import judged not valid says so,
// with why, in words. What needs the session's track or a sign-in says so before the click, and
// an instant in the cloud's answer is shown in the chosen formats and this computer's zone.

#include "driver_page.hpp"
#include "testkit/csv_writer.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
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

// Where the stored flag names a lap that is not the fastest, the flag keeps Best and the gaps are
// measured from the fastest racing lap: the Best lap shows its own gap, and beside the badge why it
// is best. A faster lap that the recording cuts short is never best, and each end's cut says which.
// A session whose every lap the recording cuts names no best lap and says why.
TEST_F(SessionLaps, ABestLapSlowerThanAnotherShowsItsGapAndSaysWhyItIsBest) {
  constexpr char kMarked[] = "00000000-0000-4000-8000-0000000e0001";
  constexpr char kCut[] = "00000000-0000-4000-8000-0000000e0002";
  constexpr char kNoWhole[] = "00000000-0000-4000-8000-0000000e0003";
  fs::create_directories(database().parent_path());
  {
    auto c = testkit::new_library(database());
    testkit::seed_session(c, kMarked, {{"session_date", "2026-12-28"}});
    testkit::seed_session(c, kCut, {{"session_date", "2026-12-29"}});
    for (int lap = 1; lap <= 5; ++lap) {
      testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e011" + std::to_string(lap), kMarked, lap,
                        {{"lap_time_ms", 50893 + lap}, {"lap_type", "racing"}, {"is_best_lap", lap == 3}});
    }
    // An out lap cut by the recording's start, three laps, and a racing stretch the recording's end cuts.
    const std::vector<std::pair<std::int64_t, std::string>> cut{
        {11, "out_lap"}, {61200, "racing"}, {61000, "racing"}, {61300, "racing"}, {20500, "racing"}};
    for (int lap = 1; lap <= 5; ++lap) {
      const bool partial = lap == 1 || lap == 5;
      testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e012" + std::to_string(lap), kCut, lap,
                        {{"lap_time_ms", cut[lap - 1].first}, {"lap_type", cut[lap - 1].second}, {"is_best_lap", lap == 3},
                         {"is_valid", !partial}, {"invalid_reason", partial ? std::optional<std::string_view>("partial_lap") : std::nullopt}});
    }
    // A 9.6 s first lap and a stretch to the recording's end without a closing mark.
    testkit::seed_session(c, kNoWhole, {{"session_date", "2026-12-27"}});
    testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e0131", kNoWhole, 1,
                      {{"lap_time_ms", 9600}, {"lap_type", "out_lap"}, {"is_valid", false}, {"invalid_reason", "time_fragment"}});
    testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e0132", kNoWhole, 2,
                      {{"lap_time_ms", 170000}, {"lap_type", "in_lap"}, {"is_valid", false}, {"invalid_reason", "partial_lap"}});
  }
  json shown = check(std::string("step=best&ids=") + kMarked + "," + kCut + "," + kNoWhole, "session-laps-marked", "laps");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown["sessions"].size(), 3u) << shown.dump();
  EXPECT_EQ(shown["sessions"][0]["note"], "") << shown.dump();
  EXPECT_EQ(shown["sessions"][1]["note"], "") << shown.dump();
  const json& none = shown["sessions"][2];
  EXPECT_EQ(none["note"], "No whole lap: the recording starts and ends inside laps.") << none.dump();
  for (const json& lap : none["laps"]) EXPECT_FALSE(lap["best"].get<bool>()) << none.dump();
  EXPECT_EQ(none["dashboard"], nullptr) << none.dump();

  const json& marked = shown["sessions"][0]["laps"];
  ASSERT_EQ(marked.size(), 5u) << marked.dump();
  EXPECT_EQ(marked[2]["best"], true) << marked.dump();
  EXPECT_EQ(marked[2]["gap"], "+0.002") << marked.dump();
  EXPECT_EQ(marked[2]["why"], "Best as the logger or the import marked it; laps 1, 2 are faster.") << marked.dump();
  EXPECT_EQ(marked[0]["gap"], "0.000") << marked.dump();
  EXPECT_EQ(marked[4]["gap"], "+0.004") << marked.dump();
  EXPECT_EQ(shown["sessions"][0]["library"], "50.896") << shown.dump();

  const json& cut = shown["sessions"][1]["laps"];
  ASSERT_EQ(cut.size(), 5u) << cut.dump();
  EXPECT_EQ(cut[2]["best"], true) << cut.dump();
  EXPECT_EQ(cut[2]["gap"], "") << cut.dump();  // the stretch cut short is no reference
  EXPECT_EQ(cut[1]["gap"], "+0.200") << cut.dump();
  EXPECT_EQ(cut[2]["why"], "Best of the whole laps: lap 5 is faster, but the recording cuts it short.") << cut.dump();
  EXPECT_EQ(cut[0]["invalid"], "Not valid: the recording starts after the lap does.") << cut.dump();
  EXPECT_EQ(cut[4]["invalid"], "Not valid: the recording ends before the lap does.") << cut.dump();
  for (const json& lap : cut) {
    if (!lap["best"].get<bool>()) {
      EXPECT_EQ(lap["why"], "") << cut.dump();
    }
  }
}

constexpr char kBare[] = "00000000-0000-4000-8000-0000000d0001";
constexpr char kSynced[] = "00000000-0000-4000-8000-0000000d0002";
constexpr char kTrack[] = "00000000-0000-4000-8000-0000000d00a1";
constexpr char kCloudSession[] = "cccccccc-0000-4000-8000-0000000d0002";

class SessionGates : public SessionLaps {
 protected:
  SessionGates() {
    e2e::answer_health_and_sign_in(cloud);
    // The cloud's summary carries the instant it was made.
    cloud.on("POST", std::string("/api/v1/sessions/") + kCloudSession + "/summary",
             testkit::FakeReply::json(200, R"({"summary":"Steady laps.","generated_at":"2026-12-29T14:08:12.809Z"})"));
    // This computer's zone is 14 hours east of UTC.
    environment_["TZ"] = "Pacific/Kiritimati";
  }
  // A session without a track and one on a track that the cloud holds, three laps each; the date
  // format 31.12.2024 and a 12-hour clock.
  void seed() {
    fs::create_directories(database().parent_path());
    auto c = testkit::new_library(database());
    testkit::seed_track(c, kTrack, {{"name", "Oval Kart"}});
    testkit::seed_session(c, kBare, {{"session_date", "2026-12-28"}});
    testkit::seed_session(c, kSynced, {{"session_date", "2026-12-29"}, {"track_id", kTrack}, {"cloud_id", kCloudSession}});
    int n = 0;
    for (const char* session : {kBare, kSynced}) {
      for (int lap = 1; lap <= 3; ++lap) {
        testkit::seed_lap(c, "00000000-0000-4000-8000-0000000d01" + std::to_string(10 + n++), session, lap,
                          {{"lap_time_ms", 61000 + lap * 100}});
      }
    }
    testkit::run_sql(c, "INSERT OR REPLACE INTO settings (key, value) VALUES ('date_format', 'dmy_dot'), ('time_format', 'h12')");
  }
  testkit::FakeCloud cloud;
};

TEST_F(SessionGates, WhatNeedsATrackOrASignInSaysSoBeforeTheClickAndAnAnswersInstantIsShownInTheChosenFormatsAndZone) {
  seed();
  json shown = check(std::string("step=gates&bare=") + kBare + "&synced=" + kSynced + "&base=" + e2e::query_value(cloud.base_url()) +
                         "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass"),
                     "session-gates", "laps");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();

  // Signed out, on the session without a track: the comparison and the theoretical best are off with
  // what to do and the way to the Cloud screen; every analysis button is off with the sign-in's sentence.
  const json& out = shown["signedOut"];
  EXPECT_EQ(out["compare"]["tag"], "BUTTON") << out.dump();
  EXPECT_EQ(out["compare"]["disabled"], true) << out.dump();
  EXPECT_EQ(out["compare"]["why"], "Comparing laps needs the session\u2019s track, and this session has none: sign in, then choose "
                                   "its track. Open the Cloud screen") << out.dump();
  EXPECT_EQ(out["compare"]["link"], "#/account");
  EXPECT_THAT(out["theoreticalBest"].get<std::string>(), HasSubstr("The theoretical best needs the session\u2019s track")) << out.dump();
  EXPECT_EQ(out["bestLink"], "#/account");
  EXPECT_EQ(out["analysis"]["off"], json({"Session summary", "Health analysis", "Alerts", "Lap summary", "Corner coaching"}))
      << out.dump();
  EXPECT_EQ(out["analysis"]["state"], "refused");
  EXPECT_EQ(out["analysis"]["text"], "Sign in to the cloud on this computer to use this. Sign in on the Cloud screen") << out.dump();
  EXPECT_EQ(out["analysis"]["link"], "#/account");

  // Signed in: the session's Track choice is what to do, and its button takes the focus there.
  EXPECT_EQ(shown["signedIn"], "signed_in");
  const json& bare = shown["bare"];
  EXPECT_EQ(bare["compare"]["disabled"], true) << bare.dump();
  EXPECT_EQ(bare["compare"]["why"], "Comparing laps needs the session\u2019s track, and this session has none: choose it in the "
                                    "Track field above. Choose the track") << bare.dump();
  EXPECT_EQ(bare["focus"], "edit-track");
  EXPECT_THAT(bare["theoreticalBest"].get<std::string>(), HasSubstr("choose it in the Track field above")) << bare.dump();
  EXPECT_EQ(bare["chooseTrack"], true) << "\"Choose the track\" is drawn as the button it is: " << bare.dump();
  // The cloud holds none of its laps: a lap's summary and coaching are off before the press, with
  // what to do and the way to the Cloud screen; the session's own requests stay on.
  EXPECT_EQ(bare["analysis"]["off"], json({"Lap summary", "Corner coaching"})) << bare.dump();
  EXPECT_EQ(bare["analysis"]["lapWhy"], "Lap summary and Corner coaching need the session\u2019s laps in the cloud, which holds none "
                                        "of them yet: sync the session from the Cloud screen. Open the Cloud screen") << bare.dump();
  EXPECT_EQ(bare["analysis"]["lapWhyLink"], "#/account") << bare.dump();

  // The summary's instant: 14:08 UTC on 29 December is 4:08 AM on 30 December on this computer.
  const json& summary = shown["summary"];
  EXPECT_EQ(summary["state"], "answered") << summary.dump();
  EXPECT_EQ(summary["facts"], json({"Summary", "Generated at"})) << summary.dump();
  EXPECT_EQ(summary["values"], json({"Steady laps.", "30.12.2026 4:08 AM"})) << summary.dump();
}

}  // namespace
