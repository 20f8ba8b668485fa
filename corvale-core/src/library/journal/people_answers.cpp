/*
 * Applies the cloud's answer to one pushed edit of a people record or track-log entry.
 * apply_people_push_results is the way in: it handles purges, stores the answered value as a
 * server image, takes the edit out of the journal unless it is to be sent again, and hands over to
 * the create path or the group path. These settle which local row the record lives in, write
 * history and conflicts, and show the cloud's value where no pending local edit covers the group.
 * Order matters, because later steps read the images and the journal as earlier steps left them.
 */
#include "library/journal/people_answers.hpp"

#include <map>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/log_records.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_refusals.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/server_images.hpp"
#include "library/people_aliases.hpp"
#include "library/people_merge.hpp"
#include "library/people_purge.hpp"
#include "library/people_store.hpp"
#include "library/queries.hpp"
#include "library/track_log_pull.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kAnswersLogTarget = "corvale_core::library::journal::records";
// Stands in when the cloud refuses a create without giving a reason.
constexpr std::string_view kCloudRefusedRecord = "The cloud refused this record.";
// The mark text for a track-log edit that lost to another value, used instead of the cloud's own
// reason.
constexpr std::string_view kLaterChangeKept = "A later change from another device is kept.";

using PeopleStep = std::expected<void, LibraryError>;

// Closes the conflicts whose restore was carried by this edit; `unlink`, which the refused path
// asks for, also clears that link. Conflicts already resolved are skipped, so their first
// resolved_at stands, and an edit that was no restore matches no row.
PeopleStep settle_people_restores(db::Connection& connection, std::string_view edit_id, bool unlink) {
  return db::run_cached(connection,
                        unlink ? "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now'), "
                                 "restore_edit_id = NULL WHERE restore_edit_id = ?1 AND resolved_at IS NULL"
                               : "UPDATE sync_conflicts SET resolved_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE "
                                 "restore_edit_id = ?1 AND resolved_at IS NULL",
                        {edit_id});
}

// A stamp marks a rival value unless it names an edit of this computer.
bool stamp_marks_rival(const json::JsonValue& stamp, std::string_view device_id) {
  // A stamp that is not an object says nothing about its origin and marks no rival. An object that
  // names no edit device does mark one, since nothing ties it to this computer.
  if (!stamp.is_object()) return false;
  if (!evidence_names_edit_device(stamp)) return true;
  return edit_device_source(stamp, device_id) != "this_mac";
}

// The pointer leads into the stamp itself, so the stamp must outlive it. Null means that the stamp
// is no object or lacks the field; callers treat both alike.
const json::JsonValue* stamp_field(const json::JsonValue& stamp, std::string_view name) {
  const auto* object = stamp.as_object();
  return object != nullptr ? object->find(name) : nullptr;
}

// Whether the edit was made knowing the value whose stamp is given.
bool edit_made_knowing(const JournalEdit& edit, const json::JsonValue& stamp) {
  // base_id points into `known`, so this has to stay a named local until the comparison. Both ids
  // must be present, as two stamps without an edit_id are not taken for the same edit. An edit
  // based on the value stamped e7 knew a rival stamped e7, but not one stamped e8.
  const auto known = edit_base_stamp(edit);
  const auto* base_id = stamp_field(known, "edit_id");
  const auto* other_id = stamp_field(stamp, "edit_id");
  return base_id != nullptr && other_id != nullptr && *base_id == *other_id;
}

std::optional<std::string> answer_stamp_time(const json::JsonValue& stamp) { return evidence_edit_time(stamp); }

// Turns the result of a conflict insert into the flag that is passed up to the caller. For a
// track-log entry the flag is false even after a successful insert, so these entries are not
// reported as conflicts; an error is passed on whatever the type.
std::expected<bool, LibraryError> conflict_written(const std::expected<std::string, LibraryError>& id,
                                          std::string_view record_type) {
  if (!id) return std::unexpected(id.error());
  return record_type != "track_log_entry";
}

// What the steps for one answer share. Three members are references to arguments of
// apply_people_push_results, so the context must not outlive that call. cloud_id is set before the
// server image is stored, edit_time just before the create or group path starts; until then it is
// empty.
struct PeopleAnswerContext {
  const EditAck& ack;
  const JournalEdit& edit;
  const std::optional<RecordAnswer>& answer;
  std::string cloud_id;
  std::string edit_time;
};

// Ties a history row to the answered edit by taking record type and edit id from the context. The
// local id is passed separately, because adopting a cloud record may have changed it since the
// answer came in.
PeopleStep answer_history(db::Connection& connection, const PeopleAnswerContext& in, std::string_view local_id,
             std::string_view group, const json::JsonValue& value, json::JsonValue stamp, HistoryReason reason,
             std::optional<std::string> note) {
  const PeopleHistoryRow row{.record_type = in.edit.record_type, .record_id = local_id, .group = group,
                             .value = value, .stamp = std::move(stamp), .reason = reason,
                             .edit_id = in.edit.edit_id, .note = std::move(note)};
  return insert_people_history(connection, in.ack.scope, row);
}

// A rival value that this edit replaced on the cloud: history and a "replaced" conflict kept by
// this computer.
std::expected<bool, LibraryError> note_replaced_rival(db::Connection& connection, const PeopleAnswerContext& in,
                                                      std::string_view local_id, std::string_view group,
                                                      const json::JsonValue& local_value,
                                                      const ReplacedValue& previous,
                                                      std::optional<std::string> kept_time) {
  const auto& type = in.edit.record_type;
  // Three cases need no notice: the earlier value does not count as a rival, it equals the value
  // now kept, or the edit was based on it, so that nothing unknown to the edit was replaced.
  if (!stamp_marks_rival(previous.stamp, in.ack.device_id) ||
      people_values_equal(type, group, previous.value, local_value) || edit_made_knowing(in.edit, previous.stamp)) {
    return false;
  }
  if (auto done = answer_history(connection, in, local_id, group, previous.value, previous.stamp,
                          HistoryReason::replaced_remote, std::nullopt);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  // The first side is the value that was kept, the second the one that gave way. Here this
  // computer's value is kept, dated by `kept_time` if there is one and else by the edit's own
  // time. The lost branch of note_edit_outcome passes the sides the other way round.
  return conflict_written(insert_people_conflict(connection, in.ack.scope,
                                        {type, local_id, group, "replaced",
                                         ConflictSide{"this_mac", kept_time.value_or(in.edit_time), local_value},
                                         classify_edit_evidence(previous.value, previous.stamp, in.ack.device_id),
                                         std::nullopt}),
                 type);
}

// The answer to an edit of one group of an existing record: history and conflicts by outcome.
// Answers (conflict written, the group is held back by an age rule).
std::expected<std::pair<bool, bool>, LibraryError> note_edit_outcome(db::Connection& connection,
                                                                    const PeopleAnswerContext& in,
                                                                    std::string_view local_id) {
  const EditResult& result = in.ack.result;
  const JournalEdit& edit = in.edit;
  const Scope& scope = in.ack.scope;
  // Outcomes are told apart in order: lost, then applied, and whatever remains is treated as a
  // refusal. "retry_later" does not get this far, because apply_people_push_results returns on it.
  if (result.outcome == "lost") {
    if (auto done = answer_history(connection, in, local_id, edit.group_name, edit.value, nullptr, HistoryReason::lost,
                            result.reason);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (auto done = settle_people_restores(connection, result.edit_id, false); !done) return std::unexpected(done.error());
    // The lost value is in the history by now in either case. A conflict follows just when a
    // differing value from elsewhere won; losing to another edit of this computer, or to an equal
    // value, leaves nothing to choose between.
    if (edit_device_source(result.stamp, in.ack.device_id) == "this_mac" ||
        people_values_equal(edit.record_type, edit.group_name, result.value, edit.value)) {
      return std::pair{false, false};
    }
    auto conflict = conflict_written(
        insert_people_conflict(connection, scope,
                               {edit.record_type, local_id, edit.group_name, "replaced",
                                classify_edit_evidence(result.value, result.stamp, in.ack.device_id),
                                ConflictSide{"this_mac", in.edit_time, edit.value}, std::nullopt}),
        edit.record_type);
    if (!conflict) return std::unexpected(std::move(conflict.error()));
    return std::pair{*conflict, false};
  }
  if (is_applied_outcome(result.outcome)) {
    bool conflict = false;
    // Without a replaced value in the ack, an applied edit writes neither history nor a conflict
    // here.
    if (in.ack.replaced) {
      auto noted = note_replaced_rival(connection, in, local_id, edit.group_name, edit.value, *in.ack.replaced,
                                       answer_stamp_time(result.stamp));
      if (!noted) return std::unexpected(std::move(noted.error()));
      conflict = *noted;
    }
    if (auto done = settle_people_restores(connection, result.edit_id, false); !done) return std::unexpected(done.error());
    return std::pair{conflict, false};
  }
  bool held = false;
  if (result.outcome == "refused_final") {
    // A value refused under an age rule is held back. Its server image is deleted, and the flag
    // keeps apply_edit_answer from showing another value over the local one. The delete has to
    // come before the image is read below: that read then finds none, and the "refused" conflict
    // of a held group has no kept side.
    auto hold = refused_value_is_age_hold(connection, scope, edit.record_type, local_id, edit.group_name, edit.value);
    if (!hold) return std::unexpected(std::move(hold.error()));
    if (*hold) {
      if (auto done = db::run_cached(connection,
                                     "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 "
                                     "AND record_type = ?3 AND record_id = ?4 AND group_name = ?5",
                                     {scope.base_url, scope.account_user_id, edit.record_type, in.cloud_id,
                                      edit.group_name});
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      held = true;
    }
  }
  if (auto done = answer_history(connection, in, local_id, edit.group_name, edit.value, nullptr, HistoryReason::refused,
                          result.reason);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto done = settle_people_restores(connection, result.edit_id, true); !done) return std::unexpected(done.error());
  // If the answer came with a record revision, its value was stored as this image before the
  // outcome was looked at, so the kept side shows what the cloud holds after the refusal.
  auto image = read_server_image(connection, scope, edit.record_type, in.cloud_id, edit.group_name);
  if (!image) return std::unexpected(std::move(image.error()));
  std::optional<ConflictSide> kept;
  if (*image) kept = classify_edit_evidence((*image)->value, (*image)->stamp, in.ack.device_id);
  auto conflict = conflict_written(insert_people_conflict(connection, scope,
                                                 {edit.record_type, local_id, edit.group_name, "refused",
                                                  std::move(kept), ConflictSide{"this_mac", in.edit_time, edit.value},
                                                  result.reason}),
                          edit.record_type);
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  // The log gets the length of the reason, 0 when there is none; the text itself goes into the
  // history row and the conflict.
  log::warn(kAnswersLogTarget, "the cloud refused an edit of a record of this computer",
            {{"edit_id", edit.edit_id}, {"record_type", edit.record_type}, {"group", edit.group_name},
             {"reason_len", static_cast<std::int64_t>(result.reason ? result.reason->size() : 0)}});
  return std::pair{*conflict, held};
}

// Shows the cloud's value of the answered group, or the value the edit replaced.
PeopleStep show_after_edit(db::Connection& connection, const PeopleAnswerContext& in, std::string_view local_id) {
  const JournalEdit& edit = in.edit;
  // The stored image of the group comes first. Without one, an edit that was not applied is taken
  // back on this computer by showing the value its 'local_edit' history row holds. An applied edit
  // without an image shows nothing, so the local value stays.
  auto image = read_server_image(connection, in.ack.scope, edit.record_type, in.cloud_id, edit.group_name);
  if (!image) return std::unexpected(std::move(image.error()));
  std::optional<json::JsonValue> value;
  if (*image) {
    value = (*image)->value;
  } else if (!is_applied_outcome(in.ack.result.outcome)) {
    auto before = query_one(connection,
                            "SELECT value FROM sync_history WHERE edit_id = ?1 AND reason = 'local_edit' ORDER BY id "
                            "LIMIT 1",
                            {edit.edit_id}, [](const db::Row& row) { return row.opt_text(0); });
    if (!before) return std::unexpected(std::move(before.error()));
    // The outer optional tells whether the history row exists, the inner one whether its value is
    // NULL. A NULL or unreadable value is shown as a default JSON value, while a missing row
    // leaves the record untouched.
    if (*before) {
      auto read = **before ? json::parse_json_value(***before) : std::expected<json::JsonValue, json::JsonError>();
      value = read ? std::move(*read) : json::JsonValue();
    }
  }
  if (!value) return {};
  auto shown = show_cloud_value_on_people_record(connection, in.ack.scope, edit.record_type, local_id,
                                                 edit.group_name, *value);
  if (!shown) return std::unexpected(std::move(shown.error()));
  return {};
}

std::expected<bool, LibraryError> apply_edit_answer(db::Connection& connection, PeopleAnswerContext& in,
                                                    std::string local_id, bool had_cloud_id) {
  // A record that had no cloud id gets one with this answer, and another local row may already
  // stand for it. Adoption merges the two, and the id it returns must replace local_id for the
  // steps below. A row that already had a cloud id skips this.
  if (in.answer && in.answer->cloud_id && !had_cloud_id) {
    auto adopted = adopt_cloud_people_record(connection, in.ack.scope, in.edit.record_type, local_id,
                                             *in.answer->cloud_id);
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    local_id = std::move(*adopted);
  }
  // The answered edit has left the journal by now, so a hit means that another edit is still
  // waiting and its value has to stay visible.
  auto covered = pending_edit_covers_group(connection, in.ack.scope, in.edit.record_type, local_id,
                                           in.edit.group_name);
  if (!covered) return std::unexpected(std::move(covered.error()));
  auto noted = note_edit_outcome(connection, in, local_id);
  if (!noted) return std::unexpected(std::move(noted.error()));
  const auto [conflict, held] = *noted;
  // Track-log entries also carry a refusal mark on the row itself, besides the history written
  // above.
  if (in.edit.record_type == "track_log_entry") {
    if (auto done = apply_track_log_push_results(connection, in.ack.scope, local_id, in.edit, in.ack.result,
                                                 in.answer);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // The two flags hold back just the showing; history, conflicts and marks have been written
  // whatever they say.
  if (!*covered && !held) {
    if (auto done = show_after_edit(connection, in, local_id); !done) return std::unexpected(done.error());
  }
  return conflict;
}

// One group of an applied create, decided against the cloud's image of it.
std::expected<bool, LibraryError> settle_create_group(db::Connection& connection, const PeopleAnswerContext& in,
                                                      std::string_view local_id, std::string_view group,
                                                      const ServerImage& image) {
  const auto& type = in.edit.record_type;
  const auto* stamp_id = stamp_field(image.stamp, "edit_id");
  // True when the cloud's present value came from this very create, which is so when the image's
  // stamp carries its edit id. A stamp without a string id counts as foreign.
  const bool own = stamp_id != nullptr && stamp_id->is_string() && *stamp_id->as_string() == in.edit.edit_id;
  // A create stands for a record that is not deleted, so "deleted" starts as false and is not
  // looked up in the edit. A group that the create did not carry becomes a default JSON value.
  json::JsonValue local = false;
  if (group != "deleted") {
    const auto* values = in.edit.value.as_object();
    const auto* found = values != nullptr ? values->find(group) : nullptr;
    local = found != nullptr ? *found : json::JsonValue();
  }
  // At most one of these is set, as one needs `own` and the other its opposite. With a local value
  // A, a foreign image B gives a lost history row and a conflict, a foreign image A just the
  // history row. An empty local group sets neither, so the cloud's value is shown without a trace.
  // For "deleted", a foreign image counts against the create when it is true.
  bool kept_by_cloud = false;
  bool rival_check = false;
  if (group == "deleted") {
    kept_by_cloud = !own && image.value == json::JsonValue(true);
    rival_check = own;
  } else if (!people_value_is_empty(type, group, local)) {
    kept_by_cloud = !own;
    rival_check = own;
  }
  bool conflict = false;
  // The cloud took this group from the create, so the one open question is whether it replaced a
  // rival value, which the answer lists by group.
  if (rival_check && in.answer) {
    if (const auto previous = in.answer->previous.find(group); previous != in.answer->previous.end()) {
      auto noted = note_replaced_rival(connection, in, local_id, group, local,
                                       ReplacedValue{previous->second.value, previous->second.stamp},
                                       answer_stamp_time(image.stamp));
      if (!noted) return std::unexpected(std::move(noted.error()));
      conflict = *noted;
    }
  }
  if (kept_by_cloud) {
    if (auto done = answer_history(connection, in, local_id, group, local, nullptr, HistoryReason::lost,
                            in.ack.result.reason);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    if (!people_values_equal(type, group, local, image.value)) {
      auto noted = conflict_written(insert_people_conflict(connection, in.ack.scope,
                                                  {type, local_id, group, "replaced",
                                                   classify_edit_evidence(image.value, image.stamp, in.ack.device_id),
                                                   ConflictSide{"this_mac", in.edit_time, local}, std::nullopt}),
                           type);
      if (!noted) return std::unexpected(std::move(noted.error()));
      conflict = *noted;
    }
  }
  // Edits made while the create was on its way may still wait in the journal; their groups keep
  // the local value.
  auto covered = pending_edit_covers_group(connection, in.ack.scope, type, local_id, group);
  if (!covered) return std::unexpected(std::move(covered.error()));
  if (!*covered) {
    auto shown = show_cloud_value_on_people_record(connection, in.ack.scope, type, local_id, group, image.value);
    if (!shown) return std::unexpected(std::move(shown.error()));
  }
  return conflict;
}

std::expected<bool, LibraryError> apply_create_answer(db::Connection& connection, PeopleAnswerContext& in,
                                                      std::string local_id) {
  const EditResult& result = in.ack.result;
  const Scope& scope = in.ack.scope;
  const auto& type = in.edit.record_type;
  // A create that was not applied ends in one of two ways. A track-log entry answered with
  // "purged_reading" is erased and nothing is reported. Any other goes to refuse_people_create
  // with the cloud's reason or the fixed sentence, and the flag is then true except for track-log
  // entries, as in conflict_written.
  if (!is_applied_outcome(result.outcome)) {
    const std::optional<std::string> code = in.answer ? in.answer->code : std::nullopt;
    if (type == "track_log_entry" && code == "purged_reading") {
      if (auto erased = erase_track_log_entry(connection, scope, local_id); !erased) {
        return std::unexpected(std::move(erased.error()));
      }
      return false;
    }
    if (auto refused = refuse_people_create(connection, scope, type, local_id, in.edit,
                                            result.reason.value_or(std::string(kCloudRefusedRecord)), code);
        !refused) {
      return std::unexpected(std::move(refused.error()));
    }
    return type != "track_log_entry";
  }
  // Adoption comes first because it can change the row the record lives in: facts and group values
  // below must go to the id it returns. The images are keyed by cloud id and do not depend on it.
  auto adopted = adopt_cloud_people_record(connection, scope, type, local_id, in.cloud_id);
  if (!adopted) return std::unexpected(std::move(adopted.error()));
  local_id = std::move(*adopted);
  // The fact images of a weight reading are dropped before the answer's groups are stored, so this
  // delete cannot take away an image that the loop below has just written.
  if (type == "driver_weight") {
    if (auto done = drop_weight_reading_fact_images(connection, scope, in.cloud_id); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  if (in.answer) {
    // An image needs a revision, so an answer without one stores none, and the groups are then
    // settled against whatever images were there before.
    if (result.record_revision && in.answer->groups) {
      for (const auto& [group, raw] : *in.answer->groups) {
        auto read = json::from_value<FeedGroup>(raw);
        // A group that does not parse is stored as an empty FeedGroup and does not fail the whole
        // answer.
        const FeedGroup value = read ? std::move(*read) : FeedGroup{};
        if (auto stored = store_server_image(connection, scope, {type, in.cloud_id, std::nullopt, group}, value.value,
                                             value.stamp, *result.record_revision);
            !stored) {
          return std::unexpected(std::move(stored.error()));
        }
      }
    }
    if (in.answer->facts) {
      if (auto done = store_people_record_facts(connection, scope, type, local_id, *in.answer->facts); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }
  // Has to follow the storing of images, because it falls back to the "deleted" image when no
  // local edit decides. Coming before the loop, it puts the row's deleted state right before the
  // single groups are settled.
  if (auto done = reapply_people_deleted_group(connection, scope, type, local_id, in.cloud_id); !done) {
    return std::unexpected(std::move(done.error()));
  }
  bool conflict = false;
  // The groups are settled against the stored images, read back one by one, and not against the
  // answer's list. A group without an image is skipped and keeps its local value. A conflict in
  // one group is enough for the whole answer to report true.
  for (std::string_view group : people_record_groups(type)) {
    auto image = read_server_image(connection, scope, type, in.cloud_id, group);
    if (!image) return std::unexpected(std::move(image.error()));
    if (!*image) continue;
    auto settled = settle_create_group(connection, in, local_id, group, **image);
    if (!settled) return std::unexpected(std::move(settled.error()));
    conflict = conflict || *settled;
  }
  // An applied create can still bring a reason. Besides this log line it appears as the note of
  // the lost history rows that settle_create_group writes.
  if (result.reason) {
    log::warn(kAnswersLogTarget, "the cloud kept a group of a create as it was",
              {{"edit_id", in.edit.edit_id}, {"record_type", type}, {"group", "create"},
               {"reason_len", static_cast<std::int64_t>(result.reason->size())}});
  }
  return conflict;
}

// A purge needs a final refusal with a code. "purged_driver" counts for a driver and for a weight,
// "purged_weight" for a weight alone. Other types take the normal path, where apply_create_answer
// looks for the track-log code itself.
bool is_purge_answer(const JournalEdit& edit, const EditResult& result, const std::optional<RecordAnswer>& answer) {
  if (result.outcome != "refused_final" || !answer || !answer->code) return false;
  const auto& code = *answer->code;
  if (edit.record_type == "driver") return code == "purged_driver";
  if (edit.record_type == "driver_weight") return code == "purged_driver" || code == "purged_weight";
  return false;
}

// Reason and code are written together, so that they describe the same answer. With
// `only_unmarked` an existing mark stays. Without it the mark is overwritten, and an absent reason
// sets edit_refused to NULL, which the other form reads as no mark.
PeopleStep track_log_mark(db::Connection& connection, const Scope& scope, std::string_view entry_id,
                    const std::optional<std::string>& reason, const std::optional<std::string>& code,
                    bool only_unmarked) {
  return db::run_cached(connection,
                        only_unmarked ? "UPDATE track_log_entries SET edit_refused = ?4, edit_refused_code = ?5 WHERE "
                                        "base_url = ?1 AND account_user_id = ?2 AND id = ?3 AND edit_refused IS NULL"
                                      : "UPDATE track_log_entries SET edit_refused = ?4, edit_refused_code = ?5 WHERE "
                                        "base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                        {scope.base_url, scope.account_user_id, entry_id, reason, code});
}

}  // namespace

// Works in a fixed order: purge, server image, retry, removal from the journal, then the local
// record. No savepoint is opened here, so after an error the earlier writes stay unless the caller
// rolls back. True means that a conflict or a refused create was reported; a purge, a retry and a
// record without a local row all answer false.
std::expected<bool, LibraryError> apply_people_push_results(db::Connection& connection, const EditAck& ack,
                                                            const JournalEdit& edit,
                                                            const std::optional<RecordAnswer>& answer) {
  const EditResult& result = ack.result;
  const Scope& scope = ack.scope;
  const std::string record_id = edit.record_id.value_or("");
  // Tested before the image is stored, so that no image is written here for a record that is being
  // purged. The edit leaves the journal once the purge has succeeded.
  if (is_purge_answer(edit, result, answer)) {
    const std::optional<json::JsonValue> facts = answer->facts;
    if (auto purged = purge_after_refused_people_edit(connection, scope, edit.record_type, record_id, facts,
                                                      *answer->code);
        !purged) {
      return std::unexpected(std::move(purged.error()));
    }
    if (auto gone = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {result.edit_id});
        !gone) {
      return std::unexpected(std::move(gone.error()));
    }
    return false;
  }
  // The record may have no local row. That is no error: image and journal are still brought up to
  // date, and the function ends after the journal delete.
  auto resolved = resolve_people_alias(connection, scope, edit.record_type, record_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::optional<std::string> row_cloud_id;
  if (*resolved) {
    auto read = read_people_record_cloud_id(connection, scope, edit.record_type, (*resolved)->id);
    if (!read) return std::unexpected(std::move(read.error()));
    row_cloud_id = std::move(*read);
  }
  PeopleAnswerContext in{ack, edit, answer, std::string(), std::string()};
  // The images are filed under the first id available: the answer's cloud id, the one on the local
  // row, the record id in the result. If the answer names c2 and the row c1, c2 is used.
  in.cloud_id = answer && answer->cloud_id ? *answer->cloud_id : row_cloud_id.value_or(result.record_id);
  const bool create = edit.group_name == "create";
  // Stored before the outcome is looked at, so a refusal or a retry that brings a revision
  // refreshes the image too. A create has no single group to store; apply_create_answer stores the
  // groups in its answer.
  if (!create && result.record_revision) {
    if (auto stored = store_server_image(connection, scope, {edit.record_type, in.cloud_id, std::nullopt, result.group},
                                         result.value, result.stamp, *result.record_revision);
        !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  // Nothing has been decided yet, so the journal row stays, with the reason in last_error, and
  // neither history nor a conflict is written.
  if (result.outcome == "retry_later") {
    if (auto kept = db::run_cached(connection,
                                   "UPDATE sync_journal SET state = 'retry_later', last_error = ?1 WHERE edit_id = ?2",
                                   {result.reason, result.edit_id});
        !kept) {
      return std::unexpected(std::move(kept.error()));
    }
    return false;
  }
  // The row must be gone before the paths below ask which pending edits cover a group. A create
  // still listed would cover every group, and the cloud's values would not be shown.
  if (auto gone = db::run_cached(connection, "DELETE FROM sync_journal WHERE edit_id = ?1", {result.edit_id}); !gone) {
    return std::unexpected(std::move(gone.error()));
  }
  if (!*resolved) return false;
  in.edit_time = journal_edit_time_text(edit);
  if (create) return apply_create_answer(connection, in, (*resolved)->id);
  return apply_edit_answer(connection, in, (*resolved)->id, row_cloud_id.has_value());
}

// Merges the local row with the record of that cloud id and answers the id to go on with. Without
// a merge that is local_id. If the merge answers local_id itself, the canonical id is looked up.
// After any other answer local_id goes on, and its waiting edits are written onto the row again.
std::expected<std::string, LibraryError> adopt_cloud_people_record(db::Connection& connection, const Scope& scope,
                                                                   std::string_view record_type,
                                                                   std::string_view local_id,
                                                                   std::string_view cloud_id) {
  auto merged = merge_people_record(connection, scope, record_type, local_id, cloud_id);
  if (!merged) return std::unexpected(std::move(merged.error()));
  if (!*merged) return std::string(local_id);
  if (**merged == local_id) {
    auto canonical = canonical_people_id(connection, scope, record_type, local_id);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    return canonical->value_or(std::string(local_id));
  }
  auto pending = list_pending_people_edits(connection, scope, record_type, local_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // The last waiting edit of a group in list order wins: of A and then B, just B is written.
  // Creates are left out, because their value spans several groups.
  std::map<std::string, json::JsonValue> newest;
  for (PendingPeopleEdit& edit : *pending) {
    if (edit.group_name != "create") newest.insert_or_assign(edit.group_name, std::move(edit.value));
  }
  for (const auto& [group, value] : newest) {
    auto checked = validate_people_group_value(record_type, group, value);
    // A waiting value that fails the check is passed over and the row keeps what it has. The
    // journal is not touched in this loop, so the edit itself goes on waiting.
    if (!checked) continue;
    if (auto done = write_people_group_value(connection, scope, record_type, local_id, group, *checked, std::nullopt);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return std::string(local_id);
}

std::expected<bool, LibraryError> pending_edit_covers_group(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view id,
                                                            std::string_view group) {
  auto pending = list_pending_people_edits(connection, scope, record_type, id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  for (const PendingPeopleEdit& edit : *pending) {
    // A waiting create counts for every group, since it carries the values of the whole record.
    if (edit.group_name == group || edit.group_name == "create") return true;
  }
  return false;
}

// Answers the value the record had before, or none when nothing was written: there is no current
// value to read, the two are equal, or the cloud's value fails the check. Pending edits are not
// looked at here, so callers must first make sure that none covers the group.
std::expected<std::optional<json::JsonValue>, LibraryError> show_cloud_value_on_people_record(
    db::Connection& connection, const Scope& scope, std::string_view record_type, std::string_view id,
    std::string_view group, const json::JsonValue& cloud_value) {
  auto current = read_people_group_value(connection, scope, record_type, id, group);
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current || people_values_equal(record_type, group, **current, cloud_value)) return std::nullopt;
  auto checked = validate_people_group_value(record_type, group, cloud_value);
  // A value that fails the check is logged and passed over rather than returned as an error, so
  // one such group does not stop the rest of the answer. What gets written below is the checked
  // form, not the value as it came.
  if (!checked) {
    log::warn(kAnswersLogTarget, "a value of the cloud was not shown",
              {{"error", checked.error()}, {"record_type", record_type}, {"group", group}});
    return std::nullopt;
  }
  if (auto done = write_people_group_value(connection, scope, record_type, id, group, *checked, std::nullopt); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::move(**current);
}

std::expected<void, LibraryError> reapply_people_deleted_group(db::Connection& connection, const Scope& scope,
                                                               std::string_view record_type, std::string_view id,
                                                               std::string_view cloud_id) {
  // A waiting local deletion or restoration outranks the cloud's image. With neither, the record
  // counts as not deleted, so a row that is marked deleted is set back.
  auto pending = newest_pending_deleted_value(connection, scope, record_type, id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  bool deleted = false;
  if (*pending) {
    deleted = **pending;
  } else {
    auto image = read_server_image(connection, scope, record_type, cloud_id, "deleted");
    if (!image) return std::unexpected(std::move(image.error()));
    deleted = *image && (*image)->value == json::JsonValue(true);
  }
  // Writing the group also lists or unlists the row, so an unchanged value is left alone.
  auto current = read_driver_deleted_group(connection, scope, record_type, id);
  if (!current) return std::unexpected(std::move(current.error()));
  if (*current == deleted) return {};
  return write_people_group_value(connection, scope, record_type, id, "deleted", json::JsonValue(deleted),
                                  std::nullopt);
}

std::expected<void, LibraryError> store_weight_reading_fact_images(db::Connection& connection, const Scope& scope,
                                                                   std::string_view cloud_id,
                                                                   std::int64_t record_revision,
                                                                   std::string_view driver_id, std::string_view day) {
  // The facts of a weight reading are kept as images under group names of their own, with one
  // shared revision and a default stamp that names no edit. drop_weight_reading_fact_images
  // removes the same pair, so a fact added here has to be added there.
  for (const auto& [group, value] : {std::pair{kFactDriverIdGroup, driver_id}, std::pair{kFactRecordedOnGroup, day}}) {
    auto stored = store_server_image(connection, scope, {"driver_weight", cloud_id, std::nullopt, group},
                                     json::JsonValue(std::string(value)), json::JsonValue(), record_revision);
    if (!stored) return std::unexpected(std::move(stored.error()));
  }
  return {};
}

// The reading's other images stay, and finding none of the two is no error.
std::expected<void, LibraryError> drop_weight_reading_fact_images(db::Connection& connection, const Scope& scope,
                                                                  std::string_view cloud_id) {
  return db::run_cached(connection,
                        "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
                        "'driver_weight' AND record_id = ?3 AND group_name IN (?4, ?5)",
                        {scope.base_url, scope.account_user_id, cloud_id, kFactDriverIdGroup, kFactRecordedOnGroup});
}

std::expected<void, LibraryError> apply_track_log_push_results(db::Connection& connection, const Scope& scope,
                                                               std::string_view entry_id, const JournalEdit& edit,
                                                               const EditResult& result,
                                                               const std::optional<RecordAnswer>& answer) {
  const std::optional<std::string> code = answer ? answer->code : std::nullopt;
  const bool value_removed = code == "value_removed";
  // The cloud can apply an edit and still remove its value. note_edit_outcome writes a lost
  // history row just for the outcome "lost", so this case adds its own here, besides overwriting
  // the mark.
  if (is_applied_outcome(result.outcome) && value_removed) {
    if (auto done = track_log_mark(connection, scope, entry_id, result.reason, code, false); !done) return done;
    const PeopleHistoryRow row{.record_type = edit.record_type, .record_id = entry_id, .group = edit.group_name,
                               .value = edit.value, .stamp = json::JsonValue(), .reason = HistoryReason::lost,
                               .edit_id = edit.edit_id, .note = result.reason};
    if (auto done = insert_people_history(connection, scope, row); !done) return done;
  } else if (result.outcome == "refused_final") {
    // A refused deletion leaves no mark on the entry. A refused restoration, whose value is false,
    // does leave one, as does a refused edit of another group.
    const bool deletion = edit.group_name == "deleted" && edit.value == json::JsonValue(true);
    if (!deletion) {
      if (auto done = track_log_mark(connection, scope, entry_id, result.reason, code, false); !done) return done;
    }
  } else if (result.outcome == "lost") {
    // No mark is set while another edit of the same group is in the journal, as that edit will get
    // an answer of its own. The edit ids are compared so that the check holds even if the answered
    // edit is still listed.
    auto edits = list_track_log_journal_edits(connection, scope, entry_id);
    if (!edits) return std::unexpected(std::move(edits.error()));
    bool newer = false;
    for (const auto& other : *edits) newer = newer || (other.group_name == edit.group_name && other.edit_id != edit.edit_id);
    if (!newer) {
      // A removed value overwrites an older mark with the cloud's reason and code. A plain loss
      // marks just an unmarked row, so that it cannot hide an earlier refusal.
      auto done = value_removed ? track_log_mark(connection, scope, entry_id, result.reason, code, false)
                                : track_log_mark(connection, scope, entry_id, std::string(kLaterChangeKept),
                                                 std::string("edit_lost"), true);
      if (!done) return done;
    }
  }
  // The facts that come with a deletion or restoration are taken over once the cloud has decided
  // it, whether it was applied or lost; a refusal leaves the row's facts as they are.
  const bool answered = result.outcome == "lost" || is_applied_outcome(result.outcome);
  if (edit.group_name == "deleted" && answered && answer && answer->facts) {
    return store_people_record_facts(connection, scope, edit.record_type, entry_id, *answer->facts);
  }
  return {};
}

}  // namespace corvale_core::library::journal
