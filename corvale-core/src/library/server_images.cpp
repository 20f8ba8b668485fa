/*
 * Looks up the sync tables for one scope, that is a base URL with an account user id, and writes
 * nothing. One read takes a single group's image from sync_server_images, the other the whole
 * record's revision from sync_records. The image carries the revision stored in its own row, and
 * nothing here compares the two. Both answer on two levels: an error when the query fails, an
 * empty optional when no row is found.
 */
#include "library/server_images.hpp"

#include <string>
#include <utility>

#include "library/values.hpp"

namespace corvale_core::library {

std::expected<std::optional<ServerImage>, LibraryError> read_server_image(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view record_id,
                                                                         std::string_view group_name) {
  // All five key columns are bound, so the same record id under another account or base URL is not
  // found.
  auto image = db::optional_row(connection.query_row(
      "SELECT value, stamp, record_revision FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 "
      "AND record_type = ?3 AND record_id = ?4 AND group_name = ?5",
      {scope.base_url, scope.account_user_id, record_type, record_id, group_name},
      [](const db::Row& row) -> std::expected<ServerImage, db::Error> {
        auto c = row.columns<std::string, std::optional<std::string>, std::int64_t>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [value, stamp, revision] = *c;
        // A NULL stamp and a stamp text that does not read both end as JSON null, so a caller
        // cannot tell them apart.
        return ServerImage{json_text_or_null(value), stamp ? json_text_or_null(*stamp) : json::JsonValue(), revision};
      }));
  if (!image) return std::unexpected(LibraryError(std::move(image.error())));
  return std::move(*image);
}

std::expected<std::optional<std::int64_t>, LibraryError> read_record_revision(db::Connection& connection,
                                                                             const Scope& scope,
                                                                             std::string_view record_type,
                                                                             std::string_view record_id) {
  auto revision = db::optional_row(connection.query_row(
      "SELECT record_revision FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 "
      "AND record_id = ?4",
      {scope.base_url, scope.account_user_id, record_type, record_id}, [](const db::Row& row) { return row.int64(0); }));
  if (!revision) return std::unexpected(LibraryError(std::move(revision.error())));
  // Empty means that sync_records has no such row, which is not the same as a stored revision of
  // 0.
  return *revision;
}

}  // namespace corvale_core::library
