/*
 * Keeps the sync_conflicts rows: writes one when a session edit meets another value, lists the
 * open ones, and closes or restores one at the user's choice. A row counts as open while
 * resolved_at is null. Dismissing sets that column at once; restoring instead records a new
 * journal edit and notes its id in restore_edit_id, so the row stays open until something outside
 * these functions resolves it. Listing and dismissing read the current people scope first, because
 * conflicts of people records belong to one account, while session and lap conflicts are reachable
 * under any.
 */
#include "library/journal/conflicts.hpp"

#include <optional>
#include <utility>

#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/session_edits.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

// An absent scope binds as SQL NULL, and "base_url = NULL" is never true. With no current scope,
// the queries below therefore still match session and lap rows but no people rows.
std::optional<std::string_view> base_url_of(const std::optional<Scope>& scope) {
  return scope ? std::optional<std::string_view>(scope->base_url) : std::nullopt;
}

std::optional<std::string_view> account_of(const std::optional<Scope>& scope) {
  return scope ? std::optional<std::string_view>(scope->account_user_id) : std::nullopt;
}

// The restore's edit for a conflict of a session, a lap or a people record.
std::expected<std::string, SessionEditError> record_restore_edit(db::Connection& connection,
                                                                 const ConflictRestoreRow& conflict,
                                                                 std::string_view group, const json::JsonValue& value,
                                                                 const TimeEvidence& now) {
  if (!is_people_record_type(conflict.record_type)) {
    return record_session_group_edit(connection, conflict.session_id, group, value, now, JournalSource::restore);
  }
  // A people edit is made in the scope stored on the conflict, not the current one, so a row
  // lacking its record id or either half of that scope can't be restored.
  if (!conflict.record_id || !conflict.base_url || !conflict.account_user_id) {
    return std::unexpected(SessionEditError::not_found());
  }
  const Scope scope{*conflict.base_url, *conflict.account_user_id};
  return restore_people_group_edit(connection, scope, conflict.record_type, *conflict.record_id, group, value, now);
}

}  // namespace

std::expected<std::string, LibraryError> insert_session_conflict(db::Connection& connection,
                                                                 const SessionConflict& conflict) {
  std::string id = to_string(new_uuid_v4());
  // Null when the conflict has no kept side; the three kept columns are then written as NULL,
  // while the replaced side is always there.
  const ConflictSide* kept = conflict.kept ? &*conflict.kept : nullptr;
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, group_name, kind, kept_value, "
      "kept_source, kept_time, replaced_value, replaced_source, replaced_time, lap_number) VALUES (?1, ?2, ?3, ?4, ?5, "
      "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
      {id, base_url_of(conflict.scope), account_of(conflict.scope), conflict.session_id, conflict.group_name,
       conflict.kind, kept ? std::optional(json::write_value(kept->value)) : std::nullopt,
       kept ? std::optional<std::string_view>(kept->source) : std::nullopt, kept ? kept->time : std::nullopt,
       json::write_value(conflict.replaced.value), conflict.replaced.source, conflict.replaced.time,
       conflict.lap_number});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  return id;
}

std::expected<std::vector<SyncConflict>, LibraryError> list_open_conflicts(db::Connection& connection) {
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // The left joins keep a conflict in the list even when its session or track row is gone. Rows
  // with the same created_at fall back to rowid, so the latest insert still comes first.
  auto rows = query_all(
      connection,
      "SELECT c.id, c.session_id, c.group_name, c.kind, c.kept_value, c.kept_source, c.kept_time, c.replaced_value, "
      "c.replaced_source, c.replaced_time, c.lap_number, c.restore_edit_id, s.track_name, t.city, s.session_date, "
      "s.metadata, c.record_type, c.record_id, c.record_title, c.reason, t.short_name FROM sync_conflicts c LEFT JOIN "
      "sessions s ON s.id = c.session_id LEFT JOIN tracks t ON t.id = s.track_id WHERE c.resolved_at IS NULL AND "
      "(c.record_type IN ('session', 'lap') OR (c.base_url = ?1 AND c.account_user_id = ?2)) ORDER BY c.created_at "
      "DESC, c.rowid DESC",
      {base_url_of(*scope), account_of(*scope)}, read_conflict_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<SyncConflict> conflicts;
  conflicts.reserve(rows->size());
  for (ConflictRow& row : *rows) conflicts.push_back(conflict_record_from_row(std::move(row)));
  return conflicts;
}

std::expected<void, SessionEditError> dismiss_conflict_row(db::Connection& connection, std::string_view conflict_id) {
  auto scope = current_people_scope(connection);
  if (!scope) return library_failure(std::move(scope.error()));
  // The conditions and the write are one statement, so the change count is the whole answer. Zero
  // covers an unknown id, a row already resolved, a people row of another account and a kind that
  // can't be dismissed, such as "deleted_elsewhere". Dismissing the same row twice thus gives
  // not_found the second time.
  auto changed = connection.execute_cached(
      "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1 AND resolved_at IS "
      "NULL AND (kind = 'refused' OR (kind = 'replaced' AND kept_source = 'this_mac')) AND (record_type IN "
      "('session', 'lap') OR (base_url = ?2 AND account_user_id = ?3))",
      {conflict_id, base_url_of(*scope), account_of(*scope)});
  if (!changed) return library_failure(std::move(changed.error()));
  if (*changed == 0) return std::unexpected(SessionEditError::not_found());
  return {};
}

std::expected<std::string, SessionEditError> restore_conflict_row(db::Connection& connection,
                                                                  std::string_view conflict_id,
                                                                  const TimeEvidence& now) {
  auto conflict = db::optional_row(query_open_conflict_row(connection, conflict_id));
  if (!conflict) return library_failure(std::move(conflict.error()));
  if (!*conflict) return std::unexpected(SessionEditError::not_found());
  const ConflictRestoreRow& row = **conflict;
  if (row.kind == "refused") return std::unexpected(SessionEditError::not_found());
  if (row.kind != "replaced" && row.kind != "deleted_elsewhere") {
    return std::unexpected(SessionEditError::invalid("Choose a lap on the session page."));
  }
  // Asking again returns the edit already recorded, so repeated calls don't add a second journal
  // edit for the same conflict.
  if (row.restore_edit_id) return *row.restore_edit_id;
  // A "replaced" conflict on group "driver" writes its replaced_value back to "driver"; a
  // "deleted_elsewhere" one writes false to the group "deleted", whatever group the row names.
  const bool replaced = row.kind == "replaced";
  const std::string group = replaced ? row.group_name : "deleted";
  const json::JsonValue value = replaced ? json_text_or_null(row.replaced_value) : json::JsonValue(false);
  // The edit and its mark on the conflict must stand or fall together. An edit kept without the
  // mark would get past the restore_edit_id check above, and the next call would record another.
  return run_in_savepoint(connection, "journal_restore", [&]() -> std::expected<std::string, SessionEditError> {
    auto edit_id = record_restore_edit(connection, row, group, value, now);
    if (!edit_id) return edit_id;
    auto marked = connection.execute_cached("UPDATE sync_conflicts SET restore_edit_id = ?1 WHERE id = ?2",
                                            {*edit_id, conflict_id});
    if (!marked) return library_failure(std::move(marked.error()));
    return edit_id;
  });
}

}  // namespace corvale_core::library::journal
