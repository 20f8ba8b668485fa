/*
 * Records a local edit of one group of a session or lap: it checks the value, applies it to the
 * library, then writes a journal row, a local stamp and, when the value changed, a history row.
 * record_session_group_edit runs the steps, and the edit id from the stored marks ties those rows
 * together. The order matters: the old value is read before the new one is applied, and a deletion
 * collects the waiting edit ids before its own row is inserted. Refusals return as
 * SessionEditError, and database failures pass through library_failure.
 */
#include "library/journal/session_edits.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/people_values.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"
#include "library/record_helpers.hpp"
#include "library/setup.hpp"

namespace corvale_core::library::journal {

namespace {

// For steps that can refuse the edit itself; helpers that can fail just on the database return
// LibraryError, which record_session_group_edit wraps with library_failure.
template <typename T>
using Result = std::expected<T, SessionEditError>;

// Steps 1 to 3: the group's name and the value the rest of the edit works with (a setup section
// normalised, a label trimmed, an empty label null).
Result<json::JsonValue> checked_group_value(std::string_view group, const json::JsonValue& value) {
  // A lap's group name carries the lap id after the prefix, so it is not looked up in the list of
  // session groups; whether the lap exists is checked later, in record_session_group_edit.
  const bool lap = group.starts_with(kLapRoleGroupPrefix);
  const auto groups = session_record_groups();
  if (!lap && std::ranges::find(groups, group) == groups.end()) {
    return std::unexpected(SessionEditError::invalid(group_does_not_sync_sentence(group)));
  }
  if (auto setup = parse_setup_group(group)) {
    auto normal = normalize_setup_group_value(*setup, value);
    if (!normal) return std::unexpected(SessionEditError::invalid(std::move(normal.error())));
    return std::move(*normal);
  }
  if (group == "label" && !value.is_null()) {
    const std::string* text = value.as_string();
    if (text == nullptr) return std::unexpected(SessionEditError::invalid(group_value_refusal(group)));
    auto label = validate_session_label(*text);
    if (!label) return std::unexpected(label_error(label.error()));
    return *label ? json::JsonValue(std::move(**label)) : json::JsonValue();
  }
  return value;
}

// What step 5 makes of the edit against the session's place in or out of the trash.
enum class TrashCase { ordinary, deletion, restore };

Result<TrashCase> trash_case(bool in_trash, std::string_view group, const json::JsonValue& value) {
  const bool deleted_group = group == "deleted";
  const bool undelete = deleted_group && value == json::JsonValue(false);
  // One comparison covers both refusals. A trashed session takes nothing but `deleted` = false, so
  // a label edit there is not found (true != false), and `deleted` = false on a session outside
  // the trash is not found either (false != true).
  if (in_trash != undelete) return std::unexpected(SessionEditError::not_found());
  if (undelete) return TrashCase::restore;
  if (deleted_group && value == json::JsonValue(true)) return TrashCase::deletion;
  return TrashCase::ordinary;
}

// Step 10: the trash time of a deletion, on the cloud's clock as well as this boot knows it.
std::expected<std::string, LibraryError> deletion_time(db::Connection& connection, TimeEvidence evidence) {
  // `evidence` is the function's own copy, so the measurement read for its boot shapes this time
  // alone and does not reach the evidence the caller goes on to use.
  auto measurement = read_clock_measurement(connection, evidence.boot_id);
  if (!measurement) return std::unexpected(std::move(measurement.error()));
  evidence.measurement = std::move(*measurement);
  return format_millis_rfc3339(time_evidence_edit_ms(evidence));
}

// Step 16: the scope the edit's base is read in.
std::expected<std::optional<Scope>, LibraryError> base_scope(db::Connection& connection,
                                                            const std::optional<Scope>& journal_scope,
                                                            const std::optional<std::string>& cloud_id) {
  // The first scope found wins: the journal's, then the one found for the session's cloud id, then
  // the sync_last_scope setting. A session without a cloud id skips the middle step, and no answer
  // from the last leaves the edit without a base.
  if (journal_scope) return journal_scope;
  if (cloud_id) {
    auto of_session = session_sync_scope(connection, *cloud_id);
    if (!of_session) return std::unexpected(std::move(of_session.error()));
    if (*of_session) return of_session;
  }
  return read_scope_setting(connection, "sync_last_scope");
}

// The cloud record an edit was made against.
struct EditRecord {
  std::string_view type;
  std::string id;
};

std::expected<std::optional<EditRecord>, LibraryError> edit_record(db::Connection& connection,
                                                                  const std::optional<Scope>& scope,
                                                                  const std::optional<std::string>& cloud_id,
                                                                  std::string_view session_id,
                                                                  const std::optional<std::string_view>& lap_id) {
  if (!cloud_id) return std::nullopt;
  // A session is known by its cloud id alone, while a lap has to be matched within a scope, so a
  // missing scope matters for laps only. An unmatched lap is no error and gives no record.
  if (!lap_id) return EditRecord{"session", *cloud_id};
  if (!scope) return std::nullopt;
  auto record = match_session_lap_keys(connection, *scope, *cloud_id, session_id, *lap_id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::nullopt;
  return EditRecord{"lap", std::move(**record)};
}

// Step 18: {record_revision, scope, stamp}, or none when the cloud gave neither an image of the
// group nor a revision of the record.
std::expected<std::optional<json::JsonValue>, LibraryError> edit_base(db::Connection& connection, const Scope& scope,
                                                                     const EditRecord& record,
                                                                     std::string_view group) {
  // The edit's group name ends in the lap id, but a lap's image is read under the one name
  // lap_role.
  const std::string_view image_group = record.type == "lap" ? "lap_role" : group;
  auto image = read_server_image(connection, scope, record.type, record.id, image_group);
  if (!image) return std::unexpected(std::move(image.error()));
  auto revision = read_record_revision(connection, scope, record.type, record.id);
  if (!revision) return std::unexpected(std::move(revision.error()));
  // A stored image whose stamp is null still counts as an image, so a base is made; nullopt stands
  // for no image at all.
  return session_edit_base(scope, *image ? std::optional<json::JsonValue>((*image)->stamp) : std::nullopt, *revision);
}

// Step 19: the session's revision (0 when unknown) and the ids of this computer's edits of the
// session that the cloud has not passed on yet: waiting journal rows, then acknowledged ones.
std::expected<json::JsonValue, LibraryError> delete_base(db::Connection& connection, const std::optional<Scope>& scope,
                                                         const std::optional<std::string>& cloud_id,
                                                         std::string_view session_id) {
  std::int64_t revision = 0;
  json::JsonArray own;
  // Waiting rows are looked up by the local session id, so they are found even for a session
  // without a cloud id; acknowledged ones need both scope and cloud id.
  auto waiting = query_all(connection, kSessionJournalEditIds, {session_id}, read_text_row);
  if (!waiting) return std::unexpected(std::move(waiting.error()));
  for (std::string& id : *waiting) own.emplace_back(std::move(id));
  if (scope && cloud_id) {
    auto stored = read_record_revision(connection, *scope, "session", *cloud_id);
    if (!stored) return std::unexpected(std::move(stored.error()));
    revision = stored->value_or(0);
    auto acked = query_all(connection, kUnpassedAckedEditIds, {scope->base_url, scope->account_user_id, *cloud_id},
                           read_text_row);
    if (!acked) return std::unexpected(std::move(acked.error()));
    for (std::string& id : *acked) own.emplace_back(std::move(id));
  }
  // With one waiting edit e1 and no cloud id this gives own_edit_ids ["e1"] and record_revision 0.
  return json::JsonObject({{"own_edit_ids", std::move(own)}, {"record_revision", revision}});
}

// Step 21: a track chosen by id is journalled with the name the cloud last gave the session's track.
std::expected<json::JsonValue, LibraryError> journal_value(db::Connection& connection, std::string_view group,
                                                           const json::JsonValue& value,
                                                           const std::optional<Scope>& scope,
                                                           const std::optional<std::string>& cloud_id) {
  const json::JsonObject* object = group == "track" ? value.as_object() : nullptr;
  const json::JsonValue* track_id = object != nullptr ? object->find("track_id") : nullptr;
  // Only a track object with a non-null track_id is rewritten; a track without an id, or another
  // group, is journalled as given.
  if (track_id == nullptr || track_id->is_null()) return value;
  // A name given along with the track id is not used: this one stays null unless a stored image
  // has a text track_name.
  json::JsonValue name;
  if (scope && cloud_id) {
    auto image = read_server_image(connection, *scope, "session", *cloud_id, "track");
    if (!image) return std::unexpected(std::move(image.error()));
    const json::JsonObject* stored = *image ? (*image)->value.as_object() : nullptr;
    const json::JsonValue* stored_name = stored != nullptr ? stored->find("track_name") : nullptr;
    if (stored_name != nullptr && stored_name->is_string()) name = *stored_name;
  }
  return json::JsonObject({{"track_id", *track_id}, {"track_name", std::move(name)}});
}

// Keeps an absent value apart from a JSON null: the first is stored as SQL NULL, the second as
// JSON text.
std::optional<std::string> json_text_or_none(const std::optional<json::JsonValue>& value) {
  if (!value) return std::nullopt;
  return json::write_value(*value);
}

// Step 15: an undelete of a session the cloud never got takes the unsent deletion back.
std::expected<void, LibraryError> forget_unsent_deletion(db::Connection& connection, std::string_view session_id) {
  // Both rows that insert_journal_row wrote for the deletion go together, the stamp found by the
  // same key it was stored under. Rows of the session's other groups stay, and deleting nothing is
  // not an error.
  auto journal = connection.execute_cached("DELETE FROM sync_journal WHERE session_id = ?1 AND group_name = 'deleted'",
                                           {session_id});
  if (!journal) return std::unexpected(LibraryError(std::move(journal.error())));
  auto stamp = connection.execute_cached(
      "DELETE FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type = 'session' AND "
      "record_key = ?1 AND group_name = 'deleted'",
      {session_id});
  if (!stamp) return std::unexpected(LibraryError(std::move(stamp.error())));
  return {};
}

// The text views borrow from the caller, so the strings behind them must live until
// insert_journal_row returns. The row is filled by position, so a change in member order has to be
// made where it is built too.
struct JournalRow {
  std::string_view edit_id;
  std::string_view session_id;
  std::string_view group;
  json::JsonValue value;
  std::string_view evidence_text;
  std::optional<json::JsonValue> base;
  std::optional<json::JsonValue> delete_base;
  JournalSource source = JournalSource::edit;
  std::string_view created_at;
  std::optional<Scope> scope;
  std::optional<FeedLap> lap;
};

// Step 22: the journal row and the group's local stamp.
std::expected<void, LibraryError> insert_journal_row(db::Connection& connection, const JournalRow& row) {
  // A set lap fills the lap column and makes the record type lap. It is turned into text first, so
  // a failure there comes before either write.
  std::optional<std::string> lap;
  if (row.lap) {
    auto text = json::to_json(*row.lap);
    if (!text) return std::unexpected(LibraryError::schema(text.error().message));
    lap = std::move(*text);
  }
  const std::optional<std::string_view> base_url =
      row.scope ? std::optional<std::string_view>(row.scope->base_url) : std::nullopt;
  const std::optional<std::string_view> account =
      row.scope ? std::optional<std::string_view>(row.scope->account_user_id) : std::nullopt;
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_journal (edit_id, session_id, record_type, group_name, value, evidence, base, delete_base, "
      "source, created_at, base_url, account_user_id, lap) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, "
      "?13)",
      {row.edit_id, row.session_id, row.lap ? "lap" : "session", row.group, json::write_value(row.value),
       row.evidence_text, json_text_or_none(row.base), json_text_or_none(row.delete_base), to_text(row.source),
       row.created_at, base_url, account, lap});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  // One stamp is kept per session and group, so a later edit overwrites the id and time of the
  // former. The record type is session for lap roles too; the lap id inside the group name keeps
  // the stamps of two laps apart.
  auto stamped = connection.execute_cached(
      "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
      "edit_time) VALUES ('', '', 'session', ?1, ?2, ?3, ?4) ON CONFLICT (base_url, account_user_id, record_type, "
      "record_key, group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time",
      {row.session_id, row.group, row.edit_id, row.created_at});
  if (!stamped) return std::unexpected(LibraryError(std::move(stamped.error())));
  return {};
}

}  // namespace

std::optional<json::JsonValue> session_edit_base(const Scope& scope, const std::optional<json::JsonValue>& image_stamp,
                                                 const std::optional<std::int64_t>& revision) {
  // Either part is enough for a base, the missing one being written as null: revision 5 without an
  // image gives record_revision 5 and stamp null.
  if (!image_stamp && !revision) return std::nullopt;
  return json::JsonObject({{"record_revision", revision ? json::JsonValue(*revision) : json::JsonValue()},
                           {"scope", serialize_scope(scope)},
                           {"stamp", image_stamp.value_or(json::JsonValue())}});
}

// Returns the new edit's id. The steps write to several tables and stop at the first error without
// undoing earlier ones, so the caller has to hold a savepoint, as record_lap_role_edit does.
std::expected<std::string, SessionEditError> record_session_group_edit(db::Connection& connection,
                                                                       std::string_view session_id,
                                                                       std::string_view group,
                                                                       const json::JsonValue& given,
                                                                       const TimeEvidence& now,
                                                                       JournalSource source) {
  // From here on the checked value is used, not `given`, so the library, the journal and the
  // history comparison all start from the same one.
  auto value = checked_group_value(group, given);
  if (!value) return std::unexpected(std::move(value.error()));
  auto session = db::optional_row(query_session_cloud_state_row(connection, session_id));
  if (!session) return library_failure(std::move(session.error()));
  if (!*session) return std::unexpected(SessionEditError::not_found());
  const std::optional<std::string> cloud_id = (*session)->first;
  auto trash = trash_case((*session)->second, group, *value);
  if (!trash) return std::unexpected(std::move(trash.error()));

  const std::optional<std::string_view> lap_id = lap_id_of_group(group);
  std::optional<FeedLap> lap;
  // The lap must belong to this session's local laps; the key found here is stored with the
  // journal row later.
  if (lap_id) {
    auto found = local_lap_key(connection, session_id, *lap_id);
    if (!found) return library_failure(std::move(found.error()));
    if (!*found) return std::unexpected(SessionEditError::not_found());
    lap = **found;
  }
  auto people_scope = session_people_scope(connection, session_id);
  if (!people_scope) return library_failure(std::move(people_scope.error()));
  if (auto checked = check_session_group_value(connection, *people_scope, group, *value); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // The evidence is settled first, because the trash time, the marks and created_at are all
  // derived from it.
  auto evidence = next_edit_evidence(connection, now);
  if (!evidence) return library_failure(std::move(evidence.error()));
  std::optional<std::string> trash_time;
  if (*trash == TrashCase::deletion) {
    auto time = deletion_time(connection, *evidence);
    if (!time) return library_failure(std::move(time.error()));
    trash_time = std::move(*time);
  }
  // Has to be read before the apply step, which overwrites it; a missing value counts as null in
  // the comparison and the history.
  auto before = read_session_group_value(connection, session_id, group);
  if (!before) return library_failure(std::move(before.error()));
  const json::JsonValue before_value = before->value_or(json::JsonValue());
  if (auto applied = apply_session_group_value(connection, session_id, group, *value, false, trash_time, *people_scope);
      !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  auto marks = store_last_edit_marks(connection, *evidence);
  if (!marks) return library_failure(std::move(marks.error()));
  // Without a cloud id there is nothing to send: the deletion's rows are removed, no journal or
  // history row is written, and the edit id is still returned. With a cloud id the restore is
  // journalled like another edit.
  if (*trash == TrashCase::restore && !cloud_id) {
    if (auto forgotten = forget_unsent_deletion(connection, session_id); !forgotten) {
      return library_failure(std::move(forgotten.error()));
    }
    return std::move(marks->edit_id);
  }

  auto journal_scope = read_scope_setting(connection, "sync_scope");
  if (!journal_scope) return library_failure(std::move(journal_scope.error()));
  // Two scopes from here on: *journal_scope goes into the journal and history rows, even when
  // empty, while *scope, which may be a fallback, serves to look up the bases and the track name.
  auto scope = base_scope(connection, *journal_scope, cloud_id);
  if (!scope) return library_failure(std::move(scope.error()));
  std::optional<json::JsonValue> base;
  if (*scope) {
    auto record = edit_record(connection, *scope, cloud_id, session_id, lap_id);
    if (!record) return library_failure(std::move(record.error()));
    if (*record) {
      auto made = edit_base(connection, **scope, **record, group);
      if (!made) return library_failure(std::move(made.error()));
      base = std::move(*made);
    }
  }
  std::optional<json::JsonValue> deletion;
  if (*trash == TrashCase::deletion) {
    // Must run before the insert below, or the deletion would find its own id among the waiting
    // ones.
    auto made = delete_base(connection, *scope, cloud_id, session_id);
    if (!made) return library_failure(std::move(made.error()));
    deletion = std::move(*made);
  }
  auto journalled = journal_value(connection, group, *value, *scope, cloud_id);
  if (!journalled) return library_failure(std::move(journalled.error()));

  const std::string created_at = edit_time_text(*evidence);
  const JournalRow row{marks->edit_id, session_id,  group,      std::move(*journalled), marks->evidence_text,
                       std::move(base), std::move(deletion), source, created_at, *journal_scope, lap};
  if (auto inserted = insert_journal_row(connection, row); !inserted) return library_failure(std::move(inserted.error()));

  // The journal row is written regardless; equality decides about the history alone. Setting a
  // label to the text it already has thus leaves an edit to send but no history row.
  auto equal = group_values_equal_via_aliases(connection, *people_scope, group, before_value, *value);
  if (!equal) return library_failure(std::move(equal.error()));
  if (!*equal) {
    auto written = insert_session_history(connection, {*journal_scope, std::string(session_id), std::string(group),
                                                       before_value, nullptr, HistoryReason::local_edit,
                                                       marks->edit_id, std::nullopt});
    if (!written) return library_failure(std::move(written.error()));
  }
  return std::move(marks->edit_id);
}

std::expected<std::string, SessionEditError> record_lap_role_edit(db::Connection& connection,
                                                                  std::string_view session_id, std::string_view lap_id,
                                                                  const json::JsonValue& value,
                                                                  const TimeEvidence& now) {
  // Builds the name that lap_id_of_group takes apart again; the string must live through the
  // lambda, which passes a view of it.
  const std::string group = std::string(kLapRoleGroupPrefix) + std::string(lap_id);
  return run_in_savepoint(connection, "journal_lap_edit", [&] {
    return record_session_group_edit(connection, session_id, group, value, now, JournalSource::edit);
  });
}

}  // namespace corvale_core::library::journal
