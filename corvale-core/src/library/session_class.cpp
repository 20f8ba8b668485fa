/*
 * Writes the cloud's kart class into a session row, or tells whether an empty class is open to it.
 * Both writers go through write_class, where one UPDATE tests the guard and writes, so no earlier
 * read can go stale in between. The query spells out the guard's conditions again with the id as
 * ?1 instead of ?2, so a change to one has to be made in the other too.
 */
#include "library/session_class.hpp"

#include <string>

#include "lap_classifier.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

// The live session rows that nothing local keeps from taking the cloud's class.
constexpr std::string_view kOpenToCloud =
    "id = ?2 AND deleted_at IS NULL AND class_sync_pending = 0 AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE "
    "j.session_id = sessions.id AND j.group_name = 'class')";

// extra_condition is spliced into the SQL as it is, so it must be a fixed text that is empty or
// starts with " AND "; values go through ?1 and ?2.
std::expected<bool, LibraryError> write_class(db::Connection& connection, std::string_view extra_condition,
                                              std::string_view session_id, std::optional<std::string_view> kart_class) {
  if (kart_class && !lap_classifier::is_known_kart_class(*kart_class)) {
    return std::unexpected(LibraryError::schema("invalid class: " + std::string(*kart_class)));
  }
  // The old class's time and sync error are cleared in the same statement, so neither is left
  // beside the cloud's class.
  const std::string sql = "UPDATE sessions SET class = ?1, class_updated_at = NULL, class_sync_error = NULL WHERE " +
                          std::string(kOpenToCloud) + std::string(extra_condition);
  auto changed = connection.execute(sql, {kart_class, session_id});
  if (!changed) return std::unexpected(LibraryError(std::move(changed.error())));
  return *changed > 0;
}

}  // namespace

std::expected<bool, LibraryError> store_cloud_session_class(db::Connection& connection, std::string_view session_id,
                                                            std::optional<std::string_view> kart_class) {
  return write_class(connection, "", session_id, kart_class);
}

std::expected<bool, LibraryError> fill_cloud_session_class(db::Connection& connection, std::string_view session_id,
                                                           std::string_view kart_class) {
  // A session that already has a class matches no row, which gives false and not an error.
  return write_class(connection, " AND class IS NULL", session_id, kart_class);
}

std::expected<bool, LibraryError> session_awaits_cloud_class(db::Connection& connection, std::string_view session_id) {
  auto found = query_one(connection,
                         "SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL AND class IS NULL AND "
                         "class_sync_pending = 0 AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = "
                         "sessions.id AND j.group_name = 'class')",
                         {session_id}, [](const db::Row& row) { return row.int64(0); });
  if (!found) return std::unexpected(std::move(found.error()));
  return found->has_value();
}

}  // namespace corvale_core::library
