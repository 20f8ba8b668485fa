#include "library/journal/server_images.hpp"

#include "base/json/json.hpp"
#include "library/journal/row_readers.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

std::expected<bool, LibraryError> store_server_image(db::Connection& connection, const Scope& scope,
                                                     const ServerImageKey& key, const json::JsonValue& value,
                                                     const json::JsonValue& stamp, std::int64_t record_revision) {
  std::optional<std::string> stamp_text;
  if (!stamp.is_null()) stamp_text = json::write_value(stamp);
  auto stored = connection.execute_cached(
      "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, "
      "group_name, value, stamp, record_revision) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
      "ON CONFLICT (base_url, account_user_id, record_type, record_id, group_name) DO UPDATE SET "
      "value = excluded.value, stamp = excluded.stamp, record_revision = excluded.record_revision, "
      "session_cloud_id = excluded.session_cloud_id, stored_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
      "WHERE excluded.record_revision >= sync_server_images.record_revision",
      {scope.base_url, scope.account_user_id, key.record_type, key.record_id, key.session_cloud_id,
       key.group_name, json::write_value(value), stamp_text, record_revision});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  auto raised = connection.execute_cached(
      "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
      "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (base_url, account_user_id, record_type, record_id) DO UPDATE SET "
      "record_revision = max(sync_records.record_revision, excluded.record_revision)",
      {scope.base_url, scope.account_user_id, key.record_type, key.record_id, record_revision});
  if (!raised) return std::unexpected(LibraryError(std::move(raised.error())));
  return *stored > 0;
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
