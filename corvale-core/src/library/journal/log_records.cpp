/*
 * Writes track-log entries made on this computer together with their journal edits, and lists
 * those edits again. Creation, deletion and restoration each wrap their steps in a named
 * savepoint, so an entry row and its journal edit are kept or undone together. The parts that
 * belong to the edit journal come in through JournalLogSteps and run on the same connection inside
 * that savepoint. Deletion and restoration share one path, which splits on whether the cloud
 * refused the entry: a normal entry gets a journalled edit, a refused one a change of its local
 * trash mark.
 */
#include "library/journal/log_records.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/db/guards.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/people_aliases.hpp"
#include "library/track_log.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

// Gives none for a group that is not an object, for a missing member and for a member that is not
// a string. create_steps binds that as SQL NULL unless it names a fallback, so an odd member does
// not make the insert fail here.
std::optional<std::string> text_member(const json::JsonValue& group, std::string_view name) {
  const json::JsonObject* object = group.as_object();
  const json::JsonValue* value = object == nullptr ? nullptr : object->find(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return *value->as_string();
}

// Runs the body in the named savepoint: released on success, rolled back on any failure.
template <class T, class Body>
std::expected<T, JournalLogError> in_savepoint(db::Connection& connection, std::string_view name, Body&& body) {
  auto savepoint = db::Savepoint::begin(connection, name);
  if (!savepoint) return std::unexpected(JournalLogError(LibraryError(std::move(savepoint.error()))));
  auto result = body();
  if (!result) return result;  // the guard rolls back
  // A failed release counts as the failure of the whole step even though the body succeeded, so a
  // caller gets a result such as the edit id only once the savepoint is released.
  if (auto released = savepoint->release(); !released) {
    return std::unexpected(JournalLogError(LibraryError(std::move(released.error()))));
  }
  return result;
}

std::expected<void, JournalLogError> failed(LibraryError error) { return std::unexpected(JournalLogError(std::move(error))); }

// Must run inside a savepoint: the edit is taken, the row inserted and the create edit recorded in
// turn, and a failure at a later step has to undo the earlier ones. The edit comes first because
// the row needs its time. The answer is the edit id, not the entry id.
std::expected<std::string, JournalLogError> create_steps(db::Connection& connection, const Scope& scope,
                                                         std::string_view entry_id, const TrackLogEntry& entry,
                                                         std::string_view device_id, const TimeEvidence& now,
                                                         JournalLogSteps& steps) {
  auto edit = steps.take_next_edit(connection, now);
  if (!edit) return std::unexpected(JournalLogError(std::move(edit.error())));
  // One text serves as the row's created_at and as the time of the create edit, so the two agree.
  // It comes from the edit's wall_ms and not from `now`, which take_next_edit may have advanced.
  const std::string edit_time = format_millis_rfc3339(edit->wall_ms);
  const json::JsonValue facts(entry.facts);
  const json::JsonValue* offset = entry.facts.find("utc_offset_minutes");
  const json::JsonValue* read_values = entry.facts.find("read_values");
  const json::JsonValue confirm(entry.confirm);
  // The row starts without a cloud id. An offset held as a real number is stored as NULL rather
  // than rounded, a missing clock_source becomes "phone", and missing read_values become an empty
  // list.
  auto inserted = connection.execute(
      "INSERT INTO track_log_entries (base_url, account_user_id, id, cloud_id, day, utc_offset_minutes, way_in, "
      "entered_at, entered_device_id, clock_source, entered_by_name, entered_by_role, read_values, \"values\", "
      "person_time, spoken_time, confirmed_at, confirmed_by_name, confirmed_by_role, tag, note_for, created_at) VALUES "
      "(?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)",
      {scope.base_url, scope.account_user_id, entry_id, text_member(facts, "day"),
       offset != nullptr && offset->kind() != json::JsonValue::Kind::real ? offset->as_i64() : std::nullopt,
       text_member(facts, "way_in"), text_member(facts, "entered_at"), device_id,
       text_member(facts, "clock_source").value_or("phone"), text_member(facts, "entered_by_name"),
       text_member(facts, "entered_by_role"), read_values == nullptr ? std::string("[]") : json::write_value(*read_values),
       json::write_value(entry.values), text_member(entry.time, "person_time"), text_member(entry.time, "spoken_time"),
       text_member(confirm, "confirmed_at"), text_member(confirm, "confirmed_by_name"),
       text_member(confirm, "confirmed_by_role"), text_member(entry.tag, "tag"), text_member(entry.tag, "note_for"),
       edit_time});
  if (!inserted) return std::unexpected(JournalLogError(LibraryError(std::move(inserted.error()))));
  // The create edit carries the entry as one value built from the same five parts as the row, so a
  // new field has to be added to both.
  const json::JsonValue value =
      track_log_entry_values_json(entry.facts, entry.values, entry.time, entry.confirm, entry.tag);
  if (auto recorded = steps.insert_create_edit(connection, scope, entry_id, *edit, edit_time, value); !recorded) {
    return std::unexpected(JournalLogError(std::move(recorded.error())));
  }
  return edit->edit_id;
}

// Sets the entry's `deleted` group: a journalled edit, or for a refused entry the local trash mark.
std::expected<void, JournalLogError> deleted_steps(db::Connection& connection, const Scope& scope,
                                                   std::string_view entry_id, const TimeEvidence& now,
                                                   JournalLogSteps& steps, bool deleted) {
  // The given id may be an alias, so the steps below work with the resolved id.
  auto resolved = resolve_people_alias(connection, scope, kTrackLogRecordType, entry_id);
  if (!resolved) return failed(std::move(resolved.error()));
  if (!*resolved) return std::unexpected(JournalLogError(TrackLogEntryNotFound{}));
  const std::string& id = (*resolved)->id;
  auto groups = read_track_log_entry(connection, scope, id);
  if (!groups) return failed(std::move(groups.error()));
  // An entry that does not read counts as not deleted: a delete goes on, a restore ends at the
  // next line. That comparison also makes both calls repeatable, as a second delete succeeds
  // without another journal edit or a new trash time.
  const bool now_deleted = *groups && (*groups)->find("deleted")->as_bool().value_or(false);
  if (now_deleted == deleted) return {};
  auto refused = is_track_log_entry_refused(connection, scope, id);
  if (!refused) return failed(std::move(refused.error()));
  // Past this return the entry is a refused one: nothing is journalled and just its
  // local_deleted_at changes.
  if (!*refused) return steps.record_group_edit(connection, scope, id, "deleted", deleted, now);
  // Stays empty for a restore, and writing the empty value clears the mark; a delete is dated on
  // the trash clock.
  std::optional<std::string> when;
  if (deleted) {
    auto trash_ms = steps.resolve_deletion_clock(connection, now);
    if (!trash_ms) return failed(std::move(trash_ms.error()));
    when = format_millis_rfc3339(*trash_ms);
  }
  if (auto marked = set_track_log_local_deleted_at(connection, scope, id, when); !marked) {
    return failed(std::move(marked.error()));
  }
  return {};
}

// The trash-clock time of the entry's newest journalled deletion, when it reads.
std::expected<std::optional<std::string>, LibraryError> local_delete_time(db::Connection& connection,
                                                                          const Scope& scope, std::string_view entry_id,
                                                                          JournalLogSteps& steps) {
  auto edits = list_track_log_journal_edits(connection, scope, entry_id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  // The list is newest first, so the first match is the latest change of the group. If that was a
  // restore, an older deletion no longer counts: with deleted=false at seq 9 and deleted=true at
  // seq 4 there is no time.
  const auto newest = std::ranges::find(*edits, "deleted", &TrackLogEdit::group_name);
  if (newest == edits->end() || newest->value != json::JsonValue(true)) return std::nullopt;
  // Evidence that is missing or does not parse gives no time instead of an error, and the caller
  // then falls back to the row's creation. Database errors are still passed on.
  auto evidence = db::optional_row(connection.query_row("SELECT evidence FROM sync_journal WHERE edit_id = ?1",
                                                        {newest->edit_id}, [](const db::Row& row) { return row.text(0); }));
  if (!evidence) return std::unexpected(LibraryError(std::move(evidence.error())));
  if (!*evidence) return std::nullopt;
  auto stamp = json::parse<TimeEvidence>(**evidence);
  if (!stamp) return std::nullopt;
  auto trash_ms = steps.resolve_deletion_clock(connection, *stamp);
  if (!trash_ms) return std::unexpected(std::move(trash_ms.error()));
  return format_millis_rfc3339(*trash_ms);
}

}  // namespace

std::expected<std::string, JournalLogError> run_journal_log_create(db::Connection& connection, const Scope& scope,
                                                                   std::string_view entry_id,
                                                                   const TrackLogEntry& entry,
                                                                   std::string_view device_id,
                                                                   const TimeEvidence& now, JournalLogSteps& steps) {
  return in_savepoint<std::string>(connection, "journal_log_create", [&] {
    return create_steps(connection, scope, entry_id, entry, device_id, now, steps);
  });
}

std::expected<void, JournalLogError> run_journal_log_delete(db::Connection& connection, const Scope& scope,
                                                            std::string_view entry_id, const TimeEvidence& now,
                                                            JournalLogSteps& steps) {
  return in_savepoint<void>(connection, "journal_log_delete",
                            [&] { return deleted_steps(connection, scope, entry_id, now, steps, true); });
}

std::expected<void, JournalLogError> run_journal_log_restore(db::Connection& connection, const Scope& scope,
                                                             std::string_view entry_id, const TimeEvidence& now,
                                                             JournalLogSteps& steps) {
  return in_savepoint<void>(connection, "journal_log_restore",
                            [&] { return deleted_steps(connection, scope, entry_id, now, steps, false); });
}

// Has to run while the deletion is still in the journal, because local_delete_time finds the date
// there; later the mark would be dated from created_at. The row changes in a single UPDATE, so it
// does not pass through a state where it is neither deleted nor in the trash.
std::expected<void, LibraryError> move_refused_track_log_entry_to_trash(db::Connection& connection,
                                                                        const Scope& scope, std::string_view entry_id,
                                                                        JournalLogSteps& steps) {
  auto deleted = db::optional_row(connection.query_row(
      "SELECT deleted FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, entry_id}, [](const db::Row& row) { return row.int64(0); }));
  if (!deleted) return std::unexpected(LibraryError(std::move(deleted.error())));
  // A missing row and a row that is not deleted both end here with success. A second call
  // therefore changes nothing, as the first has set `deleted` to 0.
  if (!*deleted || **deleted == 0) return {};
  auto when = local_delete_time(connection, scope, entry_id, steps);
  if (!when) return std::unexpected(std::move(when.error()));
  // An empty time is bound as NULL and COALESCE then takes created_at. A deletion dated 10:05
  // gives a mark of 10:05; if its evidence cannot be read, a row created at 09:30 is marked 09:30.
  auto moved = connection.execute(
      "UPDATE track_log_entries SET deleted = 0, local_deleted_at = COALESCE(?4, created_at) WHERE base_url = ?1 AND "
      "account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, entry_id, *when});
  if (!moved) return std::unexpected(LibraryError(std::move(moved.error())));
  return {};
}

// Collects the ids that name the entry and keeps the journal rows recorded under one of them,
// since edits may have been written before the entry changed its id. The query is bounded by
// account and record type alone and the ids are compared in memory, so the cost grows with the
// account's journalled track-log edits.
std::expected<std::vector<TrackLogEdit>, LibraryError> list_track_log_journal_edits(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view id) {
  auto ids = list_people_alias_ids(connection, scope, "track_log_entry", id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  using Row = std::pair<std::string, TrackLogEdit>;
  auto statement = connection.prepare_cached(
      "SELECT seq, edit_id, record_id, group_name, created_at, value FROM sync_journal WHERE record_type = ?1 AND "
      "base_url = ?2 AND account_user_id = ?3 ORDER BY seq DESC");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto read = (*statement)->query(
      {"track_log_entry", scope.base_url, scope.account_user_id}, [](const db::Row& row) -> std::expected<Row, db::Error> {
        auto c = row.columns<std::int64_t, std::string, std::string, std::string, std::string, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [seq, edit_id, record_id, group, created_at, value] = *c;
        return Row{std::move(record_id), TrackLogEdit{seq, std::move(edit_id), std::move(group),
                                                      std::move(created_at), json_text_or_null(value)}};
      });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  std::vector<TrackLogEdit> edits;
  // The filter keeps the order of the query, seq descending, on which local_delete_time relies.
  for (auto& [record_id, edit] : *read) {
    if (std::ranges::find(*ids, record_id) != ids->end()) edits.push_back(std::move(edit));
  }
  return edits;
}

// Matches the row's own id without looking up aliases and reports success even when no row
// matches, so callers must pass a resolved id.
std::expected<void, LibraryError> set_track_log_local_deleted_at(db::Connection& connection, const Scope& scope,
                                                                 std::string_view id,
                                                                 std::optional<std::string_view> when) {
  auto changed = connection.execute(
      "UPDATE track_log_entries SET local_deleted_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, id, when});
  if (!changed) return std::unexpected(LibraryError(std::move(changed.error())));
  return {};
}

}  // namespace corvale_core::library::journal
