/*
 * Puts the cloud's tiles into the library's dashboard when they can be had in time, and otherwise
 * passes the library's answer on unchanged. The library is asked on a second thread while the
 * calling thread asks the cloud, and the two meet before the merge. Tiles travel as one flat
 * object, the form in which they are picked, cached and merged. Two counts in the attention band
 * stay the library's, and the session ids in its alert lines are exchanged for the library's own.
 */
#include "seam/dashboard_tiles.hpp"

#include <future>

#include "base/log.hpp"
#include "cloud/read.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "seam/cloud_forward.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;
namespace db = corvale_core::db;

namespace {

constexpr std::string_view kNoUsableAnswer =
    "the cloud's Dashboard gave no usable answer; the Dashboard shows its local tiles";

// Gives null for a value that is no object as well as for a missing key, so a caller needs no type
// check first. The pointer leads into `value` and lasts no longer than it does.
const json::JsonValue* member(const json::JsonValue& value, std::string_view key) {
  const auto* object = value.as_object();
  return object ? object->find(key) : nullptr;
}

json::JsonValue member_or_null(const json::JsonValue& value, std::string_view key) {
  const auto* found = member(value, key);
  return found ? *found : json::JsonValue();
}

// Logs why a read gave no tiles and records a refused sign-in as expired.
void note_failed_read(const cloud::CloudReadError& error, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                      const ApiCells& cells) {
  if (std::holds_alternative<cloud::CloudReadError::Unauthorized>(error.kind)) {
    log::info(kCloudLogTarget, "the cloud refused the sign-in; the Dashboard shows its local tiles");
    // Only a refused sign-in changes any state; the other errors are just logged.
    mark_seam_sign_in_expired(cells.library.get(), state, sign_in);
  } else if (const auto* status = std::get_if<cloud::CloudReadError::Status>(&error.kind)) {
    log::info(kCloudLogTarget, "the cloud's Dashboard answered with an error; the Dashboard shows its local tiles",
              {{"status", status->code}});
  } else {
    log::info(kCloudLogTarget, kNoUsableAnswer, {{"error", cloud::describe_cloud_read_error(error)}});
  }
}

// The local dashboard, or 500 when its step failed unexpectedly.
SeamAnswer local_dashboard(std::future<SeamAnswer>& local) {
  try {
    // get() throws again whatever the library step threw on its own thread; the catch turns that
    // into an answer.
    return local.get();
  } catch (...) {
    return answer_error(500, kCouldNotAnswer);
  }
}

}  // namespace

std::optional<json::JsonValue> fetch_dashboard_tiles(const ApiCells& cells, std::int64_t deadline_ms,
                                                     const WaitClock& wait) {
  auto state = wait_for_cloud_state(cells.cloud, deadline_ms, wait);
  if (!state) return std::nullopt;
  const std::int64_t now = wait.clock->monotonic_ms();
  const std::chrono::milliseconds budget{std::max<std::int64_t>(0, deadline_ms - now)};
  auto sign_in = cloud::current_sign_in(**state);
  if (!sign_in) return std::nullopt;
  // The cache is read before the budget is checked, because it needs no request: tiles already
  // held are given out even when no time is left.
  if (auto cached = read_cached_cloud_answer(**state, *sign_in, now)) return cached;
  if (budget.count() == 0) return std::nullopt;

  auto client = cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, {budget, budget});
  // The request is built before `client` is moved into the task below.
  auto request = cloud::cloud_request(client, "GET", "/dashboard", cloud::RequestFamily::account);
  const corvale_core::runtime::StopFlag stop;
  auto read = run_within(
      [client = std::move(client), request = std::move(request), compat = cells.compat] {
        return cloud::get_cloud_json_gated<json::JsonValue>(*compat, client.http, request);
      },
      budget, stop);
  // The outer layer is empty when the time ran out, the inner one holds the read's own error; the
  // outer has to be checked first.
  if (!read) {
    log::info(kCloudLogTarget, "the cloud's Dashboard did not answer in time; the Dashboard shows its local tiles",
              {{"budget_ms", budget.count()}});
    return std::nullopt;
  }
  if (!*read) {
    note_failed_read(read->error(), **state, *sign_in, cells);
    return std::nullopt;
  }
  auto tiles = pick_cloud_dashboard_tiles(**read);
  if (!tiles) {
    log::info(kCloudLogTarget, "the cloud's Dashboard answer had no tiles; the Dashboard shows its local tiles");
    return std::nullopt;
  }
  // Only picked tiles get here, so a failed or unusable read is not cached. The clock is read
  // again because `now` dates from before the request.
  store_cached_cloud_answer(**state, *sign_in, *tiles, wait.clock->monotonic_ms());
  return tiles;
}

SeamAnswer answer_dashboard_with_cloud(std::string_view path, std::string_view query, std::chrono::milliseconds budget,
                                       const ApiCells& cells, const WaitClock& wait) {
  const std::int64_t deadline = wait.clock->monotonic_ms() + budget.count();
  // std::launch::async makes the library step start now; a deferred one would wait for get(), and
  // the two waits would add up. The lambda refers to this call's parameters, so it must end before
  // the call does: local_dashboard waits for it, and so does the destructor of a future from
  // std::async if something throws in between.
  auto local = std::async(std::launch::async, [&] {
    return wait_for_library_then_route(cells.library, "GET", path, query, {}, kLibraryWait, wait);
  });
  auto tiles = fetch_dashboard_tiles(cells, deadline, wait);
  SeamAnswer answer = local_dashboard(local);

  AlertLineSessions sessions;
  // The sessions are looked up only when the merge below will use them.
  if (tiles && answer.status == 200) {
    const auto* attention = member(*tiles, "attention");
    const auto* lines = attention ? member(*attention, "alert_lines") : nullptr;
    if (lines && lines->as_array()) {
      const auto ids = collect_alert_line_session_ids(*lines->as_array());
      if (!ids.empty()) {
        // A failure here costs only the session ids: with an empty map the alert lines keep their
        // place and their "newest_session_id" becomes null.
        try {
          sessions = map_alert_line_sessions(cells.library, ids);
        } catch (...) {
          sessions.clear();
        }
      }
    }
  }
  return merge_dashboard_attention(std::move(answer), tiles, sessions);
}

// "fleet_health" must be an array and "attention" an object, or there are no tiles at all. The
// other three may be missing: the two weather members become null, and the curves an empty array.
std::optional<json::JsonValue> pick_cloud_dashboard_tiles(const json::JsonValue& dashboard) {
  const auto* bands = member(dashboard, "bands");
  if (bands == nullptr) return std::nullopt;
  const auto* fleet_health = member(*bands, "fleet_health");
  const auto* attention = member(*bands, "attention");
  if (fleet_health == nullptr || !fleet_health->is_array() || attention == nullptr || !attention->is_object()) {
    return std::nullopt;
  }
  const auto* curves = member(dashboard, "engine_temp_curves");
  // The two members of "bands" move up to the top level here, and merge_cloud_tiles looks for them
  // there, so the keys must match on both sides.
  return json::JsonValue(json::JsonObject({
      {"track_weather", member_or_null(dashboard, "track_weather")},
      {"weather_locations", member_or_null(dashboard, "weather_locations")},
      {"engine_temp_curves", curves && curves->is_array() ? *curves : json::JsonValue(json::JsonArray{})},
      {"fleet_health", *fleet_health},
      {"attention", *attention},
  }));
}

// Lines without a text id are passed over. A repeated id stays repeated, which only means that it
// is looked up twice.
std::vector<std::string> collect_alert_line_session_ids(const json::JsonArray& lines) {
  std::vector<std::string> ids;
  for (const auto& line : lines) {
    const auto* id = member(line, "newest_session_id");
    if (id && id->as_string()) ids.push_back(*id->as_string());
  }
  return ids;
}

// Looks up all ids under one hold of the library lock. With no library, or when the locked step
// fails, the map is empty.
AlertLineSessions map_alert_line_sessions(const LibraryCell& cell, const std::vector<std::string>& ids) {
  auto library = cell.get();
  if (!library) return {};
  auto mapped = corvale_core::library::with_library_lock(**library, [&](db::Connection& c) {
    AlertLineSessions sessions;
    for (const auto& id : ids) {
      auto local = corvale_core::library::local_session_for_cloud_id(c, id);
      if (!local) {
        log::info(kCloudLogTarget, "the library could not map an alert line's session",
                  {{"error", local.error().to_string()}});
        // A failed lookup leaves out this id alone; the others are still mapped.
        continue;
      }
      // An id the library has no session for gets no entry, which the merge turns into null.
      if (*local) sessions[id] = **local;
    }
    return sessions;
  });
  return mapped ? std::move(*mapped) : AlertLineSessions{};
}

SeamAnswer merge_dashboard_attention(SeamAnswer local, const std::optional<json::JsonValue>& tiles,
                                     const AlertLineSessions& sessions) {
  if (!tiles || local.status != 200) return local;
  auto value = json::parse_json_value_bytes(local.body);
  // A body that does not parse goes out as it is.
  if (!value) return local;
  const auto* bands = member(*value, "bands");
  // This copy must be taken before merge_cloud_tiles replaces the band; afterwards the library's
  // counts would be gone.
  const json::JsonValue local_attention = bands ? member_or_null(*bands, "attention") : json::JsonValue();
  merge_cloud_tiles(*value, *tiles);
  // This has to follow merge_cloud_tiles, because the alert lines it rewrites are the ones that
  // came with the cloud's band.
  merge_attention_alert_lines(*value, local_attention, sessions);
  return answer_json(200, *value);
}

void merge_cloud_tiles(json::JsonValue& local, const json::JsonValue& tiles) {
  auto* object = local.as_object();
  if (object == nullptr) return;
  // A member missing from the tiles replaces the local one with null; the local value is not kept.
  for (const std::string_view key : {"track_weather", "weather_locations", "engine_temp_curves"}) {
    object->insert_or_assign(std::string(key), member_or_null(tiles, key));
  }
  if (auto* bands = object->find("bands"); bands && bands->as_object()) {
    bands->as_object()->insert_or_assign("fleet_health", member_or_null(tiles, "fleet_health"));
    bands->as_object()->insert_or_assign("attention", member_or_null(tiles, "attention"));
  }
  object->insert_or_assign("cloud_tiles", true);
}

void merge_attention_alert_lines(json::JsonValue& local, const json::JsonValue& local_attention,
                                 const AlertLineSessions& sessions) {
  auto* bands = local.as_object() ? local.as_object()->find("bands") : nullptr;
  auto* attention = bands && bands->as_object() ? bands->as_object()->find("attention") : nullptr;
  if (attention == nullptr || !attention->as_object()) return;
  auto& band = *attention->as_object();
  // With 4 sessions missing a driver in the library and 9 in the cloud's band, the answer says 4.
  // A count the library did not give becomes 0.
  for (const std::string_view key : {"sessions_missing_driver", "sessions_missing_weather"}) {
    const auto* count = member(local_attention, key);
    band.insert_or_assign(std::string(key), count ? *count : json::JsonValue(0));
  }
  auto* lines = band.find("alert_lines");
  if (lines == nullptr || !lines->as_array()) return;
  for (auto& line : *lines->as_array()) {
    auto* object = line.as_object();
    if (object == nullptr) continue;
    const auto* id = object->find("newest_session_id");
    const auto found = id && id->as_string() ? sessions.find(*id->as_string()) : sessions.end();
    // Each line that is an object ends up with this key. If the map leads from "c1" to "s7", a
    // line with "c1" gets "s7"; a line with an unmapped id, or with none, gets null, so no cloud
    // id is left under this key.
    object->insert_or_assign("newest_session_id",
                             found == sessions.end() ? json::JsonValue() : json::JsonValue(found->second));
  }
}

}  // namespace corvale_desktop::seam
