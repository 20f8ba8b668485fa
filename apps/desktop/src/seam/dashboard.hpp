#pragma once

// The answer of GET /dashboard as the local library gives it: the team-telemetry variant with its
// hero tile, bands, latest sessions, recent imports and tracks. Built as a JSON value (members in
// byte order of the keys); the dashboard route adds its own members to the object. Members held
// as JSON values are copied as they are.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/dashboard_roster.hpp"
#include "telemetry_pack.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;
using corvale_core::library::RosterEntry;
// A session's peak figures; each none when unknown (or not finite).
using SessionPeaks = corvale_core::TelemetryPeaks;

struct Hero {
  std::string kind = "onboarding";
};

constexpr auto json_record(json::For<Hero>) { return json::record<Hero>("Hero", json::field("kind", &Hero::kind)); }

struct AttentionBand {
  std::vector<json::JsonValue> open_anomalies;
  std::vector<json::JsonValue> alert_lines;
  std::int64_t sessions_needing_grouping = 0;
  std::int64_t sessions_missing_driver = 0;
  std::int64_t sessions_missing_weather = 0;
};

constexpr auto json_record(json::For<AttentionBand>) {
  using R = AttentionBand;
  return json::record<R>("AttentionBand", json::field("open_anomalies", &R::open_anomalies),
                         json::field("alert_lines", &R::alert_lines),
                         json::field("sessions_needing_grouping", &R::sessions_needing_grouping),
                         json::field("sessions_missing_driver", &R::sessions_missing_driver),
                         json::field("sessions_missing_weather", &R::sessions_missing_weather));
}

struct Bands {
  std::optional<json::JsonValue> last_outing;
  AttentionBand attention;
  std::vector<json::JsonValue> fleet_health;
  std::vector<RosterEntry> roster;
};

constexpr auto json_record(json::For<Bands>) {
  using R = Bands;
  return json::record<R>("Bands", json::field("last_outing", &R::last_outing),
                         json::field("attention", &R::attention), json::field("fleet_health", &R::fleet_health),
                         json::field("roster", &R::roster));
}

// One of the latest sessions; ids and times as stored.
struct LatestSession {
  std::string session_id;
  std::string name;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> kart_name;
  std::optional<std::string> started_at;
  std::optional<std::int32_t> best_lap_ms;
  SessionPeaks peaks;
  std::optional<std::string> rpm_min_flag;
  std::optional<std::string> rpm_max_flag;
  std::optional<std::string> egt_max_flag;
  std::optional<json::JsonValue> weather;
  std::optional<std::string> session_type;
  std::optional<std::string> track_name;
  std::optional<std::string> label;
};

constexpr auto json_record(json::For<LatestSession>) {
  using R = LatestSession;
  using json::field;
  return json::record<R>(
      "LatestSession", field("session_id", &R::session_id), field("name", &R::name),
      field("driver_name", &R::driver_name), field("driver_short_name", &R::driver_short_name),
      field("kart_name", &R::kart_name), field("started_at", &R::started_at), field("best_lap_ms", &R::best_lap_ms),
      field("peaks", &R::peaks), field("rpm_min_flag", &R::rpm_min_flag), field("rpm_max_flag", &R::rpm_max_flag),
      field("egt_max_flag", &R::egt_max_flag), field("weather", &R::weather), field("session_type", &R::session_type),
      field("track_name", &R::track_name), field("label", &R::label));
}

struct RecentUpload {
  std::string session_id;
  std::string name;
  std::string import_status;
  std::optional<std::string> original_filename;
  std::string created_at;
};

constexpr auto json_record(json::For<RecentUpload>) {
  using R = RecentUpload;
  return json::record<R>("RecentUpload", json::field("session_id", &R::session_id), json::field("name", &R::name),
                         json::field("import_status", &R::import_status),
                         json::field("original_filename", &R::original_filename),
                         json::field("created_at", &R::created_at));
}

// A track with sessions: those neither deleted nor archived, and the latest of their dates.
struct TrackTile {
  std::string id;
  std::string name;
  double lat = 0.0;
  double lon = 0.0;
  std::int64_t session_count = 0;
  std::optional<std::string> last_visited;
};

constexpr auto json_record(json::For<TrackTile>) {
  using R = TrackTile;
  return json::record<R>("TrackTile", json::field("id", &R::id), json::field("name", &R::name),
                         json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("session_count", &R::session_count),
                         json::field("last_visited", &R::last_visited));
}

struct DashboardAnswer {
  std::string variant = "team_telemetry";
  Hero hero;
  std::optional<json::JsonValue> pinned_alert;
  Bands bands;
  std::vector<LatestSession> latest_sessions;
  std::vector<RecentUpload> recently_uploaded;
  std::vector<json::JsonValue> engine_temp_curves;
  std::vector<TrackTile> tracks;
};

constexpr auto json_record(json::For<DashboardAnswer>) {
  using R = DashboardAnswer;
  using json::field;
  return json::record<R>("DashboardAnswer", field("variant", &R::variant), field("hero", &R::hero),
                         field("pinned_alert", &R::pinned_alert), field("bands", &R::bands),
                         field("latest_sessions", &R::latest_sessions),
                         field("recently_uploaded", &R::recently_uploaded),
                         field("engine_temp_curves", &R::engine_temp_curves), field("tracks", &R::tracks));
}

std::expected<json::JsonValue, json::JsonWriteError> dashboard_to_json(const DashboardAnswer& dashboard);

}  // namespace corvale_desktop::seam
