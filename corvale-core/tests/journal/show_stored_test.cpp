/*
 * Checks how values the cloud stored for a session become the values the session shows. The
 * fixture seeds one session under a cloud id and writes server images for it. The tests then run
 * the show step, or the lookups from cloud id to session, and read the result back with SQL from
 * the session row and the sync history. The last test does without the fixture: it fills a library
 * at an older schema version and lets opening it show the stored labels.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/connection.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"
#include "library/journal/show_stored.hpp"
#include "library/people.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;

using testkit::insert_row;

class ShowStoredTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    testkit::seed_session(c(), "s1", {{"cloud_id", "C1"}, {"label", "Mine"}, {"class", "kz"}});
  }
  // The value is JSON text, so a string brings its own quotes. One id serves as both record id and
  // session cloud id, and the image carries no stamp.
  void image(std::string_view group, std::string_view value, std::string_view record = "C1") {
    ASSERT_TRUE(
        store_server_image(c(), scope_, {"session", record, record, group}, json_value(value), nullptr, 3));
  }
};

TEST_F(ShowStoredTest, StoredValuesShowUnlessThisComputerSpeaksAgainstThem) {
  image("label", R"("Theirs")");
  image("class", R"("kz")");            // equal: not shown
  image("weather", R"("wet")");         // a local edit waits: not shown
  image("session_type", R"("sprint")");  // refused: logged and skipped
  image("pilot", R"("Ana")");
  image("archived", "true");  // outside the extent
  ASSERT_TRUE(edit_session_group(c(), "s1", "weather", "dry", now()));
  // The local edit above has already written history, so this count is the offset past which the
  // rows of the show step begin.
  const auto history = count("SELECT count(*) FROM sync_history");

  // Two values remain of the six: label and pilot.
  EXPECT_EQ(show_stored_session_values(c(), scope_, "s1", GroupExtent::values).value(), 2u);
  EXPECT_EQ(text("SELECT label || ' ' || weather || ' ' || pilot || ' ' || pilot_source || ' ' || "
                 "coalesce(archived_at, 'live') FROM sessions"),
            "Theirs dry Ana manual live");
  // History keeps the value a group had before the change, hence null for pilot and "Mine" for
  // label. SQLite takes OFFSET only after a LIMIT, and -1 sets no limit.
  EXPECT_EQ(text("SELECT group_concat(group_name || '=' || value || ':' || reason, ' ') FROM (SELECT * FROM "
                 "sync_history ORDER BY id LIMIT -1 OFFSET " + std::to_string(history) + ")"),
            R"(pilot=null:pull label="Mine":pull)");
  // Shown values are not shown again.
  EXPECT_EQ(show_stored_session_values(c(), scope_, "s1", GroupExtent::values).value(), 0u);
  // The wider extent lets the archived image through, which the two calls before passed over.
  EXPECT_EQ(show_stored_session_values(c(), scope_, "s1", GroupExtent::with_archived).value(), 1u);

  // A session without a cloud id has no images to match; that is a count of zero and not an error.
  testkit::seed_session(c(), "local");
  EXPECT_EQ(show_stored_session_values(c(), scope_, "local", GroupExtent::with_deleted).value(), 0u);
}

TEST_F(ShowStoredTest, TheSessionsOfACloudIdComeLiveFirstThenNewestFirst) {
  testkit::seed_session(c(), "bin", {{"cloud_id", "C5"}, {"created_at", "2024-05-01T00:00:00.000Z"},
                                     {"deleted_at", "2024-06-01T00:00:00Z"}});
  testkit::seed_session(c(), "old", {{"cloud_id", "C5"}, {"created_at", "2024-01-01T00:00:00.000Z"}});
  testkit::seed_session(c(), "new", {{"cloud_id", "C5"}, {"created_at", "2024-03-01T00:00:00.000Z"}});
  // The flag tells a deleted session. "bin" is the newest of the three, yet it comes last because
  // being live outranks the creation time.
  EXPECT_EQ(sessions_with_cloud_id(c(), "C5").value(),
            (std::vector<std::pair<std::string, bool>>{{"new", false}, {"old", false}, {"bin", true}}));
  EXPECT_EQ(local_session_for_cloud_id(c(), scope_, "C5").value(), "new");
}

TEST_F(ShowStoredTest, TheLocalSessionOfACloudId) {
  testkit::seed_session(c(), "trashed", {{"cloud_id", "C2"}, {"deleted_at", "2024-01-01T00:00:00Z"}});
  // A deleted session is still found when no live one has the cloud id.
  EXPECT_EQ(local_session_for_cloud_id(c(), scope_, "C2").value(), "trashed");
  EXPECT_EQ(local_session_for_cloud_id(c(), scope_, "C9").value(), std::nullopt);

  // The cloud named C3 as standing for C1: the live session of C1 takes C3 over.
  insert_row(c(), "sync_aliases", {{"base_url", scope_.base_url}, {"account_user_id", scope_.account_user_id},
                                   {"session_cloud_id", "C1"}, {"alias_of", "C3"}});
  // This lookup also writes: following the alias moves s1 from C1 to C3, as the next check reads.
  EXPECT_EQ(local_session_for_cloud_id(c(), scope_, "C3").value(), "s1");
  EXPECT_EQ(text("SELECT cloud_id FROM sessions WHERE id = 's1'"), "C3");
}

// A library from before the session label gets the label the cloud stored for it on opening; other
// groups' images wait for the cloud.
TEST(ShowStoredGroupsAfterMigration, AnUpgradeShowsTheStoredLabels) {
  testkit::TempDir dir;
  const auto path = dir / "library.sqlite";
  const Scope scope{"https://cloud.example/api/v1", "user-1"};
  {
    // The block ends the old connection's life before open_library opens the same file.
    auto old = testkit::library_at_version(path, 34);
    testkit::seed_session(old, "s1", {{"cloud_id", "C1"}, {"created_at", "2024-01-01T00:00:00Z"}});
    // Two live sessions share C1. The newer one, s1, is to receive the label, and s0 must stay
    // without.
    testkit::seed_session(old, "s0", {{"cloud_id", "C1"}, {"created_at", "2023-01-01T00:00:00Z"}});
    testkit::run_sql(old, "INSERT INTO settings (key, value) VALUES ('sync_last_scope', "
                          "'{\"base_url\":\"https://cloud.example/api/v1\",\"account_user_id\":\"user-1\"}')");
    // The weather image must stay unshown after the upgrade, and C8 belongs to no session, so its
    // label has nowhere to go.
    for (const auto& [record, group, value] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"C1", "label", "\"Final\""}, {"C1", "weather", "\"wet\""}, {"C8", "label", "\"Nobody\""}}) {
      insert_row(old, "sync_server_images",
                 {{"base_url", scope.base_url}, {"account_user_id", scope.account_user_id}, {"record_type", "session"},
                  {"record_id", record}, {"session_cloud_id", record}, {"group_name", group}, {"value", value},
                  {"record_revision", 2}});
    }
  }
  auto opened = open_library(path);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(testkit::query_text(*opened, "SELECT group_concat(id || ':' || coalesce(label, '-') || ':' || "
                                         "coalesce(weather, '-'), ' ') FROM (SELECT * FROM sessions ORDER BY id)"),
            "s0:-:- s1:Final:-");
  EXPECT_EQ(testkit::query_text(*opened, "SELECT session_id || ' ' || group_name || ' ' || value || ' ' || reason "
                                         "FROM sync_history"),
            "s1 label null pull");
}

}  // namespace
}  // namespace corvale_core::library::journal
