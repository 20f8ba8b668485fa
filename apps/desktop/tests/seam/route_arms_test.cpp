// Arms of the router that check their input before the library, the track view preference, and
// the anchors of the session video answer.

#include "seam/router.hpp"
#include "seam/session_video.hpp"

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace {

using namespace corvale_desktop::seam;
using corvale_core::db::Connection;
using corvale_desktop::seam_test::SeamLibrary;
namespace json = corvale_core::json;

SeamAnswer ask(Connection& c, std::string_view method, std::string_view path, std::string_view query = "",
               std::string_view body = "") {
  return route_api_request(c, method, path, query,
                           std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

TEST(RouteArms, RefuseBadQueriesAndBodiesBeforeTheLibrary) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    struct Case {
      std::string_view method, path, query, body;
      std::uint16_t status;
      std::string_view error;
    };
    const std::string_view window = "from_s and to_s must both be present, finite, and 0 <= from_s < to_s";
    const Case cases[] = {
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=0&to_s=0", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=-1&to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=inf&to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=x", "", 400, "Invalid query value for from_s."},
        {"GET", "/api/v1/laps/l/telemetry", "downsample=1.5", "", 400, "Invalid query value for downsample."},
        {"GET", "/api/v1/sessions", "sort_dir=up", "", 400, "Invalid query value for sort_dir."},
        {"GET", "/api/v1/tracks", "limit=abc", "", 400, "Invalid query value for limit."},
        {"GET", "/api/v1/compare/delta", "lap_ids=a&lap_ids=b", "", 400, "Duplicate comparison query field."},
        {"GET", "/api/v1/compare/delta", "lap%5Fids=a&lap_ids=b", "", 400, "Duplicate comparison query field."},
        {"GET", "/api/v1/compare/delta", "lap_ids=6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", "", 400,
         "Invalid reference: must be a valid UUID"},
        {"GET", "/api/v1/compare/telemetry", "lap_ids=", "", 400, "Invalid lap IDs: must be UUIDs"},
        {"GET", "/api/v1/compare/telemetry", "", "", 400, "Provide 1-10 lap IDs"},
        {"GET", "/api/v1/compare/pair", "reference=a", "", 400, "Provide a reference lap and a comparison lap."},
        {"GET", "/api/v1/compare/sessions", "track_id=x", "", 400, "Invalid track_id: must be a valid UUID"},
        {"GET", "/api/v1/compare/context", "sessions=x", "", 400, "Invalid session IDs: must be UUIDs"},
        {"PATCH", "/api/v1/sessions/s", "", "{nope", 400, "The adjustment could not be read."},
        {"PATCH", "/api/v1/sessions/s", "", "", 501, "Editing is not available on this computer yet."},
        {"PATCH", "/api/v1/sessions/s", "", R"({"name":"x"})", 501, "Editing is not available on this computer yet."},
        {"PATCH", "/api/v1/sessions/s/laps/l/gps-shift", "", "nope", 400, "The adjustment could not be read."},
        {"PATCH", "/api/v1/sessions/s/laps/l/gps-shift", "", R"({"gps_offset_lat":1,"gps_offset_lon":0})", 400,
         "a GPS shift must be at most 0.01 degrees in each direction"},
        {"PUT", "/api/v1/tracks/t/view-prefs", "", R"({"rotation_deg":"x"})", 400, "The rotation value could not be read."},
    };
    for (const auto& k : cases) {
      const auto answer = ask(c, k.method, k.path, k.query, k.body);
      EXPECT_EQ(answer.status, k.status) << k.path << "?" << k.query << " " << k.body;
      EXPECT_EQ(seam_answer_error_text(answer.text()), k.error) << k.path << "?" << k.query;
    }
  });
}

TEST(RouteArms, TrackViewRotationRoundTrip) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":null})");
    const auto put = ask(c, "PUT", "/api/v1/tracks/t1/view-prefs", "", R"({"rotation_deg":12.5,"other":1})");
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.text(), R"({"rotation_deg":12.5})");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":12.5})");
    EXPECT_EQ(ask(c, "PUT", "/api/v1/tracks/t1/view-prefs", "", "{}").text(), R"({"rotation_deg":null})");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":null})");
  });
}

TEST(RouteArms, TrackReadsOfAnUnknownTrack) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    const auto info = ask(c, "GET", "/api/v1/tracks/nope/corners");
    EXPECT_EQ(info.status, 404);
    EXPECT_EQ(seam_answer_error_text(info.text()), "Track not found in this computer\u2019s cache");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/mine").text(), "[]");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks", "q=ab&limit=-5").text(), "[]");
  });
}

TEST(SessionVideoAnchors, PlaceEachSyncPointOnTheClock) {
  const auto start = corvale_core::parse_rfc3339("2024-05-12T09:30:00Z").value();
  EXPECT_EQ(json::write_value(session_video_anchor("s1", start, {125.5, 30.25}).value()),
            R"({"elapsed_s":125.5,"session_id":"s1","utc":"2024-05-12T09:32:05.5Z","video_s":30.25})");
  EXPECT_EQ(*session_video_anchor("s1", start, {-1.0, 0.0}).value().as_object()->find("utc"),
            json::JsonValue("2024-05-12T09:29:59Z"));
  EXPECT_TRUE(session_video_anchor("s1", std::nullopt, {1.0, 2.0}).value().as_object()->find("utc")->is_null());
  EXPECT_FALSE(session_video_anchor("s1", start, {1e300, 0.0}));
}

}  // namespace
