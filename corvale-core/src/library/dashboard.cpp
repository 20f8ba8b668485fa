#include "library/dashboard.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "base/text.hpp"
#include "library/comparison.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "library/session_list.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library {

std::vector<Uuid> ids_that_parse_as_uuid(std::vector<std::string> texts) {
  std::vector<Uuid> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    if (auto uuid = parse_uuid(text)) out.push_back(*uuid);
  }
  return out;
}

namespace {

// The sessions in the order they were stored, newest first; the driver names and best laps of the
// latest sessions are read for those sessions only.
constexpr std::string_view kDashboardSessionsSql =
    "SELECT s.id, s.name, s.session_date, s.created_at, s.gps_start_utc, s.sync_offset_ms,\n"
    "                s.pilot, s.import_status, s.original_filename, s.session_type,\n"
    "                COALESCE(t.name, s.track_name), s.label, s.driver_id, s.cloud_id\n"
    "         FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n"
    "         WHERE s.deleted_at IS NULL\n"
    "         ORDER BY s.created_at DESC, s.rowid DESC";

// A session joins at most one track row (ids are unique), so counting its id needs no DISTINCT.
constexpr std::string_view kTrackTilesSql =
    "SELECT t.id, t.name, t.lat, t.lon, COUNT(s.id), MAX(s.session_date)\n"
    "         FROM tracks t\n"
    "         INNER JOIN sessions s ON s.track_id = t.id\n"
    "           AND s.deleted_at IS NULL AND s.archived_at IS NULL\n"
    "         GROUP BY t.id\n"
    "         ORDER BY MAX(s.session_date) DESC, t.name\n"
    "         LIMIT ?1";

constexpr std::array<std::string_view, 6> kAccelerationChannels = {"gps_latacc", "gps_lonacc", "latacc",
                                                                    "lonacc",     "lat_g",      "lon_g"};

// One session as the dashboard reads it.
struct DashboardSessionRow {
  std::string id;
  std::string name;
  std::string session_date;
  std::string created_at;
  std::optional<std::string> gps_start_utc;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> pilot;  // none when blank
  std::string import_status;
  std::optional<std::string> original_filename;
  std::optional<std::string> session_type;
  std::string track_name;
  std::optional<std::string> label;
  std::optional<std::string> driver_id;
  std::optional<std::string> cloud_id;
};

std::expected<DashboardSessionRow, db::Error> read_dashboard_session_row(const db::Row& row) {
  DashboardSessionRow r;
  ColumnFields take;
  take(row.text(0), r.id);
  take(row.text(1), r.name);
  take(row.text(2), r.session_date);
  take(row.text(3), r.created_at);
  take(row.opt_text(4), r.gps_start_utc);
  take(row.opt_int64(5), r.sync_offset_ms);
  take(row.opt_text(6), r.pilot);
  take(row.text(7), r.import_status);
  take(row.opt_text(8), r.original_filename);
  take(row.opt_text(9), r.session_type);
  take(row.text(10), r.track_name);
  take(row.opt_text(11), r.label);
  take(row.opt_text(12), r.driver_id);
  take(row.opt_text(13), r.cloud_id);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  if (r.pilot && trim_white_space(*r.pilot).empty()) r.pilot.reset();
  return r;
}

std::expected<TrackTile, db::Error> read_track_tile_row(const db::Row& row) {
  TrackTile tile;
  ColumnFields take;
  take(row.text(0), tile.id);
  take(row.text(1), tile.name);
  take(row.real(2), tile.lat);
  take(row.real(3), tile.lon);
  take(row.int64(4), tile.session_count);
  take(row.opt_text(5), tile.last_visited);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return tile;
}

std::optional<DateTime> started_at(const DashboardSessionRow& row) {
  return session_started_at(row.gps_start_utc, row.sync_offset_ms, row.session_date);
}

// Later instants first; entries without one last; the key (bytes) on a tie.
std::vector<RosterEntry> build_roster(std::span<const DashboardSessionRow> rows) {
  std::map<std::string, PilotTally, std::less<>> tallies;
  for (const DashboardSessionRow& row : rows) {
    if (!row.pilot) continue;
    const std::string name(trim_white_space(*row.pilot));
    const std::string key = to_lower(name);
    auto [at, added] = tallies.try_emplace(key, PilotTally{.key = key, .name = name});
    PilotTally& tally = at->second;
    ++tally.count;
    if (auto start = started_at(row); start && (!tally.latest || compare_instants(*start, *tally.latest) > 0)) {
      tally.latest = start;
    }
  }
  std::vector<PilotTally> ordered;
  for (auto& [_, tally] : tallies) ordered.push_back(std::move(tally));
  std::ranges::stable_sort(ordered, [](const PilotTally& a, const PilotTally& b) {
    if (a.latest && b.latest) {
      if (const auto order = compare_instants(*a.latest, *b.latest); order != 0) return order > 0;
    } else if (a.latest || b.latest) {
      return static_cast<bool>(a.latest);
    }
    return a.key < b.key;
  });
  std::vector<RosterEntry> roster;
  for (PilotTally& tally : ordered) roster.push_back(roster_entry_from_tally(std::move(tally)));
  return roster;
}

std::optional<std::string> flag_text(bool set, std::string_view text) {
  if (!set) return std::nullopt;
  return std::string(text);
}

// One of the latest sessions; `driver` names the session's driver.
std::expected<LatestSession, db::LibraryError> latest_session(db::Connection& connection,
                                                             const DashboardSessionRow& row,
                                                             const std::optional<DateTime>& start,
                                                             const SessionListEntry& driver,
                                                             const DriverNameMap& names) {
  auto peaks = read_session_peaks(connection, row.id);
  if (!peaks) return std::unexpected(std::move(peaks.error()));
  auto best = read_best_racing_lap(connection, row.id);
  if (!best) return std::unexpected(std::move(best.error()));
  LatestSession latest{.session_id = row.id,
                       .name = row.name,
                       .driver_name = first_non_blank_text(driver.driver_name, row.pilot),
                       .driver_short_name = resolve_driver_display_name(names, driver.driver_short_name,
                                                                        driver.driver_name, row.pilot),
                       .peaks = *peaks,
                       .rpm_min_flag = flag_text(peaks->rpm_low_at_speed, "spin/lock-up"),
                       .rpm_max_flag = flag_text(peaks->rpm_spike, "spike"),
                       .egt_max_flag = flag_text(peaks->egt_spike, "spike"),
                       .session_type = row.session_type,
                       .track_name = row.track_name,
                       .label = row.label};
  if (start) {
    if (auto text = format_rfc3339(*start)) latest.started_at = std::move(*text);
  }
  if (*best && (*best)->lap_time_ms >= INT32_MIN && (*best)->lap_time_ms <= INT32_MAX) {
    latest.best_lap_ms = static_cast<std::int32_t>((*best)->lap_time_ms);
  }
  return latest;
}

// The first `count` rows by their start instants, later starts first, rows without one last; the
// query's order among equals.
std::vector<std::pair<const DashboardSessionRow*, std::optional<DateTime>>> first_by_start(
    std::span<const DashboardSessionRow> rows, std::size_t count) {
  std::vector<std::pair<const DashboardSessionRow*, std::optional<DateTime>>> out;
  out.reserve(rows.size());
  for (const DashboardSessionRow& row : rows) out.emplace_back(&row, started_at(row));
  // The row's place breaks ties, so the partial sort keeps the query's order among equals.
  const auto middle = out.begin() + static_cast<std::ptrdiff_t>(std::min(count, out.size()));
  std::ranges::partial_sort(out, middle, [](const auto& a, const auto& b) {
    if (a.second && b.second) {
      if (const auto order = compare_instants(*a.second, *b.second); order != 0) return order > 0;
    } else if (a.second || b.second) {
      return static_cast<bool>(a.second);
    }
    return a.first < b.first;
  });
  out.erase(middle, out.end());
  return out;
}

}  // namespace

std::optional<DateTime> session_started_at(const std::optional<std::string>& gps_start_utc,
                                           std::optional<std::int64_t> sync_offset_ms, std::string_view session_date) {
  if (gps_start_utc) {
    if (auto start = parse_rfc3339(*gps_start_utc)) return add_milliseconds(*start, sync_offset_ms.value_or(0));
  }
  if (auto day = parse_day(session_date)) return DateTime{.utc = std::chrono::sys_days(*day)};
  return std::nullopt;
}

std::expected<bool, db::LibraryError> acceleration_is_measured(db::Connection& connection,
                                                               std::string_view session_id) {
  auto created = query_one(connection, "SELECT created_at FROM sessions WHERE id = ?1", {session_id},
                           [](const db::Row& row) { return row.opt_text(0); });
  if (!created) return std::unexpected(std::move(created.error()));
  if (!*created || !**created) return false;
  static const DateTime from = *parse_rfc3339(kAccelerationMeasuredFrom);
  auto at = parse_rfc3339(***created);
  if (!at || compare_instants(*at, from) < 0) return false;
  auto keys = read_session_channel_keys(connection, session_id);
  if (!keys) return std::unexpected(std::move(keys.error()));
  return std::ranges::any_of(kAccelerationChannels, [&](std::string_view key) { return keys->contains(key); });
}

std::expected<TelemetryPeaks, db::LibraryError> read_session_peaks(db::Connection& connection,
                                                                   std::string_view session_id) {
  auto laps = query_all(connection, "SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' ORDER BY lap_number",
                        {session_id}, [](const db::Row& row) { return get_uuid_column(row, 0); });
  if (!laps) return std::unexpected(std::move(laps.error()));
  auto series = telemetry::read_lap_telemetry(connection, *laps, std::span<const std::string_view>(kPeakChannelKeys));
  if (!series) return std::unexpected(std::move(series.error()));
  std::vector<PeaksLap> peaks_laps;
  peaks_laps.reserve(series->size());
  for (const ChannelSeriesMap& lap : *series) peaks_laps.push_back(peaks_lap_of(lap.channels, lap.sample_count));
  TelemetryPeaks peaks = compute_telemetry_peaks(peaks_laps);
  auto measured = acceleration_is_measured(connection, session_id);
  if (!measured) return std::unexpected(std::move(measured.error()));
  if (!*measured) {
    peaks.lateral_g_max.reset();
    peaks.braking_g_min.reset();
  }
  return peaks;
}

std::expected<std::optional<SessionSummary>, db::LibraryError> read_session_summary(db::Connection& connection,
                                                                                   std::string_view session_id) {
  auto status = query_one(connection, "SELECT import_status FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
                          {session_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!status) return std::unexpected(std::move(status.error()));
  if (!*status || !**status) return std::nullopt;
  auto measured = acceleration_is_measured(connection, session_id);
  if (!measured) return std::unexpected(std::move(measured.error()));
  SessionSummary summary{.session_id = std::string(session_id), .acceleration_measured = *measured};
  if (***status != "ready") return summary;

  auto count = query_one(connection, "SELECT COUNT(*) FROM laps WHERE session_id = ?1 AND lap_type = 'racing'",
                         {session_id}, [](const db::Row& row) { return row.int64(0); });
  if (!count) return std::unexpected(std::move(count.error()));
  summary.racing_lap_count = count->value_or(0);
  auto peaks = read_session_peaks(connection, session_id);
  if (!peaks) return std::unexpected(std::move(peaks.error()));
  summary.peaks = *peaks;
  return summary;
}

std::expected<DashboardAnswer, db::LibraryError> read_dashboard(db::Connection& connection) {
  auto rows = query_all(connection, kDashboardSessionsSql, {}, read_dashboard_session_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto counts = count_unassigned_sessions(connection);
  if (!counts) return std::unexpected(std::move(counts.error()));

  DashboardAnswer answer;
  answer.bands.attention.sessions_missing_driver = static_cast<std::int64_t>(counts->without_driver);
  answer.bands.attention.sessions_missing_weather = static_cast<std::int64_t>(counts->without_weather);
  answer.bands.roster = build_roster(*rows);
  const auto latest_rows = first_by_start(*rows, kLatestSessionCount);
  // The drivers of the latest sessions, named as the session list names them.
  std::vector<SessionListEntry> drivers;
  for (const auto& [row, _] : latest_rows) drivers.push_back({.driver_id = row->driver_id, .cloud_id = row->cloud_id});
  if (auto named = name_entry_people(connection, drivers); !named) return std::unexpected(std::move(named.error()));
  std::vector<std::optional<std::string>> short_names;
  for (const SessionListEntry& driver : drivers) short_names.push_back(driver.driver_short_name);
  auto names = load_driver_name_map_for(connection, short_names);
  if (!names) return std::unexpected(std::move(names.error()));
  for (std::size_t i = 0; i < latest_rows.size(); ++i) {
    auto latest = latest_session(connection, *latest_rows[i].first, latest_rows[i].second, drivers[i], *names);
    if (!latest) return std::unexpected(std::move(latest.error()));
    answer.latest_sessions.push_back(std::move(*latest));
  }
  for (const DashboardSessionRow& row : *rows) {
    if (answer.recently_uploaded.size() == kRecentUploadCount) break;
    answer.recently_uploaded.push_back(
        {row.id, row.name, row.import_status, row.original_filename, row.created_at});
  }
  auto tracks = query_all(connection, kTrackTilesSql, {kTrackTileCount}, read_track_tile_row);
  if (!tracks) return std::unexpected(std::move(tracks.error()));
  answer.tracks = std::move(*tracks);
  return answer;
}

std::expected<std::optional<std::string>, db::LibraryError> local_session_for_cloud_id(db::Connection& connection,
                                                                                      std::string_view cloud_id) {
  return query_one(connection,
                   "SELECT id FROM sessions WHERE cloud_id = ?1 AND deleted_at IS NULL "
                   "ORDER BY created_at DESC, rowid DESC LIMIT 1",
                   {cloud_id}, [](const db::Row& row) { return row.text(0); });
}

}  // namespace corvale_core::library
