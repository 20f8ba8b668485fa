/*
 * Takes in the cloud's answer to one edit from the sync journal and brings the local library in
 * line with it. ack_journal_edit opens a savepoint, and inside it the unguarded form picks the
 * route: edits of people records go to apply_people_push_results, session and lap role edits to
 * ack_session_edit. There the order counts: the answered image is stored or dropped, the edit
 * leaves the journal, the session may take another cloud id, history and conflicts are written,
 * and last the answered value may be shown. A retry_later answer stops after the image and keeps
 * the edit in the journal. The steps hand their results on mostly through the database, so later
 * ones read what earlier ones wrote.
 */
#include "library/journal/ack.hpp"

#include <utility>

#include <algorithm>
#include <chrono>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/journal/conflicts.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/people_answers.hpp"
#include "library/journal/push.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/journal/show_stored.hpp"
#include "library/driver_age.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kAckLogTarget = "corvale_desktop::sync_journal";
constexpr std::string_view kSameFileLiveNote = "The same file is live as another session on this computer.";

// Lap roles keep one image per lap record.
std::string image_group(const JournalEdit& edit) {
  // The key has to agree with the one store_answered_image writes, which files lap images under
  // "lap_role"; show_answered_value would otherwise look for the image under another name and find
  // none.
  return edit.lap_role_key() ? std::string("lap_role") : edit.group_name;
}

// The evidence that went out with the push takes precedence; the journal's own evidence serves
// only when none was recorded as sent.
std::string edit_time_of(const JournalEdit& edit) {
  return format_millis_rfc3339(time_evidence_edit_ms(edit.sent_evidence.value_or(edit.evidence)));
}

// Session-level edits have no lap and answer none, so their conflicts carry no lap number.
std::optional<std::int64_t> lap_number_of(const JournalEdit& edit) {
  if (!edit.lap) return std::nullopt;
  return edit.lap->lap_number;
}

// Closes the open conflicts that were waiting for this edit as their restore. It runs for applied
// and lost edits alike, since both are final answers; a refused one goes through note_refusal,
// which reopens the choice instead. With ack.restores_waiting false it costs no query at all.
std::expected<void, LibraryError> settle_restores(db::Connection& connection, const EditAck& ack) {
  if (!ack.restores_waiting) return {};
  const std::string_view edit_id = ack.result.edit_id;
  // Almost no edit is a restore: a read finds that out without the update's own work (it gathers
  // the rows to change in a temporary table, even when there are none).
  auto restoring = connection.prepare_cached(
      "SELECT 1 FROM sync_conflicts WHERE restore_edit_id = ?1 AND resolved_at IS NULL LIMIT 1");
  if (!restoring) return std::unexpected(LibraryError(std::move(restoring.error())));
  auto found = (*restoring)->exists({edit_id});
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  if (!*found) return {};
  return db::run_cached(connection,
             "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE restore_edit_id = "
             "?1 AND resolved_at IS NULL",
             {edit_id});
}

// Whether the edit was made against the very value the cloud says it replaced.
bool based_on_stamp(const JournalEdit& edit, const json::JsonValue& stamp) {
  // The comparison is by edit id, not by value: an edit with base stamp id "e1" that replaced
  // stamp id "e1" was made knowing that value. A missing base, stamp or id counts as not based on
  // it, which leads to a conflict. The caller must have checked that `stamp` is an object, because
  // as_object() is dereferenced unchecked below.
  if (!edit.base) return false;
  const auto* base = edit.base->as_object();
  const auto* base_stamp = base ? base->find("stamp") : nullptr;
  const auto* base_stamp_object = base_stamp ? base_stamp->as_object() : nullptr;
  const auto* base_id = base_stamp_object ? base_stamp_object->find("edit_id") : nullptr;
  const auto* replaced_id = stamp.as_object()->find("edit_id");
  return base_id != nullptr && replaced_id != nullptr && *base_id == *replaced_id;
}

// The time is passed in because the two callers differ: an applied edit prefers the time in the
// cloud's stamp, a lost one has only its own.
ConflictSide this_computer_side(const JournalEdit& edit, std::optional<std::string> time) {
  return ConflictSide{"this_mac", std::move(time), edit.value};
}

// An applied edit that overwrote another device's value records a "replaced" conflict.
std::expected<bool, LibraryError> conflict_of_applied(db::Connection& connection, const EditAck& ack,
                                                      const JournalEdit& edit) {
  // Without a replaced value and a stamp object nothing was overwritten that could be weighed, and
  // based_on_stamp relies on this check.
  if (!ack.replaced || !ack.replaced->stamp.is_object()) return false;
  const auto& stamp = ack.replaced->stamp;
  // A value this same computer had set earlier is no conflict. The device is compared only when
  // the stamp names one, so an unnamed device goes on to the value checks.
  if (evidence_names_edit_device(stamp) && edit_device_source(stamp, ack.device_id) == "this_mac") return false;
  auto equal = group_values_equal_via_aliases(connection, ack.scope, edit.group_name, ack.replaced->value, edit.value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal || based_on_stamp(edit, stamp)) return false;
  // The overwritten value goes into the history before the conflict, and only when a conflict
  // follows: the returns above leave no entry.
  if (auto written = insert_session_history(connection, {ack.scope, edit.session_id, edit.group_name,
                                                         ack.replaced->value, stamp, HistoryReason::replaced_remote,
                                                         edit.edit_id, std::nullopt});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // The time in the cloud's stamp wins over the local one; the local time stays when the stamp is
  // no object or its edit_time is no text.
  std::optional<std::string> kept_time = edit_time_of(edit);
  if (const auto* time = ack.result.stamp.is_object() ? ack.result.stamp.as_object()->find("edit_time") : nullptr;
      time != nullptr && time->is_string()) {
    kept_time = *time->as_string();
  }
  // The first side is the value that stays, here this computer's, and the second the one that gave
  // way. conflict_of_lost passes them the other way round.
  auto conflict = insert_session_conflict(
      connection, {ack.scope, edit.session_id, edit.group_name, "replaced", this_computer_side(edit, kept_time),
                   classify_edit_evidence(ack.replaced->value, stamp, ack.device_id), lap_number_of(edit)});
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  return true;
}

// A lost edit records a conflict unless the value that stays is this computer's or equal to it.
std::expected<bool, LibraryError> conflict_of_lost(db::Connection& connection, const EditAck& ack,
                                                   const JournalEdit& edit) {
  const EditResult& result = ack.result;
  // The lost value is kept in the history even when no conflict follows, since the edit's journal
  // row is already gone and this entry is what records it here.
  if (auto written =
          insert_session_history(connection, {ack.scope, edit.session_id, edit.group_name, edit.value, nullptr,
                                              HistoryReason::lost, edit.edit_id, result.reason});
      !written) {
    return std::unexpected(std::move(written.error()));
  }
  // This stands before the early returns: a restore that lost must still close its old conflict
  // when the staying value is equal or this computer's own. If the values do differ, a new
  // conflict is opened below.
  if (auto settled = settle_restores(connection, ack); !settled) return std::unexpected(settled.error());
  if (edit_device_source(result.stamp, ack.device_id) == "this_mac") return false;
  auto equal = group_values_equal_via_aliases(connection, ack.scope, edit.group_name, result.value, edit.value);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal) return false;
  auto conflict = insert_session_conflict(
      connection, {ack.scope, edit.session_id, edit.group_name, "replaced",
                   classify_edit_evidence(result.value, result.stamp, ack.device_id),
                   this_computer_side(edit, edit_time_of(edit)), lap_number_of(edit)});
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  return true;
}

// Records the refused value with the cloud's reason and frees any conflict that was waiting for
// this edit. No conflict is recorded for a refusal, so ack_session_edit leaves conflict_recorded
// false.
std::expected<void, LibraryError> note_refusal(db::Connection& connection, const EditAck& ack,
                                               const JournalEdit& edit) {
  const EditResult& result = ack.result;
  if (auto written =
          insert_session_history(connection, {ack.scope, edit.session_id, edit.group_name, edit.value, nullptr,
                                              HistoryReason::refused, edit.edit_id, result.reason});
      !written) {
    return written;
  }
  // Only the link to the edit is cleared and resolved_at is left alone, so an open conflict stays
  // open and settle_restores no longer finds it by this edit.
  if (auto reopened = db::run_cached(connection, "UPDATE sync_conflicts SET restore_edit_id = NULL WHERE restore_edit_id = ?1",
                          {result.edit_id});
      !reopened) {
    return reopened;
  }
  log::warn(kAckLogTarget, "the cloud refused an edit of this computer",
            {{"edit_id", result.edit_id}, {"group", result.group}, {"reason", result.reason.value_or("")}});
  return {};
}

// Shows the stored image on the session inside its own savepoint: a refusal of the value rolls
// back only what the showing wrote and is logged.
std::expected<void, LibraryError> show_answered_value(db::Connection& connection, const EditAck& ack,
                                                      const JournalEdit& edit) {
  // The value comes from the stored image, not from the answer itself, so the session shows what
  // the image table holds after store_answered_image.
  auto image = read_server_image(connection, ack.scope, edit.lap_role_key() ? "lap" : "session",
                                 ack.result.record_id, image_group(edit));
  if (!image) return std::unexpected(std::move(image.error()));
  auto current = read_session_group_value(connection, edit.session_id, edit.group_name);
  if (!current) return std::unexpected(std::move(current.error()));
  // With no image, or no current value to compare it with, the session is left untouched.
  if (!*image || !*current) return {};
  auto equal = group_values_equal_via_aliases(connection, ack.scope, edit.group_name, (*image)->value, **current);
  if (!equal) return std::unexpected(std::move(equal.error()));
  if (*equal) return {};
  // The inner savepoint keeps a rejected value from undoing the acknowledgement: the journal row
  // stays removed and the history stays written, and the function still reports success after
  // logging.
  auto shown = run_in_savepoint(connection, "journal_ack_show", [&]() -> std::expected<void, SessionEditError> {
    return apply_session_group_value(connection, edit.session_id, edit.group_name, (*image)->value, true,
                                     evidence_edit_time((*image)->stamp), ack.scope);
  });
  if (!shown) {
    log::warn(kAckLogTarget, "a server value could not be shown",
              {{"error", to_string(shown.error())}, {"group", edit.group_name}});
  }
  return {};
}

// What handling the image found out, kept for the later choice whether to show the value. Showing
// needs carried_revision and is blocked by image_deleted. lap_session_cloud_id lets answer_matches
// compare a lap answer with its session, because a lap's record id is not a session's cloud id.
struct AckFacts {
  bool image_deleted = false;
  bool carried_revision = false;
  std::optional<std::string> lap_session_cloud_id;
};

// Stores the answered value as the cloud's image of the group. Without a record revision nothing
// is stored, though a lap's session is still looked up. This runs before the outcome is examined,
// so a retry_later or lost answer with a revision updates the image too.
std::expected<AckFacts, LibraryError> store_answered_image(db::Connection& connection, const EditAck& ack,
                                                           const JournalEdit& edit) {
  const EditResult& result = ack.result;
  AckFacts facts;
  facts.carried_revision = result.record_revision.has_value();
  if (edit.lap_role_key() && result.record_type == "lap") {
    auto lap_session = db::optional_row(query_lap_key_session_cloud_id_row(connection, ack.scope.base_url,
                                                                           ack.scope.account_user_id,
                                                                           result.record_id));
    if (!lap_session) return std::unexpected(LibraryError(std::move(lap_session.error())));
    // The session found through the lap's record id comes first; the edit's own session cloud id
    // is the fallback when the lookup has no row. If both are missing, no lap image is stored and
    // answer_matches later answers false.
    facts.lap_session_cloud_id = *lap_session ? std::move(*lap_session) : edit.session_cloud_id;
  }
  if (!result.record_revision) return facts;
  if (result.record_type == "session") {
    // A session record is its own session, so its id fills both the record and the session place
    // of the key.
    auto stored = store_server_image(connection, ack.scope,
                                     {"session", result.record_id, result.record_id, result.group}, result.value,
                                     result.stamp, *result.record_revision);
    if (!stored) return std::unexpected(std::move(stored.error()));
  } else if (facts.lap_session_cloud_id) {
    auto stored = store_server_image(connection, ack.scope,
                                     {"lap", result.record_id, *facts.lap_session_cloud_id, "lap_role"},
                                     result.value, result.stamp, *result.record_revision);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return facts;
}

// Whether the adoption of an applied session edit may give the session another cloud id.
bool may_adopt(const EditResult& result, const JournalEdit& edit) {
  return is_applied_outcome(result.outcome) && result.record_type == "session" && edit.session_cloud_id &&
         *edit.session_cloud_id != result.record_id;
}

// The session's cloud id as the answer finds it: read again after an adoption that may have moved
// it; otherwise the one read with the edit in this savepoint, which nothing since has changed.
std::expected<bool, LibraryError> answer_matches(db::Connection& connection, const EditAck& ack,
                                                 const JournalEdit& edit, const AckFacts& facts) {
  // An edit with cloud id "A" answered for record "B" may have moved the session to "B", so the id
  // is read again. If the adoption left it at "A", the result is false and the value for "B" is
  // not shown on this session.
  std::optional<std::string> held = edit.session_cloud_id;
  if (may_adopt(ack.result, edit)) {
    auto cloud_id = db::optional_row(query_session_cloud_id_row(connection, edit.session_id));
    if (!cloud_id) return std::unexpected(LibraryError(std::move(cloud_id.error())));
    held = *cloud_id ? std::move(**cloud_id) : std::nullopt;
  }
  // A session without a cloud id matches no answer, not even one that also lacks a session id.
  if (!held) return false;
  if (edit.lap_role_key()) return facts.lap_session_cloud_id && *facts.lap_session_cloud_id == *held;
  return *held == ack.result.record_id;
}

// A cleared driver weight that the cloud refused for good because the session's driver is a
// minor: the cloud holds no weight, so its image of the group goes.
std::expected<std::optional<AckFacts>, LibraryError> drop_minor_weight_image(db::Connection& connection,
                                                                             const EditAck& ack,
                                                                             const JournalEdit& edit) {
  const EditResult& result = ack.result;
  // A none result means that this is not the case handled here, and the caller then stores the
  // image in the usual way.
  if (result.outcome != "refused_final" || edit.lap_role_key() || result.record_type != "session") {
    return std::nullopt;
  }
  auto held = session_weight_refusal_is_age_hold(connection, ack.scope, edit.session_id, edit.group_name, edit.value);
  if (!held) return std::unexpected(std::move(held.error()));
  if (!*held) return std::nullopt;
  if (auto dropped = db::run_cached(connection,
                         "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND "
                         "record_type = 'session' AND record_id = ?3 AND group_name = ?4",
                         {ack.scope.base_url, ack.scope.account_user_id, result.record_id, image_group(edit)});
      !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  // The first member marks the image as deleted, which keeps show_answered_value from running for
  // it.
  return AckFacts{true, result.record_revision.has_value(), std::nullopt};
}

// Numbers, objects and null are not blank text; callers test for null separately.
bool is_blank_text(const json::JsonValue& value) {
  return value.is_string() && trim_white_space(*value.as_string()).empty();
}

// Carries one answer through for a session or lap role edit. The edit's session_cloud_id must be
// the one the database holds now, because may_adopt and answer_matches work from it without
// reading it first.
std::expected<AckAnswer, LibraryError> ack_session_edit(db::Connection& connection, const EditAck& ack,
                                                        const JournalEdit& edit) {
  const EditResult& result = ack.result;
  auto held = drop_minor_weight_image(connection, ack, edit);
  if (!held) return std::unexpected(std::move(held.error()));
  // The two are alternatives: storing after a drop would put the image back that was just removed.
  auto facts = *held ? std::expected<AckFacts, LibraryError>(std::move(**held))
                     : store_answered_image(connection, ack, edit);
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (result.outcome == "retry_later") {
    // The row stays in the journal with the cloud's reason as its last error. Returning here keeps
    // the edit out of the history and the conflicts until a final answer comes.
    if (auto kept = db::run_cached(connection, "UPDATE sync_journal SET state = 'retry_later', last_error = ?1 WHERE seq = ?2",
                        {result.reason, edit.seq});
        !kept) {
      return std::unexpected(std::move(kept.error()));
    }
    return AckAnswer{};
  }
  // The edit's row by its seq, as it was read.
  if (auto removed = db::run_cached(connection, "DELETE FROM sync_journal WHERE seq = ?1", {edit.seq}); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  // Adoption has to come before answer_matches, which reads the session's cloud id again to see
  // whether it moved.
  if (may_adopt(result, edit)) {
    if (auto adopted = adopt_acked_session(connection, ack.scope, edit, result.record_id); !adopted) {
      return std::unexpected(std::move(adopted.error()));
    }
  }
  auto matches = answer_matches(connection, ack, edit, *facts);
  if (!matches) return std::unexpected(std::move(matches.error()));
  // This is asked after the edit's own row was deleted, so a hit means another edit of the same
  // group is still waiting.
  auto pending = has_pending_session_edit(connection, edit.session_id, edit.group_name);
  if (!pending) return std::unexpected(std::move(pending.error()));

  // The edit has left the journal by now, so the first member is true for each outcome below. An
  // outcome that is neither applied nor "lost" is treated as a refusal.
  AckAnswer answer{true, false};
  if (is_applied_outcome(result.outcome)) {
    // Lap role edits leave no row here; for the others the record id is stored as the session's
    // cloud id, with a null revision when the answer gave none.
    if (!edit.lap_role_key()) {
      if (auto acked = db::run_cached(connection,
                           "INSERT OR REPLACE INTO sync_acked_edits (edit_id, base_url, account_user_id, "
                           "session_cloud_id, record_revision) VALUES (?1, ?2, ?3, ?4, ?5)",
                           {result.edit_id, ack.scope.base_url, ack.scope.account_user_id, result.record_id,
                            result.record_revision});
          !acked) {
        return std::unexpected(std::move(acked.error()));
      }
    }
    auto conflict = conflict_of_applied(connection, ack, edit);
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    answer.conflict_recorded = *conflict;
    if (auto settled = settle_restores(connection, ack); !settled) {
      return std::unexpected(std::move(settled.error()));
    }
  } else if (result.outcome == "lost") {
    auto conflict = conflict_of_lost(connection, ack, edit);
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    answer.conflict_recorded = *conflict;
  } else if (auto refused = note_refusal(connection, ack, edit); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  // The value is shown only when the answer had a revision, belongs to this session, still has its
  // image, and no newer edit of the group waits. Without the last condition the cloud's older
  // value would overwrite what the user has since entered.
  if (facts->carried_revision && *matches && !facts->image_deleted && !*pending) {
    if (auto shown = show_answered_value(connection, ack, edit); !shown) {
      return std::unexpected(std::move(shown.error()));
    }
  }
  return answer;
}

}  // namespace

namespace {

// A record id marks a people edit, with one exception: a lap role edit with record type "lap" may
// carry one too and still takes the session route.
bool is_people_edit_of_ack(const JournalEdit& edit) {
  return edit.record_id.has_value() && !(edit.lap_role_key() && edit.record_type == "lap");
}

// The edit as the journal holds it now, read whole; none when it left the journal or its session
// is gone.
std::expected<std::optional<JournalEdit>, LibraryError> read_answered_edit(db::Connection& connection,
                                                                           std::string_view edit_id) {
  // Edits without a session pass the condition, as they have none to lose; an edit that names a
  // session which no longer exists is treated like one that is gone.
  static const std::string kAnsweredEdit =
      std::string("SELECT ") + std::string(kJournalEditColumns) +
      " FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE j.edit_id = ?1 AND (j.session_id "
      "IS NULL OR s.id IS NOT NULL)";
  auto edit = query_one(connection, kAnsweredEdit, {edit_id}, map_journal_edit_row);
  if (!edit) return std::unexpected(std::move(edit.error()));
  return std::move(*edit);
}

// The session cloud id of a sent session or lap edit as it stands now; none when the edit left the
// journal or its session is gone. Its journal row cannot have changed but for its state, last
// error and binding (which no acknowledgement of it reads): another edit of the group is a new
// row. What can have changed is whether it is still in the journal with its session, and the
// session's cloud id. The row is found by its seq (the journal never gives a seq twice), not by a
// walk of the edit ids' index.
std::expected<std::optional<std::optional<std::string>>, LibraryError> reread_sent_cloud_id(
    db::Connection& connection, const JournalEdit& sent) {
  // The two optional levels mean different things: the outer one is empty when no row was found,
  // the inner one when the row exists but its session has no cloud id.
  auto now = query_one(connection,
                       "SELECT s.cloud_id FROM sync_journal j LEFT JOIN sessions s ON s.id = j.session_id WHERE "
                       "j.seq = ?1 AND (j.session_id IS NULL OR s.id IS NOT NULL)",
                       {sent.seq}, [](const db::Row& row) { return row.opt_text(0); });
  if (!now) return std::unexpected(std::move(now.error()));
  return std::move(*now);
}

// Acknowledges a sent session or lap edit as the push sent it, with the session's cloud id as it
// stands now; the sent edit is taken as it is when that id did not change.
std::expected<AckAnswer, LibraryError> ack_sent_session_edit(db::Connection& connection, const EditAck& ack,
                                                             const JournalEdit& sent) {
  auto now = reread_sent_cloud_id(connection, sent);
  if (!now) return std::unexpected(std::move(now.error()));
  // An edit that has already left the journal gets the default answer and nothing is written, so a
  // repeated acknowledgement has no further effect.
  if (!*now) return AckAnswer{};
  // Two absent ids count as equal here. Otherwise, say sent with "A" while the session now holds
  // "B", a copy gets the present id and the caller's edit stays as it was.
  if (**now == sent.session_cloud_id) return ack_session_edit(connection, ack, sent);
  JournalEdit edit(sent);
  edit.session_cloud_id = std::move(**now);
  return ack_session_edit(connection, ack, edit);
}

}  // namespace

// Asks across all conflicts what settle_restores asks for one edit: whether an unresolved conflict
// names a restore edit.
std::expected<bool, LibraryError> restores_waiting(db::Connection& connection) {
  auto waiting = connection.prepare_cached(
      "SELECT 1 FROM sync_conflicts WHERE restore_edit_id IS NOT NULL AND resolved_at IS NULL LIMIT 1");
  if (!waiting) return std::unexpected(LibraryError(std::move(waiting.error())));
  auto found = (*waiting)->exists({});
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return *found;
}

// Failures leave their partial writes to the caller's transaction or savepoint. `sent` may be
// null; it saves reading the whole edit, but only when it is the answered edit and no people edit.
// Anything else is read from the journal.
std::expected<AckAnswer, LibraryError> ack_journal_edit_unguarded(db::Connection& connection, const EditAck& ack,
                                                                  const std::optional<RecordAnswer>& record,
                                                                  const JournalEdit* sent) {
  if (sent != nullptr && sent->edit_id == ack.result.edit_id && !is_people_edit_of_ack(*sent)) {
    return ack_sent_session_edit(connection, ack, *sent);
  }
  auto edit = read_answered_edit(connection, ack.result.edit_id);
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (!*edit) return AckAnswer{};
  if (is_people_edit_of_ack(**edit)) {
    // The edit's record cloud id is filled in before the people answer is applied, which receives
    // the same edit object.
    if (auto filled = fill_edit_record_cloud_id(connection, **edit); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
    auto conflict = apply_people_push_results(connection, ack, **edit, record);
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    return AckAnswer{ack.result.outcome != "retry_later", *conflict};
  }
  return ack_session_edit(connection, ack, **edit);
}

// The savepoint makes the acknowledgement one unit: an error takes back the image, the journal
// deletion and the history together, so the edit is still in the journal afterwards.
std::expected<AckAnswer, LibraryError> ack_journal_edit(db::Connection& connection, const EditAck& ack,
                                                        const std::optional<RecordAnswer>& record,
                                                        const JournalEdit* sent) {
  return run_in_savepoint(connection, "journal_ack",
                          [&] { return ack_journal_edit_unguarded(connection, ack, record, sent); });
}

// Moves a session to the cloud id the answer named. For an edit with id "A" answered as "B", the
// alias from "A" to "B" is written first and kept even if the session itself cannot move. Nothing
// happens when the edit has no cloud id or the ids are equal.
std::expected<void, LibraryError> adopt_acked_session(db::Connection& connection, const Scope& scope,
                                                      const JournalEdit& edit, std::string_view answered_id) {
  if (!edit.session_cloud_id || *edit.session_cloud_id == answered_id) return {};
  if (auto aliased = db::run_cached(connection,
                         "INSERT INTO sync_aliases (base_url, account_user_id, session_cloud_id, alias_of) VALUES "
                         "(?1, ?2, ?3, ?4) ON CONFLICT (base_url, account_user_id, session_cloud_id) DO UPDATE SET "
                         "alias_of = excluded.alias_of",
                         {scope.base_url, scope.account_user_id, *edit.session_cloud_id, answered_id});
      !aliased) {
    return aliased;
  }
  auto live = query_one(connection, "SELECT deleted_at IS NULL FROM sessions WHERE id = ?1", {edit.session_id},
                        [](const db::Row& row) { return row.flag(0); });
  if (!live) return std::unexpected(std::move(live.error()));
  // A missing or deleted session keeps its old cloud id; only the alias is recorded.
  if (!*live || !**live) return {};
  auto holder = query_one(connection, "SELECT id FROM sessions WHERE cloud_id = ?1 AND id <> ?2 LIMIT 1",
                          {answered_id, edit.session_id}, read_text_row);
  if (!holder) return std::unexpected(std::move(holder.error()));
  // Another session already holds the answered id, and two must not share it, so this one does not
  // move. If the edit was about the "deleted" group, this live session goes back to the trash,
  // with a refused history entry saying why. For other groups it stays as it is.
  if (*holder) {
    if (edit.group_name != "deleted") return {};
    if (auto trashed = db::run_cached(connection,
                           "UPDATE sessions SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE id = ?1",
                           {edit.session_id});
        !trashed) {
      return trashed;
    }
    return insert_session_history(connection, {scope, edit.session_id, "deleted", false, nullptr,
                                               HistoryReason::refused, edit.edit_id, std::string(kSameFileLiveNote)});
  }
  if (auto moved = db::run_cached(connection,
                       "UPDATE sessions SET cloud_id = ?1, sync_state = 'uploaded', sync_error = NULL WHERE id = ?2",
                       {answered_id, edit.session_id});
      !moved) {
    return moved;
  }
  // The session now stands for another cloud record, so that record's groups and lap roles are
  // shown on it. This needs the new cloud id from the update above to be in place.
  auto shown = show_pulled_group_value(connection, scope, answered_id, edit.session_id, session_record_groups());
  if (!shown) return std::unexpected(std::move(shown.error()));
  auto roles = show_pulled_lap_roles(connection, scope, answered_id, edit.session_id);
  if (!roles) return std::unexpected(std::move(roles.error()));
  return {};
}

// True only when an emptied driver weight belongs to a driver who is under 18 today. Each missing
// piece, such as no driver, no canonical id or no age state, answers false, and the refusal is
// then handled like any other.
std::expected<bool, LibraryError> session_weight_refusal_is_age_hold(db::Connection& connection, const Scope& scope,
                                                                     std::string_view session_id,
                                                                     std::string_view group,
                                                                     const json::JsonValue& value) {
  if (group != "setup_driver_weight") return false;
  // Null and blank text count as empty, and so does an object whose members are all null or blank,
  // including one with no members. A single number, such as 70, makes the value not empty.
  bool empty = value.is_null() || is_blank_text(value);
  if (const auto* object = value.as_object()) {
    empty = true;
    for (const auto& [name, member] : *object) empty = empty && (member.is_null() || is_blank_text(member));
  }
  if (!empty) return false;
  auto driver = query_one(connection, "SELECT driver_id FROM sessions WHERE id = ?1", {session_id},
                          [](const db::Row& row) { return row.opt_text(0); });
  if (!driver) return std::unexpected(std::move(driver.error()));
  if (!*driver || !**driver || trim_white_space(***driver).empty()) return false;
  // The stored driver id may be an alias, so the age is looked up under the canonical id.
  auto canonical = canonical_people_id(connection, scope, "driver", ***driver);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!*canonical) return false;
  auto state = read_driver_age_state(connection, scope, **canonical);
  if (!state) return std::unexpected(std::move(state.error()));
  // A date of birth alone is not enough: without a stored age group the answer is false.
  if (!*state || !(*state)->age_group) return false;
  // Today is the UTC date, and the group is worked out anew for it, since a driver stored as a
  // minor may have grown out of that group.
  const Date today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  const auto group_now = effective_age_group((*state)->age_group, (*state)->date_of_birth, today);
  return group_now == AgeGroup::under_14 || group_now == AgeGroup::from_14_to_17;
}

}  // namespace corvale_core::library::journal
