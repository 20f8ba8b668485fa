// Every screen read as a person sees it, in the real window (checks/sweep-check.js): with a seeded
// library and signed in to a fake cloud that answers every request the screens make, no screen shows
// null, undefined, NaN, a snake_case key, an id or a refusal's technical prefix, nor, under a day-first
// date format and the 12-hour clock, a day or time as the back end stores it; the analysis panel
// writes a value in milliseconds as milliseconds. The track-day screen keeps this computer's clock:
// a reading typed at 10:15 in Madrid shows 10:15, and at UTC+14 the screen opens on that zone's day.
// On the same library the layout holds (checks/layout-check.js): the session page's parts stand
// where they stay from its first frame, and no action of a table of them moves another control, in
// the window's default size and in its smallest, with the driven session filmed. Every table of every
// screen reads in both sizes (checks/tables-check.js), on a library of a team's longest texts. Every
// control of every screen, double-clicked, does what one click of it does (checks/doubleclick-check.js),
// each click held against its twin on a copy of the same library, in one start of the program.

#include "driver_page.hpp"
#include "shell/shell.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/source_paths.hpp"
#include "testkit/telemetry_laps.hpp"
#include "testkit/x_windows.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace sweep {
namespace {

namespace fs = std::filesystem;
using e2e::json;
using testing::HasSubstr;
using testkit::FakeReply;

constexpr char kTrack[] = "00000000-0000-4000-8000-0000000000a1";
constexpr char kSession[] = "00000000-0000-4000-8000-0000000000b1";
constexpr char kOther[] = "00000000-0000-4000-8000-0000000000b2";
constexpr char kCloudSession[] = "cccccccc-0000-4000-8000-000000000001";
constexpr char kAlert[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr char kNextAlert[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr char kRecording[] = "00000000-0000-4000-8000-0000000000a8";
constexpr char kFilmed[] = "00000000-0000-4000-8000-0000000000a7";
constexpr char kPlace[] = "00000000-0000-4000-8000-0000000000e1";
constexpr char kScope[] = R"({"base_url":"BASE","account_user_id":"u1"})";
constexpr int kLaps = 3;

// The account the library was once signed in to, under which its readings and people are kept.
void seed_scope(testkit::Connection& c, const std::string& base_url) {
  std::string scope = kScope;
  scope.replace(scope.find("BASE"), 4, base_url);
  testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", scope}});
}

std::string cloud_lap(int n) { return "dddddddd-0000-4000-8000-00000000000" + std::to_string(n); }

class Sweep : public e2e::DriverPageTest {
 protected:
  Sweep() {
    e2e::answer_health_and_sign_in(cloud_);
    // Ana's account writes days day first and times on the 12-hour clock, so that a day or time never
    // put in the chosen formats shows as stored.
    cloud_.on("POST", "/api/v1/auth/login",
              FakeReply::json(200, R"({"access_token":")" + std::string(e2e::kSignInToken) +
                                       R"(","user":{"id":"u1","email":"ana@example.com","name":"Ana",)"
                                       R"("date_format":"dmy_slash","time_format":"h12","password_change_required":false}})"));
    const std::string place = R"({"id":")" + std::string(kPlace) + R"(","name":"Lonato","lat":45.46,"lon":10.48,"selected":true})";
    cloud_.on("GET", "/api/v1/dashboard", FakeReply::json(200, R"({
      "track_weather": {"track": "North Loop", "temperature_c": 14.5, "wind_kmh": 9, "pressure_hpa": 1016.4},
      "bands": {"fleet_health": [{"kart": "Kart 7", "engine_hours": 12.5, "water_max_c": 61}],
                "attention": {"alert_lines": [{"text": "Chain worn", "newest_session_id": "c-1"}],
                              "open_anomalies": [], "sessions_needing_grouping": 2}},
      "engine_temp_curves": [], "weather_locations": [)" + place + "]}"));
    const std::string frame = "0123456789abcdef0123456789abcdef.png";
    cloud_.on("GET", "/api/v1/weather/radar",
              FakeReply::json(200, R"({"frames":[{"time":"2026-12-19T10:00:00Z","path":"/weather/radar/frames/)" + frame +
                                       R"("}]})"));
    cloud_.on("GET", "/api/v1/weather/radar/frames/" + frame, FakeReply::text(200, "").header("Content-Type", "image/png"));
    cloud_.on("GET", "/api/v1/weather/forecast",
              FakeReply::json(200, R"({"current":{"temperature_c":14.5,"wind_kmh":9,"pressure_hpa":1016.4},)"
                                   R"("hourly":[{"time":"2026-12-20T10:00:00Z","temperature_c":12,"precipitation_mm":0.2}],)"
                                   R"("days":[{"date":"2026-12-20","temperature_max_c":14,"rain_mm":0.5}]})"));
    cloud_.on("GET", "/api/v1/sessions",
              FakeReply::json(200, R"({"sessions":[{"id":"c-9","name":"Morning heat","track_name":"North Loop",)"
                                   R"("session_date":"2026-05-01","lap_count":3,"best_lap_time_ms":61234,"file_size":2048}],)"
                                   R"("pagination":{"total_pages":1}})"));
    cloud_.on("GET", "/api/v1/mobile/sessions/fingerprints", FakeReply::json(200, R"({"truncated":false,"sessions":[]})"));
    cloud_.on("GET", "/api/v1/sessions/trash", FakeReply::json(200, R"({"purge_enabled":false})"));
    cloud_.on("GET", "/api/v1/tracks",
              FakeReply::json(200, R"([{"id":"7ac07ac0-0000-4000-8000-000000000009","name":"Pista Nube","city":"Lonato",)"
                                   R"("country":"Italy"}])"));
    const std::string session = std::string("/api/v1/sessions/") + kCloudSession;
    cloud_.on("POST", session + "/summary",
              FakeReply::json(200, R"({"summary":"Steady laps.","status":"attention","consistency_pct":96.4})"));
    cloud_.on("POST", session + "/health-analysis",
              FakeReply::json(200, R"({"engine":{"status":"healthy","max_water_temp_c":58.5},"severity":"info"})"));
    cloud_.on("GET", session + "/anomalies",
              FakeReply::json(200, R"({"anomalies":[{"id":")" + std::string(kAlert) +
                                       R"(","kind":"water_temp_high","severity":"info","suppressed":false,)"
                                       R"("title":"Water temperature rose in lap 2"},{"id":")" + kNextAlert +
                                       R"(","kind":"rpm_drop","severity":"warning","suppressed":false,)"
                                       R"("title":"Engine speed fell on the back straight in lap 3"}]})"));
    for (const char* alert : {kAlert, kNextAlert}) {
      cloud_.on("POST", std::string("/api/v1/anomalies/") + alert + "/dismiss", FakeReply::status(204));
    }
    for (int n = 1; n <= kLaps; ++n) {
      cloud_.on("POST", "/api/v1/laps/" + cloud_lap(n) + "/summary",
                FakeReply::json(200, R"({"summary":"Early braking into the hairpin.","time_lost_ms":120})"));
      cloud_.on("POST", "/api/v1/coaching/" + cloud_lap(n),
                FakeReply::json(200, R"({"corners":[{"corner":"Hairpin","advice":"Brake later","delta_ms":-120}]})"));
    }
    journal_.add_session(kCloudSession);
  }

  // A driven session on an oval track with its laps known to the cloud and a setup, a second
  // session, a driver, a logger given to the driver and a conflict to review; `more` sessions of
  // their own beside them.
  void seed_library(int more = 0) {
    fs::create_directories(database().parent_path());
    testkit::Connection c = testkit::new_library(database());
    const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
    const auto line = oval.geo_at(0.0);
    testkit::seed_track(c, kTrack, {{"name", "Oval Kart"}, {"lat", 45.46}, {"lon", 10.48}, {"start_finish_lat", line.lat},
                                    {"start_finish_lon", line.lon}, {"start_finish_heading_deg", 90.0},
                                    {"start_finish_width_m", 12.0}});
    testkit::StoredLapSpec each;
    each.rate_hz = 10.0;
    each.channels = 6;
    const auto laps = testkit::seed_driven_session(
        c, kSession, oval, kLaps, each, 1, {{"track_id", kTrack}, {"cloud_id", std::string(kCloudSession)}, {"label", "Heat 2"},
                                           {"pilot", "Ana Ruiz"}, {"pilot_source", "manual"}});
    e2e::seed_cloud_lap_keys(c, kSession, laps, cloud_.base_url(), kCloudSession, cloud_lap);
    testkit::insert_row(c, "session_setups",
                        {{"session_id", kSession}, {"id", "00000000-0000-4000-8000-0000000000f1"}, {"front_sprocket", 11},
                         {"chassis_setup", R"({"caster":"neutral","front_width":1100})"},
                         {"pressures_cold", R"({"fl":0.7,"fr":0.7,"rl":0.75,"rr":0.75,"unit":"bar"})"}});
    testkit::seed_session(c, kOther, {{"session_date", "2025-06-02"}, {"metadata", R"({"time":"3:42 PM"})"},
                                      {"device_id", "MC-4711"}, {"label", "Final"}});
    seed_scope(c, cloud_.base_url());
    testkit::insert_row(c, "settings", {{"key", "date_format"}, {"value", "dmy_slash"}});
    testkit::insert_row(c, "settings", {{"key", "time_format"}, {"value", "h12"}});
    testkit::insert_row(c, "drivers", {{"id", "00000000-0000-4000-8000-0000000000d1"}, {"base_url", cloud_.base_url()},
                                       {"account_user_id", "u1"}, {"name", "Kim Lee"}, {"first_name", "Kim"},
                                       {"last_name", "Lee"}, {"listed", 1}});
    testkit::insert_row(c, "device_assignments", {{"id", "00000000-0000-4000-8000-0000000000c1"}, {"device_kind", "mychron"},
                                                  {"device_serial", "MC-4711"}, {"driver_name", "Kim Lee"},
                                                  {"valid_from", "2025-01-01"}});
    testkit::seed_recording(c, kRecording, {{"camera_model", "HERO8 Black"}, {"camera_serial", "733a069854ef0ca87e873153a29b3a44"},
                                            {"recorded_at", "2019-11-18T15:45:32Z"}});
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "00000000-0000-4000-8000-0000000000a9"}, {"recording_id", kRecording}, {"chapter_no", 1},
                         {"file_hash", std::string(64, 'a')}, {"original_filename", "GX010043.MP4"},
                         {"library_path", (folders_.home / "GX010043.MP4").string()}, {"offset_s", 0.0},
                         {"duration_s", 60.0}, {"size_bytes", 1'000'000}, {"on_disk", false}});
    testkit::insert_row(c, "sync_conflicts",
                        {{"id", "k-refused"}, {"session_id", kOther}, {"group_name", "label"}, {"kind", "refused"},
                         {"replaced_value", R"("Pre-final")"}, {"replaced_source", "this_mac"},
                         {"reason", "The web app keeps its own label."}});
    const auto two = [](int value) { return (value < 10 ? "0" : "") + std::to_string(value); };
    for (int n = 0; n < more; ++n) {
      const std::string id = "00000000-0000-4000-8000-1000000000" + two(n);
      testkit::seed_session(c, id, {{"session_date", "2024-" + two(1 + n / 28) + "-" + two(1 + n % 28)}});
    }
  }

  // The driven session filmed: a camera clip the window plays, kept in the program's video folder and
  // linked to the session as the card's import links it, without sync points yet.
  void film_session() {
    const fs::path clip = testkit::shared_dir() / "testdata" / "gpmf" / "karma.mp4";
    ASSERT_TRUE(fs::exists(clip)) << "missing test file " << clip;
    const fs::path filmed = folders_.home / "Corvale" / "recordings" / kFilmed / "GOPR0001.MP4";
    fs::create_directories(filmed.parent_path());
    fs::copy_file(clip, filmed, fs::copy_options::overwrite_existing);
    testkit::Connection c = testkit::open_bare_library(database());
    testkit::seed_recording(c, kFilmed, {{"camera_model", "HERO5 Black"}, {"duration_s", 12.0}, {"frame_rate", 29.97}});
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "00000000-0000-4000-8000-0000000000a6"}, {"recording_id", kFilmed}, {"chapter_no", 1},
                         {"file_hash", std::string(64, 'b')}, {"original_filename", "GOPR0001.MP4"},
                         {"library_path", filmed.string()}, {"offset_s", 0.0}, {"duration_s", 12.0},
                         {"size_bytes", static_cast<std::int64_t>(fs::file_size(filmed))}, {"on_disk", true}});
    testkit::insert_row(c, "alignments", {{"id", "00000000-0000-4000-8000-0000000000a5"}, {"recording_id", kFilmed},
                                          {"session_id", kSession}, {"anchors", "[]"}, {"method", "manual"}});
  }

  json signed_in(const std::string& query, const std::string& screenshot) {
    return check(query + "&base=" + e2e::query_value(cloud_.base_url()) + "&email=ana%40example.com&password=" +
                     e2e::query_value("s3cret pass") + "&formats=dmy_slash,h12",
                 screenshot, "sweep");
  }

  // The driver's check in a window of `width` x `height`, as `signed_in` runs it: the size is given
  // to the window from outside as soon as it shows, as a person drags its edge, and kept while the
  // program runs; the driver waits for it.
  json in_window(const std::string& query, int width, int height, const std::string& screenshot, const std::string& driver) {
    const std::string display = session_.environment().at("DISPLAY");
    const std::jthread sizer([&](const std::stop_token& stop) {
      while (!stop.stop_requested()) {
        testkit::size_shown_windows(display, width, height);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    return check(query + "&window=" + std::to_string(width) + "x" + std::to_string(height), screenshot, driver);
  }

  std::vector<std::string> lap_ids() const {
    return e2e::column(database(), std::string("SELECT id FROM laps WHERE session_id = '") + kSession + "' ORDER BY lap_number");
  }

  testkit::FakeCloud cloud_;
  testkit::JournalCloud journal_{cloud_};
};

TEST_F(Sweep, NoScreenShowsRawText) {
  seed_library();
  film_session();
  const auto laps = lap_ids();
  ASSERT_GE(laps.size(), 2u);
  const json shown = signed_in(std::string("step=sweep&session=") + kSession + "&laps=" + laps[0] + "," + laps[1] +
                                   "&recording=" + kRecording,
                               "sweep");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["screens"].size(), 16u) << shown.dump();
  for (const json& found : shown.value("found", json::array())) {
    ADD_FAILURE() << found.value("what", "") << " on the " << found.value("screen", "") << " screen: "
                  << found.value("line", "");
  }
}

// A screen that still follows an event, or is still held by a part of the window that outlives it,
// keeps its whole page alive once it is left, and the window grows at every opening.
TEST_F(Sweep, EveryScreenLetsGoOfItsPageOnceItIsLeft) {
  seed_library();
  film_session();
  const auto laps = lap_ids();
  ASSERT_GE(laps.size(), 2u);
  const json shown =
      signed_in(std::string("step=leaving&session=") + kSession + "&laps=" + laps[0] + "," + laps[1], "leaving");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["screens"].size(), 14u) << shown.dump();
  for (const json& kept : shown.value("kept", json::array())) {
    ADD_FAILURE() << "the " << kept.value("screen", "") << " screen, once left, still follows "
                  << kept.value("event", "") << " (" << kept.value("listeners", 0) << ")";
  }
  for (const json& screen : shown.value("retained", json::array())) {
    ADD_FAILURE() << "the " << screen.get<std::string>() << " screen's first page is still held after it was opened again";
  }
}

TEST_F(Sweep, TheAnalysisPanelWritesMillisecondsAsMilliseconds) {
  seed_library();
  const json shown = signed_in(std::string("step=analysis&session=") + kSession, "analysis-milliseconds");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["state"], "answered") << shown.dump();
  EXPECT_EQ(shown["facts"].value("Time lost", ""), "120 ms") << shown.dump();
  EXPECT_THAT(shown["text"].get<std::string>(), testing::Not(HasSubstr("0.120"))) << shown.dump();
}

// A recording linked to a session at the Italian track starts at one time on every screen that shows
// it: in the track's zone, named where this computer is elsewhere.
TEST_F(Sweep, ARecordingShowsOneStartOnEveryScreenInEitherZone) {
  seed_library();
  {
    testkit::Connection c = testkit::open_bare_library(database());
    testkit::insert_row(c, "alignments", {{"id", "00000000-0000-4000-8000-0000000000a7"}, {"recording_id", kRecording},
                                          {"session_id", kSession}, {"anchors", "[]"}, {"method", "manual"}});
  }
  for (const auto& [zone, named] : {std::pair{"Europe/Rome", false}, std::pair{"Pacific/Kiritimati", true}}) {
    environment_["TZ"] = zone;
    const json shown = check(std::string("step=recordingclock&recording=") + kRecording + "&session=" + kSession,
                             std::string("recording-clock-") + (named ? "elsewhere" : "at-the-track"), "sweep");
    ASSERT_FALSE(shown.contains("error")) << zone << " " << shown.dump();
    const std::string listed = shown.value("listed", "");
    // 15:45:32 UTC is 4:45 PM at the track, on 18 November (the 19th in Kiritimati).
    EXPECT_THAT(listed, testing::StartsWith("18/11/2019 4:45 PM")) << zone << " " << shown.dump();
    EXPECT_EQ(listed.find("UTC") != std::string::npos, named) << zone << " " << shown.dump();
    EXPECT_EQ(shown.value("page", ""), listed) << zone << " " << shown.dump();
    EXPECT_THAT(shown.value("choice", ""), testing::EndsWith("\u00b7 " + listed)) << zone << " " << shown.dump();
  }
}

// Readings are kept under the account the library was signed in to, so the library knows one; the
// program is not signed in, and the fake cloud only keeps its requests on this computer.
// The day ("YYYY-MM-DD") of the time now moved by `ahead`: a zone's day without summer time, or
// a day after it.
std::string day_at(std::chrono::hours ahead) {
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now() + ahead));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return text;
}

class TrackDayClock : public e2e::DriverPageTest {
 protected:
  void SetUp() override {
    fs::create_directories(database().parent_path());
    testkit::Connection c = testkit::new_library(database());
    seed_scope(c, cloud_.base_url());
  }

  testkit::FakeCloud cloud_;
};

// A reading typed for a day in summer time and one in winter time each take the offset of their own
// day, whichever is in force today; a time the clocks skip or show twice that day is refused.
TEST_F(TrackDayClock, AReadingTypedAt1015InMadridShows1015) {
  environment_["TZ"] = "Europe/Madrid";
  const json shown = check("step=trackday&value=21.5&time=10:15&days=2026-07-10@10:15,2026-01-15@10:15,"
                           "2026-03-29@02:30,2026-10-25@02:30",
                           "track-day-madrid", "sweep");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["taken"], json::array({"10:15"})) << shown.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  for (const char* day : {"2026-07-10", "2026-01-15"}) {
    EXPECT_EQ(shown["days"][day]["taken"], json::array({"10:15"})) << day << ": " << shown.dump();
    EXPECT_EQ(shown["days"][day]["refused"], nullptr) << day << ": " << shown.dump();
  }
  EXPECT_EQ(shown["days"]["2026-03-29"]["refused"],
            "There is no \u201c02:30 on 2026-03-29\u201d on this computer\u2019s clock, since the clocks go forward "
            "then: type the time the clock showed.")
      << shown.dump();
  EXPECT_EQ(shown["days"]["2026-10-25"]["refused"],
            "\u201c02:30 on 2026-10-25\u201d comes twice on this computer\u2019s clock, since the clocks go back then: "
            "type a time outside that hour.")
      << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT day || ' ' || utc_offset_minutes || ' ' || person_time FROM "
                                    "track_log_entries WHERE day < '2026-12-01' OR day > '2027-01-31' ORDER BY day"),
            (std::vector<std::string>{"2026-01-15 60 2026-01-15T09:15:00.000Z", "2026-07-10 120 2026-07-10T08:15:00.000Z"}));
}

// Under the 12-hour clock a reading's time is typed as that clock shows it, in a labelled field that
// says how, not in the web view's own 24-hour field; it is kept as the instant it names.
TEST_F(TrackDayClock, UnderThe12HourClockAReadingsTimeIsTypedAndShownOnIt) {
  environment_["TZ"] = "Europe/Madrid";
  e2e::execute(database(), "INSERT INTO settings (key, value) VALUES ('date_format', 'dmy_slash'), ('time_format', 'h12')");
  const json shown = check("step=trackday&value=21.5&time=10:15&days=" + e2e::query_value("2026-07-10@2:15 PM"),
                           "track-day-12-hour", "sweep");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["timeField"], json({{"type", "text"}, {"placeholder", "h:mm AM"}, {"label", "Time of the reading"}}))
      << shown.dump();
  EXPECT_EQ(shown["days"]["2026-07-10"]["taken"], json::array({"2:15 PM"})) << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT person_time FROM track_log_entries WHERE day = '2026-07-10'"),
            (std::vector<std::string>{"2026-07-10T12:15:00.000Z"}));
}

// A new reading says what it needs before anything is typed: the name of who takes it, saved; a day
// the log takes (the arrows stop at tomorrow, the last one); a time written as the clock shows it.
TEST_F(TrackDayClock, ANewReadingSaysWhatItNeedsBeforeTheTyping) {
  environment_["TZ"] = "Europe/Madrid";
  const json shown = check("step=trackdaylimits", "track-day-limits", "sweep");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["beforeName"], json({{"disabled", true}, {"why", "Save the name of the person who takes the readings first."}}))
      << shown.dump();
  EXPECT_EQ(shown["afterName"], json({{"disabled", false}, {"why", ""}})) << shown.dump();
  EXPECT_EQ(shown["badTime"], "\u201c25:99\u201d is no time of day: type it as HH:MM.") << shown.dump();
  EXPECT_EQ(shown["addMoved"], false) << "the refusal moved Add: " << shown.dump();
  EXPECT_EQ(shown["lastDay"]["next"]["disabled"], true) << shown.dump();
  EXPECT_THAT(shown["lastDay"]["next"]["title"].get<std::string>(), HasSubstr("Readings are kept for the days from 2020-01-01 to "))
      << shown.dump();
  EXPECT_EQ(shown["lastDay"]["addDisabled"], false) << shown.dump();
  EXPECT_EQ(shown["laterDay"]["addDisabled"], true) << shown.dump();
  EXPECT_THAT(shown["laterDay"]["why"].get<std::string>(), HasSubstr("Readings are kept for the days from")) << shown.dump();
  // Saved without a role, the person is told to choose one, not that a role is not valid.
  EXPECT_EQ(shown["noRole"], "Choose the role of the person who takes the readings.") << shown.dump();
  // A day before the log's first, typed: refused beside the field naming what was typed; the day shown and its list stay.
  const json& early = shown["earlyDay"];
  EXPECT_THAT(early["refusal"].get<std::string>(),
              testing::AllOf(HasSubstr("\u201c" + early["typed"].get<std::string>() + "\u201d"), HasSubstr("Readings are kept for the days from")))
      << early.dump();
  EXPECT_EQ(early["stayed"], true) << early.dump();
  EXPECT_THAT(early["readings"].get<std::string>(), testing::Not(HasSubstr("The day is not valid."))) << early.dump();
}

// The last day that takes a reading is the day after this computer's own, in the page and in the
// back end, at the zones furthest from UTC either way (neither keeps a summer time): never "The
// day is not valid." for a day that the page offers.
TEST_F(TrackDayClock, TomorrowOnThisComputersClockIsTheLastDayAtUtcPlus14AndUtcMinus11) {
  for (const auto& [zone, hours] : {std::pair{"Pacific/Kiritimati", 14}, std::pair{"Pacific/Pago_Pago", -11}}) {
    environment_["TZ"] = zone;
    const auto tomorrow = [hours] { return day_at(std::chrono::hours(hours + 24)); };
    const std::string before = tomorrow();
    const json shown = check("step=trackdaylimits", std::string("track-day-last-") + (hours > 0 ? "east" : "west"), "sweep");
    ASSERT_FALSE(shown.contains("error")) << zone << ": " << shown.dump();
    EXPECT_THAT((std::vector<std::string>{before, tomorrow()}), testing::Contains(shown["lastDay"]["day"].get<std::string>()))
        << zone << ": " << shown.dump();
    EXPECT_EQ(shown["lastDay"]["next"]["disabled"], true) << zone << ": " << shown.dump();
    EXPECT_EQ(shown["lastDay"]["addDisabled"], false) << zone << ": " << shown.dump();
    // The back end takes the day too; a reading is entered at most half a day before its day starts,
    // so before noon it refuses the time of entry instead.
    const json& reading = shown["lastDay"]["reading"];
    EXPECT_TRUE(reading["taken"] == json::array({"10:15"}) || reading["refused"] == "The time of this reading is not valid.")
        << zone << ": " << shown.dump();
    EXPECT_EQ(shown["laterDay"]["addDisabled"], true) << zone << ": " << shown.dump();
  }
}

TEST_F(TrackDayClock, AtUtcPlus14ThePageOpensOnThisComputersDay) {
  environment_["TZ"] = "Pacific/Kiritimati";
  const auto day = [] { return day_at(std::chrono::hours(14)); };
  const std::string before = day();
  const json shown = check("step=trackday&value=21.5&time=10:15", "track-day-kiritimati", "sweep");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_THAT((std::vector<std::string>{before, day()}), testing::Contains(shown["dayTyped"].get<std::string>()))
      << shown.dump();
  EXPECT_EQ(shown["taken"], json::array({"10:15"})) << shown.dump();
}

}  // namespace
}  // namespace sweep

namespace sweep {
namespace {

// The layout holds in the real window (checks/layout-check.js): every screen's controls, and the
// session page's parts, stand where they stay from the screen's first frame, and no action of the
// tables moves a control it does not mean to move.
class Layout : public Sweep {
 protected:
  json layout(const std::string& query, const std::string& screenshot) {
    return check(query + "&base=" + e2e::query_value(cloud_.base_url()) + "&email=ana%40example.com&password=" +
                     e2e::query_value("s3cret pass"),
                 screenshot, "layout");
  }

  // The same in a window of `width` x `height` (see `in_window`).
  json layout(const std::string& query, int width, int height, const std::string& screenshot) {
    return in_window(query + "&base=" + e2e::query_value(cloud_.base_url()) + "&email=ana%40example.com&password=" +
                         e2e::query_value("s3cret pass"),
                     width, height, screenshot, "layout");
  }
};

// Each control or part of a screen that moved while the screen opened, as a failure.
void fail_on_moves(const json& screen) {
  for (const json& move : screen.value("moves", json::array())) {
    ADD_FAILURE() << "opening the " << screen.value("screen", "") << " screen moved " << move.value("control", "") << " at frame "
                  << move.value("frame", 0) << " from " << move["from"].dump() << " to " << move["to"].dump() << " ("
                  << move.value("times", 0) << " moves)";
  }
}

// The session page's parts keep their room from its first frame (its controls: see the next test).
TEST_F(Layout, TheSessionPageKeepsEveryPartsRoomFromItsFirstFrame) {
  seed_library();
  film_session();
  const json shown = layout(std::string("step=opening&screens=session&session=") + kSession, "layout-opening");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown.value("screens", json::array()).size(), 1u) << shown.dump();
  const json& page = shown["screens"][0];
  ASSERT_FALSE(page.contains("error")) << page.dump();
  EXPECT_GT(page.value("frames", 0), 1) << page.dump();
  EXPECT_EQ(page.value("missing", json()), json::array()) << "parts missing from the first frame: " << page.dump();
  for (const json& move : page.value("moves", json::array())) {
    if (move.value("control", "").starts_with("the ")) {
      ADD_FAILURE() << move.value("control", "") << " moved at frame " << move.value("frame", 0) << " from " << move["from"].dump()
                    << " to " << move["to"].dump();
    }
  }
}

// Every screen, opened from the one before it, keeps each visible control where its first frame
// drew it, in the window's default size and in its smallest; the cloud answers its list of sessions
// 3 s late, as a slow one does. The comparison, opened last, keeps its charts where they stood and
// each panel under them where it was drawn, whichever of its reads answers first.
TEST_F(Layout, EveryScreenKeepsItsControlsPlacesFromItsFirstFrame) {
  seed_library();
  film_session();
  cloud_.delay("GET", "/api/v1/sessions", std::chrono::milliseconds(3000));
  const corvale_desktop::shell::WindowConfig window;
  for (const auto& [size, width, height] : {std::tuple{"default", window.width, window.height},
                                            std::tuple{"smallest", window.min_width, window.min_height}}) {
    SCOPED_TRACE(std::string("the window of its ") + size + " size, " + std::to_string(width) + " x " + std::to_string(height));
    const auto laps = lap_ids();
    const json shown = layout(std::string("step=opening&session=") + kSession + "&laps=" + laps.at(0) + "," + laps.at(1) +
                                  "&track=" + kTrack,
                              width, height, std::string("layout-screens-") + size);
    ASSERT_FALSE(shown.contains("error")) << shown.dump();
    EXPECT_EQ(shown.value("window", json()), json({{"width", width}, {"height", height}})) << shown.dump();
    std::set<std::string> watched;
    for (const json& screen : shown.value("screens", json::array())) {
      watched.insert(screen.value("screen", ""));
      EXPECT_FALSE(screen.contains("error")) << screen.dump();
      EXPECT_GT(screen.value("frames", 0), 0) << screen.dump();
      fail_on_moves(screen);
    }
    EXPECT_EQ(watched, (std::set<std::string>{"library", "dashboard", "cloud sessions", "people", "devices", "track days",
                                              "recordings", "session", "settings", "comparison"}))
        << shown.dump();
  }
}

// What the actions of the table said, and each control one of them moved, as failures.
void expect_actions_hold(const json& shown) {
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown.value("actions", json::array()).size(), 33u) << shown.dump();
  for (const json& action : shown.value("actions", json::array())) {
    const std::string name = action.value("action", "");
    // A session the cloud does not hold yet: its analysis says so and leads to the Cloud screen.
    if (name == "a refused session summary") {
      EXPECT_THAT(action.value("refusal", ""), HasSubstr("Available after this session has synced to the cloud.")) << action.dump();
      EXPECT_EQ(action.value("link", json()), "#/account") << action.dump();
    }
    // A driver's weights, while they cannot be entered, say why before anything is typed.
    if (name == "the weights of a driver without an age group") {
      EXPECT_EQ(action.value("weightOff", json()), json({{"disabled", true}, {"why", "Choose the age group of this driver first."}}))
          << action.dump();
    }
    if (name == "a date of birth that does not exist, refused") {
      EXPECT_THAT(action.value("refusal", ""), HasSubstr("31/02/1990")) << action.dump();
    }
    // One press, one run: a second run would answer that it made no driver.
    if (name == "drivers made from the pilots, by a double click") {
      EXPECT_THAT(action.value("made", ""), testing::AllOf(HasSubstr(" made, "), testing::Not(testing::StartsWith("0 "))))
          << action.dump();
    }
    if (name == "an assignment that would erase a later one, refused by a double click") {
      EXPECT_THAT(action.value("refusal", ""), testing::Not(testing::IsEmpty())) << action.dump();
    }
    // The camera clip carries no GPS: the estimate says so.
    if (name == "the alignment estimated, by a double click") {
      EXPECT_THAT(action.value("estimate", ""), HasSubstr("GoPro GPS not used: this recording has no GPS data.")) << action.dump();
    }
    // The first offset aligns the video, so there is something to confirm.
    if (name == "a first offset set, by a double click") {
      EXPECT_EQ(action.value("offset", json()), "+1.500 s: the video starts 1.500 s after the session") << action.dump();
      EXPECT_EQ(action.value("why", json()), "") << action.dump();
    }
    // The alert dismissed says so; the next one can still be dismissed.
    if (name == "an alert dismissed, by a double click") {
      EXPECT_EQ(action.value("answer", json()), "Dismissed") << action.dump();
      EXPECT_EQ(action.value("next", json()), 1) << action.dump();
    }
    if (name == "a From day that does not read, refused") {
      EXPECT_THAT(action.value("refusal", ""), HasSubstr("31/02/2025")) << action.dump();
    }
    if (name == "a chosen session hidden by the track filter") {
      EXPECT_THAT(action.value("count", ""), testing::MatchesRegex("2 sessions chosen, [12] not shown by the filters")) << action.dump();
    }
    if (name == "a place search refused") {
      EXPECT_THAT(action.value("refusal", ""), testing::Not(testing::IsEmpty())) << action.dump();
    }
    // Of the two sessions chosen, the one left is counted once the other is in the trash.
    if (name == "a chosen session moved to the trash") {
      EXPECT_EQ(action.value("rows", json()), 1) << action.dump();
      EXPECT_EQ(action.value("count", json()), "1 session chosen") << action.dump();
    }
  }
  for (const json& action : shown.value("actions", json::array())) {
    if (action.contains("error")) {
      ADD_FAILURE() << action.value("action", "") << " on the " << action.value("screen", "") << " screen: " << action["error"];
    }
    for (const json& move : action.value("moves", json::array())) {
      ADD_FAILURE() << action.value("action", "") << " on the " << action.value("screen", "") << " screen moved "
                    << move.value("control", "") << " from " << move["from"].dump() << " to " << move["to"].dump();
    }
  }
}

// The actions run in the window's default size and in its smallest, where sentences wrap sooner,
// each on a library seeded anew.
TEST_F(Layout, NoActionMovesAControlItDoesNotMeanToMove) {
  const corvale_desktop::shell::WindowConfig window;
  for (const auto& [size, width, height] : {std::tuple{"default", window.width, window.height},
                                            std::tuple{"smallest", window.min_width, window.min_height}}) {
    SCOPED_TRACE(std::string("the window of its ") + size + " size, " + std::to_string(width) + " x " + std::to_string(height));
    fs::remove_all(database().parent_path());
    seed_library();
    film_session();
    const auto dismissals = cloud_.requests_to("POST", std::string("/api/v1/anomalies/") + kAlert + "/dismiss").size();
    const json shown = layout(std::string("step=actions&session=") + kSession + "&trackless=" + kOther + "&driver=" +
                                  e2e::query_value("Kim Lee"),
                              width, height, std::string("layout-actions-") + size);
    expect_actions_hold(shown);
    EXPECT_EQ(shown.value("window", json()), json({{"width", width}, {"height", height}})) << shown.dump();
    // The double click on "Dismiss it" dismissed the alert once.
    EXPECT_EQ(cloud_.requests_to("POST", std::string("/api/v1/anomalies/") + kAlert + "/dismiss").size(), dismissals + 1);
  }
}

// The library's actions on its pages, on a library of 55 sessions (two pages of 50): a page
// change, the last page's sessions archived, a bulk answer and the last page's session moved to
// the trash, each where a person might double-click.
TEST_F(Layout, NoActionOnTheLibrarysPagesMovesAControlItDoesNotMeanToMove) {
  seed_library(53);
  const json shown = layout("step=actions&table=pages", "layout-pages");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown.value("actions", json::array()).size(), 4u) << shown.dump();
  const json& next = shown["actions"][0];
  EXPECT_EQ(next.value("rows", 0), 5) << next.dump();
  EXPECT_EQ(next.value("pages", ""), "Sessions 51\u201355 of 55") << next.dump();
  // The short last page's rows are in view above the pager, which stays under the pointer.
  EXPECT_EQ(next.value("firstRowInView", false), true) << next.dump();
  EXPECT_LE(std::abs(next.value("pointerMoved", 99)), 1) << next.dump();
  // The last page's two sessions archived: the list goes to the page before, which has rows.
  const json& archived = shown["actions"][1];
  EXPECT_EQ(archived.value("rows", 0), 50) << archived.dump();
  EXPECT_EQ(archived.value("pages", ""), "Sessions 1\u201350 of 50") << archived.dump();
  EXPECT_EQ(archived.value("empty", json()), nullptr) << archived.dump();
  const json& given = shown["actions"][2];
  EXPECT_EQ(given.value("answered", ""), "Class given to 1 session.") << given.dump();
  EXPECT_EQ(given.value("afterFieldChange", "not cleared"), "") << given.dump();
  // With the archived sessions shown, the last page's one session moved to the trash.
  const json& trashed = shown["actions"][3];
  EXPECT_EQ(trashed.value("rows", 0), 50) << trashed.dump();
  EXPECT_EQ(trashed.value("pages", ""), "Sessions 1\u201350 of 50") << trashed.dump();
  EXPECT_EQ(trashed.value("empty", json()), nullptr) << trashed.dump();
  for (const json& action : shown.value("actions", json::array())) {
    if (action.contains("error")) ADD_FAILURE() << action.value("action", "") << ": " << action["error"];
    for (const json& move : action.value("moves", json::array())) {
      ADD_FAILURE() << action.value("action", "") << " moved " << move.value("control", "") << " from " << move["from"].dump()
                    << " to " << move["to"].dump();
    }
  }
}

// What answers a press or holds a value stands whole in view in the window's smallest size: the
// last kart profile's form opened by its Edit, the session weather's buttons and figures (the
// service's source the longest of them), the empty analysis room, the video choice, and the played
// part's ends of hours to the ten-thousandth of a second (checks/inview-check.js).
TEST_F(Layout, EveryAnswerStandsWholeInViewInTheSmallestWindow) {
  seed_library();
  film_session();
  {
    testkit::Connection c = testkit::open_bare_library(database());
    for (int n = 0; n < 14; ++n) {
      testkit::insert_row(c, "kart_profiles", {{"id", "00000000-0000-4000-8000-0000000f00" + std::string(n < 10 ? "0" : "") + std::to_string(n)},
                                               {"base_url", cloud_.base_url()}, {"account_user_id", "u1"},
                                               {"name", "Kart " + std::to_string(n + 1)}, {"listed", 1}});
    }
    testkit::insert_row(c, "session_weather", {{"base_url", cloud_.base_url()}, {"account_user_id", "u1"},
                                               {"cloud_session_id", kCloudSession}, {"id", "w1"}, {"ambient_temp", 22.5},
                                               {"humidity", 61}, {"weather_description", "partly cloudy with showers later"},
                                               {"source", "auto"}, {"created_at", "2025-06-01T10:00:00Z"}});
    testkit::insert_row(c, "trims", {{"recording_id", kFilmed}, {"trim_start_s", 3600.1234567}, {"trim_end_s", 10.5173333}});
  }
  const corvale_desktop::shell::WindowConfig window;
  const json shown = in_window(std::string("step=inview&session=") + kSession + "&base=" + e2e::query_value(cloud_.base_url()) +
                                   "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass"),
                               window.min_width, window.min_height, "inview-smallest", "inview");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  for (const json& fault : shown.value("faults", json::array())) {
    ADD_FAILURE() << fault.value("what", "") << ": " << fault.value("text", "");
  }
}

constexpr char kFailedUpload[] = "00000000-0000-4000-8000-0000000e0002";

// The Cloud screen's "Sync now" stays where it is when the failed uploads below it come and go: the
// cloud refuses the one session's upload at the first press and takes it at the second, each a
// double click.
TEST_F(Layout, SyncNowStaysWhereItIsWhenAFailedUploadComesAndGoes) {
  fs::create_directories(database().parent_path());
  {
    testkit::Connection c = testkit::new_library(database());
    testkit::seed_stored_session(c, folders_.root / "sessions", kFailedUpload, 0,
                                 {{"name", "Morning heat"}, {"session_date", "2026-12-20"}, {"sync_state", "pending"}});
  }
  cloud_.on("POST", "/api/v1/sessions/upload", FakeReply::json(413, R"({"error":"Storage quota exceeded: 5 GB of 5 GB used."})"));
  cloud_.then("POST", "/api/v1/sessions/upload", FakeReply::json(201, R"({"session_id":"c-new"})"));
  const json shown = layout("step=actions&table=cloud", "layout-cloud");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown.value("actions", json::array()).size(), 2u) << shown.dump();
  EXPECT_EQ(shown["actions"][0].value("failed", ""), "1") << shown.dump();
  EXPECT_EQ(shown["actions"][0].value("sessions", -1), 1) << shown.dump();
  EXPECT_EQ(shown["actions"][1].value("failed", ""), "0") << shown.dump();
  EXPECT_EQ(shown["actions"][1].value("sessions", -1), 0) << shown.dump();
  // One pass a press: the second click of each double click sent nothing.
  EXPECT_EQ(cloud_.requests_to("POST", "/api/v1/sessions/upload").size(), 2u);
  for (const json& action : shown.value("actions", json::array())) {
    if (action.contains("error")) ADD_FAILURE() << action.value("action", "") << ": " << action["error"];
    for (const json& move : action.value("moves", json::array())) {
      ADD_FAILURE() << action.value("action", "") << " moved " << move.value("control", "") << " from " << move["from"].dump()
                    << " to " << move["to"].dump();
    }
  }
}

}  // namespace
}  // namespace sweep

namespace sweep {
namespace {

// Every table of every screen reads in the window's default size and in its smallest
// (checks/tables-check.js), on a library holding the longest texts a team has: long track, driver
// and file names, lap times of minutes, a session type of two words, the 12-hour clock with a
// day-first date, and a driver chosen in the library's filter.
class Tables : public Sweep {
 protected:
  static constexpr char kLongDriver[] = "Maximilian Fernández-Castellanos";
  static constexpr int kLongSessions = 12;

  // The library seeded once, with its long texts, and kept beside it to be copied for each start.
  void seed_long_library() {
    seed_library();
    film_session();
    add_long_texts();
    // The cloud's sessions not on this computer: files named by their day, on the longest track name,
    // by drivers of long names, started in the afternoon.
    std::string listed;
    for (int n = 1; n <= 3; ++n) {
      listed += std::string(n > 1 ? "," : "") + R"({"id":"cccccccc-0000-4000-8000-00000000010)" + std::to_string(n) +
                R"(","name":"2026-12-22_oval2_Circuit-International-de-Karting-de-Salbris_)" + std::to_string(n) +
                R"(.xrk","track_name":"Circuit International de Karting de Salbris-Sologne","session_date":"2022-06-19",)"
                R"("session_time":"15:42:00","driver_name":")" + kLongDriver +
                R"(","lap_count":24,"best_lap_time_ms":145982,"file_size":3680760})";
    }
    cloud_.on("GET", "/api/v1/sessions", FakeReply::json(200, R"({"sessions":[)" + listed + R"(],"pagination":{"total_pages":1}})"));
    // The driven session's last lap is cut at the end of the recording, which the laps table says
    // under its time.
    e2e::execute(database(), std::string("UPDATE laps SET is_valid = 0, invalid_reason = 'partial_lap' WHERE session_id = '") + kSession +
                                 "' AND lap_number = " + std::to_string(kLaps));
    fs::copy_file(database(), seed(), fs::copy_options::overwrite_existing);
  }

  // Sessions with the longest texts, of a driver with a long name, with minute laps.
  void add_long_texts() {
    testkit::Connection c = testkit::open_bare_library(database());
    const std::string driver = "00000000-0000-4000-8000-0000000000d2";
    testkit::insert_row(c, "drivers", {{"id", driver}, {"base_url", cloud_.base_url()}, {"account_user_id", "u1"},
                                       {"name", kLongDriver}, {"first_name", "Maximilian"},
                                       {"last_name", "Fernández-Castellanos"}, {"listed", 1}});
    const std::vector<std::string> tracks = {"Le Castellet LCA 2.0", "Kartodromo Internazionale del Triveneto"};
    for (int n = 0; n < kLongSessions; ++n) {
      const std::string two = std::string(n < 10 ? "0" : "") + std::to_string(n);
      const std::string id = "00000000-0000-4000-8000-2000000000" + two;
      const std::string day = "2025-06-" + std::to_string(10 + n);
      const std::string file = day + "_1405_Le-Castellet-LCA-2.0_TCR_LCA_2.0_" + std::to_string(n) + ".xrk";
      testkit::seed_session(c, id, {{"name", file}, {"original_filename", file}, {"track_name", tracks[n % 2]},
                                    {"session_date", day}, {"metadata", R"({"time":"14:05:00"})"},
                                    {"session_type", "free_practice"}, {"label", n % 2 ? "" : "Pre-final heat 2"},
                                    {"pilot", kLongDriver}, {"pilot_source", "manual"}, {"driver_id", driver}});
      for (int lap = 1; lap <= 3; ++lap) {
        testkit::seed_lap(c, "00000000-0000-4000-8000-300000000" + two + std::to_string(lap), id, lap, {{"lap_time_ms", 145'982 + 1'000 * lap}});
      }
    }
    add_longest_texts(c, driver);
  }

  // The longest texts of a team on every other screen: a qualifying of a class on the longest track
  // name, a session whose file gave no day, sessions in the trash (one the cloud holds, which has no
  // purge day), failed uploads, the recording's sessions on that track, the cloud's sessions of files
  // named by their day, and a logger given to drivers of long names over time.
  void add_longest_texts(testkit::Connection& c, const std::string& driver) {
    const std::string track = "Circuit International de Karting de Salbris-Sologne";
    const std::string file = "2019-11-18_1644_Circuit-International-de-Karting-de-Salbris_KZ2.xrk";
    testkit::seed_session(c, "00000000-0000-4000-8000-400000000001",
                          {{"name", file}, {"original_filename", file}, {"track_name", track}, {"session_date", "2019-11-18"},
                           {"metadata", R"({"time":"16:44:00"})"}, {"session_type", "qualifying"}, {"class", "KZ2 Master"},
                           {"label", "Qualifying heat of the Sunday morning"}, {"pilot", kLongDriver}, {"pilot_source", "manual"},
                           {"driver_id", driver}, {"device_id", "MC-4711"}});
    testkit::seed_session(c, "00000000-0000-4000-8000-400000000002",
                          {{"name", "Endurance-Circuit-International-de-Karting.drk"}, {"track_name", track},
                           {"session_date", "2025-06-30"}, {"metadata", R"({"time":"15:42:00","date_unknown":true})"},
                           {"session_type", "qualifying"}, {"pilot", kLongDriver}, {"driver_id", driver}});
    testkit::insert_row(c, "alignments", {{"id", "00000000-0000-4000-8000-4000000000a1"}, {"recording_id", kRecording},
                                          {"session_id", "00000000-0000-4000-8000-400000000001"}, {"anchors", "[]"},
                                          {"method", "manual"}});
    for (int n = 1; n <= 2; ++n) {
      const std::string id = "00000000-0000-4000-8000-40000000001" + std::to_string(n);
      testkit::seed_session(c, id, {{"name", "2026-12-22_oval2_Circuit-International-de-Karting_" + std::to_string(n) + ".xrk"},
                                    {"track_name", track}, {"session_date", "2026-12-22"}, {"metadata", R"({"time":"15:42:00"})"},
                                    {"pilot", kLongDriver}, {"deleted_at", "2026-12-28T15:42:00Z"},
                                    {"cloud_id", n == 1 ? std::optional<std::string_view>("cccccccc-0000-4000-8000-0000000000f1")
                                                        : std::nullopt}});
    }
    for (int n = 1; n <= 2; ++n) {
      testkit::seed_session(c, "00000000-0000-4000-8000-40000000002" + std::to_string(n),
                            {{"name", "2026-12-22_oval2_Kartodromo-Internazionale-del-Triveneto_" + std::to_string(n) + ".xrk"},
                             {"track_name", track}, {"session_date", "2026-12-22"}, {"sync_state", "failed"},
                             {"sync_error", "file_missing"}});
    }
    const std::vector<std::tuple<const char*, const char*, const char*, const char*>> owners = {
        {"b1", "Maximilian Fernández-Castellanos", "2024-01-01", "2024-06-30"},
        {"b2", "Anna-Lena Oberhollenzer-Winkler", "2024-07-01", "2024-12-31"},
        {"b3", kLongDriver, "2025-01-01", nullptr}};
    testkit::run_sql(c, "DELETE FROM device_assignments WHERE device_serial = 'MC-4711'");
    for (const auto& [id, name, from, to] : owners) {
      testkit::insert_row(c, "device_assignments", {{"id", std::string("00000000-0000-4000-8000-0000000000") + id},
                                                    {"device_kind", "mychron"}, {"device_serial", "MC-4711"}, {"driver_name", name},
                                                    {"valid_from", from},
                                                    {"valid_to", to ? std::optional<std::string_view>(to) : std::nullopt}});
    }
  }

  fs::path seed() const { return folders_.root / "long-texts.sqlite"; }

  // The Library's Driver filter as the table check typed into it: a name that no driver's holds and
  // a part of the driver's name left unchosen are refused in the filters' answer and ask for no list;
  // the driver's name, offered as it is typed, lists only the driver's sessions.
  void expect_the_driver_filter_typed(const json& shown) {
    const std::string name = kLongDriver;
    const auto shown_rows = [&](const std::string& where) {
      const auto count =
          e2e::column(seed(), "SELECT min(50, count(*)) FROM sessions WHERE deleted_at IS NULL AND archived_at IS NULL" + where);
      return std::stoi(count.at(0));
    };
    const json& typed = shown["driverFilter"];
    ASSERT_EQ(typed.size(), 3u) << shown.dump();
    const json answers = json::array({
        {{"typed", name + " Nobody"}, {"said", "No driver\u2019s name holds \u201c" + name + " Nobody\u201d: empty the field for every driver."},
         {"redrawn", false}, {"rows", shown_rows("")}},
        {{"typed", "Maximilian"}, {"said", "\u201cMaximilian\u201d is none of the drivers: choose one of those offered as you type, or "
                                            "empty the field for every driver."},
         {"redrawn", false}, {"rows", shown_rows("")}},
        {{"typed", name}, {"said", ""}, {"redrawn", true}, {"rows", shown_rows(" AND driver_id = '00000000-0000-4000-8000-0000000000d2'")}}});
    EXPECT_EQ(typed, answers);
  }

  // The table check in a window of `width` x `height`, on a fresh copy of the seeded library; with
  // `screens`, only those, the last of them left in the screenshot.
  json tables(int width, int height, const std::string& screenshot, const std::string& screens = "") {
    for (const char* kept : {"-wal", "-shm"}) fs::remove(database().string() + kept);
    fs::copy_file(seed(), database(), fs::copy_options::overwrite_existing);
    const auto laps = lap_ids();
    return in_window(std::string("step=tables&session=") + kSession + "&laps=" + laps.at(0) + "," + laps.at(1) + "&recording=" +
                         kRecording + "&driver=" + e2e::query_value(kLongDriver) + "&screens=" + e2e::query_value(screens) +
                         "&base=" + e2e::query_value(cloud_.base_url()) + "&email=ana%40example.com&password=" +
                         e2e::query_value("s3cret pass"),
                     width, height, screenshot, "tables");
  }
};

// Each place where a table of a screen cannot be read, as a failure.
void fail_on_unreadable_tables(const json& shown) {
  for (const json& screen : shown.value("screens", json::array())) {
    for (const json& fault : screen.value("faults", json::array())) {
      ADD_FAILURE() << fault.value("what", "") << " on the " << fault.value("screen", "") << " screen, table "
                    << fault.value("table", "") << ", column " << fault.value("column", "") << ": \u201c"
                    << fault.value("text", "") << "\u201d" << (fault.contains("by") ? " by " + fault["by"].dump() + " px" : "")
                    << (fault.contains("lines") ? ", " + fault["lines"].dump() + " lines" : "");
    }
  }
}

TEST_F(Tables, EveryTableOfEveryScreenReadsInTheDefaultAndTheSmallestWindow) {
  seed_long_library();
  const corvale_desktop::shell::WindowConfig window;
  for (const auto& [size, width, height] : {std::tuple{"default", window.width, window.height},
                                            std::tuple{"smallest", window.min_width, window.min_height}}) {
    SCOPED_TRACE(std::string("the window of its ") + size + " size, " + std::to_string(width) + " x " + std::to_string(height));
    const json shown = tables(width, height, std::string("tables-session-") + size);
    ASSERT_FALSE(shown.contains("error")) << shown.dump();
    EXPECT_EQ(shown.value("window", json()), json({{"width", width}, {"height", height}})) << shown.dump();
    EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
    EXPECT_EQ(shown.value("screens", json::array()).size(), 18u) << shown.dump();
    fail_on_unreadable_tables(shown);
  }
}

// The screens a team reads most (the Library with its driver filter chosen, the Dashboard, the
// Trash, Cloud sessions, Recordings, Devices and a session's page) with the long texts, for a person to look
// at; their tables are read on the way.
TEST_F(Tables, TheScreensOfATeamsLongestTextsAreShownInBothSizes) {
  seed_long_library();
  const corvale_desktop::shell::WindowConfig window;
  for (const auto& [size, width, height] : {std::tuple{"default", window.width, window.height},
                                            std::tuple{"smallest", window.min_width, window.min_height}}) {
    SCOPED_TRACE(std::string("the window of its ") + size + " size");
    for (const std::string screen :
         {"dashboard", "library of a driver", "trash", "cloud sessions", "recordings", "devices", "session"}) {
      std::string shot = screen.substr(0, screen.find(" of "));
      std::ranges::replace(shot, ' ', '-');
      const json shown = tables(width, height, "tables-" + shot + "-" + size, screen);
      ASSERT_FALSE(shown.contains("error")) << shown.dump();
      EXPECT_EQ(shown.value("screens", json::array()).size(), 1u) << shown.dump();
      fail_on_unreadable_tables(shown);
      if (screen == "library of a driver") expect_the_driver_filter_typed(shown);
    }
  }
}

// The pager reaches the first and the last page and a page by its number, on a library of 55
// sessions (two pages of 50), in the smallest window; a number that names no page is refused on the
// line under the pager, and the page number's words, its field and Go stay where they stood, the
// words on one line.
TEST_F(Tables, ThePagerGoesToTheFirstAndTheLastPageAndToAPageByItsNumber) {
  seed_library(53);
  const corvale_desktop::shell::WindowConfig window;
  const json shown = in_window("step=pager", window.min_width, window.min_height, "tables-pager", "tables");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  const json& places = shown["refusalPlaces"];
  EXPECT_EQ(places["before"]["lines"], 1) << shown.dump();
  EXPECT_EQ(places["after"], places["before"]) << shown.dump();
  const auto pager = [](const std::string& pages, const std::string& field, const json& off, const std::string& answer = "") {
    return json{{"pages", pages}, {"field", field}, {"off", off}, {"answer", answer}};
  };
  const json first = pager("Sessions 1\u201350 of 55", "1", {"First", "Previous"});
  const json last = pager("Sessions 51\u201355 of 55", "2", {"Next", "Last"});
  EXPECT_EQ(shown["first"], first) << shown.dump();
  EXPECT_EQ(shown["last"], last) << shown.dump();
  EXPECT_EQ(shown["backToFirst"], first) << shown.dump();
  EXPECT_EQ(shown["typed"], last) << shown.dump();
  EXPECT_EQ(shown["noSuchPage"], pager("Sessions 51\u201355 of 55", "3", {"Next", "Last"},
                                       "\u201c3\u201d is no page: the pages go from 1 to 2."))
      << shown.dump();
}

}  // namespace
}  // namespace sweep

namespace sweep {
namespace {

// A library file copied whole into another through SQLite's backup, which a program that has the
// other open reads as its content from its next statement on.
void copy_library(const fs::path& from, const fs::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  ASSERT_EQ(sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK) << from;
  ASSERT_EQ(sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK) << to;
  sqlite3_busy_timeout(target, 5000);
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  ASSERT_NE(backup, nullptr) << sqlite3_errmsg(target);
  int step = SQLITE_OK;
  for (int tries = 0; tries < 250; ++tries) {
    step = sqlite3_backup_step(backup, -1);
    if (step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sqlite3_backup_finish(backup);
  EXPECT_EQ(step, SQLITE_DONE) << "copying " << from << " into " << to << ": " << sqlite3_errmsg(target);
  sqlite3_close(source);
  sqlite3_close(target);
}

// Every row of every table of a library, each as the JSON list of its values: {table: [row, ...]}.
// The tables of the values the program keeps from one read to the next (kept_...) are left out:
// they follow the other tables, and a read may fill them (the chart's samples of a session, chosen
// at its first full read), which writes nothing of the person's.
using Rows = std::map<std::string, std::multiset<std::string>>;
Rows rows_of(const fs::path& database) {
  Rows rows;
  for (const std::string& table : e2e::column(database, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                                        "AND name NOT LIKE 'kept\\_%' ESCAPE '\\'")) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        json row = json::array();
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          switch (sqlite3_column_type(statement, i)) {
            case SQLITE_NULL: row.push_back(nullptr); break;
            case SQLITE_INTEGER: row.push_back(sqlite3_column_int64(statement, i)); break;
            case SQLITE_FLOAT: row.push_back(sqlite3_column_double(statement, i)); break;
            case SQLITE_BLOB: row.push_back("a blob of " + std::to_string(sqlite3_column_bytes(statement, i)) + " bytes"); break;
            default: row.push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, i)));
          }
        }
        rows[table].insert(row.dump());
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
  }
  return rows;
}

// Keeps the library of a running program for the double-click sweep: the library as it stood when
// the sweep began is its seed, put back before every run; after a run it tells the rows that differ
// from the seed's, whether a file chooser opened and what the run sent to the cloud. The program's
// driver page asks for each through the place search the program passes on to the cloud.
class LibraryKeeper {
 public:
  LibraryKeeper(fs::path library, fs::path seed, fs::path chooser, testkit::FakeCloud& cloud)
      : library_(std::move(library)), seed_(std::move(seed)), chooser_(std::move(chooser)), cloud_(cloud) {}

  FakeReply answer(const std::string& what) {
    const std::lock_guard lock(mutex_);
    if (what == "seed") {
      copy_library(library_, seed_);
      seed_rows_ = rows_of(seed_);
      seed_text_.clear();
      for (const auto& [table, rows] : seed_rows_) {
        for (const std::string& row : rows) seed_text_ += row;
      }
    } else if (what == "restore") {
      fs::remove(chooser_);
      copy_library(seed_, library_);
    } else if (what == "snapshot") {
      return FakeReply::json(200, json{{"rows", changes()}, {"chooser", fs::exists(chooser_)}, {"cloud", sent()}}.dump());
    }
    sent_before_ = cloud_.requests().size();
    return FakeReply::json(200, "{}");
  }

 private:
  // The rows the library has and its seed has not, and those of the seed it lost, by table; an id,
  // an instant or a clock reading that a run made is written as such, since two runs make different
  // ones.
  json changes() const {
    const auto plain = [&](std::string row) {
      for (const auto& [made, as] : {std::pair{&kMadeId, "an id made by the run"}, std::pair{&kMadeInstant, "an instant of the run"}}) {
        std::string out;
        auto at = row.cbegin();
        for (std::sregex_iterator found(row.begin(), row.end(), *made), end; found != end; ++found) {
          out.append(at, (*found)[0].first);
          out += seed_text_.find(found->str()) == std::string::npos ? as : found->str();
          at = (*found)[0].second;
        }
        out.append(at, row.cend());
        row = out;
      }
      return std::regex_replace(row, kClockReading, "$1:\"a clock reading\"");
    };
    json out = json::object();
    const Rows now = rows_of(library_);
    for (const auto& [table, rows] : now) {
      const auto seeded = seed_rows_.find(table);
      const std::multiset<std::string> none;
      const auto& before = seeded == seed_rows_.end() ? none : seeded->second;
      std::multiset<std::string> added;
      std::multiset<std::string> removed;
      std::ranges::set_difference(rows, before, std::inserter(added, added.end()));
      std::ranges::set_difference(before, rows, std::inserter(removed, removed.end()));
      if (added.empty() && removed.empty()) continue;
      json change = {{"added", json::array()}, {"removed", json::array()}};
      for (const std::string& row : added) change["added"].push_back(plain(row));
      for (const std::string& row : removed) change["removed"].push_back(plain(row));
      std::sort(change["added"].begin(), change["added"].end());
      out[table] = change;
    }
    return out;
  }

  inline static const std::regex kMadeId{"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"};
  inline static const std::regex kMadeInstant{R"(\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}(:\d{2}(\.\d+)?)?Z?)"};
  // The readings of the clocks that an edit keeps as its evidence, in a text of JSON in a text.
  inline static const std::regex kClockReading{R"((\\"(?:wall_ms|monotonic_ms)\\"):\d+)"};

  // What the run asked the cloud to change: the method and path of each request other than a read.
  json sent() const {
    json out = json::array();
    const auto requests = cloud_.requests();
    for (std::size_t i = sent_before_; i < requests.size(); ++i) {
      if (requests[i].method != "GET") out.push_back(requests[i].method + " " + requests[i].path);
    }
    return out;
  }

  const fs::path library_;
  const fs::path seed_;
  const fs::path chooser_;
  testkit::FakeCloud& cloud_;
  std::mutex mutex_;
  Rows seed_rows_;
  std::string seed_text_;
  std::size_t sent_before_ = 0;
};

// Every control of every screen double-clicked through the window's own mouse, at once and with its
// second press 90 and 300 ms after the first, each held against one click of it on the same library
// (checks/doubleclick-check.js), at each of the window's two sizes: the session page, which holds
// half the controls, in a start of the program of its own, the other screens in another.
class DoubleClicks : public Sweep {
 protected:
  DoubleClicks() {
    environment_["CORVALE_TEST_PROBE_SECONDS"] = "1500";
    page_wait_ = std::chrono::seconds(1520);
    cloud_.respond("GET", "/api/v1/weather/geocode", [this](const testkit::ReceivedRequest& request) {
      constexpr std::string_view kAsked = "q=double-click-sweep-";
      if (const auto at = request.target.find(kAsked); at != std::string::npos) {
        const std::string what = request.target.substr(at + kAsked.size());
        return keeper_.answer(what.substr(0, what.find('&')));
      }
      return FakeReply::json(200, R"([{"name":"Lonato","country":"Italy","lat":45.46,"lon":10.48}])");
    });
  }

  // The screens swept beside the session page.
  static constexpr std::string_view kScreens = "dashboard,library,trash,people,track days,devices,tracks,recordings,weather,"
                                               "cloud sessions,cloud,settings,assistant,recording,comparison";

  // The sweep of the session page, or of the other screens, in a window of `width` x `height` (or at
  // the window's own size when 0), with the double clicks' gaps `gaps` ("0,90,300").
  void sweep_every_control(bool session_page, int width, int height, const std::string& gaps) {
    seed_library();
    film_session();
    {
      // A session in the trash and a kart profile, so that the trash and the profiles have their rows' controls.
      testkit::Connection c = testkit::open_bare_library(database());
      testkit::seed_session(c, "00000000-0000-4000-8000-0000000000b3", {{"session_date", "2025-06-03"}, {"label", "Warm-up"},
                                                                        {"deleted_at", "2026-12-01T10:00:00Z"}});
      testkit::insert_row(c, "kart_profiles", {{"id", "00000000-0000-4000-8000-0000000000c7"}, {"base_url", cloud_.base_url()},
                                               {"account_user_id", "u1"}, {"name", "Kart 7"}, {"listed", 1}});
    }
    const auto laps = lap_ids();
    ASSERT_GE(laps.size(), 2u);
    const std::string query = std::string("step=sweep&session=") + kSession + "&laps=" + laps[0] + "," + laps[1] +
                              "&recording=" + kRecording + "&base=" + e2e::query_value(cloud_.base_url()) +
                              "&email=ana%40example.com&password=" + e2e::query_value("s3cret pass") +
                              "&gaps=" + e2e::query_value(gaps) + "&screens=" +
                              e2e::query_value(std::string(session_page ? "session" : kScreens));
    const std::string name = std::string("double-clicks") + (session_page ? "-session" : "") + (width > 0 ? "-smallest" : "");
    const json shown = width > 0 ? in_window(query, width, height, name, "doubleclick") : check(query, name, "doubleclick");
    std::ofstream(e2e::output_folder() / (name + ".json")) << shown.dump(1);
    ASSERT_FALSE(shown.contains("error")) << shown.dump();
    EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
    EXPECT_EQ(shown.value("screens", json::array()).size(), session_page ? 1u : 15u) << shown.dump();
    std::size_t tried = 0;
    std::size_t late_runs = 0;
    for (const json& screen : shown.value("screens", json::array())) {
      tried += screen["controls"].size();
      for (const json& control : screen["controls"]) {
        for (const json& fault : control["faults"]) {
          ADD_FAILURE() << (control.value("picked", false) ? "a pick of " : "a double click on ")
                        << control["control"].get<std::string>() << " on the " << screen["screen"].get<std::string>()
                        << " screen left " << fault.value("what", "") << ": " << fault.dump();
        }
      }
      for (const json& left : screen["left"]) {
        std::printf("%s screen: %s left, %s\n", screen["screen"].get<std::string>().c_str(),
                    left["control"].get<std::string>().c_str(), left["reason"].get<std::string>().c_str());
      }
      for (const json& late : screen.value("late", json::array())) {
        std::printf("%s screen: %s not compared at %d ms, its presses landed %d ms apart\n",
                    screen["screen"].get<std::string>().c_str(), late["control"].get<std::string>().c_str(),
                    late["apart"].get<int>(), late.value("gap", 0));
        ++late_runs;
      }
    }
    std::printf("%zu controls double-clicked or picked\n", tried);
    // A machine too loaded to make two presses a double click's time apart is no test of them.
    EXPECT_LE(late_runs, tried / 10) << "the presses of " << late_runs << " double clicks landed off their gap";
    // The session page of this library holds some forty controls, the other screens some fifty.
    EXPECT_GE(tried, 40u);
  }

  LibraryKeeper keeper_{database(), folders_.root / "seed.sqlite", folders_.probe / "picker.txt", cloud_};
};

TEST_F(DoubleClicks, ADoubleClickOnEveryControlOfEveryScreenDoesWhatOneClickDoes) { sweep_every_control(false, 0, 0, "0,90,300"); }

class DoubleClicksSession : public DoubleClicks {};

TEST_F(DoubleClicksSession, ADoubleClickOnEveryControlOfTheSessionPageDoesWhatOneClickDoes) {
  sweep_every_control(true, 0, 0, "0,90,300");
}

// At the window's smallest size, as a hand double-clicks.
class DoubleClicksSmallest : public DoubleClicks {};

TEST_F(DoubleClicksSmallest, ADoubleClickOnEveryControlOfEveryScreenDoesWhatOneClickDoes) {
  sweep_every_control(false, 1024, 700, "90,300");
}

class DoubleClicksSmallestSession : public DoubleClicks {};

TEST_F(DoubleClicksSmallestSession, ADoubleClickOnEveryControlOfTheSessionPageDoesWhatOneClickDoes) {
  sweep_every_control(true, 1024, 700, "90,300");
}

}  // namespace
}  // namespace sweep
