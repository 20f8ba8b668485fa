// The route table: every row reaches its code with its captures, and the fall-back codes.

#include "seam/route_table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace corvale_desktop::seam;

// Kept in lower case because the rewritten anomaly id is compared with it as well.
constexpr std::string_view kUuid = "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8";
// 32 lower-case hex digits and ".png", the form the radar frame check accepts.
constexpr std::string_view kFrame = "0123456789abcdef0123456789abcdef.png";

// The row's pattern with every capture filled by a value its check accepts.
std::string concrete_path(const RouteEntry& entry) {
  // Copies the text before each '{', then puts a value in place of the braces: "/a/{x}/b" gives
  // "/a/", the UUID, then "/b". Each '{' in a pattern must have its '}', since the search for '}'
  // decides how much is dropped.
  std::string out;
  std::string_view pattern = entry.pattern;
  while (!pattern.empty()) {
    const auto open = pattern.find('{');
    if (open == std::string_view::npos) {
      out += pattern;
      break;
    }
    out += pattern.substr(0, open);
    pattern.remove_prefix(pattern.find('}') + 1);
    // The check belongs to the row, not to a single capture, so two captures in one row receive
    // the same value.
    out += entry.check == SegmentCheck::radar_frame ? kFrame : kUuid;
  }
  return out;
}

// Filling each pattern and routing the result also shows when another row takes a path first,
// because the code or sub code would then differ.
TEST(RouteTable, EveryRowReachesItsCodeWithItsCaptures) {
  for (const auto& entry : route_table()) {
    const std::string path = concrete_path(entry);
    const ApiRoute route = route_api_path(entry.method, path);
    SCOPED_TRACE(std::string(entry.method) + " " + path);
    EXPECT_EQ(route.code, entry.code);
    EXPECT_EQ(route.sub_code, entry.sub_code);
    EXPECT_EQ(route.archived, entry.archived);
    EXPECT_EQ(is_task_route(route.code), entry.road == RouteRoad::task);
    const bool captures = entry.pattern.find('{') != std::string_view::npos;
    // Rows with a cloud path are checked through it: the route must hold the row's prefix followed
    // by the captured text, or the prefix alone when the pattern captures nothing.
    if (!entry.cloud_path.empty()) {
      const std::string_view tail = !captures ? "" : entry.check == SegmentCheck::radar_frame ? kFrame : kUuid;
      EXPECT_EQ(route.cloud_path, std::string(entry.cloud_path) + std::string(tail));
    } else if (captures && entry.code != route::driver_inputs) {
      EXPECT_EQ(route.id, kUuid);
    }
  }
}

// Uses two different captures, so a swap would show, which the table test cannot see. "ABC" is
// accepted without being a UUID, and "Lap%201" stays percent-encoded.
TEST(RouteTable, CapturesTwoSegmentsAndKeepsThemAsTheyArrived) {
  const auto lap = route_api_path("PATCH", "/sessions/ABC/laps/Lap%201/type");
  EXPECT_EQ(lap.code, 15);
  EXPECT_EQ(lap.id, "ABC");
  EXPECT_EQ(lap.second_id, "Lap%201");
  const auto weight = route_api_path("DELETE", "/drivers/d1/weights/w1");
  EXPECT_EQ(weight.code, 41);
  EXPECT_EQ(weight.second_id, "w1");
}

TEST(RouteTable, FallBackCodesAndQuirks) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::uint8_t code;
  };
  // Methods match by exact case, and OPTIONS wins on any path. An unmatched POST, PUT, PATCH or
  // DELETE gets the write code, other methods the read code. Extra or missing slashes at the ends
  // do not matter, but letter case in a path does. Fixed segments win over captures, so
  // "/sessions/trash" is 48 while "/sessions/whatever" is 50. A capture that fails its check falls
  // through to the same codes.
  const Case cases[] = {
      {"OPTIONS", "/anything/at/all", route::options},
      {"OPTIONS", "/sessions", route::options},
      {"options", "/sessions", route::no_read_route},
      {"HEAD", "/sessions", route::no_read_route},
      {"TRACE", "/sessions", route::no_read_route},
      {"get", "/sessions", route::no_read_route},
      {"PROPFIND", "/sessions", route::no_read_route},
      {"GET", "", route::no_read_route},
      {"GET", "/", route::no_read_route},
      {"POST", "/", route::no_write_route},
      {"PUT", "", route::no_write_route},
      {"PATCH", "/", route::no_write_route},
      {"DELETE", "/", route::no_write_route},
      {"GET", "/sessions/", 12},
      {"GET", "//sessions", 12},
      {"GET", "sessions", 12},
      {"GET", "/Sessions", route::no_read_route},
      {"GET", "/sessions/trash", 48},
      {"GET", "/sessions/filters", 13},
      {"GET", "/sessions/label-suggestions", 26},
      {"GET", "/sessions/whatever", 50},
      {"GET", "/drivers/details-state", 29},
      {"GET", "/drivers/other", 28},
      {"GET", "/tracks/x", route::no_read_route},
      {"GET", "/compare", route::no_read_route},
      {"DELETE", "/sessions/not-a-uuid", route::no_write_route},
      {"DELETE", "/sessions/6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8", 47},
      {"DELETE", "/sessions/{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}", 47},
      {"POST", "/anomalies/not-a-uuid/dismiss", route::no_write_route},
      {"GET", "/weather/radar/frames/0123456789ABCDEF0123456789abcdef.png", route::no_read_route},
      {"GET", "/weather/radar/frames/0123456789abcdef0123456789abcdef.jpg", route::no_read_route},
      {"GET", "/weather/radar/frames/0123456789abcdef.png", route::no_read_route},
      {"DELETE", "/users/me/weather-locations/nope", route::no_write_route},
      {"PUT", "/users/me/weather-locations", route::no_write_route},
      {"POST", "/driver-inputs/anything", route::driver_inputs},
      {"POST", "/driver-inputs", route::no_write_route},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_api_path(c.method, c.path).code, c.code) << c.method << " " << c.path;
  }
}

// The UUID check accepts upper case and braces, but what is handed on differs: the anomaly id is
// rewritten to plain lower case, while the session id and the weather location path keep the text
// as it came.
TEST(RouteTable, RewritesTheAnomalyIdAndKeepsOthersAsGiven) {
  const auto dismiss = route_api_path("POST", "/anomalies/6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8/dismiss");
  EXPECT_EQ(dismiss.code, route::analysis);
  EXPECT_EQ(dismiss.sub_code, 5);
  EXPECT_EQ(dismiss.id, kUuid);
  EXPECT_EQ(route_api_path("DELETE", "/sessions/{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}").id,
            "{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}");
  EXPECT_EQ(route_api_path("DELETE", "/users/me/weather-locations/6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8").cloud_path,
            "/users/me/weather-locations/6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8");
  // Both paths share one code, so the archived flag is the only thing here that tells them apart.
  const auto archive = route_api_path("PUT", "/sessions/s/archive");
  const auto unarchive = route_api_path("PUT", "/sessions/s/unarchive");
  EXPECT_EQ(archive.code, unarchive.code);
  EXPECT_TRUE(archive.archived);
  EXPECT_FALSE(unarchive.archived);
}

TEST(RouteTable, RadarFrameNames) {
  EXPECT_TRUE(is_radar_frame_name(kFrame));
  // 'g' is not a hex digit, so the length and ending alone are not enough; the next line shows
  // that the ending is matched by case.
  EXPECT_FALSE(is_radar_frame_name("0123456789abcdef0123456789abcdeg.png"));
  EXPECT_FALSE(is_radar_frame_name("0123456789abcdef0123456789abcdef.PNG"));
}

}  // namespace
