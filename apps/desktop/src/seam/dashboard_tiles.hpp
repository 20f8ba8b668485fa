#pragma once

// GET /dashboard with the cloud's tiles. The library's dashboard and the cloud's tiles are fetched
// side by side, the cloud under a budget (3 seconds from the request's start, the wait for the
// sign-in state included); the slower of the two sets the time of the answer. When the cloud gives
// tiles, they replace the local answer's weather, weather locations, engine temperature curves and
// the fleet health and attention bands, except for the two local counts of sessions without a
// driver and without weather; the alert lines' session ids are turned into this library's ids (or
// null). Without tiles (signed out, offline, slow, refused, unusable) the answer is the local one.
//
// Tiles are cached for the account for 300 seconds (the cached cloud answer of cloud_forward): a
// dashboard asked for again within that time makes no request.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "seam/answer.hpp"
#include "seam/handler.hpp"

namespace corvale_desktop::seam {

inline constexpr std::chrono::milliseconds kDashboardCloudBudget{3'000};

// cloud session id -> local session id
using AlertLineSessions = std::map<std::string, std::string>;

SeamAnswer answer_dashboard_with_cloud(std::string_view path, std::string_view query, std::chrono::milliseconds budget,
                                       const ApiCells& cells, const WaitClock& wait);

// The cloud's tiles until the monotonic deadline: from the cache when fresh, else from the cloud
// (then cached). None, with the reason logged, whenever the cloud cannot give them.
std::optional<json::JsonValue> fetch_dashboard_tiles(const ApiCells& cells, std::int64_t deadline_ms,
                                                     const WaitClock& wait);

// The tiles of the cloud's dashboard; none unless its "bands" is an object whose "fleet_health" is
// an array and whose "attention" is an object.
std::optional<json::JsonValue> pick_cloud_dashboard_tiles(const json::JsonValue& dashboard);

// The string "newest_session_id" of each object line, in order, duplicates kept.
std::vector<std::string> collect_alert_line_session_ids(const json::JsonArray& lines);

// The live local session of each cloud id that the library holds; empty without a usable library.
AlertLineSessions map_alert_line_sessions(const LibraryCell& cell, const std::vector<std::string>& ids);

// The local answer with the tiles merged in; the local answer unchanged without tiles, when it is
// not 200, or when its body is not JSON.
SeamAnswer merge_dashboard_attention(SeamAnswer local, const std::optional<json::JsonValue>& tiles,
                                     const AlertLineSessions& sessions);

void merge_cloud_tiles(json::JsonValue& local, const json::JsonValue& tiles);
void merge_attention_alert_lines(json::JsonValue& local, const json::JsonValue& local_attention,
                                 const AlertLineSessions& sessions);

}  // namespace corvale_desktop::seam
