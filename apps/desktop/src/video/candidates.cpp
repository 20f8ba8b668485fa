#include "video/candidates.hpp"

#include <algorithm>
#include <utility>

#include "base/json/json.hpp"
#include "library/journal/journal.hpp"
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

const std::string& session_match_sql() {
  static const std::string sql =
      "SELECT s.id, s.session_date, s.metadata, s.gps_start_utc, s.pilot, " + lib::driver_name_sql() +
      ", (SELECT COALESCE(SUM(l.lap_time_ms), 0) FROM laps l WHERE l.session_id = s.id), t.lat, t.lon, "
      "s.device_start_lat, s.device_start_lon, s.sync_offset_ms, s.time_sync_fidelity, t.city FROM sessions s LEFT "
      "JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at IS NULL AND (?1 IS NULL OR s.id = ?1)";
  return sql;
}

std::expected<SessionMatchRow, db::Error> read_video_match_session_row(const db::Row& row) {
  using O = std::optional<std::string>;
  using D = std::optional<double>;
  auto c = row.columns<std::string, std::string, O, O, O, O, std::int64_t, D, D, D, D, std::optional<std::int64_t>, O,
                       O>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, date, metadata_text, gps_start, pilot, driver_name, lap_sum_ms, lat, lon, start_lat, start_lon,
         sync_offset_ms, fidelity, city] = *c;
  std::optional<corvale_core::json::JsonValue> metadata;
  if (metadata_text) {
    if (auto value = corvale_core::json::parse_json_value(*metadata_text)) metadata = std::move(*value);
  }
  const auto time = lib::read_session_metadata_json(metadata).time;
  SessionMatchRow out;
  out.start_utc = [&]() -> std::optional<std::string> {
    auto start = gps_start_with_offset(gps_start, sync_offset_ms);
    if (!start) return std::nullopt;
    auto text = corvale_core::format_rfc3339(*start);
    return text ? std::optional<std::string>(std::move(*text)) : std::nullopt;
  }();
  const SessionStart start = resolve_session_start_instant(date, time, gps_start, sync_offset_ms, fidelity);
  out.id = std::move(id);
  out.session_date = std::move(date);
  out.gps_start_utc = std::move(gps_start);
  out.driver = driver_name ? std::move(driver_name) : std::move(pilot);
  out.length_s = std::max(0.0, static_cast<double>(lap_sum_ms) / 1000.0);
  out.track_position = match_point(lat, lon);
  out.device_start = match_point(start_lat, start_lon);
  out.track_city = std::move(city);
  out.start = start.start;
  out.start_known = start.start_known;
  return out;
}

// A wall-clock time of this computer placed on the time line: the offset at the wall-clock time
// read as UTC, then the offset at the wall-clock time under that first offset.
DateTime place_local_wall_clock(DateTime wall) {
  const auto offset_at = [](std::chrono::sys_seconds at) { return corvale_core::local_offset_seconds(at).value_or(0); };
  const std::int32_t first = offset_at(wall.utc);
  const std::int32_t second = offset_at(wall.utc - std::chrono::seconds(first));
  wall.utc -= std::chrono::seconds(second);
  wall.offset_seconds = second;
  return wall;
}

// The list row as the session pickers show it; its video coverage is read later.
commands::LocalSessionRow local_session_row(const lib::SessionListEntry& entry) {
  return {entry.id,           entry.name,      entry.session_date,
          lib::read_session_metadata_json(entry.metadata).time,
          entry.track_name,   entry.track_short_name, entry.pilot, entry.lap_count, entry.best_lap_ms,
          entry.sync_state,   entry.cloud_id,  entry.device_id, corvale_core::alignment::Coverage::None};
}

}  // namespace

std::expected<SessionMatchRows, std::string> query_session_match_rows(db::Connection& c,
                                                                      std::optional<std::string_view> session_id) {
  auto statement = c.prepare_cached(session_match_sql());
  if (!statement) return std::unexpected(lib::journal::library_error_display(statement.error()));
  const db::Param id = session_id ? db::Param(*session_id) : db::Param(nullptr);
  auto rows = (*statement)->query({id}, read_video_match_session_row);
  if (!rows) return std::unexpected(lib::journal::library_error_display(rows.error()));
  SessionMatchRows out;
  for (SessionMatchRow& row : *rows) {
    std::string key = row.id;
    out.emplace(std::move(key), std::move(row));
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
                                           const std::optional<std::string>& time_sync_fidelity) {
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
  return {place_local_wall_clock(*wall), false};
}

std::chrono::year_month_day local_calendar_date(const DateTime& instant) {
  DateTime local = instant;
  local.offset_seconds = corvale_core::local_offset_seconds(instant.utc).value_or(0);
  return corvale_core::calendar_date(local);
}

std::expected<std::vector<SessionMatchEntry>, std::string> load_session_match_entries(db::Connection& c) {
  auto rows = query_session_match_rows(c);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto list = lib::query_session_list(c);
  if (!list) return std::unexpected(lib::journal::library_error_display(list.error()));
  std::vector<SessionMatchEntry> entries;
  entries.reserve(list->size());
  for (lib::SessionListEntry& item : *list) {
    auto match = rows->find(item.id);
    if (match == rows->end()) continue;
    entries.push_back({std::move(item), std::move(match->second)});
  }
  return entries;
}

std::vector<commands::RecordingCandidate> rank_candidate_sessions(std::span<const SessionMatchEntry> entries,
                                                                  const DateTime& recording_start,
                                                                  double recording_length_s,
                                                                  const std::optional<std::string>& driver) {
  const std::string day = corvale_core::format_day(local_calendar_date(recording_start)).value_or("");
  const vl::TimeWindow recording{recording_start, recording_length_s};
  std::vector<vl::OverlapItem> items;
  std::map<std::string_view, const SessionMatchEntry*> by_id;
  for (const SessionMatchEntry& entry : entries) {
    const SessionMatchRow& row = entry.match;
    const bool overlaps = row.start && vl::overlap_seconds({*row.start, row.length_s}, recording) > 0;
    if (row.session_date != day && !overlaps) continue;
    items.push_back({row.start, row.length_s, row.id, row.driver, static_cast<std::uint8_t>(row.start_known)});
    by_id.emplace(row.id, &entry);
  }
  const auto ranked = vl::sort_collected_overlaps(items, {recording_start, recording_length_s, driver});
  std::vector<commands::RecordingCandidate> out;
  out.reserve(ranked.size());
  for (const vl::OverlapRow& item : ranked) {
    const SessionMatchEntry& entry = *by_id.at(item.label);
    const SessionMatchRow& row = entry.match;
    out.push_back({local_session_row(entry.list_row), item.overlap_s, item.offset_s, row.length_s, item.same_driver,
                   row.start_known, session_time_zone(row.track_position, row.device_start), row.gps_start_utc,
                   row.start_utc, row.track_city, row.driver});
  }
  return out;
}

std::expected<void, std::string> read_candidate_videos(db::Connection& c,
                                                       std::span<commands::RecordingCandidate> candidates) {
  for (commands::RecordingCandidate& candidate : candidates) {
    auto coverage = lib::session_video_coverage(c, candidate.session.id);
    if (!coverage) return std::unexpected(lib::journal::library_error_display(coverage.error()));
    candidate.session.video = *coverage;
  }
  return {};
}

}  // namespace corvale_desktop::video
