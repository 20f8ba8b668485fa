// GET /dashboard with the cloud's tiles: the merge into the local dashboard, every standing of the
// computer with the cloud, and the 300-second cache on the manual clock.

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "cloud_routes.hpp"

namespace corvale_desktop::cloud_routes_test {
namespace {

namespace json = corvale_core::json;

// Made to exercise the merge: a count that must lose to the local one, a member unknown to the
// local side, and alert lines whose id is known, in the trash, unknown, absent, or not in an
// object at all.
constexpr std::string_view kCloudDashboard = R"({
  "track_weather": {"t": 1},
  "bands": {
    "fleet_health": [{"k": 1}],
    "attention": {"sessions_missing_driver": 7, "extra": true,
                  "alert_lines": [{"newest_session_id": "c-1"}, {"newest_session_id": "c-gone"},
                                  {"newest_session_id": "c-nowhere"}, {"text": "no id"}, 5]}
  }
})";

json::JsonValue parse(std::string_view text) { return json::parse_json_value(text).value(); }

// Returns a reference into the given value, which must therefore outlive it. A missing key throws
// and ends the test, so an expected empty value also proves that the member is present.
const json::JsonValue& at(const json::JsonValue& value, std::initializer_list<std::string_view> keys) {
  const json::JsonValue* here = &value;
  for (auto key : keys) {
    const auto* found = here->as_object() ? here->as_object()->find(key) : nullptr;
    if (found == nullptr) throw std::runtime_error("no member " + std::string(key));
    here = found;
  }
  return *here;
}

// Two live sessions share c-1, so the merge has to choose by created_at; the session for c-gone is
// in the trash.
void seed_sessions(CloudRoutes& t) {
  t.lib.with([](corvale_core::db::Connection& c) {
    testkit::seed_session(c, "s-old", {{"cloud_id", "c-1"}, {"created_at", "2024-01-01T00:00:00Z"}});
    testkit::seed_session(c, "s-new", {{"cloud_id", "c-1"}, {"created_at", "2024-02-01T00:00:00Z"}});
    testkit::seed_session(c, "s-trash",
                          {{"cloud_id", "c-gone"}, {"deleted_at", "2024-03-01T00:00:00Z"}});
  });
}

TEST(DashboardTiles, TheCloudsTilesJoinTheLocalDashboardWithLocalCountsAndLocalSessionIds) {
  CloudRoutes t;
  seed_sessions(t);
  // Taken after the seeding and before the sign-in, so it holds the local counts for the same
  // sessions without any tiles.
  const auto local = parse(body_of(t.ask("GET", "/api/v1/dashboard")));  // no sign-in yet
  t.stand(Reach::signed_in, "GET", "/dashboard", FakeReply::json(200, std::string(kCloudDashboard)));

  const auto response = t.ask("GET", "/api/v1/dashboard");
  ASSERT_EQ(response.status, 200);
  const auto merged = parse(body_of(response));
  EXPECT_EQ(at(merged, {"cloud_tiles"}), json::JsonValue(true));
  EXPECT_EQ(at(merged, {"track_weather"}), parse(R"({"t":1})"));
  // The cloud sent neither this member nor engine_temp_curves; both are still present, with an
  // empty value and an empty list.
  EXPECT_EQ(at(merged, {"weather_locations"}), json::JsonValue());
  EXPECT_EQ(at(merged, {"engine_temp_curves"}), parse("[]"));
  EXPECT_EQ(at(merged, {"bands", "fleet_health"}), parse(R"([{"k":1}])"));
  EXPECT_EQ(at(merged, {"bands", "roster"}), at(local, {"bands", "roster"}));
  const auto& attention = at(merged, {"bands", "attention"});
  // The cloud's 7 gives way to the local count, and sessions_missing_weather is filled in although
  // the cloud did not send it.
  EXPECT_EQ(at(attention, {"sessions_missing_driver"}), at(local, {"bands", "attention", "sessions_missing_driver"}));
  EXPECT_EQ(at(attention, {"sessions_missing_weather"}), at(local, {"bands", "attention", "sessions_missing_weather"}));
  EXPECT_EQ(at(attention, {"extra"}), json::JsonValue(true));
  EXPECT_FALSE(attention.as_object()->contains("sessions_needing_grouping"));
  // c-1 becomes s-new, created in February, over s-old from January. The trashed and the unknown
  // session become null, the line without an id gains a null one, and the bare 5 stays as it is.
  EXPECT_EQ(at(attention, {"alert_lines"}),
            parse(R"([{"newest_session_id":"s-new"},{"newest_session_id":null},{"newest_session_id":null},
                      {"newest_session_id":null,"text":"no id"},5])"));
  const auto sent = t.cloud.requests_to("GET", "/api/v1/dashboard");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-1");
}

// An answer that is not JSON, or whose bands hold only empty objects, counts as no tiles and
// leaves the sign-in alone. The caller gets 200 and the local dashboard either way, so a cloud
// failure does not show as an error.
TEST(DashboardTiles, WithoutTilesTheLocalDashboardIsAnsweredUnchanged) {
  struct Case {
    Reach reach;
    std::string cloud_body;
    cloud::AuthState after;
  };
  const Case cases[] = {
      {Reach::signed_out, std::string(kCloudDashboard), cloud::AuthState::signed_out},
      {Reach::refused, std::string(kCloudDashboard), cloud::AuthState::expired},
      {Reach::offline, std::string(kCloudDashboard), cloud::AuthState::signed_in},
      {Reach::signed_in, R"({"bands":{"fleet_health":{},"attention":{}}})", cloud::AuthState::signed_in},
      {Reach::signed_in, "not json", cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(reach_name(c.reach) + " " + c.cloud_body.substr(0, 20));
    CloudRoutes t;
    // Asked from the same fixture before stand, so the two bodies can be compared byte for byte.
    const auto local = t.ask("GET", "/api/v1/dashboard");
    t.stand(c.reach, "GET", "/dashboard", FakeReply::json(200, c.cloud_body));
    const auto response = t.ask("GET", "/api/v1/dashboard");
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(body_of(response), body_of(local));
    EXPECT_EQ(at(parse(body_of(response)), {"cloud_tiles"}), json::JsonValue(false));
    EXPECT_EQ(t.auth_state(), c.after);
  }
}

// The dashboard behaves like the weather paths here, not like the track routes, which a cloud that
// is too old never sees.
TEST(DashboardTiles, TheReleaseGateDoesNotHoldTheDashboardBack) {
  CloudRoutes t;
  t.stand(Reach::too_old, "GET", "/dashboard", FakeReply::json(200, std::string(kCloudDashboard)));
  EXPECT_EQ(at(parse(body_of(t.ask("GET", "/api/v1/dashboard"))), {"cloud_tiles"}), json::JsonValue(true));
}

TEST(DashboardTiles, TilesAreKeptFor300SecondsOnTheClock) {
  CloudRoutes t;
  t.stand(Reach::signed_in, "GET", "/dashboard", FakeReply::json(200, std::string(kCloudDashboard)));
  auto requests = [&] { return t.cloud.requests_to("GET", "/api/v1/dashboard").size(); };

  const auto first = body_of(t.ask("GET", "/api/v1/dashboard"));
  EXPECT_EQ(requests(), 1u);
  // At an age of 299,999 ms the tiles still come from the cache. One more millisecond makes
  // 300,000 and a second request, which also shows that reading the tiles does not extend their
  // life.
  t.manual.clock->advance_ms(299'999);
  EXPECT_EQ(body_of(t.ask("GET", "/api/v1/dashboard")), first);
  EXPECT_EQ(requests(), 1u);
  t.manual.clock->advance_ms(1);
  EXPECT_EQ(body_of(t.ask("GET", "/api/v1/dashboard")), first);
  EXPECT_EQ(requests(), 2u);

  // A successful change passed on to the cloud makes the next dashboard ask again.
  t.cloud.on("PUT", "/api/v1/users/me/weather-location", FakeReply::json(200, "{}"));
  // The tiles were renewed just before and the clock has not moved since, so the third request can
  // only come from this change.
  EXPECT_EQ(t.ask("PUT", "/api/v1/users/me/weather-location", "", "{}").status, 200);
  t.ask("GET", "/api/v1/dashboard");
  EXPECT_EQ(requests(), 3u);
}

// The answer is valid JSON but has no bands. Both asks happen at the same clock time, so two
// requests mean that nothing was kept from the first.
TEST(DashboardTiles, AnAnswerWithoutTilesIsNotCached) {
  CloudRoutes t;
  t.stand(Reach::signed_in, "GET", "/dashboard", FakeReply::json(200, R"({"track_weather":1})"));
  t.ask("GET", "/api/v1/dashboard");
  t.ask("GET", "/api/v1/dashboard");
  EXPECT_EQ(t.cloud.requests_to("GET", "/api/v1/dashboard").size(), 2u);
}

}  // namespace
}  // namespace corvale_desktop::cloud_routes_test
