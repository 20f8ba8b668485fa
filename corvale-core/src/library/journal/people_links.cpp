/*
 * Keeps sessions and device assignments from pointing at a driver or kart profile that is gone.
 * One path rewrites the reference columns directly, first in sessions and then, if no other
 * account knows the id, in device assignments. The other path starts from the journal: it refuses
 * each session edit that names the profile and then decides whether the session's own column must
 * be emptied too. Both stop at the first error and leave earlier writes in place, so the caller's
 * savepoint has to undo them.
 */
#include "library/journal/people_links.hpp"

#include <string>
#include <utility>

#include "library/journal/refuse_link.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

std::expected<void, LibraryError> repoint_people_references(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view old_id,
                                                            std::optional<std::string_view> new_id) {
  const auto column = session_person_column(record_type);
  if (!column) return {};
  const std::string_view name = to_text(*column);
  const db::Param moved_to = new_id;  // NULL clears

  const db::Param session_params[] = {scope.base_url, scope.account_user_id, old_id, moved_to};
  // A session without a cloud id passes through the NOT EXISTS branch, since a NULL never equals a
  // record id. That branch deliberately names no account: a session recorded only under another
  // account fails both tests, while one recorded under both accounts passes the first.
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
  // The sessions are already updated here; only the assignments stay as they are.
  if (known_elsewhere->value_or(false)) return {};

  const db::Param assignment_params[] = {old_id, moved_to};
  return db::run_cached(
      connection,
      fill_sql("UPDATE device_assignments SET {} = ?2, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE {} = ?1",
               {name, name}),
      assignment_params);
}

std::expected<void, LibraryError> unlink_deleted_kart_profile(db::Connection& connection, const Scope& scope,
                                                              std::string_view kart_profile_id) {
  auto edits = list_session_edits_naming_person(connection, scope, "kart_profile", kart_profile_id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const std::string& edit_id : *edits) {
    // Read before the refusal, because the session is found through the edit's journal row.
    auto session = query_one(connection,
                             "SELECT s.id, s.cloud_id FROM sync_journal j JOIN sessions s ON s.id = j.session_id "
                             "WHERE j.edit_id = ?1",
                             {edit_id}, [](const db::Row& row) {
                               return row.columns<std::string, std::optional<std::string>>();
                             });
    if (!session) return std::unexpected(std::move(session.error()));
    if (!*session) continue;
    const auto& [session_id, cloud_id] = **session;
    if (auto refused = refuse_session_link_edit(connection, edit_id, "This kart profile was deleted.", false);
        !refused) {
      return std::unexpected(std::move(refused.error()));
    }
    if (cloud_id) continue;
    // Asked after the refusal, so that the edit just handled need not hold the link. If two edits
    // of one session name the profile, an earlier pass may still find the later one waiting and
    // leave the clearing to it.
    auto waiting = has_pending_session_edit(connection, session_id, "kart_profile");
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    if (*waiting) continue;
    // The second condition spares a session whose column meanwhile holds a different profile.
    if (auto cleared = db::run_cached(connection,
                                      "UPDATE sessions SET kart_profile_id = NULL WHERE id = ?1 AND kart_profile_id = ?2",
                                      {session_id, kart_profile_id});
        !cleared) {
      return cleared;
    }
  }
  return {};
}

}  // namespace corvale_core::library::journal
