#include "library/comparison_context.hpp"

#include <utility>

#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

const std::string& context_session_sql() {
  static const std::string sql =
      "SELECT s.id, s.name, s.pilot, s.track_id, s.session_type, s.time_sync_fidelity, s.sync_offset_ms, "
      "s.sync_offset_source,\n"
      "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id),\n"
      "(SELECT l.id FROM laps l WHERE l.session_id = s.id AND l.lap_type = 'racing' AND l.is_valid = 1 AND "
      "l.lap_time_ms > 0 ORDER BY l.lap_time_ms, l.lap_number LIMIT 1),\n"
      "t.lat, t.lon, s.sync_offset_confidence, s.sync_offset_evidence, s.time_base_provenance, s.metadata,\n"
      "s.track_name, t.city, s.session_date, s.class,\n" +
      driver_name_sql() + ", " + driver_short_name_sql() +
      ", t.short_name\n"
      "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n"
      "WHERE s.id = ?1 AND s.deleted_at IS NULL";
  return sql;
}

std::expected<ContextSessionRow, db::Error> read_context_session(const db::Row& row) {
  std::optional<json::JsonValue> metadata;
  auto context = read_record<ContextSessionRow>([&](ContextSessionRow& r) {
    return read_fields(row, r.id, r.name, r.pilot, lenient(r.track_id), r.session_type, r.time_sync_fidelity,
                       r.sync_offset_ms, r.sync_offset_source, r.lap_count, lenient(r.best_lap_id),
                       r.track_lat, r.track_lon, r.sync_offset_confidence, lenient(r.sync_offset_evidence),
                       r.time_base_provenance, lenient(metadata), r.track_name, r.track_city, r.session_date,
                       r.kart_class, r.driver_name, r.driver_short_name, r.track_short_name);
  });
  if (context) context->recording_time = read_session_metadata_json(metadata).time;
  return context;
}

}  // namespace

Result<std::optional<ContextSessionRow>> query_context_session_row(db::Connection& connection,
                                                                   const Uuid& session_id) {
  return query_one(connection, context_session_sql(), {to_string(session_id)}, read_context_session);
}

}  // namespace corvale_core::library
