/*
 * Writes cloud-owned facts into the rows of people records and carries a refusal from a record to
 * the work that depends on it. `refuse_people_create` drives that chain: it marks the row, writes
 * a history row and a conflict, then passes the dependents to `refuse_edits_leaning_on_person`,
 * which for a driver goes on to `refuse_unsent_driver_readings`. A database error ends the chain
 * at the step where it happens, and no function here opens a savepoint, so undoing the steps
 * already done is up to the caller. The row updates are keyed by base URL, account and id, so the
 * same id under another account is not touched.
 */
#include "library/journal/people_refusals.hpp"

#include <chrono>
#include <utility>

#include "base/log.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/driver_age.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/refuse_link.hpp"
#include "library/journal/row_readers.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kRefusalsLogTarget = "corvale_core::library::journal::records";

// Null means that the member is absent or that `object` is no object. A member holding JSON null
// still gives a pointer, and the callers rely on that: absent leaves a column alone, while null
// may clear it.
const json::JsonValue* fact_member(const json::JsonValue& object, std::string_view name) {
  const auto* members = object.as_object();
  return members != nullptr ? members->find(name) : nullptr;
}

// Empty for JSON null and for values that are not text; bound as a parameter, that result stores
// NULL.
std::optional<std::string> fact_text(const json::JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(*value->as_string());
}

// Names only the record type and the field, so the value that did not read stays out of the log.
void warn_unread_fact(std::string_view record_type, std::string_view field) {
  log::warn(kRefusalsLogTarget, "a fact of a record that does not read was not stored",
            {{"record_type", record_type}, {"field", field}});
}

std::expected<void, LibraryError> store_driver_facts(db::Connection& connection, const Scope& scope,
                                                     std::string_view id, const json::JsonValue& facts) {
  // A null or non-text `code` clears the short name, while an absent one changes nothing.
  if (const auto* code = fact_member(facts, "code")) {
    // A short name edited here and not yet settled outranks the cloud's code; without this check a
    // pull would overwrite what the user just entered.
    auto pending = has_pending_people_group_edit(connection, scope, "driver", id, "short_name");
    if (!pending) return std::unexpected(std::move(pending.error()));
    if (!*pending) {
      // The source decides how the name is read back. A code stored without `code_source` becomes
      // "auto", and `read_driver_groups` then answers null for the short_name group, because it
      // shows only "manual" names.
      const std::string source = fact_text(fact_member(facts, "code_source")).value_or("auto");
      if (auto done = db::run_cached(connection,
                                     "UPDATE drivers SET short_name = ?4, short_name_source = ?5 WHERE base_url = ?1 "
                                     "AND account_user_id = ?2 AND id = ?3",
                                     {scope.base_url, scope.account_user_id, id, fact_text(code), source});
          !done) {
        return done;
      }
    }
  }
  // Both statements use ?2 twice, as part of the key and as the account credited with the answer,
  // so the "_by" columns receive the account's user id.
  static constexpr std::string_view kAnswerStatements[][2] = {
      {"age_group_answered_at",
       "UPDATE drivers SET age_group_answered_at = ?4, age_group_answered_by = ?2 WHERE base_url = ?1 AND "
       "account_user_id = ?2 AND id = ?3"},
      {"guardian_confirmed_at",
       "UPDATE drivers SET guardian_confirmed_at = ?4, guardian_confirmed_by = ?2 WHERE base_url = ?1 AND "
       "account_user_id = ?2 AND id = ?3"},
  };
  for (const auto& [field, sql] : kAnswerStatements) {
    const auto* value = fact_member(facts, field);
    // Unlike `code`, a null here is skipped, so a pull never erases an answer or a confirmation
    // that the row already has.
    if (value == nullptr || value->is_null()) continue;
    const auto text = fact_text(value);
    // The parse is only a test: the text is stored as it came, not reformatted. One unreadable
    // field does not stop the other from being stored.
    if (!text || !parse_rfc3339_to_unix_ms(*text)) {
      warn_unread_fact("driver", field);
      continue;
    }
    if (auto done = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, id, *text}); !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

// Prefers the evidence the edit was sent with and falls back to the evidence in `evidence` when
// there is none.
std::string journal_edit_time_text(const JournalEdit& edit) {
  return format_millis_rfc3339(time_evidence_edit_ms(edit.sent_evidence.value_or(edit.evidence)));
}

std::expected<void, LibraryError> store_people_record_facts(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view local_id,
                                                            const json::JsonValue& facts) {
  const auto table = people_record_table(record_type);
  // An unknown record type or facts that are no object count as success with nothing written.
  if (!table || !facts.is_object()) return {};
  // Track-log entries keep this one fact and return before the `created_at` step. A null
  // `delete_applied_at` sets the column back to NULL, and no date check is made on it.
  if (*table == PeopleTable::track_log_entries) {
    const auto* applied = fact_member(facts, "delete_applied_at");
    if (applied == nullptr) return {};
    return db::run_cached(connection,
                          "UPDATE track_log_entries SET delete_applied_at = ?4 WHERE base_url = ?1 AND "
                          "account_user_id = ?2 AND id = ?3",
                          {scope.base_url, scope.account_user_id, local_id, fact_text(applied)});
  }
  if (*table == PeopleTable::drivers) {
    if (auto done = store_driver_facts(connection, scope, local_id, facts); !done) return done;
  }
  const auto* created = fact_member(facts, "created_at");
  // Null or non-text is passed over silently; only a text that fails to parse earns the warning
  // below.
  if (created == nullptr || !created->is_string()) return {};
  if (!parse_rfc3339_to_unix_ms(*created->as_string())) {
    warn_unread_fact(record_type, "created_at");
    return {};
  }
  // A table name cannot be a bound parameter, so it is filled into the text. It comes from the
  // `PeopleTable` value, not from the `record_type` string.
  return db::run_cached(
      connection,
      fill_sql("UPDATE {} SET created_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
               {to_text(*table)}),
      {scope.base_url, scope.account_user_id, local_id, fact_text(created)});
}

std::expected<std::string, LibraryError> insert_people_conflict(db::Connection& connection, const Scope& scope,
                                                                const PeopleConflict& conflict) {
  if (conflict.record_type == "track_log_entry") return std::string();
  // The title is copied into the conflict row, so the conflict keeps the name the record had when
  // the row was written, whatever happens to the record later.
  auto title = read_people_record_title(connection, scope, conflict.record_type, conflict.record_id);
  if (!title) return std::unexpected(std::move(title.error()));
  // The id is new on each call, so calling twice for the same refusal lists it twice; a caller
  // that may repeat has to check first.
  std::string id = to_string(new_uuid_v4());
  // Without a kept side the three kept columns are NULL together. With one, only `kept_time` may
  // still be NULL.
  const ConflictSide* kept = conflict.kept ? &*conflict.kept : nullptr;
  if (auto done = db::run_cached(
          connection,
          "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, record_id, "
          "record_title, group_name, kind, kept_value, kept_source, kept_time, replaced_value, replaced_source, "
          "replaced_time, reason) VALUES (?1, ?2, ?3, '', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
          {id, scope.base_url, scope.account_user_id, conflict.record_type, conflict.record_id, *title,
           conflict.group, conflict.kind, kept ? std::optional(json::write_value(kept->value)) : std::nullopt,
           kept ? std::optional<std::string_view>(kept->source) : std::nullopt, kept ? kept->time : std::nullopt,
           json::write_value(conflict.replaced.value), conflict.replaced.source, conflict.replaced.time,
           conflict.reason});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return id;
}

std::expected<void, LibraryError> refuse_unsent_driver_readings(db::Connection& connection, const Scope& scope,
                                                                std::string_view driver_id,
                                                                std::string_view sentence) {
  // A reading with a cloud id already exists in the cloud and stays valid, and one already refused
  // keeps its first sentence. The ids are collected before the loop because the update changes the
  // `refused` column this query filters on.
  auto readings = query_all(connection,
                            "SELECT id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
                            "driver_id = ?3 AND cloud_id IS NULL AND refused IS NULL ORDER BY recorded_on, id",
                            {scope.base_url, scope.account_user_id, driver_id}, read_text_row);
  if (!readings) return std::unexpected(std::move(readings.error()));
  for (const std::string& reading : *readings) {
    if (auto done = db::run_cached(connection,
                                   "UPDATE driver_weight_readings SET refused = ?4 WHERE base_url = ?1 AND "
                                   "account_user_id = ?2 AND id = ?3",
                                   {scope.base_url, scope.account_user_id, reading, sentence});
        !done) {
      return done;
    }
    if (auto done = refuse_pending_weight_edits(connection, scope, reading, sentence); !done) return done;
  }
  return {};
}

std::expected<void, LibraryError> refuse_edits_leaning_on_person(db::Connection& connection, const Scope& scope,
                                                                std::string_view record_type,
                                                                std::string_view local_id, std::string_view sentence) {
  auto pending = list_pending_people_edits(connection, scope, record_type, local_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const PendingPeopleEdit& edit : *pending) {
    // The journal row goes, but its value and edit id live on in the history row written next,
    // with the sentence as its note.
    if (auto gone = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit.edit_id}); !gone) {
      return gone;
    }
    const PeopleHistoryRow row{.record_type = record_type, .record_id = local_id, .group = edit.group_name,
                               .value = edit.value, .stamp = json::JsonValue(), .reason = HistoryReason::refused,
                               .edit_id = edit.edit_id, .note = std::string(sentence)};
    if (auto done = insert_people_history(connection, scope, row); !done) return done;
  }
  // Only record types that a session can link to have such a column; for the others there are no
  // session edits to look for.
  if (session_person_column(record_type)) {
    auto links = list_session_edits_naming_person(connection, scope, record_type, local_id);
    if (!links) return std::unexpected(std::move(links.error()));
    for (const std::string& link : *links) {
      if (auto refused = refuse_session_link_edit(connection, link, sentence, false); !refused) {
        return std::unexpected(std::move(refused.error()));
      }
    }
  }
  // Weight readings are records of their own, so the driver's pending edits listed above do not
  // include them.
  if (record_type == "driver") return refuse_unsent_driver_readings(connection, scope, local_id, sentence);
  return {};
}

std::expected<void, LibraryError> refuse_people_create(db::Connection& connection, const Scope& scope,
                                                       std::string_view record_type, std::string_view local_id,
                                                       const JournalEdit& create, std::string_view sentence,
                                                       const std::optional<std::string>& code) {
  const auto table = people_record_table(record_type);
  if (!table) return {};
  // Only these two tables get `listed = 0` as well. For drivers the text becomes "UPDATE drivers
  // SET refused = ?4, listed = 0 WHERE ..."; for weight readings the second placeholder is filled
  // with nothing.
  const bool listed_table = *table == PeopleTable::drivers || *table == PeopleTable::kart_profiles;
  if (auto marked = db::run_cached(
          connection,
          fill_sql("UPDATE {} SET refused = ?4{} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                   {to_text(*table), listed_table ? ", listed = 0" : ""}),
          {scope.base_url, scope.account_user_id, local_id, sentence});
      !marked) {
    return marked;
  }
  if (*table == PeopleTable::track_log_entries) {
    if (auto done = db::run_cached(connection,
                                   "UPDATE track_log_entries SET refused_code = ?4 WHERE base_url = ?1 AND "
                                   "account_user_id = ?2 AND id = ?3",
                                   {scope.base_url, scope.account_user_id, local_id, code});
        !done) {
      return done;
    }
  }
  const PeopleHistoryRow history{.record_type = record_type, .record_id = local_id, .group = "create",
                                 .value = create.value, .stamp = json::JsonValue(),
                                 .reason = HistoryReason::refused, .edit_id = create.edit_id,
                                 .note = std::string(sentence)};
  if (auto done = insert_people_history(connection, scope, history); !done) return done;
  // There is no kept side, since the cloud holds no such record; the value created here stands as
  // the replaced one. For a track-log entry the empty id comes back as success, and the chain
  // continues.
  auto conflict = insert_people_conflict(
      connection, scope,
      {record_type, local_id, "create", "refused", std::nullopt,
       ConflictSide{"this_mac", journal_edit_time_text(create), create.value}, std::string(sentence)});
  if (!conflict) return std::unexpected(std::move(conflict.error()));

  // Dependents carry the sentence that `people_refusal_message` makes for this record type, while
  // the record, its history row and its conflict keep the cloud's own.
  if (auto done = refuse_edits_leaning_on_person(connection, scope, record_type, local_id,
                                                 people_refusal_message(record_type, sentence));
      !done) {
    return done;
  }
  log::warn(kRefusalsLogTarget, "the cloud refused a create of this computer",
            {{"edit_id", create.edit_id}, {"record_type", record_type}, {"group", "create"},
             {"sentence_len", static_cast<std::int64_t>(sentence.size())}});
  return {};
}

std::expected<bool, LibraryError> refused_value_is_age_hold(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view id,
                                                            std::string_view group, const json::JsonValue& value) {
  // The cheap tests come first, so the driver is read only for an emptied value in one of these
  // three groups.
  if (record_type != "driver" || (group != "bio" && group != "photo_url" && group != "height_cm")) return false;
  if (!people_value_is_empty(record_type, group, value)) return false;
  // This is the UTC date, so around midnight it can differ from the day on the user's calendar.
  const Date today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  auto facts = read_driver_age_facts(connection, scope, id, false, today);
  if (!facts) return std::unexpected(std::move(facts.error()));
  // A driver that is missing or has no known age group is not an age hold, so the refusal counts
  // as an ordinary one.
  if (!*facts || !(*facts)->age_group) return false;
  return age_rule_for_field(record_type, group, **facts).has_value();
}

}  // namespace corvale_core::library::journal
