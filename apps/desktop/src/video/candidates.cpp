#include "video/candidates.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/json/json.hpp"
#include "library/journal/journal.hpp"
#include "library/long_sessions.hpp"
#include "library/migrations.hpp"
#include "library/read.hpp"
#include "library/video.hpp"
#include "video/linked_sessions.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video {

namespace db = corvale_core::db;
namespace lib = corvale_core::library;
namespace vl = corvale_core::video_library;

namespace {

std::optional<GeoPoint> match_point(std::optional<double> lat, std::optional<double> lon) {
  if (!lat || !lon) return std::nullopt;
  return GeoPoint{*lat, *lon};
}

// What a match row reads of a live session and its track. The forms below say which sessions, each
// in the session list's order: newest day first, then the newest stored.
const std::string& session_match_columns_sql() {
  static const std::string sql =
      "SELECT s.id, s.session_date, s.metadata, s.gps_start_utc, s.pilot, " + lib::driver_name_sql() +
      ", (SELECT COALESCE(SUM(l.lap_time_ms), 0) FROM laps l WHERE l.session_id = s.id), t.lat, t.lon, "
      "s.device_start_lat, s.device_start_lon, s.sync_offset_ms, s.time_sync_fidelity, t.city, s.name, s.track_name, "
      "t.short_name, s.sync_state, s.cloud_id, s.device_id, (SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id), "
      "(SELECT MIN(CASE WHEN l.is_best_lap = 1 THEN l.lap_time_ms END) FROM laps l WHERE l.session_id = s.id) "
      "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at IS NULL";
  return sql;
}

constexpr std::string_view kSessionMatchOrderSql = " ORDER BY s.session_date DESC, s.created_at DESC, s.rowid";

// Every live session.
const std::string& every_session_match_sql() {
  static const std::string sql = session_match_columns_sql() + std::string(kSessionMatchOrderSql);
  return sql;
}

// The live session of ?1.
const std::string& one_session_match_sql() {
  static const std::string sql = session_match_columns_sql() + " AND s.id = ?1" + std::string(kSessionMatchOrderSql);
  return sql;
}

// The live sessions that can be candidates of a recording, each found through an index: the days ?1
// (included) to ?2 (excluded); the GPS starts moved by the clock offset from Julian day ?3 to ?4,
// sought by their start key from ?5 to ?6 (the same instant in milliseconds, the bounds a day wider
// so that no rounding leaves one out); the sessions without a start key, whose GPS start is in that
// window or does not read; and the sessions of ?7 (a JSON list of ids), those whose laps add up to
// more than a day.
const std::string& near_session_match_sql() {
  static const std::string sql = [] {
    const std::string key = "(" + std::string(lib::kSessionStartKeySql) + ")";
    const std::string moved = "julianday(gps_start_utc) + COALESCE(sync_offset_ms, 0) / 86400000.0 BETWEEN ?3 AND ?4";
    return session_match_columns_sql() +
           " AND s.rowid IN (SELECT rowid FROM sessions WHERE session_date >= ?1 AND session_date < ?2"
           " UNION ALL SELECT rowid FROM sessions WHERE deleted_at IS NULL AND " + key + " BETWEEN ?5 AND ?6 AND " +
           moved + " UNION ALL SELECT rowid FROM sessions WHERE deleted_at IS NULL AND " + key + " IS NULL AND (" +
           moved + " OR (gps_start_utc IS NOT NULL AND julianday(gps_start_utc) IS NULL))"
           " UNION ALL SELECT rowid FROM sessions WHERE id IN (SELECT value FROM json_each(?7)))" +
           std::string(kSessionMatchOrderSql);
  }();
  return sql;
}

std::expected<SessionMatchEntry, db::Error> read_video_match_session_row(const db::Row& row) {
  using O = std::optional<std::string>;
  using D = std::optional<double>;
  using I = std::optional<std::int64_t>;
  auto c = row.columns<std::string, std::string, O, O, O, O, std::int64_t, D, D, D, D, I, O, O, std::string,
                       std::string, O, std::string, O, O, std::int64_t, I>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, date, metadata_text, gps_start, pilot, driver_name, lap_sum_ms, lat, lon, start_lat, start_lon,
         sync_offset_ms, fidelity, city, name, track_name, track_short_name, sync_state, cloud_id, device_id,
         lap_count, best_lap_ms] = *c;
  std::optional<corvale_core::json::JsonValue> metadata;
  if (metadata_text) {
    if (auto value = corvale_core::json::parse_json_value(*metadata_text)) metadata = std::move(*value);
  }
  const auto time = lib::read_session_metadata_json(metadata).time;
  const std::optional<GeoPoint> track_position = match_point(lat, lon);
  const std::optional<GeoPoint> device_start = match_point(start_lat, start_lon);
  std::optional<std::string> zone = session_time_zone(track_position, device_start);
  SessionMatchEntry entry;
  // The row as the session pickers show it; its video coverage is read later.
  entry.list_row = {id,        name,      date,      time,      track_name, track_short_name,
                    pilot,     lap_count, best_lap_ms, sync_state, cloud_id, device_id,
                    corvale_core::alignment::Coverage::None};
  SessionMatchRow& out = entry.match;
  out.start_utc = [&]() -> std::optional<std::string> {
    auto start = gps_start_with_offset(gps_start, sync_offset_ms);
    if (!start) return std::nullopt;
    auto text = corvale_core::format_rfc3339(*start);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  }();
  const SessionStart start = resolve_session_start_instant(date, time, gps_start, sync_offset_ms, fidelity, zone);
  out.id = std::move(id);
  out.session_date = std::move(date);
  out.gps_start_utc = std::move(gps_start);
  out.driver = driver_name ? std::move(driver_name) : std::move(pilot);
  out.length_s = std::max(0.0, static_cast<double>(lap_sum_ms) / 1000.0);
  out.track_position = track_position;
  out.device_start = device_start;
  out.track_city = std::move(city);
  out.zone = std::move(zone);
  out.start = start.start;
  out.start_known = start.start_known;
  return entry;
}

// The UTC offset at an instant of the zone when the time zone data knows it, else of this computer's
// zone (0 when the system cannot tell).
std::int32_t offset_in(const std::optional<std::string>& zone, std::chrono::sys_seconds at) {
  if (zone) {
    if (auto offset = corvale_core::zone_offset_seconds(*zone, at)) return *offset;
  }
  return corvale_core::local_offset_seconds(at).value_or(0);
}

// A wall-clock time of the zone (this computer's without one) placed on the time line: the offset
// at the wall-clock time read as UTC, then the offset at the wall-clock time under that first offset.
DateTime place_wall_clock(DateTime wall, const std::optional<std::string>& zone) {
  const auto offset_at = [&](std::chrono::sys_seconds at) { return offset_in(zone, at); };
  const std::int32_t first = offset_at(wall.utc);
  const std::int32_t second = offset_at(wall.utc - std::chrono::seconds(first));
  wall.utc -= std::chrono::seconds(second);
  wall.offset_seconds = second;
  return wall;
}

// A session lasting longer than this is looked for by its length, a shorter one by its start.
constexpr double kLongSessionS = static_cast<double>(lib::kLongSessionMs) / 1000.0;
// Room around the window for the zone of a logger's local day and time, and for the rounding of
// SQL's Julian days.
constexpr double kWindowMarginS = 3 * 86'400.0;
// Room around the window's start keys for their rounding against the Julian days.
constexpr std::int64_t kStartKeyMarginMs = 86'400'000;

// The days from year 1 to 9999, in Unix seconds: the range of a day text.
constexpr double kFirstDayS = -62'135'596'800.0;
constexpr double kLastDayS = 253'402'214'400.0;

std::string utc_day_text(double unix_s) {
  const double clamped = std::clamp(unix_s, kFirstDayS, kLastDayS);
  const auto instant = corvale_core::from_unix_ms(static_cast<std::int64_t>(clamped) * 1000);
  return instant ? corvale_core::format_day(corvale_core::calendar_date(*instant)).value_or("") : "";
}

// The bounds of the statement for a recording's candidates: every session that shares the
// recording's local day or overlaps it falls inside them (a superset that the ranking narrows).
struct CandidateBounds {
  std::string first_day;  // included
  std::string end_day;    // excluded
  double first_julian_day = 0.0;
  double last_julian_day = 0.0;
  std::int64_t first_start_key = 0;
  std::int64_t last_start_key = 0;
};

CandidateBounds candidate_bounds(const vl::TimeWindow& recording) {
  const double start_s = static_cast<double>(corvale_core::to_unix_ms(recording.start)) / 1000.0;
  const double length_s = std::isfinite(recording.length_s) ? std::max(recording.length_s, 0.0) : 0.0;
  const double from_s = start_s - kLongSessionS - kWindowMarginS;
  const double to_s = start_s + length_s + kWindowMarginS;
  const auto julian_day = [](double unix_s) { return unix_s / 86'400.0 + 2'440'587.5; };
  // Clamped to the days of a day text, which hold every start key with room to spare (a key's
  // year lies from 1000 to 8999, moved by at most a thousand years).
  const auto key = [](double unix_s) {
    return static_cast<std::int64_t>(std::clamp(unix_s, kFirstDayS, kLastDayS)) * 1000;
  };
  return {utc_day_text(from_s),
          utc_day_text(to_s),
          julian_day(from_s),
          julian_day(to_s),
          key(from_s) - kStartKeyMarginMs,
          key(to_s) + kStartKeyMarginMs};
}

// The rows of the statement, read into match entries.
std::expected<std::vector<SessionMatchEntry>, std::string> read_session_match_entries(db::Connection& c,
                                                                                      const std::string& sql,
                                                                                      db::Params params) {
  auto statement = c.prepare_cached(sql);
  if (!statement) return std::unexpected(lib::journal::library_error_display(statement.error()));
  auto rows = (*statement)->query(params, read_video_match_session_row);
  if (!rows) return std::unexpected(lib::journal::library_error_display(rows.error()));
  return std::move(*rows);
}

// The live sessions that can be candidates of the recording.
std::expected<std::vector<SessionMatchEntry>, std::string> read_sessions_near(db::Connection& c,
                                                                              const vl::TimeWindow& recording) {
  auto long_sessions = lib::kept_long_sessions(c);
  if (!long_sessions) return std::unexpected(lib::journal::library_error_display(long_sessions.error()));
  std::string long_ids;
  if (!corvale_core::json::append_json(long_ids, (*long_sessions)->ids)) long_ids = "[]";
  const CandidateBounds bounds = candidate_bounds(recording);
  const db::Param params[] = {bounds.first_day,       bounds.end_day,         bounds.first_julian_day,
                              bounds.last_julian_day, bounds.first_start_key, bounds.last_start_key,
                              long_ids};
  return read_session_match_entries(c, near_session_match_sql(), params);
}

}  // namespace

std::expected<SessionMatchRows, std::string> query_session_match_rows(db::Connection& c, std::string_view session_id) {
  const db::Param params[] = {session_id};
  auto entries = read_session_match_entries(c, one_session_match_sql(), params);
  if (!entries) return std::unexpected(std::move(entries.error()));
  SessionMatchRows out;
  for (SessionMatchEntry& entry : *entries) {
    std::string key = entry.match.id;
    out.emplace(std::move(key), std::move(entry.match));
  }
  return out;
}

std::optional<DateTime> gps_start_with_offset(const std::optional<std::string>& gps_start_utc,
                                              std::optional<std::int64_t> sync_offset_ms) {
  if (!gps_start_utc) return std::nullopt;
  auto start = corvale_core::parse_rfc3339(*gps_start_utc);
  if (!start) return std::nullopt;
  if (!sync_offset_ms) return *start;
  return corvale_core::add_milliseconds(*start, *sync_offset_ms);
}

SessionStart resolve_session_start_instant(std::string_view session_date, const std::optional<std::string>& time,
                                           const std::optional<std::string>& gps_start_utc,
                                           std::optional<std::int64_t> sync_offset_ms,
                                           const std::optional<std::string>& time_sync_fidelity,
                                           const std::optional<std::string>& zone) {
  if (gps_start_utc) {
    if (auto start = corvale_core::parse_rfc3339(*gps_start_utc)) {
      if (auto moved = corvale_core::add_milliseconds(*start, sync_offset_ms.value_or(0))) {
        return {*moved, sync_offset_ms.has_value() || time_sync_fidelity == "gps"};
      }
    }
  }
  const auto wall_text = lib::format_session_start_text(session_date, time);
  if (!wall_text) return {};
  auto wall = corvale_core::parse_rfc3339(*wall_text + "Z");
  if (!wall) return {};
  return {place_wall_clock(*wall, zone), false};
}

std::chrono::year_month_day local_calendar_date(const DateTime& instant) { return calendar_date_in(instant, std::nullopt); }

std::chrono::year_month_day calendar_date_in(const DateTime& instant, const std::optional<std::string>& zone) {
  DateTime shown = instant;
  shown.offset_seconds = offset_in(zone, instant.utc);
  return corvale_core::calendar_date(shown);
}

std::expected<std::vector<SessionMatchEntry>, std::string> load_session_match_entries(
    db::Connection& c, const std::optional<vl::TimeWindow>& recording) {
  if (recording) return read_sessions_near(c, *recording);
  return read_session_match_entries(c, every_session_match_sql(), {});
}

std::vector<answers::RecordingCandidate> rank_candidate_sessions(std::span<const SessionMatchEntry> entries,
                                                                  const DateTime& recording_start,
                                                                  double recording_length_s,
                                                                  const std::optional<std::string>& driver) {
  const vl::TimeWindow recording{recording_start, recording_length_s};
  // The recording's day in each zone the sessions lie in.
  std::map<std::optional<std::string>, std::string> days;
  const auto day_in = [&](const std::optional<std::string>& zone) -> const std::string& {
    auto found = days.find(zone);
    if (found == days.end()) {
      found = days.emplace(zone, corvale_core::format_day(calendar_date_in(recording_start, zone)).value_or("")).first;
    }
    return found->second;
  };
  std::vector<vl::OverlapItem> items;
  std::map<std::string_view, const SessionMatchEntry*> by_id;
  for (const SessionMatchEntry& entry : entries) {
    const SessionMatchRow& row = entry.match;
    const bool overlaps = row.start && vl::overlap_seconds({*row.start, row.length_s}, recording) > 0;
    if (row.session_date != day_in(row.zone) && !overlaps) continue;
    items.push_back({row.start, row.length_s, row.id, row.driver, static_cast<std::uint8_t>(row.start_known)});
    by_id.emplace(row.id, &entry);
  }
  const auto ranked = vl::sort_collected_overlaps(items, {recording_start, recording_length_s, driver});
  std::vector<answers::RecordingCandidate> out;
  out.reserve(ranked.size());
  for (const vl::OverlapRow& item : ranked) {
    const SessionMatchEntry& entry = *by_id.at(item.label);
    const SessionMatchRow& row = entry.match;
    out.push_back({entry.list_row, item.overlap_s, item.offset_s, row.length_s, item.same_driver,
                   row.start_known, row.zone, row.gps_start_utc,
                   row.start_utc, row.track_city, row.driver});
  }
  return out;
}

std::expected<void, std::string> read_candidate_videos(db::Connection& c,
                                                       std::span<answers::RecordingCandidate> candidates) {
  std::vector<std::string> ids;
  ids.reserve(candidates.size());
  for (const answers::RecordingCandidate& candidate : candidates) ids.push_back(candidate.session.id);
  auto coverages = lib::read_confirmed_video_coverages(c, ids);
  if (!coverages) return std::unexpected(lib::journal::library_error_display(coverages.error()));
  for (answers::RecordingCandidate& candidate : candidates) {
    const auto found = coverages->find(candidate.session.id);
    if (found != coverages->end()) candidate.session.video = found->second.value_or(lib::VideoCoverage::None);
  }
  return {};
}

}  // namespace corvale_desktop::video
