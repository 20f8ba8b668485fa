// The track search and the track facts: the cloud's answer when it gives 200 in time, the library's
// answer whenever it does not.

#include <gtest/gtest.h>

#include "cloud_routes.hpp"

namespace corvale_desktop::cloud_routes_test {
namespace {

// Deliberately unlike a list of tracks, so a match shows that the cloud's answer is passed on
// whatever its shape.
constexpr std::string_view kCloudTracks = R"({"any":"shape","from":"cloud"})";

// The caller sees 200 in all five standings. The refused row is the one where the cloud is reached
// but its answer is not used: the library answers, and the sign-in still becomes expired. Unlike
// the weather paths, the search is held back by the release gate, so a cloud that is too old gets
// no request.
TEST(CloudTrackRoutes, TheSearchAnswersTheCloudOrElseTheCachedTracks) {
  struct Case {
    Reach reach;
    bool from_cloud;
    bool reaches_cloud;
    cloud::AuthState after;
  };
  const Case cases[] = {
      {Reach::signed_in, true, true, cloud::AuthState::signed_in},
      {Reach::signed_out, false, false, cloud::AuthState::signed_out},
      {Reach::refused, false, true, cloud::AuthState::expired},
      {Reach::offline, false, false, cloud::AuthState::signed_in},
      {Reach::too_old, false, false, cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach));
    CloudRoutes t;
    // The name matches "lon" and does not occur in the cloud's body, so finding it proves that the
    // library answered.
    t.lib.with([](corvale_core::db::Connection& db) {
      testkit::seed_track(db, "11111111-1111-4111-8111-111111111111", {{"name", "Lonato"}});
    });
    t.stand(c.reach, "GET", "/tracks", FakeReply::json(200, std::string(kCloudTracks)));
    const auto response = t.ask("GET", "/api/v1/tracks", "q=lon");
    EXPECT_EQ(response.status, 200);
    if (c.from_cloud) {
      EXPECT_EQ(body_of(response), kCloudTracks);
    } else {
      EXPECT_NE(body_of(response).find("Lonato"), std::string::npos) << body_of(response);
    }
    const auto sent = t.cloud.requests_to("GET", "/api/v1/tracks");
    ASSERT_EQ(sent.size(), c.reaches_cloud ? 1u : 0u);
    if (c.reaches_cloud) {
      EXPECT_EQ(sent[0].target, "/api/v1/tracks?q=lon");
    }
    EXPECT_EQ(t.auth_state(), c.after);
  }
}

TEST(CloudTrackRoutes, TheFactsAskTheCloudOnlyForAUuidTheLibraryDoesNotKnow) {
  const std::string known = "11111111-1111-4111-8111-111111111111";
  // Upper case on purpose: the path expected at the cloud has the same id in lower case, so the id
  // must be lowered before it is sent.
  const std::string unknown_upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string cloud_path = "/api/v1/tracks/0f8fad5b-d9cb-469f-a165-70867728950e/info";
  struct Case {
    Reach reach;
    std::string id;
    int status;
    bool from_cloud;
    bool reaches_cloud;
  };
  // A known track is answered by the library even when signed in, and text that is no UUID gives
  // 404 without asking. For an unknown id, a refusal or an unreachable cloud also ends in 404, not
  // in the 503 of the weather paths.
  const Case cases[] = {
      {Reach::signed_in, unknown_upper, 200, true, true},
      {Reach::signed_in, known, 200, false, false},
      {Reach::signed_in, "not-a-uuid", 404, false, false},
      {Reach::signed_out, unknown_upper, 404, false, false},
      {Reach::refused, unknown_upper, 404, false, true},
      {Reach::offline, unknown_upper, 404, false, false},
      {Reach::too_old, unknown_upper, 404, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach) + " " + c.id);
    CloudRoutes t;
    t.lib.with([&](corvale_core::db::Connection& db) { testkit::seed_track(db, known, {{"name", "Lonato"}}); });
    t.stand(c.reach, "GET", "/tracks/0f8fad5b-d9cb-469f-a165-70867728950e/info",
            FakeReply::json(200, std::string(kCloudTracks)));
    const auto response = t.ask("GET", "/api/v1/tracks/" + c.id + "/info");
    EXPECT_EQ(response.status, c.status);
    // Comparing the equality with the flag checks both directions: the cloud's body where it is
    // expected, and some other body everywhere else.
    EXPECT_EQ(body_of(response) == kCloudTracks, c.from_cloud) << body_of(response);
    EXPECT_EQ(t.cloud.requests_to("GET", cloud_path).size(), c.reaches_cloud ? 1u : 0u);
  }
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
