/*
 * Finishes an imported session's rows with SQL on the caller's connection. Lap roles are written
 * first, because the best lap is chosen from the stored roles, and the session type follows. The
 * kart profile step is separate: it resolves the profile within the current account's scope,
 * journals an edit and binds that edit to the scope. The first database failure stops a step and
 * is returned, leaving the earlier writes to the caller's transaction.
 */
#include "library/import/lap_roles.hpp"

#include <chrono>
#include <string>

#include "base/log.hpp"
#include "lap_validity.hpp"
#include "library/import/import.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"

namespace corvale_core::library::import {

// One UPDATE both sets and clears the flag. With racing laps 3 (61200 ms), 5 (60900 ms) and 7
// (60900 ms), lap 5 wins. When none qualifies the subquery is NULL and `id IS NULL` clears every
// lap. `IS NOT ?2` keeps laps whose reason is NULL, which `<>` would drop.
std::expected<void, db::LibraryError> mark_best_lap(db::Connection& connection, std::string_view session_id) {
  auto marked = connection.execute_cached(
      "UPDATE laps SET is_best_lap = (id IS (SELECT id FROM laps WHERE session_id = ?1 AND lap_type = 'racing' AND "
      "lap_time_ms > 0 AND invalid_reason IS NOT ?2 ORDER BY lap_time_ms ASC, lap_number ASC LIMIT 1)) WHERE "
      "session_id = ?1",
      {session_id, lap_validity::to_text(lap_validity::InvalidReason::partial_lap)});
  if (!marked) return std::unexpected(std::move(marked.error()));
  return {};
}

std::expected<void, db::LibraryError> classify_imported_laps(db::Connection& connection, std::string_view session_id,
                                                             const race_structure::RaceStructure& structure) {
  // Without verdicts even the best lap and the session type stay as they are.
  if (structure.verdicts.empty()) return {};
  for (const race_structure::LapRoleVerdict& verdict : structure.verdicts) {
    // Left empty it binds NULL, which clears a reason stored earlier.
    std::optional<std::string_view> reason;
    if (verdict.role_uncertain_reason) reason = race_structure::to_text(*verdict.role_uncertain_reason);
    auto written = connection.execute_cached(
        "UPDATE laps SET lap_type = ?1, role_uncertain = ?2, role_uncertain_reason = ?3 WHERE session_id = ?4 AND "
        "lap_number = ?5 AND lap_type_source IS NOT 'manual'",
        {to_text(verdict.role), verdict.role_uncertain, reason, session_id,
         static_cast<std::int64_t>(verdict.lap_number)});
    if (!written) return std::unexpected(std::move(written.error()));
  }
  // Must follow the loop, since it reads the roles just written; roles set by hand count as well.
  if (auto best = mark_best_lap(connection, session_id); !best) return best;
  // A missing race start does not reset the type. `IS NOT` also lets a session whose source is
  // NULL be typed.
  if (structure.race_start_lap) {
    auto typed = connection.execute_cached(
        "UPDATE sessions SET session_type = ?1, session_type_confidence = 0.85, session_type_source = 'guessed' WHERE "
        "id = ?2 AND session_type_source IS NOT 'manual' AND session_type_source IS NOT 'schedule' AND "
        "session_type_source IS NOT 'crowd'",
        {"race", session_id});
    if (!typed) return std::unexpected(std::move(typed.error()));
  }
  return {};
}

std::expected<void, db::LibraryError> journal_import_kart_profile(db::Connection& connection,
                                                                  std::string_view session_id,
                                                                  std::string_view kart_profile_id) {
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return {};
  // The given id may be an alias, so the lookup and the edit below both use the resolved id.
  auto resolved = resolve_people_alias(connection, **scope, "kart_profile", kart_profile_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return {};
  const std::string profile_id = (*resolved)->id;
  // Two levels of optional: the outer is empty when no row matches, the inner when `cloud_id` is
  // NULL. Both go on to the journal; only a present cloud id ends the step.
  auto cloud_id = db::optional_row(connection.query_row(
      "SELECT cloud_id FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {(*scope)->base_url, (*scope)->account_user_id, profile_id}, [](const db::Row& row) { return row.opt_text(0); }));
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  if (*cloud_id && **cloud_id) return {};

  const auto now = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  const TimeEvidence evidence{now.time_since_epoch().count(), std::nullopt, std::nullopt, std::nullopt};
  auto edit = journal::edit_session_group(connection, session_id, "kart_profile", json::JsonValue(profile_id), evidence);
  if (!edit) {
    // The check guards std::get, which would throw if the error held another alternative.
    if (edit.error().is_library()) return std::unexpected(std::get<db::LibraryError>(std::move(edit.error().error)));
    log::warn(kImportLogTarget, "the kart profile of an import was not journaled",
              {{"error", journal::to_string(edit.error())}, {"session_id", session_id}});
    return {};
  }
  // The edit must exist before it can be bound, and a failed binding is returned, unlike a refused
  // edit.
  const std::string edit_ids[] = {std::move(*edit)};
  return journal::bind_journal_edit_scope(connection, edit_ids, **scope);
}

}  // namespace corvale_core::library::import
