// The screens while the sign-in to the cloud changes and passes run, in the real window
// (checks/signin-check.js drives them) against the fake cloud on 127.0.0.1: a sign-in that ends
// while the Weather screen is open turns its search off at once, with the one sentence of that
// state; a pass that ended while the Cloud screen was not shown is the last pass it shows, and an
// upload the cloud refused is explained with its session, there and on the session's page.

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"

#include <gmock/gmock.h>

#include <chrono>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::json;
using testkit::FakeReply;

class SignInStates : public e2e::DriverPageTest {
 protected:
  SignInStates() { e2e::answer_health_and_sign_in(cloud); }
  json step(const std::string& query, const std::string& screenshot) {
    return check(query + "&base=" + e2e::query_value(cloud.base_url()) + "&email=ana%40example.com&password=" +
                     e2e::query_value("s3cret pass"),
                 screenshot, "signin");
  }
  testkit::FakeCloud cloud;
};

TEST_F(SignInStates, ASignInThatEndsWhileWeatherIsOpenTurnsTheSearchOffAtOnceWithTheExpiredSentence) {
  cloud.on("GET", "/api/v1/weather/radar", FakeReply::json(401, R"({"detail":"Token expired"})"));
  // The account's places come first, with "Use my location" beside them.
  cloud.on("GET", "/api/v1/dashboard",
           FakeReply::json(200, R"({"bands":{"fleet_health":[],"attention":{"alert_lines":[],"open_anomalies":[]}},)"
                                R"("engine_temp_curves":[],"weather_locations":[{"id":"00000000-0000-4000-8000-0000000000e1",)"
                                R"("name":"Lonato","lat":45.46,"lon":10.48,"selected":true}]})"));
  cloud.on("GET", "/api/v1/weather/forecast", FakeReply::json(200, R"({"days":[]})"));
  cloud.delay("GET", "/api/v1/weather/radar", std::chrono::milliseconds(1500));
  json shown = step("step=weather", "weather-expired");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  EXPECT_EQ(shown["signedIn"], "signed_in");
  const std::string expired = "The sign-in to the cloud has expired. Sign in again on the Cloud screen.";
  EXPECT_THAT(shown["radar"].get<std::string>(), testing::HasSubstr(expired)) << shown.dump();
  // The search is off with the same sentence, before anything is typed.
  EXPECT_EQ(shown["search"]["disabled"], true) << shown.dump();
  EXPECT_EQ(shown["search"]["find"], true) << shown.dump();
  EXPECT_EQ(shown["search"]["why"], expired + " Open the Cloud screen") << shown.dump();
  EXPECT_EQ(shown["search"]["link"], "#/account");
  EXPECT_TRUE(cloud.requests_to("GET", "/api/v1/weather/geocode").empty());
  EXPECT_EQ(shown["location"], json({{"disabled", true}, {"why", expired + " Open the Cloud screen"}})) << shown.dump();
}

constexpr char kOpenSession[] = "00000000-0000-4000-8000-0000000e0002";

// A sign-in that ends while a session's page is open turns its five analysis buttons off at once,
// saying once where to sign in again; the Assistant is then off before anything is typed, and the
// Cloud screen gives the expired sign-in no time it holds until. After a new sign-in the Cloud
// screen does not show the refused pass of the sign-in before beside it.
TEST_F(SignInStates, ASignInThatEndsWhileASessionIsOpenTurnsItsRequestsOffAndANewOneLeavesTheRefusedPassBehind) {
  fs::create_directories(database().parent_path());
  {
    auto c = testkit::new_library(database());
    testkit::seed_session(c, kOpenSession, {{"sync_state", "uploaded"}, {"cloud_id", "cccccccc-0000-4000-8000-000000000002"}});
    testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e0101", kOpenSession, 1);
    testkit::seed_lap(c, "00000000-0000-4000-8000-0000000e0102", kOpenSession, 2);
  }
  // The change feed, which "Sync now" reads, refuses the sign-in.
  cloud.on("GET", "/api/v1/sync/changes", FakeReply::json(401, R"({"detail":"Token expired"})"));
  json shown = step(std::string("step=expiry&session=") + kOpenSession, "session-expired");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  const json five = {"Session summary", "Health analysis", "Alerts", "Lap summary", "Corner coaching"};
  // The cloud holds no record of the seeded laps, so the two lap actions are off before the expiry.
  EXPECT_EQ(shown["before"], json({"Session summary", "Health analysis", "Alerts"})) << shown.dump();
  EXPECT_EQ(shown["analysis"]["off"], five) << shown.dump();
  EXPECT_EQ(shown["analysis"]["why"], "The sign-in to the cloud has expired. Sign in again on the Cloud screen.") << shown.dump();
  EXPECT_EQ(shown["analysis"]["links"], json({"#/account"})) << shown.dump();
  EXPECT_EQ(shown["assistant"], json({{"question", true}, {"ask", true},
                                      {"why", "The sign-in to the cloud has expired. Sign in again on the Cloud screen. Open the Cloud screen"}}))
      << shown.dump();
  EXPECT_EQ(shown["expired"]["State"], "Sign-in expired") << shown.dump();
  EXPECT_FALSE(shown["expired"].contains("Signed in until")) << shown.dump();
  EXPECT_EQ(shown["again"]["facts"]["State"], "Signed in") << shown.dump();
  EXPECT_TRUE(shown["again"]["facts"].contains("Signed in until")) << shown.dump();
  EXPECT_THAT(shown["again"]["sentences"].dump(), testing::Not(testing::HasSubstr("refused the sign-in"))) << shown.dump();
}

constexpr char kRefused[] = "00000000-0000-4000-8000-0000000e0001";

TEST_F(SignInStates, AnUploadTheCloudRefusedIsExplainedWithItsSessionAndTheCloudScreenShowsTheProgramsLastPass) {
  fs::create_directories(database().parent_path());
  {
    auto c = testkit::new_library(database());
    testkit::seed_stored_session(c, folders_.root / "sessions", kRefused, 0,
                                 {{"name", "Morning heat"}, {"session_date", "2026-12-20"}, {"sync_state", "pending"}});
  }
  cloud.on("POST", "/api/v1/sessions/upload",
           FakeReply::json(413, R"({"error":"Storage quota exceeded: 5 GB of 5 GB used."})"));
  json shown = step(std::string("step=refused&session=") + kRefused, "upload-refused");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_FALSE(cloud.requests_to("POST", "/api/v1/sessions/upload").empty());
  const std::string why = "The cloud refused the file as too large (\u201cStorage quota exceeded: 5 GB of 5 GB used.\u201d).";
  const std::string retry = "A failed upload is sent again at the next \u201cSync now\u201d, sign-in or start of Corvale.";

  // The Cloud screen, opened after the pass: that pass and how it ended, and the failed session under its count.
  const json& screen = shown["cloud"];
  EXPECT_EQ(screen["failedCount"], "1") << screen.dump();
  EXPECT_THAT(screen["lastPass"].get<std::string>(), testing::MatchesRegex("Last pass, [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?"));
  EXPECT_THAT(screen["sentences"].dump(), testing::HasSubstr("1 session failed: the cloud refused the file as too large")) << screen.dump();
  EXPECT_EQ(screen["failed"], json({"Morning heat, 2026-12-20: " + why})) << screen.dump();
  EXPECT_EQ(screen["links"], json({std::string("#/session/") + kRefused}));
  EXPECT_EQ(screen["retry"], retry);
  // The session's page says it too.
  EXPECT_EQ(shown["session"], "Its upload to the cloud failed: " + why + " " + retry) << shown.dump();
}

}  // namespace
