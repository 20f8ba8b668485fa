#include "library/sessions.hpp"

#include <utility>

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
  ColumnFields take;
  std::optional<std::string> best_id;
  std::optional<std::int64_t> best_time;
  take(row.text(0), e.id);
  take(row.text(1), e.name);
  take(row.text(2), e.session_date);
  take(row.text(3), e.created_at);
  take(row.text(4), e.track_name);
  take(row.opt_text(5), e.track_library_name);
  take(row.opt_text(6), e.track_id);
  take(row.opt_text(7), e.pilot);
  take(row.opt_text(8), e.device_id);
  take(row.opt_text(9), e.driver_id);
  take(row.text(10), e.sync_state);
  take(row.opt_text(11), e.cloud_id);
  take(row.text(12), e.file_type);
  take(row.opt_text(13), e.weather);
  take(row.opt_text(14), e.kart_profile_id);
  take(row.opt_text(15), e.session_type);
  take(row.text(16), e.import_status);
  take(row.opt_text(17), e.import_error);
  take(row.flag(18), e.archived);
  take(get_json_column(row, 19), e.metadata);
  take(row.int64(20), e.lap_count);
  take(row.opt_int64(21), e.best_lap_ms);
  take(row.opt_text(22), best_id);
  take(row.opt_int64(23), best_time);
  take(row.opt_text(24), e.kart_class);
  take(row.opt_text(25), e.driver_name);
  take(row.opt_text(26), e.driver_short_name);
  take(row.opt_text(27), e.kart_profile_name);
  take(row.opt_text(28), e.track_short_name);
  take(row.opt_text(29), e.track_city);
  take(row.opt_text(30), e.label);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  if (best_id && best_time) e.best_racing_lap = BestRacingLap{std::move(*best_id), *best_time};
  return e;
}

std::expected<std::vector<SessionListEntry>, LibraryError> query_session_list(db::Connection& connection) {
  return query_all(connection, session_list_sql(), {}, read_session_list_entry);
}

}  // namespace corvale_core::library
