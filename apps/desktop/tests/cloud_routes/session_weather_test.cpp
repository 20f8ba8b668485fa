// A session's measured weather fetched, fetched again and corrected through the cloud, stored in
// the library and read back, through the "api" handler against the fake cloud.

#include <gtest/gtest.h>

#include "cloud_routes.hpp"

namespace corvale_desktop::cloud_routes_test {
namespace {

// Sends weather requests to the desktop's own routes under a local session id and checks the
// answer against the requests the fake cloud saw. Each case builds a new WeatherRoutes, scripts
// one cloud reply with stand and then calls ask, so no stored weather or expired sign-in carries
// over from the case before. Of the fixture's two sessions only one has a cloud id, which decides
// whether a request can be passed on.
constexpr std::string_view kCloudId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kOffline =
    R"({"code":"weather_offline","error":"The measured weather shows when this computer is online and signed in."})";
// Left without the /api/v1 prefix because stand takes it that way; the request counts put the
// prefix back.
const std::string kFetchPath = "/sessions/" + std::string(kCloudId) + "/fetch-weather";

std::string cloud_weather(std::string_view session_id) {
  return R"({"id":"w-1","session_id":")" + std::string(session_id) + R"(","ambient_temp":21.5,"humidity":40.0,"source":"auto","created_at":"2024-05-01T10:00:00Z"})";
}

struct WeatherRoutes : CloudRoutes {
  WeatherRoutes() {
    lib.with([](corvale_core::db::Connection& c) {
      testkit::seed_session(c, "s-synced", {{"cloud_id", std::string(kCloudId)}});
      testkit::seed_session(c, "s-local");
    });
  }
  // The stored account, as a sign-in leaves it in the settings.
  void save_account() {
    // The dereference needs a sign-in to be present, so the fetch test calls this only after the
    // refused cases have left the loop body.
    const auto sign_in = *cloud::current_sign_in(*state);
    lib.with([&](corvale_core::db::Connection& c) { ASSERT_TRUE(cloud::save_cloud_sign_in(c, cloud::AuthState::signed_in, &sign_in)); });
  }
};

TEST(SessionWeatherRoutes, AFetchAnswersAndStoresTheCloudsWeatherOrTheOfflineRefusal) {
  struct Case {
    Reach reach;
    int status;
    bool reaches_cloud;
    cloud::AuthState after;
  };
  // Only signed_in and refused reach the cloud. Being refused turns the account to expired, while
  // offline and too_old leave it signed_in: failing to reach the cloud must not cost the user the
  // sign-in.
  const Case cases[] = {
      {Reach::signed_in, 200, true, cloud::AuthState::signed_in},
      {Reach::signed_out, 503, false, cloud::AuthState::signed_out},
      {Reach::refused, 503, true, cloud::AuthState::expired},
      {Reach::offline, 503, false, cloud::AuthState::signed_in},
      {Reach::too_old, 503, false, cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach));
    WeatherRoutes t;
    // The cloud names the session in upper case: the same UUID.
    t.stand(c.reach, "POST", kFetchPath, FakeReply::json(200, cloud_weather("0F8FAD5B-D9CB-469F-A165-70867728950E")));
    const auto response = t.ask("POST", "/api/v1/sessions/s-synced/fetch-weather");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(t.cloud.requests_to("POST", "/api/v1" + kFetchPath).size(), c.reaches_cloud ? 1u : 0u);
    EXPECT_EQ(t.auth_state(), c.after);
    if (c.status != 200) {
      // One text serves all four refusals, so the body cannot show an expired account; the state
      // checked above does.
      EXPECT_EQ(body_of(response), kOffline);
      continue;
    }
    // The reply carried the cloud id in upper case, so this passes only if ids are compared
    // without regard to case and the answer names the local id instead.
    EXPECT_NE(body_of(response).find(R"("session_id":"s-synced")"), std::string::npos) << body_of(response);
    EXPECT_NE(body_of(response).find(R"("ambient_temp":21.5)"), std::string::npos) << body_of(response);
    t.save_account();
    EXPECT_EQ(body_of(t.ask("GET", "/api/v1/sessions/s-synced/weather")), body_of(response));
  }
}

TEST(SessionWeatherRoutes, RefusalsAndCloudAnswersOfTheActions) {
  struct Case {
    std::string name;
    std::string method;
    std::string path;
    std::string body;
    std::string cloud_path;
    FakeReply reply;
    int status;
    std::string answer;
    bool reaches_cloud;
  };
  const std::string base = "/sessions/" + std::string(kCloudId);
  // The reaches_cloud column marks where a request stops. An unsynced session, an unknown one and
  // a correction that is not an object are refused before sending, so their scripted replies go
  // unused. Past that point a 422 passes through with its own text, a padded null becomes a plain
  // null, and a reply for another session, an empty 204 or a 302 all turn into 502.
  const Case cases[] = {
      {"not synced", "POST", "/sessions/s-local/fetch-weather", "", kFetchPath, FakeReply::json(200, "null"), 400,
       R"({"code":"weather_not_synced","error":"The measured weather shows after this session has synced to the cloud."})",
       false},
      {"unknown session", "POST", "/sessions/nope/retry-weather", "", base + "/retry-weather",
       FakeReply::json(200, "null"), 404, R"({"error":"Session not found"})", false},
      {"no weather yet", "POST", "/sessions/s-synced/retry-weather", "", base + "/retry-weather",
       FakeReply::json(200, " null "), 200, "null", true},
      {"another session", "POST", "/sessions/s-synced/fetch-weather", "", kFetchPath,
       FakeReply::json(200, cloud_weather("c-other")), 502, R"({"error":"The cloud could not answer this request."})",
       true},
      {"empty 204", "POST", "/sessions/s-synced/fetch-weather", "", kFetchPath, FakeReply::status(204), 502,
       R"({"error":"The cloud could not answer this request."})", true},
      {"cloud error text", "PATCH", "/sessions/s-synced/weather", R"({"humidity":140})", base + "/weather",
       FakeReply::json(422, R"({"error":"Humidity is out of range"})"), 422,
       R"({"error":"Humidity is out of range"})", true},
      {"odd cloud status", "PATCH", "/sessions/s-synced/weather", "{}", base + "/weather", FakeReply::status(302), 502,
       R"({"error":"The cloud could not answer this request."})", true},
      {"correction not an object", "PATCH", "/sessions/s-synced/weather", "[1]", base + "/weather",
       FakeReply::json(200, "{}"), 400, R"({"error":"The weather could not be read."})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WeatherRoutes t;
    t.stand(Reach::signed_in, c.method, c.cloud_path, c.reply);
    const auto response = t.ask(c.method, "/api/v1" + c.path, "", c.body);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.answer);
    EXPECT_EQ(t.cloud.requests_to(c.method, "/api/v1" + c.cloud_path).size(), c.reaches_cloud ? 1u : 0u);
  }
}

TEST(SessionWeatherRoutes, ACorrectionIsSentAsACompactObject) {
  WeatherRoutes t;
  const std::string path = "/api/v1/sessions/" + std::string(kCloudId) + "/weather";
  // Cuts off seven characters, the length of /api/v1, since stand wants the path without it and
  // requests_to wants it whole.
  t.stand(Reach::signed_in, "PATCH", path.substr(7), FakeReply::json(200, cloud_weather(kCloudId)));
  EXPECT_EQ(t.ask("PATCH", "/api/v1/sessions/s-synced/weather", "", R"( { "wind_speed" : 3, "cloud_cover": 1.0 } )")
                .status,
            200);
  const auto sent = t.cloud.requests_to("PATCH", path);
  ASSERT_EQ(sent.size(), 1u);
  // The keys come out sorted and the spaces gone, while 3 stays an integer and 1.0 keeps its
  // fraction, so the numbers are not retyped on the way.
  EXPECT_EQ(sent[0].body, R"({"cloud_cover":1.0,"wind_speed":3})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
