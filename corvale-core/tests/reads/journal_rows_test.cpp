/*
 * Runs the journal's SQL statements and row readers against a seeded library, so that a statement
 * and its reader are checked together. Single-row lookups report a missing row as an error that
 * answers is_no_rows(), while a row found with a null column reads as an empty optional, and the
 * tests keep the two apart. Most rows carry a scope, a base URL with an account, and lookups under
 * another account must miss them. The later tests cover the people tables and the cloud records
 * that still wait for a local counterpart.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "library/journal/row_readers.hpp"
#include "library/queries.hpp"
#include "reads_fixture.hpp"

namespace corvale_core::library::journal {
namespace {

using testkit::insert_row;

// Scopes are matched on this text, so rows and lookups have to use the same constant.
constexpr std::string_view kBase = "https://a.example/api/v1";

class JournalRowsTest : public LibraryTest {
 protected:
  // The base class sets up the library before the session is seeded into it. Tests that name
  // cloud-1 rely on this session holding it.
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_session(c(), kSession, {{"cloud_id", "cloud-1"}});
  }
  // The account is filled in only together with a base URL, so a conflict has a whole scope or
  // none. The replaced value is JSON text, quotes included, and lookups have to pass it in that
  // form.
  void conflict(std::string_view id, std::optional<std::int64_t> lap_number, std::string_view source,
                std::optional<std::string_view> base_url, std::optional<std::string_view> resolved = std::nullopt) {
    insert_row(c(), "sync_conflicts",
               {{"id", id}, {"session_id", kSession}, {"group_name", "lap_roles"}, {"kind", "unmatched_lap"},
                {"replaced_value", "\"racing\""}, {"replaced_source", source}, {"lap_number", lap_number},
                {"base_url", base_url}, {"account_user_id", base_url ? std::optional("u1") : std::nullopt},
                {"resolved_at", resolved}});
  }
};

TEST_F(JournalRowsTest, LookupsReadOneRowAsStored) {
  insert_row(c(), "sync_server_images",
             {{"base_url", kBase}, {"account_user_id", "u1"}, {"record_type", "session"}, {"record_id", "cloud-1"},
              {"session_cloud_id", "cloud-1"}, {"group_name", "label"}, {"value", "\"Heat 1\""},
              {"record_revision", 7}});
  const GroupKey key{kBase, "u1", "session", "cloud-1", "label"};
  // The middle field was not seeded and reads as absent, without failing the row.
  EXPECT_EQ(query_server_image_row(c(), key).value(), (ServerImageRow{"\"Heat 1\"", std::nullopt, 7}));
  EXPECT_TRUE(query_server_image_row(c(), {kBase, "u2", "session", "cloud-1", "label"}).error().is_no_rows());

  // The edits e4 and e5 lie just outside the range asked for below: revision 2 is its excluded
  // lower end and 6 is one past its included upper end.
  for (const auto& [edit, revision] : std::vector<std::pair<std::string_view, int>>{{"e1", 3}, {"e2", 3}, {"e3", 5},
                                                                                     {"e4", 2}, {"e5", 6}}) {
    insert_row(c(), "sync_acked_edits",
               {{"edit_id", edit}, {"base_url", kBase}, {"account_user_id", "u1"}, {"session_cloud_id", "cloud-1"},
                {"record_revision", revision}});
  }
  // Revisions 3 and 5 lie in (2, 5]; two edits of revision 3 count once.
  EXPECT_EQ(query_acked_revision_count_row(c(), kBase, "u1", "cloud-1", 2, 5).value(), 2);

  insert_row(c(), "sync_local_stamps",
             {{"base_url", ""}, {"account_user_id", ""}, {"record_type", "session"}, {"record_key", kSession},
              {"group_name", "deleted"}, {"edit_id", "e9"}, {"edit_time", "2024-06-01T00:00:00Z"}});
  // The stamp's row exists and its evidence is null, so this is a value holding nothing. The
  // setting asked for two lines down has no row at all, and that is an error.
  EXPECT_EQ(query_local_stamp_sent_evidence_row(c(), kSession, "deleted").value(), std::nullopt);
  EXPECT_EQ(query_local_deleted_stamp_time_row(c(), kSession).value(), "2024-06-01T00:00:00Z");
  EXPECT_TRUE(query_setting_value(c(), "sync_scope").error().is_no_rows());

  conflict("c1", 3, "cloud", std::nullopt);
  conflict("c2", 3, "cloud", kBase, "2024-06-01T00:00:00Z");
  // A null scope has to find the conflict stored without one. In SQL a plain = never matches null
  // with null, so the statement needs a comparison that does. A hit reads as 1, and a miss is the
  // no-rows error rather than 0.
  EXPECT_EQ(query_unmatched_lap_conflict_row(c(), kSession, "lap_roles", 3, "\"racing\"", std::nullopt, std::nullopt)
                .value(),
            1);
  EXPECT_TRUE(query_unmatched_lap_conflict_row(c(), kSession, "lap_roles", 3, "\"racing\"", kBase, "u1")
                  .error()
                  .is_no_rows());  // the scoped one is resolved
  const ConflictRestoreRow open = query_open_conflict_row(c(), "c1").value();
  EXPECT_EQ(open.session_id, kSession);
  // The helper sets no record type, yet the row reads as a session's.
  EXPECT_EQ(open.record_type, "session");
  EXPECT_EQ(open.base_url, std::nullopt);
  // c2 exists but is resolved, so it is no longer open and counts as missing.
  EXPECT_TRUE(query_open_conflict_row(c(), "c2").error().is_no_rows());
}

TEST_F(JournalRowsTest, ListReadersFollowTheirStatements) {
  // Two sessions share cloud-1, one of them in the trash. The statement returns both and the
  // reader's flag tells them apart, so callers must look at that flag.
  testkit::seed_session(c(), kOther, {{"cloud_id", "cloud-1"}, {"deleted_at", "2024-06-01T00:00:00Z"}});
  auto sessions = query_all(c(), kCloudIdSessions, {"cloud-1"}, read_cloud_id_session_row);
  ASSERT_TRUE(sessions.has_value());
  std::vector<std::tuple<std::string, bool, bool>> read;  // (id, in the trash, created_at read)
  for (const CloudIdSessionRow& row : *sessions) read.emplace_back(row.id, row.trashed, !row.created_at.empty());
  // Sorted here because the order of the statement is not what this checks.
  std::ranges::sort(read);
  EXPECT_EQ(read, (std::vector<std::tuple<std::string, bool, bool>>{{std::string(kSession), false, true},
                                                                    {std::string(kOther), true, true}}));

  // Of the three laps only the first counts: the second has a time of 0 and the third is an in
  // lap.
  testkit::seed_lap(c(), lap(1), kSession, 1, {{"lap_time_ms", 61000}});
  testkit::seed_lap(c(), lap(2), kSession, 2, {{"lap_time_ms", 0}});
  testkit::seed_lap(c(), lap(3), kSession, 3, {{"lap_time_ms", 70000}, {"lap_type", "in_lap"}});
  EXPECT_EQ(query_all(c(), kRacingLapTimes, {kSession}, read_racing_lap_time_row).value(), std::vector{61000});
  // One more than the largest 32-bit integer. The reader refuses it instead of wrapping to a
  // negative time, and one refused row fails the whole list.
  testkit::run_sql(c(), "UPDATE laps SET lap_time_ms = 2147483648 WHERE lap_number = 1");
  EXPECT_FALSE(query_all(c(), kRacingLapTimes, {kSession}, read_racing_lap_time_row).has_value());

  // Lap 2 goes in before lap 1, so the order expected below cannot come from insertion. It also
  // has no file start, which reads as absent and not as 0.
  insert_row(c(), "sync_lap_keys",
             {{"base_url", kBase}, {"account_user_id", "u1"}, {"record_id", "lap-b"}, {"session_cloud_id", "cloud-1"},
              {"lap_number", 2}, {"lap_time_ms", 60000}, {"lap_count", 3}});
  insert_row(c(), "sync_lap_keys",
             {{"base_url", kBase}, {"account_user_id", "u1"}, {"record_id", "lap-a"}, {"session_cloud_id", "cloud-1"},
              {"lap_number", 1}, {"lap_time_ms", 61000}, {"file_start_ms", 500}, {"lap_count", 3}});
  auto keys = query_all(c(), kSessionLapKeys, {kBase, "u1", "cloud-1"}, read_session_lap_key_row);
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(*keys, (std::vector<SessionLapKeyRow>{{"lap-a", 1, 61000, 500, 3}, {"lap-b", 2, 60000, std::nullopt, 3}}));

  // Only lap 1 gets a series. The statement still returns a row for each of the three laps, with
  // empty blobs where nothing is stored, so its rows stay in step with the laps.
  testkit::seed_lap_telemetry(c(), ChannelSeriesMap{.channels = {{"time", {1.5, 2.5}}},
                                                    .lap_id = testkit::numbered_lap_id(1), .sample_count = 2});
  auto ends = query_all(c(), kLocalLapTimeEnds, {kSession, "time"}, read_local_lap_time_ends_row);
  ASSERT_TRUE(ends.has_value());
  ASSERT_EQ(ends->size(), 3u);
  // Eight bytes are one double: the statement fetches the end values of the series and not the
  // series itself.
  EXPECT_EQ((*ends)[0].first_f8->size(), 8u);
  EXPECT_EQ((*ends)[0].first_f4, std::nullopt);
  EXPECT_EQ((*ends)[1].first_f8, std::nullopt);
  const std::vector<std::optional<LapTimeSpan>> spans = lap_time_span_from_blobs(*ends);
  // The span runs from the first sample, 1.5, to the last, 2.5, decoded from those end blobs.
  EXPECT_EQ(spans[0], (LapTimeSpan{1.5, 2.5}));

  // c1 and c2 differ in lap number and in source, and only c1 is read. Its missing lap number does
  // not drop it from the list.
  conflict("c1", std::nullopt, "cloud", std::nullopt);
  conflict("c2", 4, "this_mac", std::nullopt);
  auto conflicts = query_all(c(), kUnmatchedLapConflicts, {kSession, "lap_roles", std::nullopt, std::nullopt},
                             read_unmatched_lap_conflict_row);
  ASSERT_TRUE(conflicts.has_value());
  EXPECT_EQ(*conflicts, (std::vector<UnmatchedLapConflictRow>{{"c1", std::nullopt, "\"racing\""}}));

  // Sessions get no statement here, so callers have to check the optional before running it.
  EXPECT_EQ(undelivered_rows_sql("session"), std::nullopt);
  const std::optional<std::string> drivers = undelivered_rows_sql("driver");
  ASSERT_TRUE(drivers.has_value());
  // Checks that the built text is valid SQL that takes these three parameters; the rows it finds
  // are not looked at.
  EXPECT_TRUE(query_all(c(), *drivers, {kBase, "u1", "2024-01-01T00:00:00Z"}, read_text_row).has_value());
}

}  // namespace
}  // namespace corvale_core::library::journal

namespace corvale_core::library::journal {
namespace {

TEST_F(JournalRowsTest, SessionLookupsKeepValuesAsStored) {
  testkit::seed_session(c(), kOther,
                        {{"cloud_id", ""}, {"gps_offset_lat", 1}, {"created_at", "2024-01-02T00:00:00Z"}});
  EXPECT_EQ(query_session_cloud_id_row(c(), kOther).value(), "");
  EXPECT_EQ(query_session_cloud_ids_row(c(), kOther).value().second, std::nullopt);
  EXPECT_EQ(query_session_cloud_ids_row(c(), kSession).value().second, "cloud-1");
  // The session passed last is left out of the search. kSession is the one holder of cloud-1, so
  // nothing else is found.
  EXPECT_EQ(query_other_session_with_cloud_id_row(c(), "cloud-1", kSession).error().is_no_rows(), true);
  EXPECT_EQ(query_live_session_by_cloud_id_row(c(), "cloud-1").value(), kSession);
  EXPECT_TRUE(query_session_live_row(c(), kSession).value());
  // An unknown session is an error, not false, so it cannot be mistaken for one in the trash.
  EXPECT_TRUE(query_session_live_row(c(), "missing").error().is_no_rows());

  const SessionGroupColumns groups = query_session_group_columns_row(c(), kOther).value();
  EXPECT_EQ(groups.track_name, "Test Circuit");
  EXPECT_EQ(groups.gps_offset_lat, 1.0);  // an integer widens
  EXPECT_EQ(groups.label, std::nullopt);

  // The lap type is not given here, so "racing" below comes from the seeding.
  testkit::seed_lap(c(), lap(1), kSession, 1, {{"lap_type_source", "manual"}});
  EXPECT_EQ(query_lap_role_row(c(), lap(1), kSession).value(), (std::pair<std::string, std::string>{"racing", "manual"}));
  // The lap exists, but under kSession. The lookup takes both ids and finds nothing when they do
  // not belong together.
  EXPECT_TRUE(query_lap_role_row(c(), lap(1), kOther).error().is_no_rows());
  EXPECT_EQ(query_lap_session_cloud_ids_row(c(), lap(1)).value().first, kSession);
  EXPECT_TRUE(query_cleared_track_context_row(c(), kSession).error().is_no_rows());  // no track
  // No test track is seeded here, so the id names no row.
  EXPECT_TRUE(query_track_exists_row(c(), kTrack).error().is_no_rows());
}

}  // namespace
}  // namespace corvale_core::library::journal

namespace corvale_core::library::journal {
namespace {

TEST_F(JournalRowsTest, PeopleLookupsGoByTheRecordTypesTable) {
  // The spaces around the name are there to show that the lookup returns it unchanged; trimming is
  // left to the title function. The guardian value is no timestamp and still reads as confirmed,
  // so the flag does not hang on parsing it.
  insert_row(c(), "drivers",
             {{"id", kDriver}, {"base_url", kBase}, {"account_user_id", "u1"}, {"name", "  Ana Lima "},
              {"first_name", "Ana"}, {"guardian_confirmed_at", "yes"}});
  // This driver of account u2 has kDriver as its cloud id, which is what makes that id known
  // elsewhere when u1 asks.
  insert_row(c(), "drivers",
             {{"id", "d2"}, {"base_url", kBase}, {"account_user_id", "u2"}, {"name", "Bo"}, {"cloud_id", kDriver}});
  insert_row(c(), "kart_profiles", {{"id", kKart}, {"base_url", kBase}, {"account_user_id", "u1"}, {"name", "Rotax"}});
  // The reading points to a driver that does not exist, so its title lookup has to return the row
  // with no name instead of losing it.
  insert_row(c(), "driver_weight_readings",
             {{"id", "w1"}, {"base_url", kBase}, {"account_user_id", "u1"}, {"driver_id", "nobody"},
              {"recorded_on", "2024-05-01"}, {"weight_kg", 70}});

  const PeopleRecordKey driver{"driver", kBase, "u1", kDriver};
  const auto refused = query_people_record_refused_row(c(), driver).value();
  ASSERT_TRUE(refused.has_value());  // the table was asked ...
  EXPECT_EQ(*refused, std::nullopt);  // ... and the driver is not refused
  // For a session the outer optional is empty, where the driver's was set and held an empty one.
  // Callers need both levels to tell "not a people record" from "not refused".
  EXPECT_EQ(query_people_record_refused_row(c(), {"session", kBase, "u1", kDriver}).value(), std::nullopt);
  EXPECT_EQ(query_people_record_name_row(c(), driver).value(), "  Ana Lima ");
  EXPECT_EQ(query_people_id_known_elsewhere_row(c(), driver).value(), true);  // a cloud id in scope u2
  // The kart's id occurs in its own scope alone, and the asking scope does not count as elsewhere.
  EXPECT_EQ(query_people_id_known_elsewhere_row(c(), {"kart_profile", kBase, "u1", kKart}).value(), false);

  const DriverGroupColumns groups = query_driver_groups_row(c(), driver).value();
  EXPECT_EQ(groups.first_name, "Ana");
  // Nothing was seeded for the nationalities, and they read as an empty JSON array rather than as
  // absent.
  EXPECT_EQ(groups.nationalities, "[]");
  EXPECT_TRUE(groups.guardian_confirmed);

  const KartProfileGroupColumns kart = query_kart_profile_groups_row(c(), {"kart_profile", kBase, "u1", kKart}).value();
  // The name comes first and the other 11 texts are absent. A text group added to kart profiles
  // changes this size and the count below together.
  ASSERT_EQ(kart.texts.size(), 12u);
  EXPECT_EQ(kart.texts[0], "Rotax");
  EXPECT_EQ(std::ranges::count(kart.texts, std::optional<std::string>()), 11);
  EXPECT_FALSE(kart.deleted);

  const PeopleRecordKey weight{"driver_weight", kBase, "u1", "w1"};
  // The weight was seeded as the integer 70 and reads as a real.
  EXPECT_EQ(query_weight_reading_groups_row(c(), weight).value(), (std::pair<std::optional<double>, bool>{70.0, false}));
  const auto [name, day] = query_weight_reading_title_row(c(), weight).value();
  EXPECT_EQ(weight_reading_title(name, day), "2024-05-01");  // no driver row
  // The name is trimmed before the comma is added, and a name of spaces alone counts as no name,
  // so no title starts with a comma.
  EXPECT_EQ(weight_reading_title(std::string("  Ana "), day), "Ana, 2024-05-01");
  EXPECT_EQ(weight_reading_title(std::string("  "), day), "2024-05-01");
}

}  // namespace
}  // namespace corvale_core::library::journal

namespace corvale_core::library::journal {
namespace {

TEST_F(JournalRowsTest, WaitingPersonLinksAreImagesOfAPersonWithoutAJournalEdit) {
  // Only images of sessions carry a session cloud id. The account is u1 unless a call says
  // otherwise.
  auto image = [&](std::string_view type, std::string_view record, std::string_view group, std::string_view value,
                   std::string_view account = "u1") {
    insert_row(c(), "sync_server_images",
               {{"base_url", kBase}, {"account_user_id", account}, {"record_type", type}, {"record_id", record},
                {"session_cloud_id", type == "session" ? std::optional(record) : std::nullopt},
                {"group_name", group}, {"value", value}, {"record_revision", 1}});
  };
  // This session already has a driver. Its link is still expected below, with the local driver
  // beside the waiting cloud id.
  testkit::seed_session(c(), kOther, {{"cloud_id", "cloud-2"}, {"driver_id", kDriver}});
  testkit::seed_session(c(), "s3", {{"cloud_id", "cloud-3"}});
  testkit::seed_session(c(), "s4", {{"cloud_id", "cloud-4"}});
  image("session", "cloud-1", "driver", R"("cloud-d1")");
  image("session", "cloud-2", "driver", R"("cloud-d2")");
  image("session", "cloud-3", "driver", R"("cloud-d3")");  // an edit of the group waits
  // The journal names the session by its local id s3 and the image by cloud-3, so the statement
  // has to go through the sessions table to see that they belong together.
  insert_row(c(), "sync_journal",
             {{"edit_id", "e1"}, {"session_id", "s3"}, {"group_name", "driver"}, {"value", "null"},
              {"evidence", "{}"}, {"source", "edit"}, {"created_at", "t"}});
  image("session", "cloud-4", "driver", "42");                    // no JSON text
  image("session", "cloud-1", "kart_profile", R"("cloud-k")");
  image("session", "cloud-2", "kart_profile", R"("cloud-k2")", "u2");  // another account

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. The group goes
  // in twice, once to choose the statement and once as its parameter.
  const auto links = [&](std::string_view group) {
    const std::optional<std::string> sql = waiting_person_links_sql(group);
    EXPECT_TRUE(sql.has_value()) << group;
    return query_all(c(), sql.value_or(""), {kBase, "u1", group}, read_waiting_person_link_row).value();
  };
  using Links = std::vector<WaitingPersonLink>;
  // Of the five driver and kart images of u1 two are driver links: s3 has a waiting edit, and
  // cloud-4 holds a number. The cloud ids come back without their JSON quotes.
  EXPECT_EQ(links("driver"), (Links{{std::string(kSession), std::nullopt, "cloud-d1"},
                                    {std::string(kOther), std::string(kDriver), "cloud-d2"}}));
  EXPECT_EQ(links("kart_profile"), (Links{{std::string(kSession), std::nullopt, "cloud-k"}}));
  // Types that a session does not link to have no statement.
  EXPECT_EQ(waiting_person_links_sql("driver_weight"), std::nullopt);
  EXPECT_EQ(waiting_person_links_sql("session"), std::nullopt);
}

TEST_F(JournalRowsTest, WaitingWeightReadingsAreHeldByTheCloudAndNotHere) {
  // Writes what the cloud holds of a reading: its record and, beside it, one image of the same
  // revision.
  auto record = [&](std::string_view id, std::int64_t revision, std::optional<std::string_view> image_group) {
    insert_row(c(), "sync_records",
               {{"base_url", kBase}, {"account_user_id", "u1"}, {"record_type", "driver_weight"}, {"record_id", id},
                {"record_revision", revision}});
    if (!image_group) return;
    insert_row(c(), "sync_server_images",
               {{"base_url", kBase}, {"account_user_id", "u1"}, {"record_type", "driver_weight"}, {"record_id", id},
                {"group_name", *image_group}, {"value", R"("d")"}, {"record_revision", revision}});
  };
  record("w-b", 3, "fact:driver_id");
  record("w-a", 1, "fact:driver_id");
  record("w-held", 4, "fact:driver_id");       // shown here under its cloud id
  record("w-local", 5, "fact:driver_id");      // shown here under its own id
  record("w-no-link", 6, "weight_kg");         // the cloud gave no driver link
  // Two readings are already here, one known by its cloud id and one by its own id, so the
  // statement has to compare a waiting record with both columns.
  for (const auto& [id, cloud_id] : std::vector<std::pair<std::string_view, std::optional<std::string_view>>>{
           {"r1", "w-held"}, {"w-local", std::nullopt}}) {
    insert_row(c(), "driver_weight_readings",
               {{"id", id}, {"cloud_id", cloud_id}, {"base_url", kBase}, {"account_user_id", "u1"},
                {"driver_id", id}, {"recorded_on", "2024-05-01"}});
  }
  // Five records, less the two held here and the one without a driver link, leave two. They come
  // back as w-a, then w-b, though w-b was written first.
  EXPECT_EQ(query_all(c(), kWaitingWeightReadings, {kBase, "u1", "fact:driver_id"}, read_waiting_record_row).value(),
            (std::vector<WaitingRecordRow>{{"w-a", 1}, {"w-b", 3}}));
  EXPECT_TRUE(query_all(c(), kWaitingWeightReadings, {kBase, "u2", "fact:driver_id"}, read_waiting_record_row)->empty());
}

}  // namespace
}  // namespace corvale_core::library::journal
