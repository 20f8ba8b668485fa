#pragma once

// The route table of the local API: which method and path (after "/api/v1") a request names, as a
// route code from 0 to 84 with the values the route takes from its path. The table is fixed data;
// every comparison is exact and byte for byte. Unknown input never fails: a write with no route
// gives code 82, anything else with no route code 84, and every OPTIONS request code 83.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace corvale_desktop::seam {

// Route codes with a fixed meaning that the handler and the router test for by name.
namespace route {
inline constexpr std::uint8_t dashboard = 0;
inline constexpr std::uint8_t track_search = 3;
inline constexpr std::uint8_t track_info = 4;
inline constexpr std::uint8_t cloud_pass = 65;
inline constexpr std::uint8_t radar_frame = 66;
inline constexpr std::uint8_t session_weather_action = 73;
inline constexpr std::uint8_t analysis = 74;
inline constexpr std::uint8_t driver_inputs = 75;
inline constexpr std::uint8_t no_write_route = 82;
inline constexpr std::uint8_t options = 83;
inline constexpr std::uint8_t no_read_route = 84;
}  // namespace route

// Where a route runs: as a task of its own (the routes the cloud answers) or on the blocking pool
// under the library lock.
enum class RouteRoad : std::uint8_t { task, blocking };

// A check a captured segment must pass for the route to match.
enum class SegmentCheck : std::uint8_t { none, uuid, uuid_rewritten, radar_frame };

// One row of the table. The pattern is the path after "/api/v1"; a segment in braces captures any
// non-empty segment.
struct RouteEntry {
  std::uint8_t code;
  std::string_view method;
  std::string_view pattern;
  RouteRoad road = RouteRoad::blocking;
  SegmentCheck check = SegmentCheck::none;  // applies to the last captured segment
  std::uint8_t sub_code = 0;
  bool archived = false;
  std::string_view cloud_path;  // codes 65 and 66; a captured segment is appended to it
};

// Every row, in code order.
std::span<const RouteEntry> route_table();

struct ApiRoute {
  std::uint8_t code = route::no_read_route;
  std::string id;         // the first captured segment, as it arrived
  std::string second_id;  // the second captured segment (a lap, a weight reading)
  std::string cloud_path;
  std::uint8_t sub_code = 0;
  bool archived = false;

  friend bool operator==(const ApiRoute&, const ApiRoute&) = default;
};

// The route of a method and a path after "/api/v1" ("/" when nothing follows it).
ApiRoute route_api_path(std::string_view method, std::string_view path);

// Whether the route runs as a task of its own.
bool is_task_route(std::uint8_t code);

// 36 bytes: 32 digits or lower-case letters a to f, then ".png".
bool is_radar_frame_name(std::string_view text);

}  // namespace corvale_desktop::seam
