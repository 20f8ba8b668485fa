/*
 * Builds the upload and review lists from `sessions` and writes a session's sync columns back.
 * Each read pairs a fixed SELECT with a row reader that takes the columns by position, so a column
 * added or moved in one must be added or moved in the other. The three SELECTs share one subquery
 * for the kart profile's cloud id, which ties them to the alias `s`. Soft-deleted sessions are
 * left out of the reads, but not of the write.
 */
#include "library/sync.hpp"

#include <utility>

#include "base/db/guards.hpp"
#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"

namespace corvale_core::library {

namespace {

// Serves both SELECTs that yield a PendingUploadRow, so their six columns must stay in the same
// order.
std::expected<PendingUploadRow, db::Error> read_pending_upload_row(const db::Row& row) {
  return read_record<PendingUploadRow>([&](PendingUploadRow& r) {
    return read_fields(row, r.id, r.file_path, r.original_filename, r.pilot, r.pilot_source,
                       r.kart_profile_cloud_id);
  });
}

std::expected<ReviewSessionRow, db::Error> read_review_session_row(const db::Row& row) {
  // Kept outside the record because only values derived from it are returned; `lenient` keeps
  // unreadable metadata from failing the whole list.
  std::optional<json::JsonValue> metadata;
  auto review = read_record<ReviewSessionRow>([&](ReviewSessionRow& r) {
    return read_fields(row, r.id, r.file_path, r.original_filename, r.pilot, r.pilot_source, r.name,
                       r.track_name, r.session_date, r.sync_payload, r.device_id, lenient(metadata),
                       r.lap_count, r.best_lap_ms, r.kart_profile_cloud_id, r.track_short_name);
  });
  if (!review) return review;
  auto fields = read_session_metadata_json(metadata);
  review->metadata_time = std::move(fields.time);
  review->duration_secs = fields.duration;
  // Must follow the move above: `fields.time` is given away by then, so the text is made from the
  // record's own member.
  review->start_text = format_session_start_text(review->session_date, review->metadata_time);
  return review;
}

}  // namespace

const std::string& listed_kart_profile_cloud_id_sql() {
  // Without a `sync_scope` row the join is empty, and a NULL on either side of a comparison is no
  // match; both give NULL.
  static const std::string sql =
      "(SELECT k.cloud_id FROM kart_profiles k JOIN settings st ON st.key = 'sync_scope' WHERE k.id = "
      "s.kart_profile_id AND k.listed = 1 AND k.cloud_id IS NOT NULL AND k.base_url = json_extract(st.value, "
      "'$.base_url') AND k.account_user_id = json_extract(st.value, '$.account_user_id'))";
  return sql;
}

std::expected<std::vector<PendingUploadRow>, LibraryError> list_pending_uploads(db::Connection& connection) {
  static const std::string sql =
      "SELECT s.id, s.file_path, s.original_filename, s.pilot, s.pilot_source, " +
      listed_kart_profile_cloud_id_sql() +
      " FROM sessions s WHERE s.deleted_at IS NULL AND s.sync_state = 'pending' ORDER BY "
      "s.created_at ASC";
  return query_all(connection, sql, {}, read_pending_upload_row);
}

std::expected<std::optional<PendingUploadRow>, LibraryError> query_review_session_row(
    db::Connection& connection, std::string_view session_id) {
  // No test of `sync_state` here: a live session is found whatever its state.
  static const std::string sql = "SELECT s.id, s.file_path, s.original_filename, s.pilot, s.pilot_source, " +
                                 listed_kart_profile_cloud_id_sql() +
                                 " FROM sessions s WHERE s.deleted_at IS NULL AND s.id = ?1";
  return query_one(connection, sql, {session_id}, read_pending_upload_row);
}

std::expected<std::vector<ReviewSessionRow>, LibraryError> list_sessions_to_review(
    db::Connection& connection) {
  // With laps of 61200 and 60950 both flagged best, the smaller, 60950, is taken; with none
  // flagged the value is NULL.
  static const std::string sql =
      "SELECT s.id, s.file_path, s.original_filename, s.pilot, s.pilot_source, s.name, s.track_name, "
      "s.session_date, s.sync_payload, s.device_id, s.metadata, "
      "(SELECT count(*) FROM laps l WHERE l.session_id = s.id) AS lap_count,\n"
      "     (SELECT l.lap_time_ms FROM laps l WHERE l.session_id = s.id AND l.is_best_lap = 1\n"
      "     ORDER BY l.lap_time_ms ASC LIMIT 1) AS best_lap_ms, " +
      listed_kart_profile_cloud_id_sql() +
      ", (SELECT t.short_name FROM tracks t WHERE t.id = s.track_id) FROM sessions s WHERE s.deleted_at IS "
      "NULL "
      "AND s.sync_state = 'needs_review' ORDER BY s.created_at ASC";
  return query_all(connection, sql, {}, read_review_session_row);
}

std::expected<void, LibraryError> write_session_sync_state(db::Connection& connection,
                                                           const SessionSyncUpdate& update) {
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return std::unexpected(LibraryError(std::move(transaction.error())));
  // The values follow the placeholders, not the member order of the struct. All four columns are
  // overwritten, so a caller that wants to keep a stored `cloud_id` must pass it again.
  auto written = connection.execute(
      "UPDATE sessions SET sync_state = ?1, cloud_id = ?2, sync_error = ?3, sync_payload = ?4 WHERE id = ?5",
      {to_text(update.state), update.cloud_id, update.sync_error, update.sync_payload, update.id});
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  // A failed commit is reported as an error, so success means the new state was committed.
  if (auto committed = transaction->commit(); !committed) return std::unexpected(LibraryError(std::move(committed.error())));
  return {};
}

}  // namespace corvale_core::library
