#include "library/journal/people_links.hpp"

#include <string>

#include "library/journal/row_readers.hpp"
#include "library/people_aliases.hpp"

namespace corvale_core::library::journal {

std::expected<void, LibraryError> repoint_people_references(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view old_id,
                                                            std::optional<std::string_view> new_id) {
  const auto column = session_person_column(record_type);
  if (!column) return {};
  const std::string_view name = to_text(*column);
  const db::Param moved_to = new_id;  // NULL clears

  const db::Param session_params[] = {scope.base_url, scope.account_user_id, old_id, moved_to};
  auto sessions = db::run_cached(
      connection,
      fill_sql("UPDATE sessions SET {} = ?4 WHERE {} = ?3 AND (EXISTS (SELECT 1 FROM sync_records r WHERE "
               "r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = "
               "sessions.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND "
               "r.record_id = sessions.cloud_id))",
               {name, name}),
      session_params);
  if (!sessions) return sessions;

  auto known_elsewhere = query_people_id_known_elsewhere_row(
      connection, {.record_type = record_type, .base_url = scope.base_url,
                   .account_user_id = scope.account_user_id, .id = old_id});
  if (!known_elsewhere) return std::unexpected(LibraryError(std::move(known_elsewhere.error())));
  if (known_elsewhere->value_or(false)) return {};

  const db::Param assignment_params[] = {old_id, moved_to};
  return db::run_cached(
      connection,
      fill_sql("UPDATE device_assignments SET {} = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE {} = ?1",
               {name, name}),
      assignment_params);
}

}  // namespace corvale_core::library::journal
