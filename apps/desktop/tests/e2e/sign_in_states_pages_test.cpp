// The screens while the sign-in to the cloud changes, in the real window (checks/signin-check.js
// drives them) against the fake cloud on 127.0.0.1: a sign-in that ends while the Weather screen is
// open turns its search off at once, with the one sentence of that state.

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"

#include <gmock/gmock.h>

#include <string>

namespace {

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
}

}  // namespace
