// The weather, weather-location and radar paths passed on to the cloud, through the "api" handler
// against the fake cloud: every way the computer can stand with the cloud, the request the cloud
// receives, the cache a changing request empties, and the body cap.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "cloud_routes.hpp"
#include "seam/cloud_forward.hpp"

namespace corvale_desktop::cloud_routes_test {
namespace {

namespace json = corvale_core::json;

// These bodies are compared as whole strings, so a change of wording or spacing on the answering
// side fails the tests. kSignIn also covers the case in which no sign-in state arrives at all.
constexpr std::string_view kSignIn = R"({"error":"Sign in to the cloud on this computer to use this."})";
constexpr std::string_view kUnreachable = R"({"error":"This computer cannot reach the cloud."})";
constexpr std::string_view kExpired =
    R"({"error":"The sign-in to the cloud has expired. Sign in again on the Cloud screen."})";
constexpr std::string_view kCouldNotAnswer = R"({"error":"The cloud could not answer this request."})";

// A fresh CloudRoutes per row keeps the recorded requests and the sign-in of one standing out of
// the next. Only the row with the 401 changes the sign-in state; an unreachable cloud gives 503
// but leaves the computer signed in.
TEST(CloudForwarding, EachStandingOfTheComputerGetsItsAnswer) {
  struct Case {
    Reach reach;
    int status;
    std::string_view body;
    // Whether the fake cloud records the request. It is false for offline because that account
    // points at a closed port instead of the fake cloud.
    bool reaches_cloud;
    cloud::AuthState after;
  };
  const Case cases[] = {
      {Reach::signed_in, 200, R"({"days":[1,2]})", true, cloud::AuthState::signed_in},
      {Reach::signed_out, 503, kSignIn, false, cloud::AuthState::signed_out},
      {Reach::refused, 503, kExpired, true, cloud::AuthState::expired},
      {Reach::offline, 503, kUnreachable, false, cloud::AuthState::signed_in},
      // The weather paths are among those the release gate never holds back.
      {Reach::too_old, 200, R"({"days":[1,2]})", true, cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach));
    CloudRoutes t;
    t.stand(c.reach, "GET", "/weather/forecast", FakeReply::json(200, R"({"days":[1,2]})"));
    // The escaped space must arrive as %20: the query is passed on as written, neither decoded nor
    // encoded a second time.
    const auto response = t.ask("GET", "/api/v1/weather/forecast", "lat=1.5&lon=%20x");
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
    const auto sent = t.cloud.requests_to("GET", "/api/v1/weather/forecast");
    // A fatal check, because sent[0] is read next and would be out of range on an empty list.
    ASSERT_EQ(sent.size(), c.reaches_cloud ? 1u : 0u);
    if (c.reaches_cloud) {
      EXPECT_EQ(sent[0].target, "/api/v1/weather/forecast?lat=1.5&lon=%20x");
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
      EXPECT_EQ(sent[0].header("X-Corvale-App-Version"), "2.18.0");
      EXPECT_EQ(sent[0].header("Content-Type"), std::nullopt);
    }
    EXPECT_EQ(t.auth_state(), c.after);
    // Only an expiry reaches the settings table here; the other standings leave nothing stored,
    // which the helper reads as an empty string.
    EXPECT_EQ(t.stored_auth_state(), c.after == cloud::AuthState::expired ? "expired" : "");
  }
}

TEST(CloudForwarding, CloudErrorsBecomeTheLocalErrorBodies) {
  struct Case {
    std::string method;
    std::string path;
    std::string cloud_path;
    FakeReply reply;
    int status;
    std::string body;
  };
  const std::string frame = "0123456789abcdef0123456789abcdef.png";
  // The radar's 503 has a body of its own, while a frame's 503 gets the general one. The 404 row
  // proves that the cloud's error text is not passed on, and the 201 row that a successful body
  // need not be JSON. 300ULL << 20 is 314,572,800 bytes; such an answer gives 502 even when the
  // cloud's status was 500, so the size outranks the status.
  const Case cases[] = {
      {"GET", "/weather/radar", "/weather/radar", FakeReply::json(503, R"({"x":1})"), 503,
       R"({"code":"radar_not_available","error":"The radar is not available right now."})"},
      {"GET", "/weather/radar/frames/" + frame, "/weather/radar/frames/" + frame, FakeReply::status(503), 503,
       std::string(kCouldNotAnswer)},
      {"GET", "/weather/geocode", "/weather/geocode", FakeReply::json(404, R"({"error":"secret"})"), 404,
       std::string(kCouldNotAnswer)},
      {"DELETE", "/users/me/weather-locations/0F8FAD5B-D9CB-469F-A165-70867728950E",
       "/users/me/weather-locations/0F8FAD5B-D9CB-469F-A165-70867728950E", FakeReply::status(204), 204, ""},
      {"POST", "/users/me/weather-locations", "/users/me/weather-locations", FakeReply::text(201, "not json"),
       201, "not json"},
      // An answer past the bound of a JSON answer is not read on, announced or not.
      {"GET", "/weather/forecast", "/weather/forecast", FakeReply::status(200).generated(300ULL << 20, true),
       502, R"({"error":"The cloud's answer is too large to pass on."})"},
      {"GET", "/weather/geocode", "/weather/geocode", FakeReply::status(200).generated(300ULL << 20, false),
       502, R"({"error":"The cloud's answer is too large to pass on."})"},
      {"GET", "/weather/radar", "/weather/radar", FakeReply::status(500).generated(300ULL << 20, false), 502,
       R"({"error":"The cloud's answer is too large to pass on."})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    CloudRoutes t;
    t.stand(Reach::signed_in, c.method, c.cloud_path, c.reply);
    const auto response = t.ask(c.method, "/api/v1" + c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_of(response), c.body);
    // One request per case means that neither an error status nor an oversize answer is tried
    // again.
    EXPECT_EQ(t.cloud.requests_to(c.method, "/api/v1" + c.cloud_path).size(), 1u);
  }
}

TEST(CloudForwarding, BodiesGoAsTheyCameAndAnOversizeOneIsRefusedBeforeSending) {
  CloudRoutes t;
  t.stand(Reach::signed_in, "POST", "/users/me/weather-locations", FakeReply::json(200, "{}"));

  // Invalid JSON on purpose: the body is neither checked nor rewritten, and still goes out as
  // application/json.
  t.ask("POST", "/api/v1/users/me/weather-locations", "", "[not json");
  t.ask("POST", "/api/v1/users/me/weather-locations");
  auto sent = t.cloud.requests_to("POST", "/api/v1/users/me/weather-locations");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, "[not json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // The second request had no body, so its Content-Type is left out as well.
  EXPECT_EQ(sent[1].body, "");
  EXPECT_EQ(sent[1].header("Content-Type"), std::nullopt);

  // Drops the two requests above, so that the count at the end covers just the pair around the
  // limit.
  t.cloud.clear_requests();
  // The limit is inclusive: kMaxForwardedBody bytes pass, and one byte more gives 413.
  const std::string fits(seam::kMaxForwardedBody, 'x');
  const std::string oversize(seam::kMaxForwardedBody + 1, 'x');
  EXPECT_EQ(t.ask("POST", "/api/v1/users/me/weather-locations", "", fits).status, 200);
  const auto refused = t.ask("POST", "/api/v1/users/me/weather-locations", "", oversize);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(body_of(refused), R"({"error":"The request body is too large."})");
  // The one request is the body that fits; a count of 2 would mean that the oversize one had been
  // sent too.
  EXPECT_EQ(t.cloud.requests_to("POST", "/api/v1/users/me/weather-locations").size(), 1u);
}

// The answer is put straight into the cache, so no dashboard request is needed. A change counts
// once the cloud accepts it: the PUT answered with 500 leaves the entry in place.
TEST(CloudForwarding, ASuccessfulChangeEmptiesTheCachedAnswerAndAReadOrAFailureKeepsIt) {
  struct Case {
    std::string method;
    FakeReply reply;
    bool kept;
  };
  const Case cases[] = {
      {"GET", FakeReply::json(200, "{}"), true},
      {"PUT", FakeReply::json(200, "{}"), false},
      {"PUT", FakeReply::json(500, "{}"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.reply.status_code));
    CloudRoutes t;
    const std::string path = c.method == "GET" ? "/weather/geocode" : "/users/me/weather-location";
    t.stand(Reach::signed_in, c.method, path, c.reply);
    // Must come after stand, which sets the sign-in; before that there is none to dereference.
    const auto sign_in = *cloud::current_sign_in(*t.state);
    // Time 0 for both the store and the read gives the entry an age of 0, so a missing entry is
    // the work of the request and not of its age.
    ASSERT_TRUE(seam::store_cached_cloud_answer(*t.state, sign_in, json::JsonValue(1), 0));
    t.ask(c.method, "/api/v1" + path, "", c.method == "GET" ? "" : "{}");
    EXPECT_EQ(seam::read_cached_cloud_answer(*t.state, sign_in, 0).has_value(), c.kept);
  }
}

// The times are passed in as milliseconds. Stored at 1,000, the entry is still there at 300,999,
// aged 299,999, and gone at 301,000, aged exactly 300,000.
TEST(CloudForwarding, TheCachedAnswerBelongsToOneAccountForLessThan300Seconds) {
  cloud::CloudState state;
  const cloud::CloudSignIn ana{"https://c.example/api/v1", "a@x", "A", "u1", "t1", std::nullopt};
  cloud::CloudSignIn renewed = ana;
  renewed.access_token = "t2";
  const cloud::CloudSignIn bo{"https://c.example/api/v1", "b@x", "B", "u2", "t3", std::nullopt};

  EXPECT_FALSE(seam::store_cached_cloud_answer(state, ana, json::JsonValue(1), 1'000));  // signed out
  cloud::set_signed_in_state(state, ana, false);
  ASSERT_TRUE(seam::store_cached_cloud_answer(state, ana, json::JsonValue(1), 1'000));
  EXPECT_EQ(seam::read_cached_cloud_answer(state, ana, 1'000 + 299'999), json::JsonValue(1));
  EXPECT_EQ(seam::read_cached_cloud_answer(state, ana, 1'000 + 300'000), std::nullopt);
  EXPECT_EQ(seam::read_cached_cloud_answer(state, renewed, 1'000), std::nullopt);  // not the current sign-in

  cloud::set_signed_in_state(state, renewed, false);  // a new token for the same account keeps it
  // Read at the time of storing, so age plays no part: the entry stored under t1 is found with t2
  // once that is the current token.
  EXPECT_EQ(seam::read_cached_cloud_answer(state, renewed, 1'000), json::JsonValue(1));
  cloud::set_signed_in_state(state, bo, false);  // another account does not
  EXPECT_EQ(seam::read_cached_cloud_answer(state, bo, 1'000), std::nullopt);
}

// Replays a late refusal: the refused sign-in holds token-1, but token-2 is current by the time
// the expiry is marked. The refused sign-in has to be matched against the current one, or an old
// answer would end the new sign-in.
TEST(CloudForwarding, ARefusalAfterANewSignInLeavesTheNewSignIn) {
  CloudRoutes t;
  // The empty reply goes unused, since a refused standing scripts its own 401; this test needs
  // only the sign-in that stand sets.
  t.stand(Reach::refused, "GET", "/weather/forecast", {});
  const auto refused = *cloud::current_sign_in(*t.state);
  cloud::CloudSignIn renewed = refused;
  renewed.access_token = "token-2";
  cloud::set_signed_in_state(*t.state, renewed, false);
  seam::mark_seam_sign_in_expired(t.lib.library, *t.state, refused);
  EXPECT_EQ(t.auth_state(), cloud::AuthState::signed_in);
  EXPECT_EQ(t.stored_auth_state(), "");

  // Without the library, the expiry is kept in memory only.
  seam::mark_seam_sign_in_expired(std::nullopt, *t.state, renewed);
  // This time the sign-in handed in is the current one, so the expiry takes hold.
  EXPECT_EQ(t.auth_state(), cloud::AuthState::expired);
  EXPECT_EQ(t.stored_auth_state(), "");
}

TEST(CloudForwarding, WithoutTheSignInStateTheRouteWaitsFiveSecondsThenAsksForASignIn) {
  CloudRoutes t;
  // An empty cell replaces the filled one, so the handler finds no state however long it waits,
  // and answers as it does for a signed-out computer.
  t.cells.cloud = CloudStateCell();
  const auto response = t.ask("GET", "/api/v1/weather/radar");
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(body_of(response), kSignIn);
  // Five seconds in 100 sleeps makes 50 ms for each, counted by the manual wait.
  EXPECT_EQ(t.manual.sleeps, 100);
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
