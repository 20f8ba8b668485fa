// The library, devices, people, weather and Cloud screens in the real window (checks/screens-check.js
// drives them): sessions given two values at once and archived, seen so after a restart with a
// 24-hour time format on the library, a session's page and the dashboard; the devices screen's
// search with no device answering and a logger given to a driver; a driver and a kart profile
// edited and deleted, signed in to the fake cloud; the weather screen against the fake cloud; a
// replaced conflict whose kept value is this computer's worded and closed. Each start of the
// program leaves a screenshot of its screen in the output folder.

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::json;
using testing::Contains;
using testing::HasSubstr;
using testkit::FakeReply;

constexpr std::string_view kFirst = "00000000-0000-4000-8000-00000000a001";
constexpr std::string_view kSecond = "00000000-0000-4000-8000-00000000a002";
constexpr std::string_view kThird = "00000000-0000-4000-8000-00000000a003";
constexpr std::string_view kScope = R"({"base_url":"https://cloud.test/api/v1","account_user_id":"u1"})";

class Screens : public e2e::DriverPageTest {
 protected:
  json step(const std::string& query, const std::string& screenshot) { return check(query, screenshot, "screens"); }

  // Three sessions whose files give their start in 12-hour time, one of them from a MyChron logger.
  void seed_sessions() {
    fs::create_directories(database().parent_path());
    auto library = testkit::new_library(database());
    const std::string_view days[] = {"2025-06-01", "2025-06-02", "2025-06-03"};
    const std::string_view ids[] = {kFirst, kSecond, kThird};
    for (int i = 0; i < 3; ++i) {
      testkit::seed_session(library, ids[i], {{"session_date", days[i]}, {"metadata", R"({"time":"3:42 PM"})"},
                                              {"device_id", i == 0 ? std::optional<std::string_view>("MC-4711")
                                                                   : std::nullopt}});
    }
  }

  // Kim Lee, a driver of the account the library was last signed in to.
  void seed_kim_lee() {
    e2e::execute(database(), "INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')");
    e2e::execute(database(),
                 "INSERT INTO drivers (id, base_url, account_user_id, name, first_name, last_name, listed) VALUES "
                 "('00000000-0000-4000-8000-0000000000d1', 'https://cloud.test/api/v1', 'u1', 'Kim Lee', 'Kim', "
                 "'Lee', 1)");
  }
};

class SignedInScreens : public Screens {
 protected:
  SignedInScreens() {
    e2e::answer_health_and_sign_in(cloud_);
  }
  json signed_in_step(const std::string& query, const std::string& screenshot) {
    return step(query + "&base=" + e2e::query_value(cloud_.base_url()) + "&email=ana%40example.com&password=" +
                    e2e::query_value("s3cret pass"),
                screenshot);
  }
  testkit::FakeCloud cloud_;
  testkit::JournalCloud journal_{cloud_};
};

TEST_F(Screens, LibraryGivesChosenSessionsValuesAndArchivesThemKeptAfterARestartIn24HourTime) {
  seed_sessions();
  json bulk = step("step=bulk&assign=class:kz2,session_type:race&archive=" + std::string(kFirst) + "," +
                             std::string(kSecond) + "&unarchive=" + std::string(kSecond),
                         "library-bulk");
  ASSERT_EQ(bulk.value("before", json::array()).size(), 3u) << bulk.dump();
  EXPECT_EQ(bulk["before"][0]["when"], "2025-06-03 15:42") << "no time format chosen: 24 hours";
  EXPECT_EQ(bulk["shown"]["count"], "3 sessions chosen") << bulk.dump();
  ASSERT_EQ(bulk.value("answers", json::array()).size(), 4u) << bulk.dump();
  EXPECT_EQ(bulk["answers"][0]["text"], "Class given to 3 sessions.") << bulk.dump();
  EXPECT_EQ(bulk["answers"][1]["text"], "Type given to 3 sessions.") << bulk.dump();
  EXPECT_THAT(bulk["answers"][2]["text"].get<std::string>(), HasSubstr("2 sessions archived")) << bulk.dump();
  EXPECT_EQ(bulk["answers"][3]["text"], "1 session back in the list.") << bulk.dump();
  EXPECT_EQ(bulk["afterArchive"], json::array({kThird})) << "archived sessions leave the list";
  EXPECT_EQ(e2e::column(database(), "SELECT id FROM sessions WHERE archived_at IS NOT NULL"),
            std::vector<std::string>{std::string(kFirst)});

  // The next start reads the account's 24-hour time format from the library.
  e2e::execute(database(), "INSERT OR REPLACE INTO settings (key, value) VALUES ('time_format', 'h24')");
  json listed = step("step=list", "library-after-restart");
  ASSERT_EQ(listed.value("rows", json::array()).size(), 3u) << listed.dump();
  for (json& row : listed["rows"]) {
    EXPECT_EQ(row["class"], "KZ2") << row.dump();
    EXPECT_EQ(row["type"], "Race") << row.dump();
    EXPECT_EQ(row["archived"], row["id"] == kFirst) << row.dump();
    EXPECT_THAT(row["when"].get<std::string>(), testing::EndsWith(" 15:42")) << row.dump();
  }
  json session = step("step=session&id=" + std::string(kSecond), "session-24-hour");
  EXPECT_EQ(session["facts"]["Date"], "2025-06-02 15:42") << session.dump();
  json dashboard = step("step=dashboard", "dashboard-24-hour");
  EXPECT_EQ(dashboard["latest"][std::string(kThird)], "2025-06-03 15:42") << dashboard.dump();
}

// The pilot field shows the session's own pilot, not the racer its file names; a pilot given to
// every session at once shows on the list beside a driver, and alone where there is none.
TEST_F(Screens, APilotSavedOnTheSessionPageAndOneGivenInBulkShow) {
  seed_sessions();
  seed_kim_lee();
  e2e::execute(database(), "UPDATE sessions SET metadata = json_set(metadata, '$.racer', 'Ada File'), pilot = 'Ada File', "
                           "pilot_source = 'device'");
  e2e::execute(database(), "UPDATE sessions SET driver_id = '00000000-0000-4000-8000-0000000000d1' WHERE id = '" +
                               std::string(kFirst) + "'");
  const json shown = step("step=pilot&id=" + std::string(kSecond) + "&pilot=" + e2e::query_value("Lia Novak") +
                              "&bulk=" + e2e::query_value("Sam Roe"),
                          "pilot-saved-and-given");
  ASSERT_TRUE(shown.contains("rows")) << shown.dump();
  EXPECT_EQ(shown["before"], "Ada File") << shown.dump();
  EXPECT_EQ(shown["saved"], "Saved") << shown.dump();
  EXPECT_EQ(shown["reopened"], "Lia Novak") << shown.dump();
  EXPECT_EQ(shown["bulk"]["text"], "Pilot given to 3 sessions.") << shown.dump();
  EXPECT_EQ(shown["rows"][std::string(kFirst)], "Kim Lee (pilot Sam Roe)") << shown.dump();
  EXPECT_EQ(shown["rows"][std::string(kSecond)], "Sam Roe") << shown.dump();
  EXPECT_EQ(shown["rows"][std::string(kThird)], "Sam Roe") << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT DISTINCT pilot || ' ' || pilot_source FROM sessions"),
            std::vector<std::string>{"Sam Roe manual"});
}

// The program runs in a network of its own with only its loopback, so the search's broadcasts
// reach no network and no device answers. A first day typed that is no day is refused naming it,
// and nothing is stored; the day typed next is taken.
TEST_F(Screens, DevicesSearchWithNoDeviceAnsweringAndALoggerGivenToItsDriver) {
  seed_sessions();
  seed_kim_lee();
  e2e::execute(database(), "INSERT INTO settings (key, value) VALUES ('date_format', 'dmy_slash')");
  launcher_ = {"/usr/bin/unshare", "--net"};
  json shown = step("step=devices&serial=MC-4711&driver=Kim%20Lee&badDay=" + e2e::query_value("31/02/2027") +
                        "&day=" + e2e::query_value("01/03/2026"),
                    "devices-search-and-logger");
  EXPECT_EQ(shown["refused"], "\u201c31/02/2027\u201d is no day of the calendar: type the day as DD/MM/YYYY.")
      << shown.dump();
  EXPECT_TRUE(shown["markedAfterRefusal"].get<bool>()) << shown.dump();
  EXPECT_FALSE(shown["markedAfterTyping"].get<bool>()) << shown.dump();
  EXPECT_EQ(shown["button"], "Find devices") << shown.dump();
  EXPECT_EQ(shown["searching"], "Searching for devices") << shown.dump();
  EXPECT_TRUE(shown["disabledWhileSearching"].get<bool>()) << shown.dump();
  EXPECT_THAT(shown["found"], Contains("No device answered. Join the MyChron's Wi-Fi network and try again."))
      << shown.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  EXPECT_EQ(shown["ownerBefore"], "No driver") << shown.dump();
  EXPECT_EQ(shown["assigned"], "Assigned") << shown.dump();
  EXPECT_EQ(shown["ownerAfter"], "Kim Lee") << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT driver_name || ' ' || device_kind || ' ' || device_serial || ' ' || "
                                    "valid_from FROM device_assignments"),
            std::vector<std::string>{"Kim Lee mychron MC-4711 2026-03-01"});
}

// "Make drivers from the pilots named in sessions" on a team's library of 40,000 pilots: the People
// screen says how far the run is and Activity lists it; the library and People again, opened while
// the run holds the library, say what they wait for, and show once the run is over.
TEST_F(Screens, MakingDriversSaysHowFarItIsAndAScreenOpenedMeanwhileWhatItWaitsFor) {
  seed_sessions();
  seed_kim_lee();
  e2e::execute(database(),
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) INSERT INTO sessions "
               "(id, name, track_name, session_date, file_path, file_type, file_hash, pilot) SELECT "
               "printf('00000000-0000-4000-9000-%012d', i), 'Session', 'Test Circuit', '2024-05-01', "
               "'/sessions/session.xrk', 'xrk', 'hash-' || i, 'Pilot ' || i FROM n");
  const json shown = step("step=make-drivers&find=Pilot%2039999", "make-drivers-progress");
  EXPECT_THAT(shown.value("progress", ""), testing::StartsWith("Making drivers from the pilots named in sessions: "))
      << shown.dump();
  ASSERT_FALSE(shown.value("activity", json::array()).empty()) << shown.dump();
  // Activity says what goes on in words, its counts grouped: "10:02:03 Making drivers: reading, 1,200 of 40,000 sessions".
  EXPECT_THAT(shown["activity"][0].get<std::string>(),
              testing::MatchesRegex(".* Making drivers: [a-z ]+(, [0-9,]+ of [0-9,]+ sessions)?"))
      << shown.dump();
  for (const char* waited : {"waiting", "waitingPeople"}) {
    EXPECT_THAT(shown.value(waited, ""),
                testing::StartsWith("Waiting for the library. Making drivers from the pilots named in sessions: "))
        << waited << " " << shown.dump();
  }
  EXPECT_FALSE(shown.value("waitingLeft", true)) << shown.dump();
  EXPECT_THAT(shown.value("ended", ""), testing::EndsWith(" Making drivers: finished")) << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT count(*) FROM sessions WHERE pilot IS NOT NULL AND driver_id IS NULL"),
            std::vector<std::string>{"0"});
  // People shows the drivers made a page at a time, and finds one by typing.
  EXPECT_THAT(shown["people"].value("where", ""), testing::MatchesRegex("Drivers 1\u2013100 of 40,0[0-9][0-9]")) << shown.dump();
  EXPECT_EQ(shown["people"].value("rows", 0), 100) << shown.dump();
  EXPECT_EQ(shown["found"], json::array({"Pilot 39999"})) << shown.dump();
}

TEST_F(SignedInScreens, PeopleEditsAndDeletesADriverAndAKartProfile) {
  seed_sessions();
  json shown = signed_in_step("step=people&driver=Ana%20Ruiz&kart=Kart%207", "people-edit-delete");
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["driverAdded"], "") << shown.dump();
  EXPECT_EQ(shown["kartAdded"], "") << shown.dump();
  EXPECT_THAT(shown["listed"]["drivers"], Contains("Ana Ruiz")) << shown.dump();
  EXPECT_THAT(shown["listed"]["karts"], Contains("Kart 7")) << shown.dump();
  EXPECT_EQ(shown["driverEdited"], "") << shown.dump();
  EXPECT_EQ(shown["kartEdited"], "") << shown.dump();
  EXPECT_THAT(shown["edited"]["drivers"], Contains("Ana Edited")) << shown.dump();
  EXPECT_THAT(shown["edited"]["karts"], Contains("Kart 7 Edited")) << shown.dump();
  EXPECT_EQ(shown["questions"], json::array({"Delete Ana Edited?", "Delete Kart 7 Edited?"})) << shown.dump();
  EXPECT_EQ(shown["deleted"]["drivers"], json::array()) << shown.dump();
  EXPECT_EQ(shown["deleted"]["karts"], json::array()) << shown.dump();
  EXPECT_EQ(shown["deleted"]["notices"], json::array()) << shown.dump();
}

TEST_F(SignedInScreens, WeatherShowsTheRadarAndTheForecastAndKeepsThePlacesOfTheAccount) {
  const std::string frame = "0123456789abcdef0123456789abcdef.png";
  const std::string place = "00000000-0000-4000-8000-0000000000e1";
  cloud_.on("GET", "/api/v1/weather/radar",
            FakeReply::json(200, R"({"frames":[{"time":"2026-12-19T10:00:00Z","path":"/weather/radar/frames/)" + frame +
                                     R"("}]})"));
  static constexpr unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x10, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x50, 0x48, 0x38, 0x00, 0x44, 0x0c, 0x10, 0x0a, 0x00, 0x20, 0x8e, 0x05, 0x01,
      0xe7, 0xd9, 0x93, 0x7b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  cloud_.on("GET", "/api/v1/weather/radar/frames/" + frame,
            FakeReply::text(200, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng))
                .header("Content-Type", "image/png"));
  cloud_.on("GET", "/api/v1/weather/geocode",
            FakeReply::json(200, R"([{"name":"Lonato","country":"Italy","lat":45.46,"lon":10.48}])"));
  cloud_.on("POST", "/api/v1/users/me/weather-locations",
            FakeReply::json(201, R"({"id":")" + place + R"(","name":"Lonato","lat":45.46,"lon":10.48})"));
  cloud_.on("DELETE", "/api/v1/users/me/weather-locations/" + place, FakeReply::status(204));
  cloud_.on("GET", "/api/v1/weather/forecast",
            FakeReply::json(200, R"({"days":[{"date":"2026-12-20","temperature_max_c":14,"rain_mm":0.5}],)"
                                 R"("hourly":[{"time":"2026-12-20T10:00:00Z","temperature_c":12.5}]})"));
  const std::string tiles = R"("bands":{"fleet_health":[],"attention":{"alert_lines":[],"open_anomalies":[]}},)"
                            R"("engine_temp_curves":[])";
  cloud_.on("GET", "/api/v1/dashboard", FakeReply::json(200, "{" + tiles + R"(,"weather_locations":[]})"));
  cloud_.then("GET", "/api/v1/dashboard",
              FakeReply::json(200, "{" + tiles + R"(,"weather_locations":[{"id":")" + place +
                                       R"(","name":"Lonato","lat":45.46,"lon":10.48,"selected":true}]})"));
  cloud_.then("GET", "/api/v1/dashboard", FakeReply::json(200, "{" + tiles + R"(,"weather_locations":[]})"));

  json shown = signed_in_step("step=weather&place=Lonato", "weather");
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["radar"]["state"], "shown") << shown.dump();
  EXPECT_EQ(shown["radar"]["width"], 2) << shown.dump();
  EXPECT_EQ(shown["radar"]["frames"], 1) << shown.dump();
  EXPECT_EQ(shown["hits"], json::array({"Lonato, Italy Add"})) << shown.dump();
  EXPECT_EQ(shown["places"], json::array({"Lonato"})) << shown.dump();
  EXPECT_EQ(shown["forecast"]["head"], "Forecast for Lonato") << shown.dump();
  // The forecast shows its daily and its hourly items, each list under its name.
  EXPECT_EQ(shown["forecast"]["parts"], json::array({"Days", "Hourly"})) << shown.dump();
  ASSERT_EQ(shown["forecast"]["lines"].size(), 2u) << shown.dump();
  EXPECT_EQ(shown["forecast"]["lines"][0], "2026-12-20: Temperature max: 14 \u00b0C, Rain: 0.5 mm") << shown.dump();
  EXPECT_THAT(shown["forecast"]["lines"][1].get<std::string>(), HasSubstr("12.5")) << shown.dump();
  EXPECT_EQ(shown["afterDelete"], json::array({"No place yet: find one below, or use your location."})) << shown.dump();
  // The place found is not offered again while it is one of the places, and is once it is deleted.
  EXPECT_EQ(shown["hitsAfterAdd"], json::array({"Lonato, Italy One of your places"})) << shown.dump();
  EXPECT_EQ(shown["hitsAfterDelete"], json::array({"Lonato, Italy Add"})) << shown.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  // Find and Add pressed twice within a double click's time each ask once, and the place kept says
  // so on the button off where Add stood.
  EXPECT_EQ(cloud_.requests_to("GET", "/api/v1/weather/geocode").size(), 1u);
  EXPECT_EQ(shown["keptButton"], json({{"text", "One of your places"}, {"disabled", true}})) << shown.dump();
  const auto added = cloud_.requests_to("POST", "/api/v1/users/me/weather-locations");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(json::parse(added[0].body), json({{"lat", 45.46}, {"lon", 10.48}, {"name", "Lonato, Italy"}}));
  EXPECT_EQ(cloud_.requests_to("DELETE", "/api/v1/users/me/weather-locations/" + place).size(), 1u);
  ASSERT_FALSE(cloud_.requests_to("GET", "/api/v1/weather/forecast").empty());
  EXPECT_EQ(cloud_.requests_to("GET", "/api/v1/weather/forecast")[0].target, "/api/v1/weather/forecast?lat=45.46&lon=10.48");
}

TEST_F(Screens, CloudScreenWordsAReplacedConflictByItsSidesAndClosesItWhenThisComputersValueWasKept) {
  seed_sessions();
  e2e::execute(database(), "UPDATE sessions SET label = 'Label from B' WHERE id = '" + std::string(kFirst) + "'");
  e2e::execute(database(),
               "INSERT INTO sync_conflicts (id, session_id, group_name, kind, kept_value, kept_source, replaced_value, "
               "replaced_source) VALUES ('k-kept-here', '" + std::string(kFirst) +
                   "', 'label', 'replaced', '\"Label from B\"', 'this_mac', '\"Label from A\"', 'other_device')");
  json shown = step("step=conflicts", "cloud-conflict");
  EXPECT_EQ(shown["heading"], "Cloud") << shown.dump();
  ASSERT_EQ(shown.value("listed", json::array()).size(), 1u) << shown.dump();
  json& card = shown["listed"][0];
  EXPECT_EQ(card["sentence"], "\u201cLabel from B\u201d from this computer was kept over \u201cLabel from A\u201d from "
                              "another device. This computer\u2019s value stands.")
      << card.dump();
  EXPECT_EQ(card["buttons"], json::array({"Close"})) << card.dump();
  EXPECT_EQ(card["now"], "The session now holds Label from B.") << card.dump();
  EXPECT_EQ(shown["after"], json::array()) << shown.dump();
  EXPECT_EQ(shown["errors"], json::array()) << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT id FROM sync_conflicts WHERE resolved_at IS NOT NULL"),
            std::vector<std::string>{"k-kept-here"});
  EXPECT_EQ(e2e::column(database(), "SELECT label FROM sessions WHERE id = '" + std::string(kFirst) + "'"),
            std::vector<std::string>{"Label from B"});
}

// Each Delete is double-clicked through the window's own mouse events, as a hurried hand does: the
// first click asks, the second lands on "Keep it", which stands where Delete was and has the focus.
TEST_F(SignedInScreens, ADoubleClickOnEveryDeleteKeepsTheItem) {
  seed_sessions();
  const std::string place = "00000000-0000-4000-8000-0000000000e1";
  cloud_.on("GET", "/api/v1/dashboard",
            FakeReply::json(200, R"({"bands":{"fleet_health":[],"attention":{"alert_lines":[],"open_anomalies":[]}},)"
                                 R"("engine_temp_curves":[],"weather_locations":[{"id":")" + place +
                                     R"(","name":"Lonato","lat":45.46,"lon":10.48,"selected":true}]})"));
  cloud_.on("GET", "/api/v1/weather/forecast", FakeReply::json(200, R"({"days":[]})"));
  cloud_.on("GET", "/api/v1/weather/radar", FakeReply::json(200, R"({"frames":[]})"));
  json shown = signed_in_step("step=slips", "double-click-delete");
  EXPECT_EQ(shown["signedIn"], "signed_in") << shown.dump();
  for (const char* item : {"session", "driver", "kart", "weight", "place"}) {
    EXPECT_EQ(shown["kept"][item], true) << item << ": " << shown.dump();
    EXPECT_EQ(shown["focus"][item], "Delete") << item << " (Keep it gives the focus back): " << shown.dump();
  }
  EXPECT_THAT(shown["latestWeight"].get<std::string>(), HasSubstr("61.5")) << shown.dump();
  EXPECT_EQ(shown["notices"], json::array()) << shown.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT count(*) FROM sessions WHERE deleted_at IS NULL"),
            std::vector<std::string>{"3"});
  EXPECT_TRUE(cloud_.requests_to("DELETE", "/api/v1/users/me/weather-locations/" + place).empty());
}

// Every control that writes or moves on, double-clicked through the window's own mouse events as a
// hurried hand does, leaves the library and the cloud as one click of each does, and says nothing
// else: one assignment, one driver, one kart profile, one weight reading, one page further, one
// fetch and one fetch again of the weather, and no refusal nor check of an emptied form.
TEST_F(SignedInScreens, ADoubleClickOnEveryControlThatWritesDoesWhatOneClickDoes) {
  constexpr std::string_view kCloudSession = "cccccccc-0000-4000-8000-000000000001";
  const std::string weather =
      R"({"id":"w1","session_id":")" + std::string(kCloudSession) +
      R"(","ambient_temp":22.5,"humidity":61,"barometric_pressure":1012,"wind_speed":9.5,"wind_direction":270,)"
      R"("cloud_cover":40,"precipitation":0,"weather_description":"partly cloudy","track_temp_estimate":28.5,)"
      R"("track_temp_measured":null,"track_condition":"dry","rubber_level":null,"source":"auto",)"
      R"("fetched_at":"2025-06-01T10:00:00Z","created_at":"2025-06-01T10:00:00Z"})";
  const std::string session = "/api/v1/sessions/" + std::string(kCloudSession);
  cloud_.on("POST", session + "/fetch-weather", FakeReply::json(200, weather));
  cloud_.on("POST", session + "/retry-weather", FakeReply::json(200, weather));
  // What one run leaves: the library's rows it wrote, the cloud's weather requests, what it showed.
  struct Left {
    std::vector<std::string> assignments, drivers, karts, readings;
    std::size_t fetches = 0, retries = 0;
    json shown;
  };
  const auto run = [&](const char* clicks) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(database().string() + suffix);
    seed_sessions();
    {
      auto library = testkit::open_bare_library(database());
      // Kim Lee, a driver of the account signed in to.
      const std::string scope = R"({"base_url":")" + cloud_.base_url() + R"(","account_user_id":"u1"})";
      testkit::insert_row(library, "settings", {{"key", "sync_scope"}, {"value", scope}});
      testkit::insert_row(library, "drivers", {{"id", "00000000-0000-4000-8000-0000000000d1"}, {"base_url", cloud_.base_url()},
                                               {"account_user_id", "u1"}, {"name", "Kim Lee"}, {"first_name", "Kim"},
                                               {"last_name", "Lee"}, {"listed", 1}});
      testkit::run_sql(library, "UPDATE sessions SET sync_state = 'uploaded', cloud_id = '" + std::string(kCloudSession) + "' WHERE id = '" +
                                    std::string(kSecond) + "'");
      // Three pages of the list.
      for (int n = 0; n < 120; ++n) {
        char id[64];
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000b%04d", n);
        testkit::seed_session(library, id, {{"session_date", "2025-05-01"}});
      }
    }
    const std::size_t fetches = cloud_.requests_to("POST", session + "/fetch-weather").size();
    const std::size_t retries = cloud_.requests_to("POST", session + "/retry-weather").size();
    const json shown = signed_in_step("step=presses&clicks=" + std::string(clicks) + "&serial=MC-4711&driver=Kim%20Lee&session=" +
                                          std::string(kSecond),
                                      std::string("presses-") + clicks);
    return Left{
        e2e::column(database(), "SELECT driver_name || ' ' || valid_from || ' ' || ifnull(valid_to, 'open') FROM "
                                "device_assignments ORDER BY valid_from, valid_to"),
        e2e::column(database(), "SELECT name FROM drivers ORDER BY name"),
        e2e::column(database(), "SELECT name FROM kart_profiles ORDER BY name"),
        e2e::column(database(), "SELECT recorded_on || ' ' || weight_kg FROM driver_weight_readings WHERE deleted = 0"),
        cloud_.requests_to("POST", session + "/fetch-weather").size() - fetches,
        cloud_.requests_to("POST", session + "/retry-weather").size() - retries, shown};
  };
  Left once = run("1");
  ASSERT_EQ(once.shown["signedIn"], "signed_in") << once.shown.dump();
  EXPECT_EQ(once.assignments.size(), 1u) << testing::PrintToString(once.assignments);
  EXPECT_EQ(once.drivers, (std::vector<std::string>{"Ana Ruiz", "Kim Lee"}));
  EXPECT_EQ(once.karts, std::vector<std::string>{"Kart 7"});
  EXPECT_EQ(once.readings.size(), 1u);
  EXPECT_EQ(once.fetches, 1u);
  EXPECT_EQ(once.retries, 1u);
  EXPECT_EQ(once.shown["shown"]["page"], "Sessions 51\u2013100 of 123") << once.shown.dump();
  EXPECT_EQ(once.shown["refusals"], json::array()) << once.shown.dump();
  EXPECT_EQ(once.shown["fieldChecks"], 0) << once.shown.dump();

  Left twice = run("2");
  ASSERT_EQ(twice.shown["signedIn"], "signed_in") << twice.shown.dump();
  EXPECT_EQ(twice.assignments, once.assignments);
  EXPECT_EQ(twice.drivers, once.drivers);
  EXPECT_EQ(twice.karts, once.karts);
  EXPECT_EQ(twice.readings, once.readings);
  EXPECT_EQ(twice.fetches, once.fetches);
  EXPECT_EQ(twice.retries, once.retries);
  EXPECT_EQ(twice.shown["shown"], once.shown["shown"]) << "what the screens showed after one click and after two";
  EXPECT_EQ(twice.shown["refusals"], json::array()) << twice.shown.dump();
  EXPECT_EQ(twice.shown["fieldChecks"], 0) << "the web view's own check of an emptied form: " << twice.shown.dump();
}

// The library's Tracks tile counts the tracks its sessions are on, however many (the Dashboard's
// tiles of the tracks driven last are four at most): a track of archived sessions counts, one of
// sessions in the trash or of no session does not.
TEST_F(Screens, TheTracksTileCountsTheTracksOfTheLibrarysSessions) {
  fs::create_directories(database().parent_path());
  {
    auto library = testkit::new_library(database());
    testkit::run_sql(library, "BEGIN");
    for (int n = 0; n < 42; ++n) {
      char track[64];
      std::snprintf(track, sizeof track, "7ac07ac0-0000-4000-8000-%012d", n);
      testkit::seed_track(library, track, {{"name", "Track " + std::to_string(n)}});
      if (n == 41) continue;  // a track no session is on
      for (int k = 0; k < (n == 0 ? 3 : 1); ++k) {
        char session[64];
        std::snprintf(session, sizeof session, "00000000-0000-4000-8000-0000%04d%04d", n, k);
        testkit::seed_session(library, session,
                              {{"track_id", std::string_view(track)}, {"session_date", "2025-05-01"},
                               {"deleted_at", n == 40 ? std::optional<std::string_view>("2025-06-01T00:00:00Z") : std::nullopt},
                               {"archived_at", n == 1 ? std::optional<std::string_view>("2025-06-01T00:00:00Z") : std::nullopt}});
      }
    }
    testkit::seed_session(library, "00000000-0000-4000-8000-00000000ffff", {{"session_date", "2025-05-02"}});
    testkit::run_sql(library, "COMMIT");
  }
  const json shown = step("step=tiles", "library-40-tracks");
  EXPECT_EQ(shown["tiles"]["tracks"], json({"40", "Tracks"})) << shown.dump();
  EXPECT_EQ(shown["tiles"]["sessions"], json({"43", "Sessions, 1 of them archived"})) << shown.dump();
  // No session is chosen: every button of the chosen sessions is off, says why, and looks as Archive
  // does, "Give to the chosen" not in its blue.
  const json& off = shown["bulkOff"];
  for (const char* id : {"bulk-assign", "bulk-archive", "bulk-unarchive"}) {
    EXPECT_EQ(off[id]["disabled"], true) << id << ": " << shown.dump();
    EXPECT_EQ(off[id]["why"], shown["chosen"]) << id << ": " << shown.dump();
    EXPECT_EQ(off[id]["background"], off["bulk-archive"]["background"]) << id << ": " << shown.dump();
  }
  EXPECT_THAT(shown["chosen"].get<std::string>(), testing::StartsWith("No session chosen")) << shown.dump();
}

// The mouse's back button, pressed through the window's toolkit (the web view would hand it to the
// page as a plain click), steps the page history back.
TEST_F(Screens, TheMouseBackButtonStepsBackAPage) {
  seed_sessions();
  json shown = step("step=back", "mouse-back");
  EXPECT_EQ(shown["before"], "people") << shown.dump();
  EXPECT_EQ(shown["after"], "library") << shown.dump();
  EXPECT_EQ(shown["hash"], "#/library") << shown.dump();
}

}  // namespace
