/*
 * Ties the sent evidence of a people edit to its record rather than to the id the edit was made
 * under. The write, the stamp read and the journal search each first turn the edit into a key
 * through the alias lookup, and an edit that yields no key ends there without an error. Evidence
 * written to a stamp is read back by the same key, while the journal search widens the key again
 * to the ids listed for the record. Database failures pass to the caller unchanged.
 */
#include "library/journal/people_sent_evidence.hpp"

#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {


// Reads one stamp's evidence for an already resolved key. Its callers must pass the canonical id,
// since the match on `record_key` is exact and tries no aliases.
std::expected<std::optional<TimeEvidence>, LibraryError> stamp_sent_evidence_of(db::Connection& connection,
                                                                               const PeopleEditKey& key,
                                                                               std::string_view group) {
  auto text = query_one(connection,
                        "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 "
                        "AND record_type = ?3 AND record_key = ?4 AND group_name = ?5",
                        {key.base_url, key.account_user_id, key.record_type, key.record_id, group},
                        [](const db::Row& row) { return row.opt_text(0); });
  if (!text) return std::unexpected(std::move(text.error()));
  // The outer optional is empty when there is no stamp row, the inner one when the column is NULL;
  // both mean nothing was sent yet.
  if (!*text || !**text) return std::nullopt;
  auto evidence = json::parse<TimeEvidence>(***text);
  // Text that does not parse counts as no evidence, so one bad stamp cannot fail the whole lookup.
  if (!evidence) return std::nullopt;
  return std::move(*evidence);
}

}  // namespace

std::expected<std::optional<PeopleEditKey>, LibraryError> people_edit_key(db::Connection& connection,
                                                                          const JournalEdit& edit) {
  if (!edit.record_id || !edit.scope) return std::nullopt;
  auto resolved = resolve_people_alias(connection, *edit.scope, edit.record_type, *edit.record_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return PeopleEditKey{edit.scope->base_url, edit.scope->account_user_id, edit.record_type,
                       *resolved ? std::move((*resolved)->id) : *edit.record_id};
}

std::expected<std::optional<JournalEdit>, LibraryError> find_previous_sent_people_edit(db::Connection& connection,
                                                                                      const JournalEdit& edit) {
  auto key = people_edit_key(connection, edit);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::nullopt;
  // A key exists only when the edit has a scope, so `value()` cannot throw here.
  auto listed = list_people_alias_ids_json(connection, edit.scope.value(), (*key)->record_type, (*key)->record_id);
  if (!listed) return std::unexpected(std::move(listed.error()));
  // Read by the journal's record index under each of the record's ids: the sent edits of every
  // other record of the type (a team's drivers sent 200 at a time) are never visited.
  return query_one(
      connection,
      std::string("SELECT ") + std::string(kJournalEditColumns) +
          " FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE j.record_type = ?1 AND "
          "j.base_url = ?2 AND j.account_user_id = ?3 AND j.record_id IN (SELECT value FROM json_each(?7)) AND "
          "j.group_name IN (?4, ?5) AND j.seq < ?6 AND j.sent_evidence IS NOT NULL ORDER BY j.seq DESC LIMIT 1",
      {(*key)->record_type, (*key)->base_url, (*key)->account_user_id, edit.group_name, kCreateGroup, edit.seq, *listed},
      map_journal_edit_row);
}

std::expected<void, LibraryError> stamp_people_sent_evidence(db::Connection& connection, const JournalEdit& edit,
                                                             std::string_view evidence_text) {
  auto key = people_edit_key(connection, edit);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return {};
  // Replaces earlier evidence without comparing times, and succeeds even when no row matches.
  return db::run_cached(connection,
                        "UPDATE sync_local_stamps SET sent_evidence = ?6 WHERE base_url = ?1 AND account_user_id = "
                        "?2 AND record_type = ?3 AND record_key = ?4 AND group_name = ?5",
                        {(*key)->base_url, (*key)->account_user_id, (*key)->record_type, (*key)->record_id,
                         edit.group_name, evidence_text});
}

std::expected<std::optional<TimeEvidence>, LibraryError> newest_people_sent_evidence(db::Connection& connection,
                                                                                    const JournalEdit& edit) {
  auto key = people_edit_key(connection, edit);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::nullopt;
  std::optional<TimeEvidence> newest;
  // The edit's own group is read first, which lets the strict comparison below settle ties. With
  // the group at 1000 ms and "create" at 1000 the group's stays; with "create" at 1001 it takes
  // over.
  for (std::string_view group : {std::string_view(edit.group_name), kCreateGroup}) {
    auto evidence = stamp_sent_evidence_of(connection, **key, group);
    if (!evidence) return std::unexpected(std::move(evidence.error()));
    if (!*evidence) continue;
    if (!newest || time_evidence_edit_ms(**evidence) > time_evidence_edit_ms(*newest)) newest = std::move(*evidence);
  }
  return newest;
}

}  // namespace corvale_core::library::journal
