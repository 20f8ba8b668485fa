#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/server_images.hpp"
#include "library/people.hpp"

namespace corvale_core::library::journal {
namespace {

// The backfill runs for the signed-in account, whose drivers the sessions' edits are checked against.
class BackfillTest : public JournalTest {
 protected:
  void SetUp() override {
    JournalTest::SetUp();
    ASSERT_TRUE(store_sync_scope(c(), scope_));
  }
  void session(std::string_view id, std::string_view date, std::string_view pilot, std::string_view set = "") {
    testkit::seed_session(c(), id, {{"session_date", date}, {"pilot", pilot}});
    if (!set.empty()) testkit::run_sql(c(), "UPDATE sessions SET " + std::string(set) + " WHERE id = '" + std::string(id) + "'");
  }
  BackfillOutcome run() {
    auto outcome = backfill_drivers_from_pilots(c(), scope_, now());
    EXPECT_TRUE(outcome) << (outcome ? "" : to_string(outcome.error()));
    return outcome.value_or(BackfillOutcome{});
  }
};

TEST_F(BackfillTest, OneDriverPerNameAndTheSecondRunChangesNothing) {
  session("s1", "2024-05-02", "ada  LOVELACE ");
  session("s2", "2024-05-01", " Ada Lovelace");
  session("s3", "2024-05-03", "ADA lovelace");
  session("s4", "2024-05-04", "Senna");
  session("s5", "2024-05-05", "   ");
  session("trash", "2024-05-06", "Trash Pilot", "deleted_at = '2024-06-01T00:00:00Z'");

  EXPECT_EQ(run(), (BackfillOutcome{2, 4}));
  // The driver is named after the earliest session.
  EXPECT_EQ(text("SELECT group_concat(name || ':' || coalesce(last_name, 'NULL'), ',') FROM (SELECT * FROM drivers "
                 "ORDER BY name)"),
            "Ada Lovelace:Lovelace,Senna:NULL");
  EXPECT_EQ(count("SELECT count(DISTINCT driver_id) FROM sessions WHERE id IN ('s1', 's2', 's3')"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE record_type = 'session' AND group_name = 'driver' AND "
                  "base_url = 'https://cloud.example/api/v1' AND account_user_id = 'user-1'"),
            4);
  EXPECT_EQ(text("SELECT coalesce(driver_id, 'NULL') FROM sessions WHERE id = 'trash'"), "NULL");

  const std::string before = journal_state();
  EXPECT_EQ(run(), (BackfillOutcome{2, 0}));
  EXPECT_EQ(journal_state(), before);
}

TEST_F(BackfillTest, SessionsThatKeepTheirLink) {
  session("linked", "2024-05-01", "Ada", "driver_id = 'someone'");
  session("stamped", "2024-05-02", "Bea", "cloud_id = 'c-stamped'");
  session("unstamped", "2024-05-03", "Cid", "cloud_id = 'c-unstamped'");
  session("foreign", "2024-05-04", "Dan", "cloud_id = 'c-foreign'");
  ASSERT_TRUE(store_server_image(c(), scope_, {"session", "c-stamped", "c-stamped", "driver"}, "x",
                                 json::parse_json_value(R"({"edit_id":"e"})").value(), 1));
  ASSERT_TRUE(store_server_image(c(), scope_, {"session", "c-unstamped", "c-unstamped", "driver"}, "x", nullptr, 1));
  ASSERT_TRUE(store_server_image(c(), Scope{"https://other", "u"}, {"session", "c-foreign", "c-foreign", "driver"},
                                 "x", nullptr, 1));

  // Ada is found or made and counted, but her session keeps its driver; Dan belongs to another account.
  EXPECT_EQ(run(), (BackfillOutcome{3, 1}));
  EXPECT_EQ(text("SELECT driver_id FROM sessions WHERE id = 'linked'"), "someone");
  EXPECT_EQ(text("SELECT group_concat(session_id) FROM sync_journal WHERE record_type = 'session'"), "unstamped");
}

TEST_F(BackfillTest, AFailureUndoesEverything) {
  session("s1", "2024-05-01", "Ada");
  session("s2", "2024-05-02", "Bea");
  const std::string before = journal_state();
  testkit::run_sql(c(), "CREATE TRIGGER no_second BEFORE INSERT ON sync_journal WHEN NEW.session_id = 's2' BEGIN "
                        "SELECT RAISE(ABORT, 'full'); END");
  auto failed = backfill_drivers_from_pilots(c(), scope_, now());
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_string(failed.error()), "sqlite: full");
  EXPECT_EQ(journal_state(), before);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE driver_id IS NOT NULL"), 0);
  testkit::run_sql(c(), "DROP TRIGGER no_second");
  EXPECT_EQ(backfill_drivers_from_pilots(c(), scope_, now()).value(), (BackfillOutcome{2, 2}));
}

// A team's library: 5,000 sessions of 400 pilots are all linked in the one savepoint, each pilot to
// one driver.
TEST_F(BackfillTest, ThousandsOfSessionsOfHundredsOfPilotsAreAllLinked) {
  testkit::run_sql(c(),
                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 4999) "
                   "INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, pilot) "
                   "SELECT 'session-' || i, 'Session', 'Test Circuit', '2024-05-01', '/sessions/session.xrk', 'xrk', "
                   "'hash-' || i, 'Driver ' || char(65 + i % 20) || char(97 + i % 400 / 20) FROM n");
  EXPECT_EQ(run(), (BackfillOutcome{400, 5000}));
  EXPECT_EQ(count("SELECT count(*) FROM drivers"), 400);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE driver_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sync_journal WHERE group_name = 'driver'"), 5000);
}

}  // namespace
}  // namespace corvale_core::library::journal
