#include "library/sessions.hpp"

#include <utility>

#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"

namespace corvale_core::library {

const std::string& session_list_sql() {
  static const std::string sql =
      "SELECT s.id, s.name, s.session_date, s.created_at, s.track_name, t.name, s.track_id, s.pilot, s.device_id, "
      "s.driver_id, s.sync_state, s.cloud_id, s.file_type, s.weather, " +
      kart_profile_id_sql() +
      ", s.session_type, s.import_status, s.import_error, s.archived_at IS NOT NULL, s.metadata, "
      "(SELECT count(*) FROM laps l WHERE l.session_id = s.id) AS lap_count,\n"
      "     (SELECT l.lap_time_ms FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1\n"
      "     ORDER BY l.lap_time_ms ASC LIMIT 1) AS best_lap_ms"
      ", (SELECT l.id FROM laps l WHERE l.session_id = s.id AND l.lap_time_ms > 0 AND l.lap_type = 'racing' AND "
      "l.is_valid = 1 ORDER BY l.lap_time_ms ASC, l.lap_number ASC LIMIT 1), (SELECT l.lap_time_ms FROM laps l "
      "WHERE l.session_id = s.id AND l.lap_time_ms > 0 AND l.lap_type = 'racing' AND l.is_valid = 1 ORDER BY "
      "l.lap_time_ms ASC, l.lap_number ASC LIMIT 1), s.class, " +
      driver_name_sql() + ", " + driver_short_name_sql() + ", " + kart_profile_name_sql() +
      ", t.short_name, t.city, s.label FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.deleted_at "
      "IS NULL ORDER BY s.session_date DESC, s.created_at DESC";
  return sql;
}

std::expected<SessionListEntry, db::Error> read_session_list_entry(const db::Row& row) {
  SessionListEntry e;
  std::optional<std::string> best_id;
  std::optional<std::int64_t> best_time;
  auto read =
      read_fields(row, e.id, e.name, e.session_date, e.created_at, e.track_name, e.track_library_name,
                  e.track_id, e.pilot, e.device_id, e.driver_id, e.sync_state, e.cloud_id, e.file_type,
                  e.weather, e.kart_profile_id, e.session_type, e.import_status, e.import_error, e.archived,
                  e.metadata, e.lap_count, e.best_lap_ms, best_id, best_time, e.kart_class, e.driver_name,
                  e.driver_short_name, e.kart_profile_name, e.track_short_name, e.track_city, e.label);
  if (!read) return std::unexpected(std::move(read.error()));
  if (best_id && best_time) e.best_racing_lap = BestRacingLap{std::move(*best_id), *best_time};
  return e;
}

std::expected<std::vector<SessionListEntry>, LibraryError> query_session_list(db::Connection& connection) {
  return query_all(connection, session_list_sql(), {}, read_session_list_entry);
}

}  // namespace corvale_core::library
