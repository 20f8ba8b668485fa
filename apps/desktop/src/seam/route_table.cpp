/*
 * Matches a method and a path against a fixed table and gives a route code with the values taken
 * from the path. compiled_table splits the patterns once; route_api_path splits the request path
 * the same way, tries the rows of its method with match, and lets more_literal settle which of
 * several matching rows wins. A path that matches nothing is no error and ends in one of the fixed
 * codes. The router switches on these codes, so both sides have to agree on each number.
 */
#include "seam/route_table.hpp"

#include <array>
#include <optional>
#include <vector>

#include "base/uuid.hpp"

namespace corvale_desktop::seam {

namespace {

using enum RouteRoad;
using enum SegmentCheck;

// The columns follow RouteEntry: code, method, pattern, road, check, sub_code, archived,
// cloud_path. A row that stops early takes the defaults, so a row without a road is blocking. Rows
// may share a code, and then sub_code, archived or cloud_path tells them apart, as true and false
// do for archive and unarchive under code 46. Codes 82 to 84 have no row, since route_api_path
// gives them without one. Row order does not decide between a fixed word and a capture;
// more_literal does.
constexpr std::array kTable = std::to_array<RouteEntry>({
    {0, "GET", "/dashboard", task},
    {1, "GET", "/tracks/mine"},
    {2, "GET", "/tracks/known"},
    {3, "GET", "/tracks", task},
    {4, "GET", "/tracks/{id}/info", task},
    {5, "GET", "/tracks/{id}/trace"},
    {6, "GET", "/tracks/{id}/corners"},
    {7, "GET", "/tracks/{id}/sectors"},
    {8, "GET", "/tracks/{id}/sectors/default"},
    {9, "GET", "/tracks/{id}/view-prefs"},
    {10, "PUT", "/tracks/{id}/view-prefs"},
    {11, "PATCH", "/sessions/{id}"},
    {12, "GET", "/sessions"},
    {13, "GET", "/sessions/filters"},
    {14, "PATCH", "/sessions/{id}/laps/{lap}/gps-shift"},
    {15, "PATCH", "/sessions/{id}/laps/{lap}/type"},
    {16, "PATCH", "/sessions/{id}/class"},
    {17, "POST", "/sessions/bulk-assign-class"},
    {18, "PATCH", "/sessions/{id}/type"},
    {19, "POST", "/sessions/bulk-assign-session-type"},
    {20, "PATCH", "/sessions/{id}/track"},
    {21, "POST", "/sessions/bulk-assign-track"},
    {22, "POST", "/sessions/bulk-assign-pilot"},
    {23, "POST", "/sessions/bulk-assign-weather"},
    {24, "PATCH", "/sessions/{id}/label"},
    {25, "POST", "/sessions/bulk-assign-label"},
    {26, "GET", "/sessions/label-suggestions"},
    {27, "GET", "/drivers"},
    {28, "GET", "/drivers/{id}"},
    {29, "GET", "/drivers/details-state"},
    {30, "GET", "/kart-profiles"},
    {31, "GET", "/kart-profiles/{id}"},
    {32, "PUT", "/sessions/{id}/driver"},
    {33, "POST", "/sessions/bulk-assign-driver"},
    {34, "POST", "/sessions/bulk-assign-kart-profile"},
    {35, "POST", "/drivers"},
    {36, "PATCH", "/drivers/{id}"},
    {37, "POST", "/drivers/backfill-from-pilots"},
    {38, "POST", "/drivers/age-answers"},
    {39, "GET", "/drivers/{id}/weights"},
    {40, "POST", "/drivers/{id}/weights"},
    {41, "DELETE", "/drivers/{id}/weights/{weight_id}"},
    {42, "POST", "/kart-profiles"},
    {43, "PATCH", "/kart-profiles/{id}"},
    {44, "DELETE", "/drivers/{id}"},
    {45, "DELETE", "/kart-profiles/{id}"},
    {46, "PUT", "/sessions/{id}/archive", blocking, none, 0, true},
    {46, "PUT", "/sessions/{id}/unarchive", blocking, none, 0, false},
    {47, "DELETE", "/sessions/{id}", blocking, uuid},
    {48, "GET", "/sessions/trash"},
    {49, "POST", "/sessions/{id}/restore"},
    {50, "GET", "/sessions/{id}"},
    {51, "GET", "/sessions/{id}/channels"},
    {52, "GET", "/sessions/{id}/telemetry"},
    {53, "GET", "/sessions/{id}/gps-track"},
    {54, "GET", "/sessions/{id}/video"},
    {55, "GET", "/sessions/{id}/sectors"},
    {56, "GET", "/sessions/{id}/theoretical-best"},
    {57, "GET", "/sessions/{id}/peaks"},
    {58, "GET", "/laps/{id}/telemetry"},
    {59, "GET", "/laps/{id}/stats"},
    {60, "GET", "/compare/sessions"},
    {61, "GET", "/compare/pair"},
    {62, "GET", "/compare/telemetry"},
    {63, "GET", "/compare/delta"},
    {64, "GET", "/compare/context"},
    {65, "GET", "/weather/radar", task, none, 0, false, "/weather/radar"},
    {65, "GET", "/weather/geocode", task, none, 0, false, "/weather/geocode"},
    {65, "GET", "/weather/forecast", task, none, 0, false, "/weather/forecast"},
    {65, "POST", "/users/me/weather-locations", task, none, 0, false, "/users/me/weather-locations"},
    {65, "PUT", "/users/me/weather-location", task, none, 0, false, "/users/me/weather-location"},
    {65, "DELETE", "/users/me/weather-locations/{location_id}", task, uuid, 0, false, "/users/me/weather-locations/"},
    {66, "GET", "/weather/radar/frames/{frame}", task, radar_frame, 0, false, "/weather/radar/frames/"},
    {67, "GET", "/sessions/{id}/setup"},
    {68, "PUT", "/sessions/{id}/setup"},
    {69, "GET", "/setup-fields"},
    {70, "GET", "/tire-makes"},
    {71, "POST", "/tire-makes"},
    {72, "GET", "/sessions/{id}/weather"},
    {73, "POST", "/sessions/{id}/fetch-weather", task, none, 0},
    {73, "POST", "/sessions/{id}/retry-weather", task, none, 1},
    {73, "PATCH", "/sessions/{id}/weather", task, none, 2},
    {74, "POST", "/sessions/{id}/summary", task, none, 0},
    {74, "POST", "/sessions/{id}/health-analysis", task, none, 1},
    {74, "GET", "/sessions/{id}/anomalies", task, none, 2},
    {74, "POST", "/laps/{id}/summary", task, none, 3},
    {74, "POST", "/coaching/{id}", task, none, 4},
    {74, "POST", "/anomalies/{anomaly_id}/dismiss", task, uuid_rewritten, 5},
    {75, "POST", "/driver-inputs/{any}"},
    {76, "GET", "/track-log/entries"},
    {77, "POST", "/track-log/entries"},
    {78, "PATCH", "/track-log/entries/{id}"},
    {79, "GET", "/track-log/person"},
    {80, "PUT", "/track-log/person"},
    {81, "DELETE", "/track-log/late-changes/{day}"},
    {85, "GET", "/device-assignments"},
    {86, "POST", "/sessions/chosen"},
    {87, "GET", "/loggers"},
});

// The non-empty pieces between slashes.
std::vector<std::string_view> segments_of(std::string_view path) {
  // "/tracks//x/info/" and "/tracks/x/info" give the same pieces, and "/" gives none, which
  // matches no row. The pieces are views, so the path must outlive them.
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto slash = path.find('/', at);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    if (end > at) out.push_back(path.substr(at, end - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return out;
}

bool is_capture(std::string_view segment) { return segment.starts_with('{'); }

// A row with its pattern split once.
struct CompiledEntry {
  // Points into kTable, as the segments point into its pattern literals. Both last as long as the
  // program, so nothing needs copying.
  const RouteEntry* entry;
  std::vector<std::string_view> segments;
};

const std::vector<CompiledEntry>& compiled_table() {
  // Built on the first call, and once even when several threads arrive together.
  static const std::vector<CompiledEntry> table = [] {
    std::vector<CompiledEntry> out;
    for (const auto& entry : kTable) out.push_back({&entry, segments_of(entry.pattern)});
    return out;
  }();
  return table;
}

bool passes(SegmentCheck check, std::string_view segment) {
  switch (check) {
    case none: return true;
    case uuid:
    // Both checks accept the same segments; they differ in match, which rewrites the id for
    // uuid_rewritten.
    case uuid_rewritten: return corvale_core::parse_uuid(segment).has_value();
    case radar_frame: return is_radar_frame_name(segment);
  }
  return false;
}

// The captures of the row when the segments match it; none otherwise.
std::optional<ApiRoute> match(const CompiledEntry& row, std::span<const std::string_view> segments) {
  // A capture stands for exactly one segment, so the counts must agree before the positions are
  // compared.
  if (row.segments.size() != segments.size()) return std::nullopt;
  std::vector<std::string_view> captured;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (is_capture(row.segments[i])) {
      captured.push_back(segments[i]);
    } else if (row.segments[i] != segments[i]) {
      return std::nullopt;
    }
  }
  const RouteEntry& entry = *row.entry;
  // A failed check means no match, not an error: a DELETE of /sessions/{id} whose id is no UUID
  // ends as no_write_route. With two captures, the first one is not checked.
  if (!captured.empty() && !passes(entry.check, captured.back())) return std::nullopt;
  ApiRoute route;
  route.code = entry.code;
  route.sub_code = entry.sub_code;
  route.archived = entry.archived;
  if (!captured.empty()) route.id = captured.front();
  if (captured.size() > 1) route.second_id = captured[1];
  // The parse cannot come back empty, because passes has just accepted the same segment. That
  // relies on the row with this check having a single capture, which makes the first and the last
  // one the same.
  if (entry.check == uuid_rewritten) route.id = corvale_core::to_string(*corvale_core::parse_uuid(route.id));
  // Here the captured segment travels in cloud_path, for example "/weather/radar/frames/" followed
  // by the frame name, and id is left empty.
  if (!entry.cloud_path.empty()) {
    route.cloud_path = entry.cloud_path;
    if (!captured.empty()) route.cloud_path += captured.back();
    route.id.clear();
  }
  // The capture of this row serves for matching alone; its value is not passed on.
  if (entry.code == route::driver_inputs) route.id.clear();
  return route;
}

// Where two rows match, the one with a fixed word at the first position where they differ wins.
bool more_literal(const CompiledEntry& a, const CompiledEntry& b) {
  // Both rows matched the same path, so they have equally many segments and one index serves both.
  // For GET /sessions/filters, "/sessions/{id}" and "/sessions/filters" first differ at index 1,
  // where the fixed word wins.
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    const bool ca = is_capture(a.segments[i]);
    const bool cb = is_capture(b.segments[i]);
    if (ca != cb) return !ca;
  }
  return false;
}

// The comparison is case-sensitive. A method outside this list, such as HEAD, gets no_read_route
// even on a path that has a row.
bool is_known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

}  // namespace

std::span<const RouteEntry> route_table() { return kTable; }

ApiRoute route_api_path(std::string_view method, std::string_view path) {
  // Decided before the path is looked at, so OPTIONS gets this code on unknown paths too.
  if (method == "OPTIONS") return ApiRoute{.code = route::options};
  if (!is_known_method(method)) return ApiRoute{.code = route::no_read_route};
  const auto segments = segments_of(path);
  const CompiledEntry* best = nullptr;
  std::optional<ApiRoute> found;
  for (const auto& row : compiled_table()) {
    if (row.entry->method != method) continue;
    auto route = match(row, segments);
    if (!route) continue;
    // more_literal gives false on a tie, so the earlier row stays. best and found must change
    // together, as found holds the captures of that row.
    if (!best || more_literal(row, *best)) {
      best = &row;
      found = std::move(route);
    }
  }
  if (found) return *found;
  return ApiRoute{.code = method == "GET" ? route::no_read_route : route::no_write_route};
}

bool is_task_route(std::uint8_t code) {
  // The first row of a code answers for all of its rows, so rows that share a code must share a
  // road. A code without a row, such as 82, gives false.
  for (const auto& entry : kTable) {
    if (entry.code == code) return entry.road == task;
  }
  return false;
}

bool is_radar_frame_name(std::string_view text) {
  // The length is tested first: 36 bytes less the 4 of ".png" leaves exactly the 32 that the loop
  // looks at. Upper-case letters are refused.
  if (text.size() != 36 || !text.ends_with(".png")) return false;
  for (char c : text.substr(0, 32)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace corvale_desktop::seam
