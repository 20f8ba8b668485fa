/*
 * Keeps one image per record group in sync_server_images and one revision per record in
 * sync_records, both under a scope of base URL and account. store_server_image takes a single
 * image through an in-place UPDATE with an upsert behind it, while store_record_images flattens a
 * page into rows and sends them in batches, with SQL texts that ScopedRowsSql built beforehand.
 * Both write images first and raise record revisions after. The readers tell a database error, a
 * missing row and a found row apart.
 */
#include "library/journal/server_images.hpp"

#include <bit>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/journal/row_readers.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

// An image of an older revision never replaces a newer one; one of the same revision does.
constexpr std::string_view kImageConflict =
    " ON CONFLICT (base_url, account_user_id, record_type, record_id, group_name) DO UPDATE SET "
    "value = excluded.value, stamp = excluded.stamp, record_revision = excluded.record_revision, "
    "session_cloud_id = excluded.session_cloud_id, stored_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE excluded.record_revision >= sync_server_images.record_revision";

// A record's revision only rises.
constexpr std::string_view kRevisionConflict =
    " ON CONFLICT (base_url, account_user_id, record_type, record_id) DO UPDATE SET "
    "record_revision = max(sync_records.record_revision, excluded.record_revision)";

// A stored image of the same record group and session cloud id, of this revision or an older
// one, takes the new value in place: an UPDATE that writes no column a check of the table reads,
// so no row is checked again and no index but the key's is walked. True when it was there.
std::expected<bool, LibraryError> replace_stored_image(db::Connection& connection, const Scope& scope,
                                                       const ServerImageKey& key, const std::string& value_text,
                                                       const std::optional<std::string>& stamp_text,
                                                       std::int64_t record_revision) {
  // IS compares the session cloud id because = with NULL matches no row, and the id can be absent.
  // The revision test lets equals through: with 7 stored, an image of revision 7 or 8 is written
  // and one of revision 6 changes no row.
  auto replaced = connection.execute_cached(
      "UPDATE sync_server_images SET value = ?7, stamp = ?8, record_revision = ?9, stored_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_id = ?4 AND group_name = ?6 AND session_cloud_id IS ?5 AND record_revision <= ?9",
      {scope.base_url, scope.account_user_id, key.record_type, key.record_id, key.session_cloud_id, key.group_name,
       value_text, stamp_text, record_revision});
  if (!replaced) return std::unexpected(LibraryError(std::move(replaced.error())));
  return *replaced > 0;
}

// The image unless a stored one has a newer revision; true when the row was written.
std::expected<bool, LibraryError> write_image(db::Connection& connection, const Scope& scope,
                                              const ServerImageKey& key, const json::JsonValue& value,
                                              const json::JsonValue& stamp, std::int64_t record_revision) {
  std::optional<std::string> stamp_text;
  // A null stamp is stored as SQL NULL, while a null value still goes through write_value and is
  // stored as JSON text.
  if (!stamp.is_null()) stamp_text = json::write_value(stamp);
  const std::string value_text = json::write_value(value);
  auto replaced = replace_stored_image(connection, scope, key, value_text, stamp_text, record_revision);
  if (!replaced || *replaced) return replaced;
  // A new image, a newer stored one, or one under another session cloud id.
  auto stored = connection.execute_cached(
      std::string("INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                  "session_cloud_id, group_name, value, stamp, record_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                  "?8, ?9)") +
          std::string(kImageConflict),
      {scope.base_url, scope.account_user_id, key.record_type, key.record_id, key.session_cloud_id,
       key.group_name, value_text, stamp_text, record_revision});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  // Zero rows means the upsert's WHERE refused the image, which is no error. With revision 9
  // stored and 8 given, the UPDATE finds nothing, the INSERT conflicts, 8 >= 9 fails and the
  // answer is false.
  return *stored > 0;
}

std::expected<void, LibraryError> raise_record_revision(db::Connection& connection, const Scope& scope,
                                                        std::string_view record_type, std::string_view record_id,
                                                        std::int64_t record_revision) {
  // A known record of an older revision is raised in place (no column of a check is written); a new
  // record, or one already at the revision or past it, goes through the upsert.
  auto raised = connection.execute_cached(
      "UPDATE sync_records SET record_revision = ?5 WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
      "?3 AND record_id = ?4 AND record_revision < ?5",
      {scope.base_url, scope.account_user_id, record_type, record_id, record_revision});
  if (!raised) return std::unexpected(LibraryError(std::move(raised.error())));
  if (*raised > 0) return {};
  // With 9 stored and 8 given, the UPDATE above skips the row and the upsert writes max(9, 8), so
  // the 9 stays.
  raised = connection.execute_cached(
      std::string("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
                  "VALUES (?1, ?2, ?3, ?4, ?5)") +
          std::string(kRevisionConflict),
      {scope.base_url, scope.account_user_id, record_type, record_id, record_revision});
  if (!raised) return std::unexpected(LibraryError(std::move(raised.error())));
  return {};
}

}  // namespace

std::expected<bool, LibraryError> store_server_image(db::Connection& connection, const Scope& scope,
                                                     const ServerImageKey& key, const json::JsonValue& value,
                                                     const json::JsonValue& stamp, std::int64_t record_revision) {
  auto stored = write_image(connection, scope, key, value, stamp, record_revision);
  if (!stored) return stored;
  // The revision is raised even when the image was refused, since the two live in separate tables;
  // the max in the upsert keeps an old revision from lowering the record's.
  if (auto raised = raise_record_revision(connection, scope, key.record_type, key.record_id, record_revision);
      !raised) {
    return std::unexpected(std::move(raised.error()));
  }
  return stored;
}

// Halves 64 until it fits, so 100 rows go out as 64, 32 and 4. For 0 the halving runs down to 0,
// so a loop that advances by the answer has to stop once nothing is left.
std::size_t rows_in_next_statement(std::size_t left) {
  std::size_t count = 64;
  while (count > left) count /= 2;
  return count;
}

// Builds the seven texts by plain concatenation. With width 3 and row_end ")" the two-row text
// holds (?1, ?2, ?3, ?4, ?5), (?1, ?2, ?6, ?7, ?8) between head and tail, so the scope is bound
// once however many rows follow.
ScopedRowsSql::ScopedRowsSql(std::string_view head, std::size_t width, std::string_view row_end,
                             std::string_view tail) {
  for (std::size_t shape = 0; shape < texts_.size(); ++shape) {
    std::string& sql = texts_[shape];
    sql = head;
    // Numbering starts after the two scope parameters and is not reset between rows, which matches
    // a flat parameter list holding the scope and then row after row.
    std::size_t next = 3;
    for (std::size_t row = 0; row < (std::size_t{1} << shape); ++row) {
      sql += row == 0 ? "(?1, ?2" : ", (?1, ?2";
      for (std::size_t i = 0; i < width; ++i) sql += ", ?" + std::to_string(next++);
      sql += row_end;
    }
    sql += tail;
  }
}

// bit_width turns a power of two into its index: 1 gives 0, 8 gives 3, 64 gives 6. A count in
// between, such as 5, would pick the four-row text and not fit its parameters, so pass counts from
// rows_in_next_statement; 0 or 128 makes at() throw.
const std::string& ScopedRowsSql::of(std::size_t rows) const {
  return texts_.at(static_cast<std::size_t>(std::bit_width(rows)) - 1);
}

namespace {

// One row to write: a group next to the record it belongs to. Both are references, so the caller's
// records and their groups must outlive the row.
struct ImageRow {
  const RecordImages& record;
  const GroupImage& group;
};

std::expected<void, LibraryError> write_image_rows(db::Connection& connection, const Scope& scope,
                                                   std::span<const ImageRow> rows) {
  // The time is read once for the statement's rows (the column's default reads it for each row,
  // the same time within one statement); the WHERE lets the upsert follow the SELECT.
  static const ScopedRowsSql kSql(
      "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, "
      "group_name, value, stamp, record_revision, stored_at) SELECT *, (SELECT strftime('%Y-%m-%dT%H:%M:%fZ', "
      "'now')) FROM (VALUES ",
      7, ")", ") WHERE true" + std::string(kImageConflict));
  // Owns the JSON texts until the statement has run. Room for two per row, value and stamp, means
  // emplace_back never reallocates, so a text already put in params keeps its address.
  std::vector<std::string> texts;
  texts.reserve(2 * rows.size());
  std::vector<db::Param> params{scope.base_url, scope.account_user_id};
  params.reserve(2 + 7 * rows.size());
  for (const ImageRow& row : rows) {
    // The order must follow the column list of the INSERT, since parameters are bound by position:
    // seven per row, so 64 rows bind 2 + 7 * 64 = 450.
    params.insert(params.end(), {row.record.record_type, row.record.record_id, row.record.session_cloud_id,
                                 row.group.group_name});
    params.emplace_back(texts.emplace_back(json::write_value(row.group.value)));
    if (row.group.stamp.is_null()) {
      // A missing stamp still takes its place; leaving it out would shift the parameters after it
      // by one.
      params.emplace_back(nullptr);
    } else {
      params.emplace_back(texts.emplace_back(json::write_value(row.group.stamp)));
    }
    params.emplace_back(row.record.record_revision);
  }
  auto stored = connection.execute_cached(kSql.of(rows.size()), params);
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  // The count of changed rows is not looked at: an image refused for its older revision is a
  // normal outcome, and the batch does not report it.
  return {};
}

// Goes straight to the upsert, without the in-place UPDATE that raise_record_revision tries first.
// Three parameters per record follow the scope.
std::expected<void, LibraryError> raise_record_revisions(db::Connection& connection, const Scope& scope,
                                                         std::span<const RecordImages* const> records) {
  static const ScopedRowsSql kSql(
      "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES ", 3,
      ")", kRevisionConflict);
  std::vector<db::Param> params{scope.base_url, scope.account_user_id};
  params.reserve(2 + 3 * records.size());
  for (const RecordImages* record : records) {
    params.insert(params.end(), {record->record_type, record->record_id, record->record_revision});
  }
  auto raised = connection.execute_cached(kSql.of(records.size()), params);
  if (!raised) return std::unexpected(LibraryError(std::move(raised.error())));
  return {};
}

}  // namespace

// Works in two passes over flat lists, image rows first and then revisions, so a batch can span
// records and a record's groups can fall into two batches. A failed statement ends the run after
// earlier batches were already executed.
std::expected<void, LibraryError> store_record_images(db::Connection& connection, const Scope& scope,
                                                      std::span<const RecordImages> records) {
  std::vector<ImageRow> rows;
  std::vector<const RecordImages*> revised;
  for (const RecordImages& record : records) {
    if (record.groups.empty()) continue;
    revised.push_back(&record);
    for (const GroupImage& group : record.groups) rows.push_back({record, group});
  }
  // 70 rows are written as 64, 4 and 2. The count is at least 1 while rows are left, so the loop
  // always moves on.
  for (std::size_t at = 0; at < rows.size();) {
    const std::size_t count = rows_in_next_statement(rows.size() - at);
    if (auto written = write_image_rows(connection, scope, std::span(rows).subspan(at, count)); !written) {
      return written;
    }
    at += count;
  }
  for (std::size_t at = 0; at < revised.size();) {
    const std::size_t count = rows_in_next_statement(revised.size() - at);
    if (auto raised = raise_record_revisions(connection, scope, std::span(revised).subspan(at, count)); !raised) {
      return raised;
    }
    at += count;
  }
  return {};
}

std::expected<std::optional<ServerImage>, LibraryError> read_server_image(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id,
                                                                          std::string_view group_name) {
  auto row = db::optional_row(query_server_image_row(
      connection, {scope.base_url, scope.account_user_id, record_type, record_id, group_name}));
  if (!row) return std::unexpected(LibraryError(std::move(row.error())));
  if (!*row) return std::nullopt;
  return ServerImage{json_text_or_null((*row)->value),
                     (*row)->stamp ? json_text_or_null(*(*row)->stamp) : json::JsonValue(),
                     (*row)->record_revision};
}

std::expected<std::optional<json::JsonValue>, LibraryError> read_server_image_stamp(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view record_type,
                                                                                   std::string_view record_id,
                                                                                   std::string_view group_name) {
  auto statement = connection.prepare_cached(
      "SELECT stamp FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "record_id = ?4 AND group_name = ?5");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  // The result has two optional layers: the outer is empty when no row matched, the inner when the
  // row's stamp is NULL. Just the first becomes nullopt, so a caller can tell an image without a
  // stamp from no image.
  auto stamp = db::optional_row((*statement)->query_row(
      {scope.base_url, scope.account_user_id, record_type, record_id, group_name},
      [](const db::Row& row) { return row.opt_text(0); }));
  if (!stamp) return std::unexpected(LibraryError(std::move(stamp.error())));
  if (!*stamp) return std::nullopt;
  return **stamp ? json_text_or_null(***stamp) : json::JsonValue();
}

// A missing row is an empty optional and not 0, which lets delete_base choose 0 for itself while
// session_edit_base writes null.
std::expected<std::optional<std::int64_t>, LibraryError> read_record_revision(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              std::string_view record_type,
                                                                              std::string_view record_id) {
  auto revision = db::optional_row(
      query_record_revision_row(connection, scope.base_url, scope.account_user_id, record_type, record_id));
  if (!revision) return std::unexpected(LibraryError(std::move(revision.error())));
  return *revision;
}

}  // namespace corvale_core::library::journal
