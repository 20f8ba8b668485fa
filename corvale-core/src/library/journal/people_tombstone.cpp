#include "library/journal/people_tombstone.hpp"

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/columns.hpp"
#include "library/driver_age.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_links.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kTombstoneLogTarget = "corvale_core::library::journal::people_tombstone";

// What the journal keeps of one id of a people record.
std::expected<void, LibraryError> delete_people_sync_rows(db::Connection& connection, const Scope& scope,
                                                          std::string_view record_type, std::string_view id) {
  for (std::string_view sql : {
           "DELETE FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_id = ?4",
           "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_id = ?4",
           "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_id = ?4",
           "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_key = ?4",
           "DELETE FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_id = ?4",
           "DELETE FROM sync_conflicts WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
           "record_id = ?4",
           "DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND (id = "
           "?4 OR alias_id = ?4)",
       }) {
    if (auto done = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, record_type, id});
        !done)
      return done;
  }
  return {};
}

// A driver that the cloud erased no longer drives the sessions of its account or of no account,
// nor the loggers assigned to it (unless another account still knows it), nor appears in track-log
// entries.
std::expected<void, LibraryError> clear_driver_references(db::Connection& connection, const Scope& scope,
                                                          std::string_view id) {
  if (auto done = repoint_people_references(connection, scope, "driver", id, std::nullopt); !done) return done;
  return db::run_cached(
      connection,
      "UPDATE track_log_entries SET person_driver_id = NULL WHERE base_url = ?1 AND account_user_id = ?2 AND "
      "person_driver_id = ?3",
      {scope.base_url, scope.account_user_id, id});
}

// The time of a journal edit on the cloud's clock: its sent evidence, else its evidence, else its
// creation time; none when none reads.
std::optional<std::int64_t> edit_time_ms(const std::optional<std::string>& sent_evidence, const std::string& evidence,
                                         const std::string& created_at) {
  if (auto read = json::parse<TimeEvidence>(sent_evidence ? *sent_evidence : evidence)) {
    return time_evidence_edit_ms(*read);
  }
  return parse_rfc3339_to_unix_ms(created_at);
}

// Whether a journal edit made after the erasure brought the record back (its create, or its
// "deleted" group set to false).
std::expected<bool, LibraryError> revived_after(db::Connection& connection, const Scope& scope,
                                                std::string_view record_type, std::span<const std::string> ids,
                                                std::int64_t deleted_ms) {
  for (const std::string& id : ids) {
    auto edits = read_person_journal_edits(connection, scope, record_type, id);
    if (!edits) return std::unexpected(std::move(edits.error()));
    for (const PersonJournalEdit& edit : *edits) {
      const bool revival = edit.group_name == kCreateGroup ||
                           (edit.group_name == "deleted" && json::parse_json_value(edit.value) == json::JsonValue(false));
      if (!revival) continue;
      const auto time = edit_time_ms(edit.sent_evidence, edit.evidence, edit.created_at);
      if (time && *time > deleted_ms) return true;
    }
  }
  return false;
}

std::expected<PersonJournalEdit, db::Error> read_person_journal_edit_row(const db::Row& row) {
  return read_record<PersonJournalEdit>([&](PersonJournalEdit& edit) {
    return read_fields(row, edit.group_name, edit.value, edit.evidence, edit.sent_evidence, edit.created_at);
  });
}

}  // namespace

std::expected<std::vector<PersonJournalEdit>, LibraryError> read_person_journal_edits(db::Connection& connection,
                                                                                     const Scope& scope,
                                                                                     std::string_view record_type,
                                                                                     std::string_view record_id) {
  return query_all(connection,
                   "SELECT group_name, value, evidence, sent_evidence, created_at FROM sync_journal WHERE base_url = "
                   "?1 AND account_user_id = ?2 AND record_type = ?3 AND record_id = ?4",
                   {scope.base_url, scope.account_user_id, record_type, record_id}, read_person_journal_edit_row);
}

std::expected<std::int64_t, LibraryError> remove_erased_person(db::Connection& connection, const Scope& scope,
                                                               std::string_view record_type,
                                                               std::string_view record_id) {
  const auto table = people_record_table(record_type);
  if (!table) return 0;
  auto ids = list_people_alias_ids(connection, scope, record_type, record_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::int64_t removed = 1;
  if (*table == PeopleTable::drivers) {
    auto readings = list_driver_weight_ids(connection, scope, *ids, false);
    if (!readings) return std::unexpected(std::move(readings.error()));
    for (const std::string& reading : *readings) {
      auto count = remove_erased_person(connection, scope, "driver_weight", reading);
      if (!count) return count;
      removed += *count;
    }
    for (const std::string& id : *ids) {
      if (auto cleared = clear_driver_references(connection, scope, id); !cleared) return std::unexpected(cleared.error());
    }
  }
  for (const std::string& id : *ids) {
    if (auto deleted = delete_people_sync_rows(connection, scope, record_type, id); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  const db::Param row_params[] = {scope.base_url, scope.account_user_id, record_id};
  auto deleted = connection.execute(
      fill_sql("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", {to_text(*table)}),
      row_params);
  if (!deleted) return std::unexpected(LibraryError(std::move(deleted.error())));
  log::info(kTombstoneLogTarget, "a record that the cloud erased was removed on this computer",
            {{"record_type", record_type}, {"removed", removed}});
  return removed;
}

std::expected<std::int64_t, LibraryError> people_tombstone(db::Connection& connection, const Scope& scope,
                                                           std::string_view record_type, std::string_view record_id,
                                                           std::int64_t deleted_ms) {
  return run_in_savepoint(connection, "people_tombstone", [&]() -> std::expected<std::int64_t, LibraryError> {
    auto held = resolve_people_alias(connection, scope, record_type, record_id);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) {
      for (std::string_view sql : {"DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                   "record_type = ?3 AND record_id = ?4",
                                   "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                   "record_type = ?3 AND record_id = ?4"}) {
        if (auto done = db::run_cached(connection, sql,
                                       {scope.base_url, scope.account_user_id, record_type, record_id});
            !done) {
          return std::unexpected(done.error());
        }
      }
      return 0;
    }
    auto ids = list_people_alias_ids(connection, scope, record_type, (*held)->id);
    if (!ids) return std::unexpected(std::move(ids.error()));
    auto revived = revived_after(connection, scope, record_type, *ids, deleted_ms);
    if (!revived) return std::unexpected(std::move(revived.error()));
    if (*revived) {
      log::info(kTombstoneLogTarget,
                "a record that the cloud erased was brought back on this computer and stays",
                {{"record_type", record_type}});
      return 0;
    }
    return remove_erased_person(connection, scope, record_type, (*held)->id);
  });
}

std::expected<std::int64_t, LibraryError> run_people_tombstone(db::Connection& connection, const Scope& scope,
                                                               const FeedRecordTombstone& tombstone) {
  if (tombstone.record_type != "driver" && tombstone.record_type != "driver_weight") return 0;
  auto deleted_ms = parse_rfc3339_to_unix_ms(tombstone.deleted_at);
  if (!deleted_ms) {
    log::warn(kTombstoneLogTarget, "a tombstone without a readable delete time",
              {{"record_type", tombstone.record_type}});
    deleted_ms = std::numeric_limits<std::int64_t>::max();
  }
  return people_tombstone(connection, scope, tombstone.record_type, tombstone.record_id, *deleted_ms);
}

}  // namespace corvale_core::library::journal
