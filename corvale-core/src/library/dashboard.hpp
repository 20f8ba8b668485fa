#pragma once

// The local dashboard of the front end's first screen, read from the library in one call: the
// counts of sessions that lack a driver or weather, the roster of pilots, the latest sessions with
// their peaks, the recent imports and the tracks driven last; and the peaks of one session. Reads
// only, on the caller's connection inside its hold of the library lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/dashboard_roster.hpp"
#include "telemetry_pack.hpp"

namespace corvale_core::library {

// The rows whose import state is exactly "ready", each with the time that `time_of` gives it, in
// row order and borrowed from the rows. A ready row that gives no time is left out; the rows after
// it still count.
template <typename Row, typename StateOf, typename TimeOf>
std::vector<std::pair<DateTime, std::reference_wrapper<const Row>>> ready_rows_to_times(
    std::span<const Row> rows, StateOf&& state_of, TimeOf&& time_of) {
  std::vector<std::pair<DateTime, std::reference_wrapper<const Row>>> out;
  for (const Row& row : rows) {
    if (std::string_view(state_of(row)) != "ready") continue;
    std::optional<DateTime> time = time_of(row);
    if (!time) continue;
    out.emplace_back(*time, std::cref(row));
  }
  return out;
}

// The UUIDs of the texts that read as one (in any form that `parse_uuid` accepts), in order; the
// other texts are left out.
std::vector<Uuid> ids_that_parse_as_uuid(std::vector<std::string> texts);

// ---------------------------------------------------------------------------------------------
// The dashboard

// Sessions stored before this day carry no trustworthy acceleration: their lateral and braking
// peaks are never shown.
inline constexpr std::string_view kAccelerationMeasuredFrom = "2026-07-12T00:00:00Z";

inline constexpr std::size_t kLatestSessionCount = 10;
inline constexpr std::size_t kRecentUploadCount = 8;
inline constexpr std::int64_t kTrackTileCount = 4;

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
  TelemetryPeaks peaks;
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

// The peaks of one session, as GET /sessions/{id}/peaks answers them: the nine figures written
// between the lap count and the acceleration flag (the three flags are not part of it).
struct SessionSummary {
  std::string session_id;  // as the request gave it
  std::int64_t racing_lap_count = 0;
  TelemetryPeaks peaks;
  bool acceleration_measured = false;
};

constexpr auto json_record(json::For<SessionSummary>) {
  using R = SessionSummary;
  using json::field;
  return json::record<R>("SessionSummary", field("session_id", &R::session_id),
                         field("racing_lap_count", &R::racing_lap_count), field("peaks", &R::peaks).inlined(),
                         field("acceleration_measured", &R::acceleration_measured));
}

// The dashboard through the library's indexes: each count walks an index over just the sessions it
// counts (those of the shown track tiles only), and the latest sessions, the roster's pilots and
// last outings, the recent imports and the track tiles are found by seeks, so the cost follows the
// figures shown, not the sessions. The roster, which names every pilot, is kept with the
// connection until a column it reads changes (see kept_values).
std::expected<DashboardAnswer, db::LibraryError> read_dashboard(db::Connection& connection);

// The same dashboard with its roster as the connection keeps it, shared rather than copied into
// the answer (whose roster is left empty): a caller that only writes it out copies no entry.
// With the roster comes the mark of the library's state it was made at (none where the connection
// could not keep it at one): two reads whose marks are equal read the same roster, so that a
// caller reading it in parts can tell when the places it read on from have moved.
struct DashboardWithRoster {
  DashboardAnswer answer;
  std::shared_ptr<const std::vector<KeptRosterEntry>> roster;
  std::optional<db::KeptMark> roster_mark;
};
// Without the roster (RosterWanted::no) the roster is empty and not read at all: for a page that
// shows only the counts. Where the connection has kept no roster yet (after a start), its making
// then starts beside, for the Dashboard's first opening.
enum class RosterWanted { yes, no };
std::expected<DashboardWithRoster, db::LibraryError> read_dashboard_with_kept_roster(
    db::Connection& connection, RosterWanted roster_wanted = RosterWanted::yes);

// Where the connection keeps a roster from before the library's latest changes, that roster
// brought up to date for the pilots the changes moved and kept (where the changes' notes reach
// back to it: see kept_values); read_dashboard does it first. Whether the connection now keeps
// the roster as the library stands.
bool bring_kept_roster_up_to_date(db::Connection& connection);

// Starts the roster's making beside, once a process, where `connection` keeps no roster (as after
// a start), without waiting: the Dashboard's first read then takes it, or waits for the rest.
void start_roster_beside(db::Connection& connection);

// The roster band alone, read as read_dashboard reads it.
std::expected<std::vector<RosterEntry>, db::LibraryError> read_dashboard_roster(db::Connection& connection);

// Where a roster read in parts goes on after the entry given last: the index of the first entry
// that comes after that entry's place (its last start, `last_active` as the entry gives it, and
// its name), whether that entry is still in the roster or not. So pilots that come or go between
// two reads before that place neither skip nor repeat an entry after it.
std::size_t roster_index_after(std::span<const KeptRosterEntry> roster, const std::optional<std::string>& last_active,
                               std::string_view name);

// How many tracks the live sessions were driven on, archived ones included.
std::expected<std::int64_t, db::LibraryError> count_tracks_driven(db::Connection& connection);

// The same answer by reading every live session.
std::expected<DashboardAnswer, db::LibraryError> read_dashboard_in_full(db::Connection& connection);

// The peaks and flags of the session's racing laps; the acceleration peaks only when measured.
std::expected<TelemetryPeaks, db::LibraryError> read_session_peaks(db::Connection& connection,
                                                                   std::string_view session_id);

// None when no live session has the id; a session whose import is not ready has empty peaks.
std::expected<std::optional<SessionSummary>, db::LibraryError> read_session_summary(db::Connection& connection,
                                                                                   std::string_view session_id);

// Whether the session was stored on or after kAccelerationMeasuredFrom and has an acceleration
// channel.
std::expected<bool, db::LibraryError> acceleration_is_measured(db::Connection& connection,
                                                               std::string_view session_id);

// The GPS start moved by the sync offset when the start reads; else midnight UTC of the session
// date, unless that date is not the file's own (`date_unknown`: the day of the import); else none.
std::optional<DateTime> session_started_at(const std::optional<std::string>& gps_start_utc,
                                           std::optional<std::int64_t> sync_offset_ms, std::string_view session_date,
                                           bool date_unknown = false);

// The live local session of a cloud session, or none.
std::expected<std::optional<std::string>, db::LibraryError> local_session_for_cloud_id(db::Connection& connection,
                                                                                      std::string_view cloud_id);

}  // namespace corvale_core::library
