/*
 * Checks the backfill that turns the pilot text of sessions into drivers and links each session to
 * its driver through a journal edit. The first tests seed a few sessions and compare the outcome,
 * written as drivers named and sessions linked, with the rows left behind. The comparison test
 * runs the backfill and a slow reference that makes one edit at a time on the same library, each
 * inside a savepoint that is rolled back, and expects the same text from both. That text holds the
 * table rows with the generated ids renamed, since two runs make different ids.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "base/json/json.hpp"
#include "driver_short_name.hpp"
#include "journal_fixture.hpp"
#include "library/journal/backfill.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_values.hpp"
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
  // The last argument is pasted into the UPDATE as SQL, so a text value in it needs its own
  // quotes. When it is empty the seeded row stays as it is.
  void session(std::string_view id, std::string_view date, std::string_view pilot, std::string_view set = "") {
    testkit::seed_session(c(), id, {{"session_date", date}, {"pilot", pilot}});
    if (!set.empty()) testkit::run_sql(c(), "UPDATE sessions SET " + std::string(set) + " WHERE id = '" + std::string(id) + "'");
  }
  // A failure is reported with its text and an empty outcome is returned, so the caller's
  // comparison with its expected counts can still run.
  BackfillOutcome run() {
    auto outcome = backfill_drivers_from_pilots(c(), scope_, now());
    EXPECT_TRUE(outcome) << (outcome ? "" : to_string(outcome.error()));
    return outcome.value_or(BackfillOutcome{});
  }
};

// The three spellings of Ada Lovelace share one driver and Senna is the second, which gives 2
// drivers and 3 + 1 = 4 links. The blank pilot and the session in the trash count for neither.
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

  // The first number counts the drivers that the sessions name, not the drivers made, so it is
  // still 2 when there is nothing left to link.
  const std::string before = journal_state();
  EXPECT_EQ(run(), (BackfillOutcome{2, 0}));
  EXPECT_EQ(journal_state(), before);
}

// One reason to stay out for each session but Cid's: a link already there, a stamped server image
// of the driver group, or a cloud record held by another account. Ada, Bea and Cid are counted as
// 3 drivers, and Cid's session is the 1 link.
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
  // The trigger refuses the journal row of s2 alone, so a run that kept its work for s1 would show
  // up in the state or in the driver links.
  testkit::run_sql(c(), "CREATE TRIGGER no_second BEFORE INSERT ON sync_journal WHEN NEW.session_id = 's2' BEGIN "
                        "SELECT RAISE(ABORT, 'full'); END");
  auto failed = backfill_drivers_from_pilots(c(), scope_, now());
  ASSERT_FALSE(failed);
  EXPECT_EQ(to_string(failed.error()), "sqlite: full");
  EXPECT_EQ(journal_state(), before);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE driver_id IS NOT NULL"), 0);
  // With the trigger gone the same call links both sessions, so the failed run left nothing behind
  // that stands in the way of another try.
  testkit::run_sql(c(), "DROP TRIGGER no_second");
  EXPECT_EQ(backfill_drivers_from_pilots(c(), scope_, now()).value(), (BackfillOutcome{2, 2}));
}

// A team's library: 5,000 sessions of 400 pilots are all linked in the one savepoint, each pilot to
// one driver.
TEST_F(BackfillTest, ThousandsOfSessionsOfHundredsOfPilotsAreAllLinked) {
  // The two letters come from i % 20 and from (i % 400) / 20, so 20 * 20 = 400 names arise and i
  // and i + 400 share one. For i = 45 they are F and c, which makes 'Driver Fc'. The names also
  // differ when letter case is ignored, as the name key needs.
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

// The backfill made one edit at a time through the journal's single-record operations (a create
// for each new driver, a session edit and its scope binding for each link), as it was made before
// it wrote each kind of row in one statement: what the run must leave in the library.
std::expected<BackfillOutcome, SessionEditError> backfill_one_edit_at_a_time(db::Connection& c, const Scope& scope,
                                                                             const TimeEvidence& now) {
  using Opt = std::optional<std::string>;
  return run_in_savepoint(c, "journal_backfill", [&]() -> std::expected<BackfillOutcome, SessionEditError> {
    // A session takes part when this account has a revision of its cloud record, or when no
    // account has one. A NULL cloud_id matches no record, so sessions that were never uploaded
    // pass by the second way. The order puts the earliest session first, because the first
    // spelling met gives a new driver its name. SQLite's trim removes spaces only, so a pilot of a
    // single tab still gets through here.
    const auto sessions =
        c.prepare(
             "SELECT s.id, s.cloud_id, s.pilot, s.driver_id FROM sessions s WHERE s.deleted_at IS NULL AND s.pilot IS "
             "NOT NULL AND trim(s.pilot) <> '' AND (EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = ?1 AND "
             "r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS "
             "(SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id)) ORDER BY "
             "s.session_date, s.created_at, s.id")
            ->query({scope.base_url, scope.account_user_id},
                    [](const db::Row& row) { return row.columns<std::string, Opt, std::string, Opt>(); })
            .value();
    // The order decides which of several drivers with the same name is used: listed ones first,
    // then those not archived, then the lowest id. Refused drivers are left out, so a pilot with
    // such a name gets a new driver.
    const auto listed = c.prepare("SELECT id, name FROM drivers WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                  "refused IS NULL ORDER BY listed DESC, archived, id")
                            ->query({scope.base_url, scope.account_user_id},
                                    [](const db::Row& row) { return row.columns<std::string, std::string>(); })
                            .value();
    std::map<std::string, std::string> names;
    for (const auto& [id, name] : listed) {
      // The first driver of a key stays, as try_emplace leaves an existing entry alone. The stored
      // names 'alain  prost' and 'Alain Prost' meet in one key, and the listed driver wins.
      names.try_emplace(driver_short_name::name_key(driver_short_name::collapse_name_whitespace(name, {}, {})), id);
    }
    std::set<std::string> drivers;
    BackfillOutcome outcome;
    for (const auto& [id, cloud_id, pilot, driver_id] : sessions) {
      auto [first, rest] = driver_short_name::split_first_name(pilot);
      const std::string key = driver_short_name::name_key(driver_short_name::collapse_name_whitespace(
          first, std::nullopt, rest ? std::optional<std::string_view>(*rest) : std::nullopt));
      // Drops the white-space pilots that the query let through, before they can be counted or
      // given a driver.
      if (key.empty()) continue;
      if (!names.contains(key)) {
        // A single word has no rest, and its last name is then written as null rather than left
        // out.
        json::JsonObject name(
            {{"first_name", first}, {"last_name", rest ? json::JsonValue(*rest) : json::JsonValue()}});
        auto made = create_people_record(c, "driver", json::JsonValue(json::JsonObject({{"name", std::move(name)}})),
                                         scope, now);
        if (!made) return std::unexpected(std::move(made.error()));
        // Later sessions with this key reuse the new driver, and the lookups below always find an
        // entry.
        names.emplace(key, made->first);
      }
      // Counted before the checks that follow, so a session that keeps its link, or is held back
      // by a waiting edit or a stamp, still counts its driver.
      drivers.insert(names.at(key));
      if (driver_id || has_pending_session_edit(c, id, "driver").value()) continue;
      if (cloud_id) {
        // An image with a stamp keeps the session out. With no image, or with one whose stamp is
        // null, the session is linked.
        auto image = read_server_image(c, scope, "session", *cloud_id, "driver").value();
        if (image && !image->stamp.is_null()) continue;
      }
      // The edit call takes no scope, so the edit is bound to the run's scope in a second step.
      auto edit = edit_session_group(c, id, "driver", json::JsonValue(names.at(key)), now);
      if (!edit) return std::unexpected(std::move(edit.error()));
      const std::string ids[] = {*edit};
      EXPECT_TRUE(bind_journal_edit_scope(c, ids, scope));
      ++outcome.sessions_linked;
    }
    outcome.drivers = drivers.size();
    return outcome;
  });
}

// Every row of every table of the library as text, the ids this computer made named by their first
// appearance (tables by name, rows in rowid order) and the columns that take the moment of their
// write by default left out; of the kept values, the counters that moved and the pilot texts noted.
std::string library_rows(db::Connection& c, const std::map<std::string, std::int64_t>& counters_before) {
  std::string rows;
  // The kept_ tables are left out here, because their counters and noted pilots are added in a
  // looser form further down.
  const auto tables = c.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                                "AND name NOT LIKE 'kept_%' ORDER BY name")
                          ->query({}, [](const db::Row& row) { return row.text(0); })
                          .value();
  for (const std::string& table : tables) {
    // SQL that writes SQL: for a table with columns a and b, where b defaults to the current time,
    // it yields quote("a") || '|' || '-'. The quote call turns NULL into text, as a single NULL
    // would otherwise empty the whole row, and it keeps the number 1 apart from the text '1'.
    const std::string columns = testkit::query_text(
        c, "SELECT group_concat(CASE WHEN dflt_value LIKE '%''now''%' THEN '''-''' ELSE 'quote(\"' || name || "
           "'\")' END, ' || ''|'' || ') FROM pragma_table_info('" + table + "')");
    rows += table + "\n" +
            testkit::query_text(c, "SELECT coalesce(group_concat(r, char(10)), '') FROM (SELECT " + columns +
                                       " AS r FROM \"" + table + "\" ORDER BY rowid)") +
            "\n";
  }
  // Only the fact that a counter moved is written, not how far, so a run with one statement and a
  // run with many small ones can give the same text.
  for (const auto& [value, changes] : counters_before) {
    if (testkit::query_int(c, "SELECT changes FROM kept_value_changes WHERE value = '" + value + "'") != changes) {
      rows += "moved " + value + "\n";
    }
  }
  rows += "noted " + testkit::query_text(c, "SELECT coalesce(group_concat(pilot, ','), '') FROM (SELECT pilot FROM "
                                            "kept_driver_name_moves ORDER BY pilot)") + "\n";
  std::map<std::string, std::string> named;
  std::string out;
  // Only ids written as lower-case UUIDs are renamed. Seeded ids such as 'case-1' or 'prost' stay
  // readable and are compared as they are.
  const std::regex id("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  auto from = rows.cbegin();
  for (std::sregex_iterator it(rows.begin(), rows.end(), id), end; it != end; ++it) {
    // Copies the text between the last id and this one. The iterators point into rows, so rows
    // must not change from here on.
    out.append(from, (*it)[0].first);
    // An id met again keeps its first name, since try_emplace returns the existing entry: ids X,
    // Y, X become id1, id2, id1. Links between tables are therefore still compared, although the
    // ids themselves differ from run to run.
    out += named.try_emplace(it->str(), "id" + std::to_string(named.size() + 1)).first->second;
    from = (*it)[0].second;
  }
  out.append(from, rows.cend());
  return out;
}

// A library of awkward pilots: names that differ only in letter case and spaces, a name whose words
// stand far apart, single words, blank and white-space names, names of listed, unlisted, archived
// and refused drivers, sessions already linked, with an edit of their driver waiting, with a local
// stamp of that group, in the trash, and sessions the cloud holds for this account (a stamped
// image, an image without a stamp, a revision alone) or for another one.
class BackfillComparisonTest : public BackfillTest {
 protected:
  void SetUp() override {
    BackfillTest::SetUp();
    session("case-1", "2024-05-02", "ada  LOVELACE ");
    session("case-2", "2024-05-01", " Ada Lovelace");
    session("case-3", "2024-05-03", "ADA lovelace");
    session("far", "2024-05-03", "Jean  Eric   Vergne");
    session("single", "2024-05-04", "Senna");
    session("single-again", "2024-05-04", "senna");
    session("blank", "2024-05-05", "   ");
    // A tab passes the SQL filter for blank names, unlike the spaces above, and has to be dropped
    // by its empty name key.
    session("tab", "2024-05-05", "\t");
    session("listed", "2024-05-06", "Alain Prost");
    session("archived", "2024-05-06", "Niki Lauda");
    session("refused", "2024-05-07", "Damon Hill");
    session("linked", "2024-05-07", "Ada Lovelace", "driver_id = 'someone'");
    session("waiting", "2024-05-08", "Mika Hakkinen");
    session("stamped-before", "2024-05-08", "Mika Hakkinen");
    session("trash", "2024-05-09", "Trash Pilot", "deleted_at = '2024-06-01T00:00:00Z'");
    session("stamped", "2024-05-10", "Bea", "cloud_id = 'c-stamped'");
    session("unstamped", "2024-05-10", "Cid", "cloud_id = 'c-unstamped'");
    session("revision", "2024-05-10", "Cid", "cloud_id = 'c-revision'");
    session("foreign", "2024-05-11", "Dan", "cloud_id = 'c-foreign'");
    const std::string scope = "'" + scope_.base_url + "', '" + scope_.account_user_id + "'";
    // Written directly, because these are states that the backfill has to find: drivers of every
    // standing, a local stamp without a scope, and cloud revisions. The foreign session has its
    // revision under the other account only, which keeps it out of the run.
    testkit::run_sql(
        c(), "INSERT INTO drivers (id, base_url, account_user_id, name, first_name, last_name, listed, archived, "
             "refused) VALUES ('prost-unlisted', " + scope + ", 'Alain Prost', 'Alain', 'Prost', 0, 0, NULL), "
             "('prost', " + scope + ", 'alain  prost', 'alain', 'prost', 1, 0, NULL), "
             "('lauda', " + scope + ", 'Niki Lauda', 'Niki', 'Lauda', 0, 1, NULL), "
             "('hill', " + scope + ", 'Damon Hill', 'Damon', 'Hill', 1, 0, 'Driver not found'); "
             "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
             "edit_time) VALUES ('', '', 'session', 'stamped-before', 'driver', 'old-edit', "
             "'2024-01-01T00:00:00.000Z'); "
             "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES (" +
             scope + ", 'session', 'c-revision', 7), (" + scope + ", 'session', 'c-unstamped', 3), "
             "('https://other', 'u', 'session', 'c-foreign', 2)");
    // The edit sets the driver to null, so the session has no link and only the waiting edit holds
    // the backfill back.
    ASSERT_TRUE(edit_session_group(c(), "waiting", "driver", nullptr, now()));
    ASSERT_TRUE(store_server_image(c(), scope_, {"session", "c-stamped", "c-stamped", "driver"}, "x",
                                   json::parse_json_value(R"({"edit_id":"e"})").value(), 1));
    ASSERT_TRUE(store_server_image(c(), scope_, {"session", "c-unstamped", "c-unstamped", "driver"}, "x", nullptr, 3));
  }

  // The run's answer (or its refusal) and the rows it leaves, rolled back after.
  template <typename Run>
  std::string outcome_and_rows(Run run) {
    // The counters are read before the run, since library_rows needs the old values to tell which
    // of them moved.
    std::map<std::string, std::int64_t> counters;
    const auto kept = c().prepare("SELECT value, changes FROM kept_value_changes")
                          ->query({}, [](const db::Row& row) { return row.columns<std::string, std::int64_t>(); })
                          .value();
    for (const auto& [value, changes] : kept) counters.emplace(value, changes);
    testkit::run_sql(c(), "SAVEPOINT compared");
    auto outcome = run(c(), scope_, now());
    std::string answer = outcome ? std::to_string(outcome->drivers) + " drivers, " +
                                       std::to_string(outcome->sessions_linked) + " linked"
                                 : to_string(outcome.error());
    // The rows have to be read before the rollback takes them away again.
    answer += "\n" + library_rows(c(), counters);
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE is needed to
    // end it. The next run then starts from the same library.
    testkit::run_sql(c(), "ROLLBACK TO compared; RELEASE compared");
    return answer;
  }
};

TEST_F(BackfillComparisonTest, WritesWhatOneEditAtATimeWrote) {
  const Scope other{"https://other", "u"};
  // Signed in to the run's account, signed out with it as the last one, and signed in to another.
  for (const std::optional<Scope>& signed_in :
       {std::optional<Scope>(scope_), std::optional<Scope>(), std::optional<Scope>(other)}) {
    // The run's account is stored first in every round, so that signing out leaves it as the last
    // account, whatever the round before had stored.
    ASSERT_TRUE(store_sync_scope(c(), scope_));
    ASSERT_TRUE(store_sync_scope(c(), signed_in));
    SCOPED_TRACE(signed_in ? signed_in->base_url : "signed out");
    const std::string reference = outcome_and_rows(backfill_one_edit_at_a_time);
    EXPECT_EQ(outcome_and_rows([](db::Connection& c, const Scope& s, const TimeEvidence& n) {
                return backfill_drivers_from_pilots(c, s, n);
              }),
              reference);
    // Ada Lovelace, Jean Eric Vergne, Senna, Prost, Lauda, Hill, Hakkinen, Bea and Cid make 9
    // drivers. The links are 3 for Ada, 1 for Vergne, 2 for Senna, 1 each for Prost, Lauda, Hill
    // and Hakkinen, and 2 for Cid, 12 in all. The fixed figure also guards against the case that
    // both ways go wrong alike.
    if (signed_in == scope_) {
      EXPECT_EQ(reference.substr(0, reference.find('\n')), "9 drivers, 12 linked");
    }
  }
}

}  // namespace
}  // namespace corvale_core::library::journal
