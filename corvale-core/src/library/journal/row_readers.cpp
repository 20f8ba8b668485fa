/*
 * Runs the journal's single-row SELECTs and turns database rows into typed values; some functions
 * only build SQL text or read a row that the caller's own query produced. The lookups go through
 * cached_row, so they share the connection's statement cache and its error path. A lookup without
 * a matching row has no value to give, and callers that accept absence wrap it in
 * db::optional_row, as revisions.cpp does. Columns are matched by position, so each SELECT list
 * and its reader must change together. Nothing here writes to the database.
 */
#include "library/journal/row_readers.hpp"

#include "base/text.hpp"
#include "library/columns.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

// These lookups run once per record or group of a pulled page: their statements come from the
// connection's cache instead of being prepared anew on every call.
template <typename F>
db::ReadResult<F> cached_row(db::Connection& connection, std::string_view sql,
                             std::initializer_list<db::Param> params, F&& read) {
  // The SQL text is what the cache is asked for, so record values go in as bound parameters.
  // Pasting an id into the text would make a different statement for each record and defeat the
  // reuse.
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  return (*statement)->query_row(params, std::forward<F>(read));
}

// For columns read as required text: the result type has no place for NULL, so a nullable column
// belongs in optional_text_of.
std::expected<std::string, db::Error> text_of(db::Connection& connection, std::string_view sql,
                                              std::initializer_list<db::Param> params) {
  return cached_row(connection, sql, params, [](const db::Row& row) { return row.text(0); });
}

// Keeps two kinds of absence apart: a NULL column is a successful read with an empty optional,
// while a missing row is not a successful read. Wrapped in db::optional_row this gives two layers,
// which session_in_scope in revisions.cpp unpacks one by one.
std::expected<std::optional<std::string>, db::Error> optional_text_of(db::Connection& connection, std::string_view sql,
                                                                     std::initializer_list<db::Param> params) {
  return cached_row(connection, sql, params, [](const db::Row& row) { return row.opt_text(0); });
}

// Serves counts and revisions, and also the "SELECT 1" probes below, where the number says nothing
// and the presence of a row is the whole answer.
std::expected<std::int64_t, db::Error> integer_of(db::Connection& connection, std::string_view sql,
                                                  std::initializer_list<db::Param> params) {
  return cached_row(connection, sql, params, [](const db::Row& row) { return row.int64(0); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One-row lookups

std::expected<std::string, db::Error> query_track_log_record_row(db::Connection& connection, std::string_view edit_id) {
  // The edit id is the sole filter, so this returns the evidence of a journal row of whatever
  // record type or group.
  return text_of(connection, "SELECT evidence FROM sync_journal WHERE edit_id = ?1", {edit_id});
}

std::expected<std::optional<std::string>, db::Error> query_local_stamp_sent_evidence_row(
    db::Connection& connection, std::string_view session_id, std::string_view group_name) {
  // The scope is fixed in the SQL instead of bound, so the key here is just the session and the
  // group. query_people_record_row_b reads the same column for a scope the caller chooses.
  return optional_text_of(connection,
                          "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' "
                          "AND record_type = 'session' AND record_key = ?1 AND group_name = ?2",
                          {session_id, group_name});
}

std::expected<std::optional<std::string>, db::Error> query_people_record_row_b(db::Connection& connection,
                                                                              const GroupKey& key) {
  // All five parts of the key are bound. Leaving one out could pick up the stamp of another
  // account, record or group, as query_row is after one row and nothing here orders the matches.
  return optional_text_of(connection,
                          "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 "
                          "AND record_type = ?3 AND record_key = ?4 AND group_name = ?5",
                          {key.base_url, key.account_user_id, key.record_type, key.record_key, key.group_name});
}

std::expected<std::string, db::Error> query_local_deleted_stamp_time_row(db::Connection& connection,
                                                                         std::string_view session_id) {
  // Reads the time of the 'deleted' group's stamp from the same fixed scope as
  // query_local_stamp_sent_evidence_row. A session without such a stamp has no row, which differs
  // from a stamp with some time in it.
  return text_of(connection,
                 "SELECT edit_time FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND "
                 "record_type = 'session' AND record_key = ?1 AND group_name = 'deleted'",
                 {session_id});
}

std::expected<ServerImageRow, db::Error> query_server_image_row(db::Connection& connection, const GroupKey& key) {
  // The key's record_key is compared with the record_id column here, while the stamp queries
  // compare it with a record_key column. A caller therefore has to fill the key with the id that
  // server images are stored under.
  return cached_row(connection, 
      "SELECT value, stamp, record_revision FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 "
      "AND record_type = ?3 AND record_id = ?4 AND group_name = ?5",
      {key.base_url, key.account_user_id, key.record_type, key.record_key, key.group_name},
      [](const db::Row& row) -> std::expected<ServerImageRow, db::Error> {
        // The type list follows the SELECT list: value, stamp, revision. The stamp alone may be
        // NULL, so an image without a stamp is still read as an image.
        auto c = row.columns<std::string, std::optional<std::string>, std::int64_t>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [value, stamp, revision] = *c;
        return ServerImageRow{std::move(value), std::move(stamp), revision};
      });
}

std::expected<std::int64_t, db::Error> query_record_revision_row(db::Connection& connection,
                                                                 std::string_view base_url,
                                                                 std::string_view account_user_id,
                                                                 std::string_view record_type,
                                                                 std::string_view record_id) {
  // No group takes part in this key: the revision read here is that of the record as a whole,
  // while the record_revision in query_server_image_row is stored with one group's image.
  return integer_of(connection,
                    "SELECT record_revision FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND "
                    "record_type = ?3 AND record_id = ?4",
                    {base_url, account_user_id, record_type, record_id});
}

std::expected<std::int64_t, db::Error> query_acked_revision_count_row(
    db::Connection& connection, std::string_view base_url, std::string_view account_user_id,
    std::string_view session_cloud_id, std::int64_t base_revision, std::int64_t current_revision) {
  // The range leaves out the base and includes the current revision. With base 5 and current 8,
  // rows at 5, 6, 6 and 8 count as 2, since several edits acknowledged at one revision are one
  // step. An aggregate without GROUP BY returns a row even when nothing matches, so no own edits
  // read as 0 and not as a missing row.
  return integer_of(connection,
                    "SELECT count(DISTINCT record_revision) FROM sync_acked_edits WHERE base_url = ?1 AND "
                    "account_user_id = ?2 AND session_cloud_id = ?3 AND record_revision > ?4 AND record_revision <= ?5",
                    {base_url, account_user_id, session_cloud_id, base_revision, current_revision});
}

std::expected<std::string, db::Error> query_pull_state_horizon_row(db::Connection& connection,
                                                                   std::string_view base_url,
                                                                   std::string_view account_user_id) {
  // The horizon belongs to one account at one base URL; before a pull state is stored for that
  // pair there is no row, which the caller has to tell apart from a stored text.
  return text_of(connection, "SELECT horizon FROM sync_pull_state WHERE base_url = ?1 AND account_user_id = ?2",
                 {base_url, account_user_id});
}

std::expected<std::string, db::Error> query_setting_value(db::Connection& connection, std::string_view key) {
  // Settings carry no account scope in this lookup, so a value that must differ per account needs
  // that difference in its key.
  return text_of(connection, "SELECT value FROM settings WHERE key = ?1", {key});
}

std::expected<std::string, db::Error> query_lap_key_session_cloud_id_row(db::Connection& connection,
                                                                         std::string_view base_url,
                                                                         std::string_view account_user_id,
                                                                         std::string_view lap_record_id) {
  // Leads from a lap's record id to the cloud id of its session, not to the local session id. A
  // caller that needs the local row has to go on through a lookup by cloud id.
  return text_of(connection,
                 "SELECT session_cloud_id FROM sync_lap_keys WHERE base_url = ?1 AND account_user_id = ?2 AND "
                 "record_id = ?3",
                 {base_url, account_user_id, lap_record_id});
}

std::expected<ConflictRestoreRow, db::Error> query_open_conflict_row(db::Connection& connection,
                                                                     std::string_view conflict_id) {
  // The resolved_at test is part of the lookup, so a conflict that has been settled looks exactly
  // like an unknown id. A restore that starts from this row therefore cannot pick up a settled
  // conflict.
  return cached_row(connection, 
      "SELECT session_id, group_name, kind, replaced_value, restore_edit_id, record_type, record_id, base_url, "
      "account_user_id FROM sync_conflicts WHERE id = ?1 AND resolved_at IS NULL",
      {conflict_id}, [](const db::Row& row) -> std::expected<ConflictRestoreRow, db::Error> {
        ConflictRestoreRow out;
        // ColumnFields keeps a failed read until it is asked, so the columns can be taken in one
        // run and checked once. The record must not be handed out before that check, as some of
        // its fields may be unfilled.
        ColumnFields take;
        take(row.text(0), out.session_id);
        take(row.text(1), out.group_name);
        take(row.text(2), out.kind);
        take(row.text(3), out.replaced_value);
        take(row.opt_text(4), out.restore_edit_id);
        take(row.text(5), out.record_type);
        // The record id and both scope parts may be NULL in a conflict row, although the record
        // type is required; a caller must not assume that a conflict names an account.
        take(row.opt_text(6), out.record_id);
        take(row.opt_text(7), out.base_url);
        take(row.opt_text(8), out.account_user_id);
        if (take.failed()) return std::unexpected(std::move(*take.error()));
        return out;
      });
}

std::expected<std::int64_t, db::Error> query_unmatched_lap_conflict_row(
    db::Connection& connection, std::string_view session_id, std::string_view group_name, std::int64_t lap_number,
    std::string_view pulled_value, std::optional<std::string_view> base_url,
    std::optional<std::string_view> account_user_id) {
  // The scope is compared with IS because both parts may be absent: in SQL, NULL = NULL is not
  // true, so a conflict without an account would never be found with "=" and could be taken for a
  // new one. The pulled value is part of the match, so the same lap with a different value counts
  // as another conflict.
  return integer_of(connection,
                    "SELECT 1 FROM sync_conflicts WHERE session_id = ?1 AND kind = 'unmatched_lap' AND group_name = ?2 "
                    "AND lap_number = ?3 AND replaced_value = ?4 AND resolved_at IS NULL AND base_url IS ?5 AND "
                    "account_user_id IS ?6 LIMIT 1",
                    {session_id, group_name, lap_number, pulled_value, base_url, account_user_id});
}

// ---------------------------------------------------------------------------------------------
// Sessions, laps and tracks

namespace {

// Puts the local id first and the cloud id second for three queries. It passes an empty cloud id
// on as it comes; whether that text becomes NULL is decided in the SQL of each query.
std::expected<SessionCloudIds, db::Error> session_cloud_ids_of_row(const db::Row& row) {
  auto c = row.columns<std::string, std::optional<std::string>>();
  if (!c) return std::unexpected(std::move(c.error()));
  return SessionCloudIds{std::move(std::get<0>(*c)), std::move(std::get<1>(*c))};
}

}  // namespace

std::expected<std::optional<std::string>, db::Error> query_session_cloud_id_row(db::Connection& connection,
                                                                               std::string_view session_id) {
  // Returns the column as stored: an empty text stays an empty text here, while
  // query_session_cloud_ids_row turns it into NULL.
  return optional_text_of(connection, "SELECT cloud_id FROM sessions WHERE id = ?1", {session_id});
}

std::expected<SessionCloudIds, db::Error> query_session_cloud_ids_row(db::Connection& connection,
                                                                      std::string_view session_id) {
  // NULLIF folds an empty cloud id into NULL, so identity_of in revisions.cpp has one test for a
  // session that is local only.
  return cached_row(connection, "SELECT id, NULLIF(cloud_id, '') FROM sessions WHERE id = ?1", {session_id},
                              session_cloud_ids_of_row);
}

std::expected<SessionCloudIds, db::Error> query_lap_session_cloud_ids_row(db::Connection& connection,
                                                                          std::string_view lap_id) {
  // The inner join gives no row for an unknown lap and also none for a lap whose session row is
  // absent; read_lap_session_cloud_ids reports both as missing.
  return cached_row(connection, 
      "SELECT s.id, NULLIF(s.cloud_id, '') FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.id = "
      "?1",
      {lap_id}, session_cloud_ids_of_row);
}

std::expected<SessionCloudIds, db::Error> query_journal_edit_session_row(db::Connection& connection,
                                                                         std::string_view edit_id) {
  // The join drops edits whose session_id matches no session, so these look like an unknown edit
  // id. Unlike the two queries above, the cloud id comes back as stored, without NULLIF.
  return cached_row(connection, 
      "SELECT s.id, s.cloud_id FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = "
      "?1",
      {edit_id}, session_cloud_ids_of_row);
}

std::expected<std::string, db::Error> query_live_session_by_cloud_id_row(db::Connection& connection,
                                                                         std::string_view cloud_id) {
  // More than one session may carry the same cloud id. Sessions with deleted_at set are passed
  // over and, of the rest, the one with the greatest created_at is taken, so a session in the
  // trash is not returned even when it is the newest.
  return text_of(connection,
                 "SELECT id FROM sessions WHERE cloud_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC LIMIT 1",
                 {cloud_id});
}

std::expected<std::string, db::Error> query_other_session_with_cloud_id_row(db::Connection& connection,
                                                                            std::string_view cloud_id,
                                                                            std::string_view session_id) {
  // There is no deleted_at test, so a trashed session holding the cloud id counts as well. LIMIT 1
  // without an order means the id found is just one of the holders, good for asking whether there
  // is one.
  return text_of(connection, "SELECT id FROM sessions WHERE cloud_id = ?1 AND id <> ?2 LIMIT 1",
                 {cloud_id, session_id});
}

std::expected<bool, db::Error> query_session_live_row(db::Connection& connection, std::string_view session_id) {
  // True means not deleted, and an unknown session gives no row instead of false.
  // query_session_cloud_state_row below reports the opposite sense, true for deleted, so the two
  // flags must not be swapped.
  return cached_row(connection, "SELECT deleted_at IS NULL FROM sessions WHERE id = ?1", {session_id},
                              [](const db::Row& row) { return row.flag(0); });
}

std::expected<std::pair<std::optional<std::string>, bool>, db::Error> query_session_cloud_state_row(
    db::Connection& connection, std::string_view session_id) {
  return cached_row(connection, 
      "SELECT cloud_id, deleted_at IS NOT NULL FROM sessions WHERE id = ?1", {session_id},
      [](const db::Row& row) -> std::expected<std::pair<std::optional<std::string>, bool>, db::Error> {
        auto c = row.columns<std::optional<std::string>, bool>();
        if (!c) return std::unexpected(std::move(c.error()));
        return std::pair{std::move(std::get<0>(*c)), std::get<1>(*c)};
      });
}

// The offset lets a query put columns of its own ahead of the group columns: with first = 3,
// kart_class is read from column 3 and track_name from column 7. The eighteen reads must stay in
// the order of kSessionGroupColumns, because a swap between two text columns would still read
// without an error.
std::expected<SessionGroupColumns, db::Error> read_session_group_columns(const db::Row& row, int first) {
  SessionGroupColumns g;
  ColumnFields take;
  take(row.opt_text(first + 0), g.kart_class);
  take(row.opt_text(first + 1), g.session_type);
  take(row.opt_text(first + 2), g.session_type_source);
  take(row.opt_text(first + 3), g.track_id);
  // The track name is the one group column read as required text; the others accept NULL.
  take(row.text(first + 4), g.track_name);
  take(row.opt_text(first + 5), g.track_confidence);
  take(row.opt_text(first + 6), g.pilot);
  take(row.opt_text(first + 7), g.pilot_source);
  take(row.opt_text(first + 8), g.weather);
  take(row.opt_real(first + 9), g.gps_offset_lat);
  take(row.opt_real(first + 10), g.gps_offset_lon);
  take(row.opt_int64(first + 11), g.sync_offset_ms);
  take(row.opt_text(first + 12), g.sync_offset_source);
  take(row.opt_text(first + 13), g.archived_at);
  take(row.opt_text(first + 14), g.deleted_at);
  take(row.opt_text(first + 15), g.driver_id);
  take(row.opt_text(first + 16), g.kart_profile_id);
  take(row.opt_text(first + 17), g.label);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return g;
}

std::expected<SessionGroupColumns, db::Error> query_session_group_columns_row(db::Connection& connection,
                                                                             std::string_view session_id) {
  // A function-local static is built on the first call and kept, so later calls neither join the
  // text again nor change what the statement cache is asked for.
  static const std::string kSql = "SELECT " + std::string(kSessionGroupColumns) + " FROM sessions WHERE id = ?1";
  return cached_row(connection, kSql, {session_id},
                    [](const db::Row& row) { return read_session_group_columns(row, 0); });
}

std::expected<std::pair<std::string, std::string>, db::Error> query_lap_role_row(db::Connection& connection,
                                                                                std::string_view lap_id,
                                                                                std::string_view session_id) {
  // Both ids must match, so a lap that belongs to another session is treated like an unknown lap
  // and its role is not returned.
  return cached_row(connection, "SELECT lap_type, lap_type_source FROM laps WHERE id = ?1 AND session_id = ?2",
                              {lap_id, session_id}, read_text_pair_row);
}

std::expected<std::string, db::Error> query_journal_row_c(db::Connection& connection, std::string_view track_id) {
  // Reads a track's name by its id; no journal table is involved.
  return text_of(connection, "SELECT name FROM tracks WHERE id = ?1", {track_id});
}

std::expected<std::int64_t, db::Error> query_track_exists_row(db::Connection& connection, std::string_view track_id) {
  return integer_of(connection, "SELECT 1 FROM tracks WHERE id = ?1", {track_id});
}

std::expected<std::int64_t, db::Error> query_manual_session_type_row(db::Connection& connection,
                                                                     std::string_view session_id) {
  // A row comes back just for the source 'manual'. An unknown session, a NULL source and another
  // source all give no row, so the caller learns whether the type was set by hand but not why it
  // was not.
  return integer_of(connection, "SELECT 1 FROM sessions WHERE id = ?1 AND session_type_source = 'manual'",
                    {session_id});
}

std::expected<std::optional<std::string>, db::Error> query_journal_row_b(db::Connection& connection,
                                                                        std::string_view session_id) {
  // Hands back the metadata column as raw text, without parsing it; NULL is a session without
  // metadata.
  return optional_text_of(connection, "SELECT metadata FROM sessions WHERE id = ?1", {session_id});
}

std::expected<std::optional<std::string>, db::Error> query_journal_row_a(db::Connection& connection,
                                                                        std::string_view session_id) {
  return optional_text_of(connection, "SELECT device_id FROM sessions WHERE id = ?1", {session_id});
}

std::expected<SessionPilotContext, db::Error> query_session_pilot_context_row(db::Connection& connection,
                                                                             std::string_view session_id) {
  // The device and rcr_name may be NULL, but session_date is read as required text, so a NULL
  // there fails the whole read and does not give a partial context.
  return cached_row(connection, 
      "SELECT device_id, rcr_name, session_date FROM sessions WHERE id = ?1", {session_id},
      [](const db::Row& row) -> std::expected<SessionPilotContext, db::Error> {
        auto c = row.columns<std::optional<std::string>, std::optional<std::string>, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [device, rcr, date] = *c;
        return SessionPilotContext{std::move(device), std::move(rcr), std::move(date)};
      });
}

std::expected<ClearedTrackContext, db::Error> query_cleared_track_context_row(db::Connection& connection,
                                                                             std::string_view session_id) {
  // The inner join needs the session's track_id to point at an existing track. A session without a
  // track gives no row, so this has to run while the link is still in place; after track_id is
  // cleared the coordinates can no longer be reached this way.
  return cached_row(connection, 
      "SELECT s.content_summary, t.lat, t.lon FROM sessions s JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1",
      {session_id}, [](const db::Row& row) -> std::expected<ClearedTrackContext, db::Error> {
        auto c = row.columns<std::optional<std::string>, double, double>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [summary, lat, lon] = *c;
        return ClearedTrackContext{std::move(summary), lat, lon};
      });
}

std::expected<std::optional<std::string>, db::Error> query_people_record_row(db::Connection& connection,
                                                                            std::string_view session_id) {
  // Returns the driver link as the session stores it. It is not checked against the drivers table,
  // so the id may name a driver that has no row there.
  return optional_text_of(connection, "SELECT driver_id FROM sessions WHERE id = ?1", {session_id});
}

// ---------------------------------------------------------------------------------------------
// People and track-log records

namespace {

// "SELECT <columns> FROM <table of the record type> WHERE <scope and id>", or none.
std::optional<std::string> people_row_sql(std::string_view columns, std::string_view record_type) {
  // Table names cannot be bound as parameters, so the name is pasted in. It comes from the fixed
  // set behind people_table_name and not from the caller's text; an unknown record type ends in an
  // empty optional before any SQL exists. The columns text is pasted in unchecked, so it must stay
  // a constant of this code.
  const std::optional<PeopleTable> table = people_table_name(record_type);
  if (!table) return std::nullopt;
  return "SELECT " + std::string(columns) + " FROM " + std::string(to_text(*table)) +
         " WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3";
}

// Binds ?1, ?2 and ?3 as base URL, account and id, the numbering that the SQL passed in must
// follow. The record type is not bound: it is already settled by the table in the text.
template <typename Read>
auto scoped_row(db::Connection& connection, std::string_view sql, const PeopleRecordKey& key, Read read) {
  return cached_row(connection, sql, {key.base_url, key.account_user_id, key.id}, read);
}

// Three answers have to stay apart: an empty outer optional for a record type without a table, a
// filled outer with an empty inner for a NULL column, and the text itself. A missing row is none
// of these and comes back through the error side.
std::expected<std::optional<std::optional<std::string>>, db::Error> people_optional_text(
    db::Connection& connection, std::string_view column, const PeopleRecordKey& key) {
  const std::optional<std::string> sql = people_row_sql(column, key.record_type);
  if (!sql) return std::nullopt;
  auto value = scoped_row(connection, *sql, key, [](const db::Row& row) { return row.opt_text(0); });
  if (!value) return std::unexpected(std::move(value.error()));
  // std::optional around an optional deduces the same single layer, so the outer layer is added by
  // the conversion to the return type. A NULL column thus still arrives as a filled outer
  // optional, distinct from the unknown type above.
  return std::optional(std::move(*value));
}

// The two record types for which a name is read or aliases are searched below. Other types get an
// empty optional there before any query is made.
bool is_person(std::string_view record_type) { return record_type == "driver" || record_type == "kart_profile"; }

}  // namespace

std::expected<std::optional<std::optional<std::string>>, db::Error> query_people_record_refused_row(
    db::Connection& connection, const PeopleRecordKey& key) {
  // A filled inner text marks a refused record; undelivered_rows_sql leaves such records out by
  // testing the same column for NULL.
  return people_optional_text(connection, "refused", key);
}

std::expected<std::optional<std::optional<std::string>>, db::Error> query_people_record_cloud_id_row(
    db::Connection& connection, const PeopleRecordKey& key) {
  return people_optional_text(connection, "cloud_id", key);
}

std::expected<bool, db::Error> query_track_log_entry_deleted_row(db::Connection& connection,
                                                                 const PeopleRecordKey& key) {
  // The table is fixed in the text and key.record_type is not consulted, so the caller must know
  // that the key names a track-log entry. A deleted entry still has its row: true means marked
  // deleted, no row means unknown.
  return scoped_row(connection,
                    "SELECT deleted FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                    key, [](const db::Row& row) { return row.flag(0); });
}

// Asks whether an id is in use under another scope. For a key in scope A, a record with that id or
// cloud id in scope B gives true, while the same record in A alone gives false. An empty optional
// means the question does not apply to this record type.
std::expected<std::optional<bool>, db::Error> query_people_id_known_elsewhere_row(db::Connection& connection,
                                                                                 const PeopleRecordKey& key) {
  const std::optional<PeopleTable> table = people_table_name(key.record_type);
  if (!table || !is_person(key.record_type)) return std::nullopt;
  const std::string t(to_text(*table));
  // The first EXISTS looks at ids and cloud ids, the second at aliases. The join makes an alias
  // count just while the record it leads to still has a row in the alias's own scope, so a
  // leftover alias does not make an id known. The scope test is NOT around both parts, so a
  // differing URL or a differing account is enough to be elsewhere.
  const std::string sql =
      "SELECT EXISTS (SELECT 1 FROM " + t +
      " o WHERE NOT (o.base_url = ?1 AND o.account_user_id = ?2) AND (o.id = ?3 OR o.cloud_id = ?3)) OR EXISTS "
      "(SELECT 1 FROM people_aliases a JOIN " +
      t +
      " t ON t.base_url = a.base_url AND t.account_user_id = a.account_user_id AND t.id = a.id WHERE NOT "
      "(a.base_url = ?1 AND a.account_user_id = ?2) AND a.record_type = ?4 AND a.alias_id = ?3)";
  // ?4 is needed because people_aliases is filtered by a record_type column, while the people
  // table is already chosen by its name. That is why this call binds four values and does not go
  // through scoped_row.
  auto known = cached_row(connection, sql, {key.base_url, key.account_user_id, key.id, key.record_type},
                                    [](const db::Row& row) { return row.flag(0); });
  if (!known) return std::unexpected(std::move(known.error()));
  return *known;
}

std::expected<std::optional<std::string>, db::Error> query_people_record_name_row(db::Connection& connection,
                                                                                 const PeopleRecordKey& key) {
  if (!is_person(key.record_type)) return std::nullopt;
  // The dereference relies on people_table_name knowing both types that is_person lets through; a
  // type added to is_person needs a table there too.
  auto name = scoped_row(connection, *people_row_sql("name", key.record_type), key,
                         [](const db::Row& row) { return row.text(0); });
  if (!name) return std::unexpected(std::move(name.error()));
  return std::move(*name);
}

std::expected<std::string, db::Error> query_track_log_entry_day_row(db::Connection& connection,
                                                                    const PeopleRecordKey& key) {
  return scoped_row(connection,
                    "SELECT day FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", key,
                    [](const db::Row& row) { return row.text(0); });
}

std::expected<std::pair<std::optional<std::string>, std::string>, db::Error> query_weight_reading_title_row(
    db::Connection& connection, const PeopleRecordKey& key) {
  // The left join keeps a reading whose driver row is absent, giving an empty name instead of no
  // row. The driver is matched on scope as well as id, so a driver with the same id in another
  // account does not lend its name.
  return scoped_row(
      connection,
      "SELECT d.name, r.recorded_on FROM driver_weight_readings r LEFT JOIN drivers d ON d.base_url = r.base_url AND "
      "d.account_user_id = r.account_user_id AND d.id = r.driver_id WHERE r.base_url = ?1 AND r.account_user_id = ?2 "
      "AND r.id = ?3",
      key, [](const db::Row& row) -> std::expected<std::pair<std::optional<std::string>, std::string>, db::Error> {
        auto c = row.columns<std::optional<std::string>, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        return std::pair{std::move(std::get<0>(*c)), std::move(std::get<1>(*c))};
      });
}

// An absent name and one of white space alone both leave just the day, so the title never starts
// with a comma. A name " A B " is trimmed and gives "A B, " followed by the day.
std::string weight_reading_title(const std::optional<std::string>& driver_name, std::string_view day) {
  const std::string_view name = driver_name ? trim_white_space(*driver_name) : std::string_view();
  if (name.empty()) return std::string(day);
  return std::string(name) + ", " + std::string(day);
}

// The guardian confirmation leaves the query as a yes or no made by IS NOT NULL, so the stored
// moment is not handed out. The fourteen reads follow the SELECT list by position; a new column is
// least risky at the end, where it shifts no other index.
std::expected<DriverGroupColumns, db::Error> query_driver_groups_row(db::Connection& connection,
                                                                     const PeopleRecordKey& key) {
  return scoped_row(
      connection,
      "SELECT first_name, middle_names, last_name, short_name, short_name_source, nationalities, license_type, "
      "date_of_birth, height_cm, photo_url, bio, archived, age_group, guardian_confirmed_at IS NOT NULL FROM drivers "
      "WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      key, [](const db::Row& row) -> std::expected<DriverGroupColumns, db::Error> {
        DriverGroupColumns d;
        ColumnFields take;
        take(row.text(0), d.first_name);
        take(row.opt_text(1), d.middle_names);
        take(row.opt_text(2), d.last_name);
        take(row.opt_text(3), d.short_name);
        // The source and nationalities are read as required text, while the short name itself may
        // be NULL: a driver without a short name still has a source for it.
        take(row.text(4), d.short_name_source);
        take(row.text(5), d.nationalities);
        take(row.opt_text(6), d.license_type);
        take(row.opt_text(7), d.date_of_birth);
        take(row.opt_int64(8), d.height_cm);
        take(row.opt_text(9), d.photo_url);
        take(row.opt_text(10), d.bio);
        take(row.flag(11), d.archived);
        take(row.opt_text(12), d.age_group);
        take(row.flag(13), d.guardian_confirmed);
        if (take.failed()) return std::unexpected(std::move(*take.error()));
        return d;
      });
}

std::expected<KartProfileGroupColumns, db::Error> query_kart_profile_groups_row(db::Connection& connection,
                                                                               const PeopleRecordKey& key) {
  return scoped_row(
      connection,
      "SELECT name, chassis, engine, class, engine_class, notes, engine_make, engine_model, engine_serial, "
      "chassis_make, chassis_model, chassis_serial, tires, chassis_year, deleted FROM kart_profiles WHERE base_url = "
      "?1 AND account_user_id = ?2 AND id = ?3",
      key, [](const db::Row& row) -> std::expected<KartProfileGroupColumns, db::Error> {
        KartProfileGroupColumns k;
        ColumnFields take;
        // The vector gets its twelve elements before the loop because each read stores into an
        // existing element.
        k.texts.resize(12);
        // Position i in texts is column i of the SELECT: 0 is the name, 3 the class, 6 the engine
        // make and 11 the chassis serial. Code that uses texts by index depends on this order, so
        // inserting a column in the middle moves the meaning of all positions after it.
        for (int i = 0; i < 12; ++i) take(row.opt_text(i), k.texts[static_cast<std::size_t>(i)]);
        take(row.opt_text(12), k.tires);
        take(row.opt_int64(13), k.chassis_year);
        take(row.flag(14), k.deleted);
        if (take.failed()) return std::unexpected(std::move(*take.error()));
        return k;
      });
}

std::expected<std::pair<std::optional<double>, bool>, db::Error> query_weight_reading_groups_row(
    db::Connection& connection, const PeopleRecordKey& key) {
  // A reading marked deleted is still returned, with its flag, since deletion is one of the values
  // asked for and not a filter. The weight may be NULL independently of the flag.
  return scoped_row(connection,
                    "SELECT weight_kg, deleted FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = "
                    "?2 AND id = ?3",
                    key, [](const db::Row& row) -> std::expected<std::pair<std::optional<double>, bool>, db::Error> {
                      auto c = row.columns<std::optional<double>, bool>();
                      if (!c) return std::unexpected(std::move(c.error()));
                      return std::pair{std::get<0>(*c), std::get<1>(*c)};
                    });
}

std::expected<std::pair<std::string, std::string>, db::Error> query_weight_reading_identity_row(
    db::Connection& connection, const PeopleRecordKey& key) {
  // Driver and day are both required, so the pair can be compared directly, without a case for
  // NULL.
  return scoped_row(connection,
                    "SELECT driver_id, recorded_on FROM driver_weight_readings WHERE base_url = ?1 AND "
                    "account_user_id = ?2 AND id = ?3",
                    key, read_text_pair_row);
}

std::expected<DriverShortNameRow, db::Error> query_driver_short_name_row(db::Connection& connection,
                                                                         const PeopleRecordKey& key) {
  return scoped_row(connection,
                    "SELECT short_name, short_name_source, first_name, last_name FROM drivers WHERE base_url = ?1 "
                    "AND account_user_id = ?2 AND id = ?3",
                    key, [](const db::Row& row) -> std::expected<DriverShortNameRow, db::Error> {
                      // The first name is required and the last name may be NULL, as in
                      // query_driver_groups_row. Four of a kind in one list are easy to mix up:
                      // the types alone would not reveal the source and the first name changing
                      // places.
                      auto c = row.columns<std::optional<std::string>, std::string, std::string,
                                           std::optional<std::string>>();
                      if (!c) return std::unexpected(std::move(c.error()));
                      auto& [short_name, source, first, last] = *c;
                      return DriverShortNameRow{std::move(short_name), std::move(source), std::move(first),
                                                std::move(last)};
                    });
}

// ---------------------------------------------------------------------------------------------
// Row readers

std::expected<std::pair<std::string, std::string>, db::Error> read_session_scope_pair_row(const db::Row& row) {
  return read_text_pair_row(row);
}

std::expected<std::string, db::Error> read_text_row(const db::Row& row) { return row.text(0); }

// Reads a 32-bit integer, where the other integer reads in this file are 64-bit.
std::expected<std::int32_t, db::Error> read_racing_lap_time_row(const db::Row& row) { return row.int32(0); }

// The query must supply session id, value, stamp, track id and confidence in this order. The last
// three may be NULL, so a session still without a track can be read.
std::expected<WaitingTrackChoiceRow, db::Error> read_waiting_track_choice_row(const db::Row& row) {
  auto c = row.columns<std::string, std::string, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::string>>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [session_id, value, stamp, track_id, confidence] = *c;
  return WaitingTrackChoiceRow{std::move(session_id), std::move(value), std::move(stamp), std::move(track_id),
                               std::move(confidence)};
}

// The middle column must be the trashed flag, not the deletion time: a query has to turn
// deleted_at into a truth value itself, as query_session_cloud_state_row does.
std::expected<CloudIdSessionRow, db::Error> read_cloud_id_session_row(const db::Row& row) {
  auto c = row.columns<std::string, bool, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, trashed, created_at] = *c;
  return CloudIdSessionRow{std::move(id), trashed, std::move(created_at)};
}

// Number, time and count are plain 64-bit integers next to each other, so a query that swaps two
// of them would still read without an error. The start alone may be NULL.
std::expected<SessionLapKeyRow, db::Error> read_session_lap_key_row(const db::Row& row) {
  auto c = row.columns<std::string, std::int64_t, std::int64_t, std::optional<std::int64_t>, std::int64_t>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [record_id, number, time, start, count] = *c;
  return SessionLapKeyRow{std::move(record_id), number, time, start, count};
}

// The four byte columns are passed on undecoded, the f8 pair before the f4 pair and first before
// last within each. Each may be NULL on its own, so the caller has to check for both ends of a
// pair before using them.
std::expected<LapSpanRow, db::Error> read_local_lap_time_ends_row(const db::Row& row) {
  using Bytes = std::optional<std::vector<std::uint8_t>>;
  auto c = row.columns<std::string, std::int64_t, std::int64_t, Bytes, Bytes, Bytes, Bytes>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, number, time, first_f8, last_f8, first_f4, last_f4] = *c;
  return LapSpanRow{std::move(id), number, time, std::move(first_f8), std::move(last_f8), std::move(first_f4),
                    std::move(last_f4)};
}

// The lap number may be NULL in a conflict row. Such a row can be read here, but
// query_unmatched_lap_conflict_row cannot find it, because that query compares the number with
// "=".
std::expected<UnmatchedLapConflictRow, db::Error> read_unmatched_lap_conflict_row(const db::Row& row) {
  auto c = row.columns<std::string, std::optional<std::int64_t>, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, number, value] = *c;
  return UnmatchedLapConflictRow{std::move(id), number, std::move(value)};
}

// Both texts are required and keep the order of the SELECT list, which alone decides what first
// and second mean: type and source for a lap, driver and day for a weight reading.
std::expected<std::pair<std::string, std::string>, db::Error> read_text_pair_row(const db::Row& row) {
  auto c = row.columns<std::string, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  return std::pair{std::move(std::get<0>(*c)), std::move(std::get<1>(*c))};
}

// Builds the text and leaves running it to the caller, who binds base URL, account and a cutoff as
// ?1 to ?3. It picks records that have a cloud id, are not refused and were downloaded strictly
// before the cutoff; a record stamped exactly at the cutoff stays out. A record type without a
// table gives an empty optional.
std::optional<std::string> undelivered_rows_sql(std::string_view record_type) {
  const std::optional<PeopleTable> table = people_table_name(record_type);
  if (!table) return std::nullopt;
  return "SELECT id FROM " + std::string(to_text(*table)) +
         " WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id IS NOT NULL AND refused IS NULL AND "
         "downloaded_at < ?3";
}

// All four texts are required, in the order edit id, record id, group and value; being of one
// type, they are told apart by position alone.
std::expected<PendingPeopleEditRow, db::Error> read_pending_people_edit_row(const db::Row& row) {
  auto c = row.columns<std::string, std::string, std::string, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [edit_id, record_id, group, value] = *c;
  return PendingPeopleEditRow{std::move(edit_id), std::move(record_id), std::move(group), std::move(value)};
}

// Builds the query for sessions whose person link still differs from what the cloud's image of the
// group says. The group name doubles as the record type for the table lookup, so both lookups must
// know it. The caller binds base URL, account and group as ?1 to ?3, and ORDER BY gives repeated
// runs a stable order.
std::optional<std::string> waiting_person_links_sql(std::string_view group) {
  const std::optional<SessionPersonColumn> column = session_person_column(group);
  const std::optional<PeopleTable> table = people_table_name(group);
  if (!column || !table) return std::nullopt;
  const std::string_view c = to_text(*column);
  const std::string_view t = to_text(*table);
  // A JSON null image is skipped by the 'text' test, and a journal edit of the group holds the
  // session back. Two states count as settled: the link equals the image's id and that record
  // exists, or it names a record whose cloud_id is the image's id while no record has that id as
  // its own. With image "c9", a link to "p1" whose cloud_id is "c9" is settled until a record "c9"
  // appears. INDEXED BY makes preparing fail if that index is gone.
  return fill_sql(
      "SELECT s.id, s.{}, json_extract(i.value, '$') FROM sessions s INDEXED BY idx_sessions_cloud_id JOIN "
      "sync_server_images i ON i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND "
      "i.record_id = s.cloud_id AND i.group_name = ?3 WHERE s.cloud_id IS NOT NULL AND json_valid(i.value) AND "
      "json_type(i.value) = 'text' AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = s.id AND "
      "j.group_name = ?3) AND NOT (s.{} = json_extract(i.value, '$') AND EXISTS (SELECT 1 FROM {} p WHERE "
      "p.base_url = ?1 AND p.account_user_id = ?2 AND p.id = s.{})) AND NOT (EXISTS (SELECT 1 FROM {} p WHERE "
      "p.base_url = ?1 AND p.account_user_id = ?2 AND p.cloud_id = json_extract(i.value, '$') AND p.id = s.{}) "
      "AND NOT EXISTS (SELECT 1 FROM {} p WHERE p.base_url = ?1 AND p.account_user_id = ?2 AND p.id = "
      "json_extract(i.value, '$'))) ORDER BY s.id",
      {c, c, t, c, t, c, t});
}

std::expected<WaitingPersonLink, db::Error> read_waiting_person_link_row(const db::Row& row) {
  return read_record<WaitingPersonLink>([&](WaitingPersonLink& link) {
    // The fields are filled in the order of these arguments, matching the SELECT of
    // waiting_person_links_sql: session, the link it holds now, then the id from the cloud's
    // image. Swapping the last two would reverse which side is local.
    return read_fields(row, link.session_id, link.local_person_id, link.cloud_person_id);
  });
}

std::expected<WaitingRecordRow, db::Error> read_waiting_record_row(const db::Row& row) {
  return read_record<WaitingRecordRow>(
      [&](WaitingRecordRow& record) { return read_fields(row, record.record_id, record.record_revision); });
}

}  // namespace corvale_core::library::journal
