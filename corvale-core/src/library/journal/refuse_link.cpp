/*
 * Takes back an edit that links a session to a person, and shows again the value that stood before
 * it. The edit is read with its session, deleted from the journal and noted in the history, and
 * conflicts waiting on it are settled. Then a value to put back is chosen, from the server image
 * first and the edit's own history second, and applied unless another edit of the same group is
 * still pending. On request a new conflict records both sides. The public functions run all this
 * in one savepoint and return false when there was nothing to refuse.
 */
#include "library/journal/refuse_link.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/edit_rows.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kRefuseLogTarget = "corvale_desktop::sync_journal";

// The scope of the refusal: the edit's own, the session's sync scope, the current people scope.
std::expected<std::optional<Scope>, LibraryError> refusal_scope(db::Connection& connection, const JournalEdit& edit) {
  if (edit.scope) return edit.scope;
  if (edit.session_cloud_id) {
    auto synced = session_sync_scope(connection, *edit.session_cloud_id);
    if (!synced) return std::unexpected(std::move(synced.error()));
    // A session without a sync scope falls through to the current people scope. That one may be
    // empty too; the refusal then goes on without a scope, and decide_put_back skips the server
    // image.
    if (*synced) return synced;
  }
  return current_people_scope(connection);
}

// The value the edit replaced when it was made: its first 'local_edit' history row, when it reads.
std::expected<std::optional<json::JsonValue>, LibraryError> local_edit_prior_value(db::Connection& connection,
                                                                                  std::string_view edit_id) {
  auto text = query_one(connection,
                        "SELECT value FROM sync_history WHERE edit_id = ?1 AND reason = 'local_edit' ORDER BY id "
                        "LIMIT 1",
                        {edit_id}, [](const db::Row& row) { return row.opt_text(0); });
  if (!text) return std::unexpected(std::move(text.error()));
  // A missing row, a NULL column and unreadable text all mean that no prior value is known. The
  // text null is different: it parses to a JSON null, which is a value and can be put back.
  if (!*text || !**text) return std::nullopt;
  auto value = json::parse_json_value(***text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The value to put back, with its time, and the kept side of the conflict.
struct PutBack {
  // Empty when there is nothing to put back, which is not the same as holding a JSON null.
  std::optional<json::JsonValue> value;
  std::optional<std::string> time;
  ConflictSide kept;
};

// Tries three sources in turn: the stored server image, the prior value from the edit's history,
// then the value the session holds now. The last one fills only the kept side and leaves `value`
// empty, so refuse puts nothing back. Only the image can bring a time.
std::expected<PutBack, LibraryError> decide_put_back(db::Connection& connection, const JournalEdit& edit,
                                                     const std::optional<Scope>& scope) {
  if (scope && edit.session_cloud_id) {
    auto image = read_server_image(connection, *scope, "session", *edit.session_cloud_id, edit.group_name);
    if (!image) return std::unexpected(std::move(image.error()));
    if (*image) {
      auto device = db::optional_row(query_setting_value(connection, "device_id"));
      if (!device) return std::unexpected(LibraryError(std::move(device.error())));
      return PutBack{(*image)->value, evidence_edit_time((*image)->stamp),
                     classify_edit_evidence((*image)->value, (*image)->stamp, device->value_or(""))};
    }
  }
  auto prior = local_edit_prior_value(connection, edit.edit_id);
  if (!prior) return std::unexpected(std::move(prior.error()));
  if (*prior) return PutBack{*prior, std::nullopt, ConflictSide{"this_mac", std::nullopt, **prior}};
  auto current = read_session_group_value(connection, edit.session_id, edit.group_name);
  if (!current) return std::unexpected(std::move(current.error()));
  return PutBack{std::nullopt, std::nullopt,
                 ConflictSide{"this_mac", std::nullopt, current->value_or(json::JsonValue())}};
}

// Shows the value again; a value the library refuses is logged, and one that does not take (a
// person unknown here) clears the link.
std::expected<void, LibraryError> put_value_back(db::Connection& connection, const JournalEdit& edit,
                                                 const std::optional<Scope>& scope, const PutBack& back) {
  // back.value is read unchecked, so the caller must have made sure that it is set, as refuse
  // does.
  auto applied =
      apply_session_group_value(connection, edit.session_id, edit.group_name, *back.value, true, back.time, scope);
  if (!applied) {
    if (applied.error().is_library()) return std::unexpected(std::get<LibraryError>(std::move(applied.error().error)));
    log::warn(kRefuseLogTarget, "a server value could not be shown",
              {{"error", to_string(applied.error())}, {"group", edit.group_name}});
    // Success is returned although nothing was shown, so the refusal stands and refuse goes on to
    // record the conflict.
    return {};
  }
  // An apply that reports success may still not have taken, so the group is read back and
  // compared. The comparison goes through aliases, so a person held under another id of the same
  // record is not cleared by mistake.
  auto now = read_session_group_value(connection, edit.session_id, edit.group_name);
  if (!now) return std::unexpected(std::move(now.error()));
  if (!*now) return {};
  auto equal = group_values_equal_via_aliases(connection, scope, edit.group_name, **now, *back.value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal) return {};
  // A column name cannot be bound as a parameter, so it is filled into the SQL text. The column is
  // read unchecked: refuse has already turned away groups without a person column.
  const auto column = session_person_column(edit.group_name);
  return db::run_cached(connection, fill_sql("UPDATE sessions SET {} = NULL WHERE id = ?1", {to_text(*column)}),
                        {edit.session_id});
}

std::expected<bool, LibraryError> refuse(db::Connection& connection, std::string_view edit_id,
                                         std::string_view sentence, bool record_conflict) {
  auto found = query_one(connection,
                         std::string("SELECT ") + std::string(kJournalEditColumns) +
                             " FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1",
                         {edit_id}, map_journal_edit_row);
  if (!found) return std::unexpected(std::move(found.error()));
  // This return and the next come before the first write, so false means that nothing was changed.
  // Through the join, an edit whose session row is gone counts as not found too.
  if (!*found) return false;
  const JournalEdit& edit = **found;
  if (!session_person_column(edit.group_name)) return false;
  // The edit lives on in memory for the history and the conflict below. Its row has to go before
  // the check for pending edits, or the refused edit could hold back its own put-back.
  if (auto removed = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {edit_id}); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  auto scope = refusal_scope(connection, edit);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (auto noted = insert_session_history(connection, {*scope, edit.session_id, edit.group_name, edit.value, nullptr,
                                                       HistoryReason::refused, std::string(edit_id),
                                                       std::string(sentence)});
      !noted) {
    return std::unexpected(std::move(noted.error()));
  }
  // Only open conflicts are touched, so one that was settled earlier keeps its time.
  if (auto settled = db::run_cached(connection,
                         "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE "
                         "restore_edit_id = ?1 AND resolved_at IS NULL",
                         {edit_id});
      !settled) {
    return std::unexpected(std::move(settled.error()));
  }
  // The log carries the length of the sentence, not its text.
  log::warn(kRefuseLogTarget, "this computer refused an edit whose row the cloud does not hold",
            {{"edit_id", edit_id},
             {"record_type", edit.record_type},
             {"group", edit.group_name},
             {"sentence_len", std::to_string(sentence.size())}});
  auto back = decide_put_back(connection, edit, *scope);
  if (!back) return std::unexpected(std::move(back.error()));
  // A later edit of the same group that still waits is the person's newer choice, and putting the
  // old value back would overwrite it. With edits A and then B on one group, refusing A leaves B's
  // value in view; the conflict still names the side that decide_put_back chose.
  auto pending = has_pending_session_edit(connection, edit.session_id, edit.group_name);
  if (!pending) return std::unexpected(std::move(pending.error()));
  if (back->value && !*pending) {
    if (auto shown = put_value_back(connection, edit, *scope, *back); !shown) {
      return std::unexpected(std::move(shown.error()));
    }
  }
  if (record_conflict) {
    // The evidence that was sent takes precedence over the local one, so the conflict shows the
    // time the edit claimed when it was pushed.
    const std::string edit_time =
        format_millis_rfc3339(time_evidence_edit_ms(edit.sent_evidence.value_or(edit.evidence)));
    auto conflict = insert_session_conflict(
        connection, {*scope, edit.session_id, edit.group_name, "replaced", back->kept,
                     ConflictSide{"this_mac", edit_time, edit.value}, std::nullopt});
    if (!conflict) return std::unexpected(std::move(conflict.error()));
  }
  return true;
}

}  // namespace

std::expected<bool, LibraryError> refuse_session_link_edit(db::Connection& connection, std::string_view edit_id,
                                                           std::string_view sentence, bool record_conflict) {
  // Without the savepoint, a failure after the DELETE could leave the edit gone with no history
  // row and no value put back.
  return run_in_savepoint(connection, "journal_refuse_link",
                          [&] { return refuse(connection, edit_id, sentence, record_conflict); });
}

std::expected<bool, LibraryError> refuse_session_link_edit_with_conflict(db::Connection& connection,
                                                                         std::string_view edit_id,
                                                                         std::string_view sentence) {
  return refuse_session_link_edit(connection, edit_id, sentence, true);
}

}  // namespace corvale_core::library::journal
