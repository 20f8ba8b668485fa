// The AI panel's requests passed on to the cloud with the library's ids turned into the cloud's,
// through the "api" handler against the fake cloud, and the answer cache of the account.

#include <gtest/gtest.h>

#include "cloud_routes.hpp"

namespace corvale_desktop::cloud_routes_test {
namespace {

constexpr std::string_view kSummary = R"({"summary":"Consistent laps"})";

// One session with a cloud id and one without, so a test can ask for either side of the id
// translation.
struct AnalysisRoutes : CloudRoutes {
  AnalysisRoutes() {
    lib.with([](corvale_core::db::Connection& c) {
      testkit::seed_session(c, "s-synced", {{"cloud_id", "c-1"}});
      testkit::seed_session(c, "s-local");
    });
  }
  // Counts only requests under the cloud's id "c-1". Tests ask for "s-synced", so a count above
  // zero also shows that the id was translated.
  std::size_t summaries() { return cloud.requests_to("POST", "/api/v1/sessions/c-1/summary").size(); }
};

TEST(AnalysisRoutes, ASummaryInEachStandingOfTheComputer) {
  struct Case {
    Reach reach;
    int status;
    std::string body;
    bool reaches_cloud;
    cloud::AuthState after;
  };
  // Offline and refused differ in what they leave behind: a cloud out of reach keeps the sign-in,
  // while a refusal by the cloud marks it expired.
  const Case cases[] = {
      {Reach::signed_in, 200, std::string(kSummary), true, cloud::AuthState::signed_in},
      {Reach::signed_out, 400, R"({"error":"Sign in to the cloud on this computer to use this."})", false,
       cloud::AuthState::signed_out},
      {Reach::refused, 400,
       R"({"error":"The sign-in to the cloud has expired. Sign in again on the Cloud screen."})", true,
       cloud::AuthState::expired},
      {Reach::offline, 400, R"({"error":"This computer cannot reach the cloud."})", false, cloud::AuthState::signed_in},
      // The AI panel's paths are among those the release gate never holds back.
      {Reach::too_old, 200, std::string(kSummary), true, cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach));
    // A new fixture for each case, because a refusal changes the sign-in state and an answer may
    // be cached.
    AnalysisRoutes t;
    t.stand(c.reach, "POST", "/sessions/c-1/summary", FakeReply::json(200, std::string(kSummary)));
    const auto response = t.ask("POST", "/api/v1/sessions/s-synced/summary");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
    // Separates an answer made on this computer from one the cloud gave, which status 400 alone
    // does not: the refused case reaches the cloud, the signed-out one does not.
    EXPECT_EQ(t.summaries(), c.reaches_cloud ? 1u : 0u);
    EXPECT_EQ(t.auth_state(), c.after);
    if (c.after == cloud::AuthState::expired) {  // the next request does not ask the cloud again
      EXPECT_EQ(body_of(t.ask("POST", "/api/v1/sessions/s-synced/summary")), c.body);
      // Still one request: the expired state answers the second time by itself, with the same
      // sentence.
      EXPECT_EQ(t.summaries(), 1u);
    }
  }
}

// A stored cloud id enters the cloud's path as one segment, whatever it holds: an id stored by an
// older release as "../../admin/users" never reaches another route of the cloud.
TEST(AnalysisRoutes, AStoredCloudIdIsOneSegmentOfThePath) {
  AnalysisRoutes t;
  t.lib.with([](corvale_core::db::Connection& c) {
    testkit::seed_session(c, "s-odd", {{"cloud_id", "../../admin/users"}});
  });
  // The reply is set up for "c-1" only. The odd id's answer does not matter here, so it is ignored
  // and just the sent path is checked.
  t.stand(Reach::signed_in, "POST", "/sessions/c-1/summary", FakeReply::json(200, std::string(kSummary)));
  (void)t.ask("POST", "/api/v1/sessions/s-odd/summary");
  const auto sent = t.cloud.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Dots are escaped as well as slashes: ".." becomes "%2E%2E" and "/" becomes "%2F". With the
  // slashes alone escaped, the dots would still stand in the path as they were stored.
  EXPECT_EQ(sent[0].target, "/api/v1/sessions/%2E%2E%2F%2E%2E%2Fadmin%2Fusers/summary");
}

// Nobody is signed in, yet the first three cases get the library's answer, so the user learns that
// a session or lap is missing or not synced before being asked to sign in. The dismissal names no
// session or lap, and there the sign-in sentence comes through.
TEST(AnalysisRoutes, TheLibraryIsAskedBeforeTheSignIn) {
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"POST", "/sessions/nope/summary", 404, R"({"error":"Session not found"})"},
      {"POST", "/sessions/s-local/health-analysis", 400,
       R"({"error":"Available after this session has synced to the cloud."})"},
      {"POST", "/laps/nope/summary", 404, R"({"error":"Lap not found"})"},
      {"POST", "/anomalies/0F8FAD5B-D9CB-469F-A165-70867728950E/dismiss", 400,
       R"({"error":"Sign in to the cloud on this computer to use this."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    AnalysisRoutes t;  // signed out
    const auto response = t.ask(c.method, "/api/v1" + c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
  }
}

TEST(AnalysisRoutes, AnswersAreCachedUntilADismissalAndTheAlertsQueryIsNarrowed) {
  AnalysisRoutes t;
  t.stand(Reach::signed_in, "POST", "/sessions/c-1/summary", FakeReply::json(200, std::string(kSummary)));
  t.cloud.on("GET", "/api/v1/sessions/c-1/anomalies", FakeReply::json(200, "[]"));
  // Registered in lower case, while the request below carries the id in upper case.
  t.cloud.on("POST", "/api/v1/anomalies/0f8fad5b-d9cb-469f-a165-70867728950e/dismiss", FakeReply::status(204));

  EXPECT_EQ(body_of(t.ask("POST", "/api/v1/sessions/s-synced/summary")), kSummary);
  EXPECT_EQ(body_of(t.ask("POST", "/api/v1/sessions/s-synced/summary")), kSummary);
  // Two equal questions, one request: the second answer came from the cache.
  EXPECT_EQ(t.summaries(), 1u);
  t.manual.clock->advance_ms(300'000);  // older than 299 whole seconds: asked again
  t.ask("POST", "/api/v1/sessions/s-synced/summary");
  EXPECT_EQ(t.summaries(), 2u);

  EXPECT_EQ(t.ask("POST", "/api/v1/anomalies/0F8FAD5B-D9CB-469F-A165-70867728950E/dismiss", "", "{}").status, 204);
  t.ask("POST", "/api/v1/sessions/s-synced/summary");
  // The clock has not moved since the second request, so age cannot explain the third: the
  // dismissal dropped the cached summary, although it names an anomaly and not the session.
  EXPECT_EQ(t.summaries(), 3u);

  t.ask("GET", "/api/v1/sessions/s-synced/anomalies", "include_suppressed=true");
  t.ask("GET", "/api/v1/sessions/s-synced/anomalies", "include_suppressed=TRUE");
  const auto alerts = t.cloud.requests_to("GET", "/api/v1/sessions/c-1/anomalies");
  // Both questions must reach the cloud, or there would be no second target to compare.
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].target, "/api/v1/sessions/c-1/anomalies?include_suppressed=true");
  // Only the exact text "true" is passed on. "TRUE" is left out of the query altogether, neither
  // corrected nor refused.
  EXPECT_EQ(alerts[1].target, "/api/v1/sessions/c-1/anomalies");
}

TEST(AnalysisRoutes, CloudErrorsKeepTheirStatusAndText) {
  struct Case {
    FakeReply reply;
    int status;
    std::string body;
  };
  // A usable message keeps its status and text. A blank one keeps status 500 but gets the general
  // sentence, and a redirect, which is no answer for the page, becomes 502 with that same
  // sentence.
  const Case cases[] = {
      {FakeReply::json(429, R"({"error":"Slow down"})"), 429, R"({"error":"Slow down"})"},
      {FakeReply::json(500, R"({"error":"  "})"), 500, R"({"error":"The cloud could not answer this request."})"},
      {FakeReply::status(302), 502, R"({"error":"The cloud could not answer this request."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    AnalysisRoutes t;
    t.stand(Reach::signed_in, "POST", "/sessions/c-1/summary", c.reply);
    const auto response = t.ask("POST", "/api/v1/sessions/s-synced/summary");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
  }
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
