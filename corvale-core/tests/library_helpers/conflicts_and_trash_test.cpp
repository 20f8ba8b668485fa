/*
 * Turns rows of the conflict list and of the trash list into the records and JSON that a client
 * reads. Both fixtures work in two steps: a SELECT with a row reader, which can fail on a column's
 * type, and then a conversion that parses the stored JSON and times and derives groups, sides and
 * purge dates. The plain tests at the end of each half call the conversion on a hand-made row,
 * without a database. Rows are seeded per test, and the expected positions depend on the ORDER BY
 * of the two queries.
 */
#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "library/conflicts.hpp"
#include "library/trash.hpp"
#include "library_fixture.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library {
namespace {

using corvale_core::record_checks::json_value;

// The LEFT JOINs keep a conflict that has no session, or whose session has no track; the joined
// columns are then NULL. Conflicts created at the same time are ordered by rowid, the last
// inserted first.
constexpr std::string_view kOpenConflicts =
    "SELECT c.id, c.session_id, c.group_name, c.kind, c.kept_value, c.kept_source, c.kept_time, c.replaced_value, "
    "c.replaced_source, c.replaced_time, c.lap_number, c.restore_edit_id, s.track_name, t.city, s.session_date, "
    "s.metadata, c.record_type, c.record_id, c.record_title, c.reason, t.short_name FROM sync_conflicts c LEFT "
    "JOIN sessions s ON s.id = c.session_id LEFT JOIN tracks t ON t.id = s.track_id WHERE c.resolved_at IS NULL "
    "ORDER BY c.created_at DESC, c.rowid DESC";

class Conflicts : public LibraryTest {
 protected:
  // A row that cannot be read fails the query as a whole, before conversion starts. Conversion
  // itself has no error result: what it cannot parse becomes a null value or an empty field of the
  // record.
  std::vector<SyncConflict> open_conflicts() {
    auto statement = c().prepare(kOpenConflicts);
    auto rows = statement->query({}, read_conflict_row);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<SyncConflict> out;
    for (auto& row : *rows) out.push_back(conflict_record_from_row(std::move(row)));
    return out;
  }
  // A conflict row with plain values, then the test's own columns set over them.
  void conflict(std::string_view id, std::string_view created, std::initializer_list<testkit::Column> extra) {
    // The plain row goes in first and the extra columns follow as updates, so a test can replace a
    // column that is already set here, such as group_name.
    testkit::insert_row(c(), "sync_conflicts",
                        {{"id", id},
                         {"session_id", "s1"},
                         {"group_name", "label"},
                         {"kind", "edited_elsewhere"},
                         {"replaced_value", "\"old\""},
                         {"replaced_source", "web"},
                         {"created_at", created}});
    for (const auto& column : extra) {
      // A column name cannot be a bound parameter, so it is joined into the SQL, while the value
      // is bound. The id must not be among the extra columns, because the later updates find the
      // row by it.
      auto done = c().execute("UPDATE sync_conflicts SET " + std::string(column.name) + " = ?1 WHERE id = ?2",
                              {column.value, id});
      ASSERT_TRUE(done) << done.error().to_string();
    }
  }
};

TEST_F(Conflicts, RowsReadBackAsRecords) {
  testkit::seed_track(c(), "t1", {{"city", "Lonato"}, {"short_name", "SB"}});
  // The session gives the track name and date, which are left to the seed helper here; the track
  // row gives the city and short name, and the time of day comes out of the metadata JSON.
  testkit::seed_session(c(), "s1", {{"track_id", "t1"}, {"metadata", "{\"time\":\"14:05:10\",\"racer\":\"A\"}"}});
  // The three conflicts are created a day apart, oldest first, so the list returns them in the
  // reverse of this order.
  conflict("lap", "2024-05-01T10:00:00.000Z",
           {{"group_name", "lap_role:12"}, {"lap_number", 12}, {"record_type", "lap"}, {"kept_value", "42"}});
  conflict("kept", "2024-05-02T10:00:00.000Z",
           {{"kept_source", "cloud"}, {"kept_time", "T1"}, {"replaced_value", "bare"}, {"replaced_time", "T2"},
            {"restore_edit_id", "E9"}});
  conflict("person", "2024-05-03T10:00:00.000Z",
           {{"session_id", ""}, {"record_type", "driver"}, {"record_id", "d1"}, {"record_title", "Ann"},
            {"group_name", "lap_roles"}, {"base_url", "b"}, {"account_user_id", "u"}});

  const auto conflicts = open_conflicts();
  ASSERT_EQ(conflicts.size(), 3u);  // newest first
  const auto& person = conflicts[0];
  EXPECT_EQ(person.id, "person");
  // Not folded to "lap_role": the folding needs the colon right after the word, and here an "s"
  // follows.
  EXPECT_EQ(person.group, "lap_roles");
  // No session row joins to this conflict, so the track and the time, which come through the
  // session, are absent.
  EXPECT_EQ(person.track_name, std::nullopt);
  EXPECT_EQ(person.session_time, std::nullopt);
  EXPECT_EQ(person.record_id, "d1");

  const auto& kept = conflicts[1];
  ASSERT_TRUE(kept.kept);
  EXPECT_EQ(*kept.kept, (ConflictSide{"cloud", "T1", nullptr}));   // no kept value: null
  EXPECT_EQ(kept.replaced, (ConflictSide{"web", "T2", nullptr}));  // not JSON: null
  // Follows from the restore_edit_id set above; the "lap" conflict has none and reads as not
  // restoring.
  EXPECT_TRUE(kept.restoring);

  const auto& lap = conflicts[2];
  // Stored as "lap_role:12". The suffix is cut from the group, and the lap stays known through
  // lap_number.
  EXPECT_EQ(lap.group, "lap_role");
  EXPECT_EQ(lap.lap_number, 12);
  EXPECT_EQ(lap.kept, std::nullopt);  // a value without a source is no kept side
  // The stored text includes the quotes, so it parses as a JSON string and loses them.
  EXPECT_EQ(lap.replaced.value, json::JsonValue("old"));
  EXPECT_FALSE(lap.restoring);
  // The whole text is compared, so the order of the keys counts, and so does writing absent values
  // as null instead of leaving the keys out.
  EXPECT_EQ(*json::to_json(lap),
            "{\"id\":\"lap\",\"session_id\":\"s1\",\"track_name\":\"Test Circuit\",\"track_city\":\"Lonato\","
            "\"track_short_name\":\"SB\",\"session_date\":\"2024-05-01\",\"session_time\":\"14:05:10\","
            "\"group\":\"lap_role\",\"kept\":null,\"replaced\":{\"value\":\"old\",\"source\":\"web\",\"time\":null},"
            "\"kind\":\"edited_elsewhere\",\"lap_number\":12,\"restoring\":false,\"record_type\":\"lap\","
            "\"record_id\":null,\"record_title\":null,\"reason\":null}");
}

TEST_F(Conflicts, ARowOfAnotherTypeFailsTheList) {
  testkit::seed_session(c(), "s1");
  // SQLite keeps a text that does not convert to a number as text, so the wrong type is met only
  // when the row is read.
  conflict("c1", "2024-05-01T10:00:00.000Z", {{"lap_number", "twelve"}});
  auto statement = c().prepare(kOpenConflicts);
  // One unreadable row costs the whole list; it is not skipped.
  EXPECT_FALSE(statement->query({}, read_conflict_row));
}

TEST(ConflictRecord, GroupFoldingAndSessionTime) {
  auto record = [](std::string group, std::optional<std::string> metadata) {
    ConflictRow row{.group_name = std::move(group), .replaced_value = "1", .replaced_source = "web"};
    row.metadata = std::move(metadata);
    return conflict_record_from_row(std::move(row));
  };
  // Whatever follows "lap_role:" is cut, be it nothing, a number or "3x". The match is
  // case-sensitive, so "Lap_role:3" keeps its suffix.
  const std::pair<const char*, const char*> groups[] = {
      {"lap_role:", "lap_role"}, {"lap_role", "lap_role"}, {"Lap_role:3", "Lap_role:3"}, {"lap_role:3x", "lap_role"}};
  for (const auto& [group, folded] : groups) EXPECT_EQ(record(group, std::nullopt).group, folded) << group;
  // The time must be a JSON string. A number, or metadata that does not parse, gives no time and
  // no error.
  EXPECT_EQ(record("g", "{\"time\":5}").session_time, std::nullopt);
  EXPECT_EQ(record("g", "not json").session_time, std::nullopt);
  // White space around a JSON text is allowed, but the "x" after the object below makes the whole
  // text invalid, and the time that was readable before it is not used.
  EXPECT_EQ(record("g", " {\"time\":\"09:00:00\"} ").session_time, "09:00:00");
  EXPECT_EQ(record("g", "{\"time\":\"09:00:00\"} x").session_time, std::nullopt);
}

// The subselect finds the newest live session with the same file hash, which becomes alias_of. A
// NULL hash equals nothing in SQL, so a session without one has no alias. Deletion times are
// sorted as text, and the id settles ties.
constexpr std::string_view kTrash =
    "SELECT s.id, s.name, s.track_name, t.city, s.session_date, s.metadata, s.pilot, s.deleted_at, s.cloud_id, "
    "(SELECT l.id FROM sessions l WHERE l.file_hash = s.file_hash AND l.deleted_at IS NULL AND l.id <> s.id ORDER "
    "BY l.created_at DESC LIMIT 1), t.short_name FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE "
    "s.deleted_at IS NOT NULL ORDER BY s.deleted_at DESC, s.id";

class TrashEntries : public LibraryTest {
 protected:
  // The current time is passed in, so that days_left does not depend on when the test runs. The
  // withheld set holds ids of sessions whose purge date must not be announced.
  std::vector<TrashEntry> listing(std::string_view now, const std::set<std::string, std::less<>>& withheld = {}) {
    auto statement = c().prepare(kTrash);
    auto rows = statement->query({}, read_trash_row);
    EXPECT_TRUE(rows) << rows.error().to_string();
    std::vector<TrashEntry> out;
    for (auto& row : *rows) out.push_back(trash_entry_from_row(std::move(row), *parse_rfc3339(now), withheld));
    return out;
  }
};

TEST_F(TrashEntries, EntriesReadBackWithTheirPurgeDates) {
  testkit::seed_track(c(), "t1", {{"city", "Lonato"}});
  const char* now = "2024-06-10T10:00:00Z";
  // Deleted 10 days, 29 days 23:59:59, exactly 30 days and 40 days before now.
  testkit::seed_session(c(), "ten", {{"deleted_at", "2024-05-31T10:00:00.000Z"}, {"pilot", "Ann"}, {"track_id", "t1"}});
  testkit::seed_session(c(), "almost", {{"deleted_at", "2024-05-11T10:00:01.000Z"}});
  testkit::seed_session(c(), "due", {{"deleted_at", "2024-05-11T10:00:00.000Z"}});
  testkit::seed_session(c(), "late", {{"deleted_at", "2024-05-01T10:00:00.250Z"}});

  const auto entries = listing(now);
  ASSERT_EQ(entries.size(), 4u);
  // The purge falls 30 days after the deletion, and a begun day counts as a whole one: "almost"
  // has one second left and shows 1. For "late" the purge is 10 days past, and the count stops at
  // 0 instead of going negative. Trailing zeros of the fraction are dropped, so .250 becomes .25
  // and .000 disappears.
  const std::tuple<const char*, std::int64_t, const char*> expected[] = {
      {"ten", 20, "2024-06-30T10:00:00Z"},
      {"almost", 1, "2024-06-10T10:00:01Z"},
      {"due", 0, "2024-06-10T10:00:00Z"},
      {"late", 0, "2024-05-31T10:00:00.25Z"}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [id, days, purge] = expected[i];
    EXPECT_EQ(entries[i].id, id);
    EXPECT_EQ(entries[i].days_left, days) << id;
    EXPECT_EQ(entries[i].purge_at, purge) << id;
  }
  EXPECT_EQ(entries[0].driver_name, "Ann");
  EXPECT_EQ(entries[0].track_city, "Lonato");
  EXPECT_EQ(entries[1].pilot, std::nullopt);
  EXPECT_EQ(entries[1].driver_name, std::nullopt);
  // deleted_at is passed on as stored, with its .000, while purge_at is written anew without it.
  EXPECT_EQ(
      *json::to_json(entries[0]),
      "{\"id\":\"ten\",\"name\":\"Session\",\"track_name\":\"Test Circuit\",\"track_city\":\"Lonato\","
      "\"track_short_name\":null,\"session_date\":\"2024-05-01\",\"session_time\":null,\"date_unknown\":null,"
      "\"start_utc\":null,\"utc_offset_minutes\":null,\"driver_name\":\"Ann\",\"pilot\":\"Ann\","
      "\"deleted_at\":\"2024-05-31T10:00:00.000Z\",\"purge_at\":\"2024-06-30T10:00:00Z\",\"days_left\":20,"
      "\"alias_of\":null}");
}

// A session whose file gave no date is said so, so that its day (the import's, in UTC) is not shown.
TEST_F(TrashEntries, ASessionWithoutADateOfItsOwnSaysSo) {
  testkit::seed_session(
      c(), "undated", {{"deleted_at", "2024-06-02T10:00:00.000Z"}, {"metadata", "{\"date_unknown\":true}"}});
  testkit::seed_session(
      c(), "dated", {{"deleted_at", "2024-06-01T10:00:00.000Z"}, {"metadata", "{\"date_unknown\":false}"}});
  const auto entries = listing("2024-06-10T10:00:00Z");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].date_unknown, true);
  // A stored false reads as absent, not as false, so a client sees either true or null.
  EXPECT_EQ(entries[1].date_unknown, std::nullopt);
}

TEST_F(TrashEntries, NoPurgeDateForCloudWithheldOrUnreadableDeletions) {
  // One session per reason: "cloud" has a cloud id, "waits" is in the withheld set passed below,
  // and "odd" has a deletion time that does not parse.
  testkit::seed_session(c(), "cloud", {{"deleted_at", "2024-06-01T10:00:00.000Z"}, {"cloud_id", "c1"}});
  testkit::seed_session(c(), "waits", {{"deleted_at", "2024-06-02T10:00:00.000Z"}});
  testkit::seed_session(c(), "odd", {{"deleted_at", "yesterday"}, {"metadata", "{\"time\":\"08:00:00\"}"}});
  testkit::seed_session(c(), "copy", {{"file_hash", "hash-waits"}});  // live, with the same content

  const auto entries = listing("2024-06-10T10:00:00Z", {"waits"});
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.purge_at, std::nullopt) << entry.id;
    EXPECT_EQ(entry.days_left, std::nullopt) << entry.id;
  }
  EXPECT_EQ(entries[0].id, "odd");  // "yesterday" sorts after the digits
  EXPECT_EQ(entries[0].session_time, "08:00:00");
  // This is "waits", deleted a day after "cloud". The live copy shares its hash and is not listed
  // itself, since it has no deleted_at.
  EXPECT_EQ(entries[1].alias_of, "copy");
  EXPECT_EQ(entries[2].alias_of, std::nullopt);

  // Without the withheld set the same session is due on 2024-07-02, 22 days after the given time.
  EXPECT_EQ(listing("2024-06-10T10:00:00Z")[1].days_left, 22);  // delivered: the date comes back
}

TEST(TrashEntry, PurgeBeyondTheLastWritableYearStillCountsDays) {
  TrashRow row{.id = "x", .deleted_at = "9999-12-20T00:00:00Z"};
  auto entry = trash_entry_from_row(row, *parse_rfc3339("9999-12-19T00:00:00Z"), {});
  EXPECT_EQ(entry.purge_at, "");
  // Thirty days after 9999-12-20 is 10000-01-19, which a four-digit year cannot express. The count
  // is taken from the times and not from the written date: 31 days from 9999-12-19.
  EXPECT_EQ(entry.days_left, 31);
  // The fraction of a second left is dropped before the days are counted.
  row.deleted_at = "2024-05-01T00:00:00.5Z";
  // The purge is due at 2024-05-31T00:00:00.5Z, two days and half a second ahead. Rounding up
  // without dropping the half second first would give 3.
  EXPECT_EQ(trash_entry_from_row(row, *parse_rfc3339("2024-05-29T00:00:00Z"), {}).days_left, 2);
  EXPECT_EQ(trash_entry_from_row(row, *parse_rfc3339("2024-05-31T00:00:00Z"), {}).days_left, 0);
  // Here the purge is 0.4 seconds past, which also counts as 0.
  EXPECT_EQ(trash_entry_from_row(row, *parse_rfc3339("2024-05-31T00:00:00.9Z"), {}).days_left, 0);
}

}  // namespace
}  // namespace corvale_core::library
