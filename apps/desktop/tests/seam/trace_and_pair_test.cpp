// The track trace and the lap pair comparison, asked through the handler on an imported session.

#include <gtest/gtest.h>

#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

namespace json = corvale_core::json;

constexpr std::string_view kTrack = "00000000-0000-4000-8000-0000000000b1";

// A track's trace is the fastest valid racing lap driven there, its time counted from its first fix;
// a track without such a lap has no points, and an unknown track is not found.
TEST(TrackTrace, AnswersTheFastestLapDrivenOnTheTrack) {
  ImportedLibrary lib;
  lib.run("INSERT INTO tracks (id, name, lat, lon) VALUES ('" + std::string(kTrack) +
          "', 'Lonato', 45.0, 10.0), ('empty', 'Empty', 1.0, 1.0)");
  lib.run("UPDATE sessions SET track_id = '" + std::string(kTrack) + "'");
  lib.run("UPDATE laps SET lap_time_ms = lap_time_ms - 500 WHERE lap_number = 3");
  ASSERT_EQ(lib.number("SELECT count(*) FROM laps WHERE lap_number = 3 AND lap_type = 'racing' AND is_valid = 1"), 1);

  const Answer trace = lib.ask("GET", "/tracks/" + std::string(kTrack) + "/trace");
  ASSERT_EQ(trace.status, 200) << trace.body;
  const json::JsonValue value = trace.json();
  EXPECT_EQ(*value.as_object()->find("track_id"), json::JsonValue(kTrack));
  const json::JsonArray& points = *value.as_object()->find("points")->as_array();
  ASSERT_FALSE(points.empty());
  const json::JsonObject& first = *points.front().as_object();
  EXPECT_EQ(json::write_value(*first.find("elapsed_ms")), "0.0");
  EXPECT_TRUE(first.find("heading")->is_null());
  EXPECT_NEAR(*first.find("lat")->as_f64(), 45.0, 0.01);
  // Every fix of lap 3, as the session's own GPS track lists them.
  std::size_t lap_fixes = 0;
  const json::JsonValue track = lib.ask("GET", "/sessions/" + lib.session_id + "/gps-track").json();
  for (const auto& point : *track.as_object()->find("points")->as_array()) {
    if (*point.as_object()->find("lap_number") == json::JsonValue(3)) ++lap_fixes;
  }
  EXPECT_EQ(points.size(), lap_fixes);

  EXPECT_EQ(lib.ask("GET", "/tracks/empty/trace").body, R"({"points":[],"track_id":"empty"})");
  const Answer unknown = lib.ask("GET", "/tracks/nope/trace");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.error(), "Track not found in this computer\u2019s cache");
}

// The pair comparison names its gate crossings, and writes a null gate when none was asked for.
TEST(ComparePair, AnswersANullGateWithoutOne) {
  ImportedLibrary lib;
  lib.run("INSERT INTO tracks (id, name, lat, lon) VALUES ('" + std::string(kTrack) + "', 'Lonato', 45.0, 10.0)");
  lib.run("UPDATE sessions SET track_id = '" + std::string(kTrack) + "'");
  const std::string pair = "reference=" + lib.text("SELECT id FROM laps WHERE lap_number = 2") +
                           "&comparison=" + lib.text("SELECT id FROM laps WHERE lap_number = 3");
  const Answer plain = lib.ask("GET", "/compare/pair", pair);
  ASSERT_EQ(plain.status, 200) << plain.body;
  const json::JsonValue answer = plain.json();
  const json::JsonValue* gate = answer.as_object()->find("gate");
  ASSERT_NE(gate, nullptr) << plain.body;
  EXPECT_TRUE(gate->is_null());

  const Answer gated = lib.ask("GET", "/compare/pair", pair + "&gate_lat=45&gate_lon=10&gate_heading=0&gate_width=20");
  ASSERT_EQ(gated.status, 200) << gated.body;
  EXPECT_TRUE(gated.json().as_object()->find("gate")->is_object()) << gated.body;
}

}  // namespace
}  // namespace corvale_desktop::seam_test
