/*
 * Adapts the shared journal functions to the step interface that the track-log writes call. A new
 * entry takes two steps in order: one draws the edit id and evidence and stores them as the
 * last-edit marks, the next writes the create row and its local stamp from that same edit. Later
 * changes to a group go to the journal in one call. The class holds no state, so all that the
 * steps share lies in the database behind the connection.
 */
#include "library/track_log_journal.hpp"

#include "library/journal/evidence.hpp"
#include "library/journal/people_edits.hpp"
#include "library/track_log.hpp"
#include "library/trash.hpp"

namespace corvale_core::library {

namespace {

// The order of the tests matters: a library error is passed on as it is, then "not found" becomes
// a type that callers can match, and what remains is flattened to its text. The parameter is taken
// by value so that the held library error can be moved out.
journal::JournalLogError log_error(journal::SessionEditError error) {
  if (auto* library = std::get_if<LibraryError>(&error.error)) return std::move(*library);
  if (error.is_not_found()) return journal::TrackLogEntryNotFound{};
  return LibraryError::schema(journal::to_string(error));
}

}  // namespace

std::expected<journal::JournalLogSteps::NewEdit, LibraryError> TrackLogJournalSteps::take_next_edit(
    db::Connection& connection, const TimeEvidence& now) {
  auto evidence = journal::next_edit_evidence(connection, now);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  // The marks are stored before the edit is handed out; if that write fails, the caller gets no id
  // to use.
  auto marks = journal::store_last_edit_marks(connection, *evidence);
  if (!marks) return std::unexpected(std::move(marks.error()));
  return NewEdit{std::move(marks->edit_id), std::move(marks->evidence_text), evidence->wall_ms};
}

std::expected<void, LibraryError> TrackLogJournalSteps::insert_create_edit(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::string_view entry_id,
                                                                          const NewEdit& edit,
                                                                          std::string_view edit_time,
                                                                          const json::JsonValue& value) {
  const journal::PeopleJournalRow row{.edit_id = edit.edit_id,
                                      .record_type = kTrackLogRecordType,
                                      .record_id = entry_id,
                                      .group = journal::kCreateGroup,
                                      .value = value,
                                      .evidence_text = edit.evidence,
                                      .base = std::nullopt,
                                      .source = journal::JournalSource::edit,
                                      .edit_time = edit_time};
  // The stamp follows the row and carries the same edit id and time, so it names the edit that
  // made the group. If the stamp fails, the row is already in and the caller's savepoint has to
  // undo it.
  if (auto inserted = journal::insert_people_journal_edit(connection, scope, row); !inserted) return inserted;
  return journal::upsert_people_local_stamp(connection, scope, kTrackLogRecordType, entry_id,
                                            journal::kCreateGroup, edit.edit_id, edit_time);
}

std::expected<void, journal::JournalLogError> TrackLogJournalSteps::record_group_edit(
    db::Connection& connection, const Scope& scope, std::string_view entry_id, std::string_view group,
    const json::JsonValue& value, const TimeEvidence& now) {
  auto recorded = journal::record_people_group_edit(connection, scope, kTrackLogRecordType, entry_id, group,
                                                    value, now, journal::JournalSource::edit);
  if (!recorded) return std::unexpected(log_error(std::move(recorded.error())));
  return {};
}

std::expected<std::int64_t, LibraryError> TrackLogJournalSteps::resolve_deletion_clock(db::Connection& connection,
                                                                                      const TimeEvidence& stamp) {
  // The `library::` prefix is needed: without it the name would find this method and call itself.
  return library::resolve_deletion_clock(connection, stamp);
}

}  // namespace corvale_core::library
