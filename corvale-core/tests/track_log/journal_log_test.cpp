/*
 * Drives the journal functions for creating, deleting, restoring and trashing a refused entry
 * against a test database, then reads track_log_entries and sync_journal back with SQL. The
 * functions under test call PlainJournalSteps for edit ids, clock readings and the journal writes,
 * so every value in a row can be foretold. Each test first creates its entry, because the later
 * calls work on the stored row. Refusals and deletions from elsewhere are set by plain UPDATE
 * statements between the calls, which leaves the journal as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "../library_helpers/library_fixture.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "library/journal/log_records.hpp"
#include "library/track_log.hpp"

namespace corvale_core::library::journal {
namespace {

using testkit::query_int;
using testkit::query_text;

const Scope kScope{"https://cloud.test/api/v1", "u1"};

// Journal steps that write the journal tables plainly: edit ids count up, the trash clock is the
// wall clock.
class PlainJournalSteps : public JournalLogSteps {
 public:
  // Raised before use, so the first id is edit-1. GoogleTest builds a new fixture for each test,
  // and with it the count starts over.
  int next = 0;

  std::expected<NewEdit, LibraryError> take_next_edit(db::Connection&, const TimeEvidence& now) override {
    return NewEdit{"edit-" + std::to_string(++next), *json::to_json(now), now.wall_ms};
  }
  std::expected<void, LibraryError> insert_create_edit(db::Connection& c, const Scope& scope, std::string_view entry_id,
                                                       const NewEdit& edit, std::string_view edit_time,
                                                       const json::JsonValue& value) override {
    return journal(c, scope, entry_id, edit, edit_time, "create", value);
  }
  std::expected<void, JournalLogError> record_group_edit(db::Connection& c, const Scope& scope, std::string_view entry_id,
                                                         std::string_view group, const json::JsonValue& value,
                                                         const TimeEvidence& now) override {
    // take_next_edit above has no failing path, so the result is dereferenced unchecked.
    auto edit = take_next_edit(c, now);
    // Only a JSON true stores 1; false and any other value store 0. The column is fixed whatever
    // the group, so these steps suit edits of the deleted group alone.
    auto updated = c.execute("UPDATE track_log_entries SET deleted = ?1 WHERE id = ?2", {value == json::JsonValue(true), entry_id});
    if (!updated) return std::unexpected(JournalLogError(LibraryError(updated.error())));
    auto written = journal(c, scope, entry_id, *edit, format_millis_rfc3339(now.wall_ms), group, value);
    if (!written) return std::unexpected(JournalLogError(written.error()));
    return {};
  }
  std::expected<std::int64_t, LibraryError> resolve_deletion_clock(db::Connection&, const TimeEvidence& stamp) override {
    return stamp.wall_ms;
  }

 private:
  std::expected<void, LibraryError> journal(db::Connection& c, const Scope& scope, std::string_view entry_id,
                                            const NewEdit& edit, std::string_view edit_time, std::string_view group,
                                            const json::JsonValue& value) {
    // The base column is left out of the insert and stays NULL, which the creation test checks.
    // The placeholders run from ?1 to ?8 in the order of the list below; record type and source
    // are literals.
    auto inserted = c.execute(
        "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, created_at, "
        "base_url, account_user_id) VALUES (?1, 'track_log_entry', ?2, ?3, ?4, ?5, 'edit', ?6, ?7, ?8)",
        {edit.edit_id, entry_id, group, json::write_value(value), edit.evidence, edit_time, scope.base_url,
         scope.account_user_id});
    if (!inserted) return std::unexpected(LibraryError(inserted.error()));
    return {};
  }
};

// The device id phone-7 differs on purpose from the this-mac argument of the create calls, so a
// test can tell which of the two lands where. Time, place and pair stay unset and are journalled
// as null.
TrackLogEntry new_entry(bool with_clock_source = false) {
  auto facts = json::parse_json_value(
      R"({"day":"2024-06-01","utc_offset_minutes":120,"way_in":"typed","entered_at":"2024-06-01T08:00:00.000Z",)"
      R"("entered_by_name":"Ana","entered_by_role":"mechanic","entered_device_id":"phone-7"})");
  TrackLogEntry entry;
  entry.facts = *facts->as_object();
  // Without this member the stored row still reads phone, as the creation test shows; with it, a
  // create must accept the member as given.
  if (with_clock_source) entry.facts.insert_or_assign("clock_source", "phone");
  entry.values = *json::parse_json_value(R"([{"id":"v","measure":"note"}])")->as_array();
  entry.confirm = *json::parse_json_value(
                       R"({"confirmed_at":"2024-06-01T08:30:00.000Z","confirmed_by_name":"Bo","confirmed_by_role":"driver"})")
                       ->as_object();
  entry.tag = *json::parse_json_value(R"({"note_for":"next_session","tag":null})");
  return entry;
}

// The text must parse, as the result is dereferenced at once. The three other members of the
// evidence stay empty, so the wall clock is the sole time that the steps see.
TimeEvidence at(std::string_view time) { return TimeEvidence{*parse_rfc3339_to_unix_ms(time), std::nullopt, std::nullopt, std::nullopt}; }

// Holds the steps for the whole test, so edit ids run on across its create, delete and restore
// calls.
class JournalLog : public LibraryTest {
 protected:
  PlainJournalSteps steps_;
};

TEST_F(JournalLog, CreationStoresTheRowAndOneCreateEdit) {
  auto edit_id = run_journal_log_create(c(), kScope, "e1", new_entry(), "this-mac", at("2024-06-01T09:00:00Z"), steps_);
  ASSERT_TRUE(edit_id);
  EXPECT_EQ(*edit_id, "edit-1");
  // cloud_id goes through quote() because joining a NULL with || makes the whole text NULL in
  // SQLite. The row takes the device id of the argument, this-mac, rather than the one in the
  // facts.
  EXPECT_EQ(query_text(c(), "SELECT entered_device_id || ' ' || clock_source || ' ' || read_values || ' ' || note_for "
                            "|| ' ' || quote(cloud_id) || ' ' || created_at FROM track_log_entries"),
            "this-mac phone [] next_session NULL 2024-06-01T09:00:00.000Z");
  EXPECT_EQ(query_text(c(), "SELECT group_name || ' ' || source || ' ' || quote(base) FROM sync_journal"), "create edit NULL");
  // The journal keeps the facts as they were entered: the device is still phone-7 and no
  // clock_source is added. Members are written in sorted order, so the text can be compared as a
  // whole.
  EXPECT_EQ(query_text(c(), "SELECT value FROM sync_journal"),
            R"({"confirm":{"confirmed_at":"2024-06-01T08:30:00.000Z","confirmed_by_name":"Bo","confirmed_by_role":"driver"},)"
            R"("facts":{"day":"2024-06-01","entered_at":"2024-06-01T08:00:00.000Z","entered_by_name":"Ana",)"
            R"("entered_by_role":"mechanic","entered_device_id":"phone-7","utc_offset_minutes":120,"way_in":"typed"},)"
            R"("pair":null,"place":null,"tag":{"note_for":"next_session","tag":null},"time":null,)"
            R"("values":[{"id":"v","measure":"note"}]})");

  // A failure inside the savepoint leaves nothing behind.
  EXPECT_FALSE(run_journal_log_create(c(), kScope, "e1", new_entry(), "this-mac", at("2024-06-01T09:00:00Z"), steps_));
  // The id e1 is taken, so the second create fails; the one edit counted is that of the first
  // create.
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 1);
}

// A repeated delete or restore succeeds without a further edit, so callers may call again without
// filling the journal.
TEST_F(JournalLog, DeleteAndRestoreAreJournalledOnce) {
  ASSERT_TRUE(run_journal_log_create(c(), kScope, "e1", new_entry(true), "this-mac", at("2024-06-01T09:00:00Z"), steps_));
  ASSERT_TRUE(run_journal_log_delete(c(), kScope, "e1", at("2024-06-01T10:00:00Z"), steps_));
  ASSERT_TRUE(run_journal_log_delete(c(), kScope, "e1", at("2024-06-01T10:00:01Z"), steps_));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 1);
  // A restore is journalled under the same group name as the deletion, so the count goes from 1 to
  // 2, and the repeat a second later leaves it there.
  ASSERT_TRUE(run_journal_log_restore(c(), kScope, "e1", at("2024-06-01T11:00:00Z"), steps_));
  ASSERT_TRUE(run_journal_log_restore(c(), kScope, "e1", at("2024-06-01T11:00:01Z"), steps_));
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal WHERE group_name = 'deleted'"), 2);
  // An unknown id has its own alternative in the error, apart from database errors, so a caller
  // can tell the two cases apart.
  auto missing = run_journal_log_delete(c(), kScope, "nobody", at("2024-06-01T10:00:00Z"), steps_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<TrackLogEntryNotFound>(missing.error()));
}

// Once refused is set, delete and restore move local_deleted_at alone: deleted stays 0 and the
// journal still holds just the create edit at the end.
TEST_F(JournalLog, RefusedEntriesUseTheLocalTrashOnly) {
  ASSERT_TRUE(run_journal_log_create(c(), kScope, "e1", new_entry(), "this-mac", at("2024-06-01T09:00:00Z"), steps_));
  testkit::run_sql(c(), "UPDATE track_log_entries SET refused = 'No.'");
  ASSERT_TRUE(run_journal_log_delete(c(), kScope, "e1", at("2024-06-02T00:00:00Z"), steps_));
  EXPECT_EQ(query_text(c(), "SELECT deleted || ' ' || local_deleted_at FROM track_log_entries"), "0 2024-06-02T00:00:00.000Z");
  ASSERT_TRUE(run_journal_log_restore(c(), kScope, "e1", at("2024-06-03T00:00:00Z"), steps_));
  EXPECT_EQ(query_text(c(), "SELECT quote(local_deleted_at) FROM track_log_entries"), "NULL");
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM sync_journal"), 1);
}

TEST_F(JournalLog, ARefusedCreationMovesAJournalledDeletionIntoTheLocalTrash) {
  ASSERT_TRUE(run_journal_log_create(c(), kScope, "e1", new_entry(), "this-mac", at("2024-06-01T09:00:00Z"), steps_));
  ASSERT_TRUE(run_journal_log_delete(c(), kScope, "e1", at("2024-06-04T00:00:00Z"), steps_));
  ASSERT_TRUE(move_refused_track_log_entry_to_trash(c(), kScope, "e1", steps_));
  // The trash time is that of the journalled deletion, 4 June, and deleted falls back to 0.
  EXPECT_EQ(query_text(c(), "SELECT deleted || ' ' || local_deleted_at FROM track_log_entries"), "0 2024-06-04T00:00:00.000Z");

  ASSERT_TRUE(run_journal_log_create(c(), kScope, "e2", new_entry(), "this-mac", at("2024-06-01T09:00:00Z"), steps_));
  testkit::run_sql(c(), "UPDATE track_log_entries SET deleted = 1 WHERE id = 'e2'");  // deleted elsewhere
  ASSERT_TRUE(move_refused_track_log_entry_to_trash(c(), kScope, "e2", steps_));
  // No deletion of e2 was journalled here, so there is no time to take over and the trash time
  // equals the time of its creation.
  EXPECT_EQ(query_text(c(), "SELECT local_deleted_at FROM track_log_entries WHERE id = 'e2'"), "2024-06-01T09:00:00.000Z");
}

}  // namespace
}  // namespace corvale_core::library::journal
