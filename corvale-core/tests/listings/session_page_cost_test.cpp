// The session page's reads follow the sessions it shows and counts, not the library: the same
// answer from a library twenty times larger takes about the same SQLite steps.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "driver_short_name.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "library/people.hpp"
#include "library/read.hpp"
#include "library/session_list.hpp"
#include "library/sessions.hpp"
#include "library/setup_storage.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::session_page_cost {
namespace {

constexpr std::string_view kDriver = "d1d1d1d1-0000-4000-8000-00000000000a";

// A library of its own, in a folder of its own, holding `sessions` logged sessions over `tracks`
// tracks and no laps.
class SeededLibrary {
 public:
  SeededLibrary(std::int64_t sessions, int tracks) : connection_(opened(dir_)) {
    testkit::seed_logged_sessions(connection_, {.sessions = sessions, .tracks = tracks, .laps = 0});
  }
  db::Connection& connection() { return connection_; }

 private:
  static db::Connection opened(const testkit::TempDir& dir) {
    auto opened = open_library(dir / "library.sqlite");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    return std::move(*opened);
  }

  testkit::TempDir dir_;
  db::Connection connection_;
};

// The steps of the statements of a read whose text `counted` takes.
std::int64_t steps_of_statements(db::Connection& c, bool (*counted)(std::string_view sql),
                                 const std::function<void()>& read) {
  struct Tally {
    bool (*counted)(std::string_view);
    std::int64_t steps = 0;
  } tally{counted};
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_PROFILE,
      [](unsigned, void* context, void* statement, void*) {
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        auto& tally = *static_cast<Tally*>(context);
        if (tally.counted(sqlite3_sql(stmt))) tally.steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
        return 0;
      },
      &tally);
  read();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return tally.steps;
}

// The steps of the statements of a read but its counts: what it costs beside the total, which an
// unfiltered list counts over every session.
std::int64_t steps_besides_counts(db::Connection& c, const std::function<void()>& read) {
  return steps_of_statements(c, [](std::string_view sql) { return !sql.starts_with("SELECT COUNT(*)"); }, read);
}

enum class Counted : bool { all, besides_counts };
// Whether the read is counted on a library just opened, or after a first read (which made what the
// connection keeps until a change).
enum class Read : bool { first, again };

// The steps of the read on a library of `sessions` logged sessions over five tracks, every session
// wet and without a driver but the first ten (two on each track), which are dry and driven by the
// named driver; `change` then runs on it.
std::int64_t steps_at(std::int64_t sessions, const std::function<void(db::Connection&)>& read,
                      Counted counted = Counted::all, const std::string& change = "", Read counted_read = Read::first) {
  SeededLibrary library(sessions, 5);
  db::Connection& c = library.connection();
  testkit::insert_row(c, "drivers",
                      {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoë Ray"}});
  testkit::run_sql(c, "UPDATE sessions SET weather = CASE WHEN rowid <= 10 THEN 'dry' ELSE 'wet' END, driver_id = "
                      "CASE WHEN rowid <= 10 THEN '" + std::string(kDriver) + "' END");
  if (!change.empty()) testkit::run_sql(c, change);
  testkit::run_sql(c, "ANALYZE");
  if (counted_read == Read::again) read(c);
  if (counted == Counted::besides_counts) return steps_besides_counts(c, [&] { read(c); });
  return testkit::vm_steps_of(c, [&] { read(c); });
}

// A page of one track in one weather between two days, its count and its order: the two dry
// sessions of the first track at any library size.
TEST(SessionPageCost, AFilteredPageFollowsTheMatchingSessions) {
  const auto read = [](db::Connection& c) {
    auto page = list_sessions_page(c, {.page = 2,
                                       .per_page = 1,
                                       .track_id = "7ac07ac0-0000-4000-8000-000000000000",
                                       .weather = "dry",
                                       .date_from = std::chrono::year{2000} / 1 / 1,
                                       .date_to = std::chrono::year{2100} / 1 / 1});
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->total, 2);
    EXPECT_EQ(page->rows.size(), 1u);
  };
  const std::int64_t small = steps_at(20, read);
  EXPECT_LE(steps_at(400, read), small + small / 2);
}

// The first page sorted by the driver's name, both ways, walks the drivers' names and the page's
// sessions (the named driver's, as sessions without a driver come last either way), however many
// sessions the library holds.
TEST(SessionPageCost, APageSortedByDriverWalksTheNamesNotTheSessions) {
  for (const auto direction : {SessionSortDirection::asc, SessionSortDirection::desc}) {
    const auto read = [&](db::Connection& c) {
      auto page = list_sessions_page(c, {.sort_by = SessionSortKey::pilot, .sort_dir = direction, .per_page = 5});
      ASSERT_TRUE(page) << page.error().to_string();
      ASSERT_EQ(page->rows.size(), 5u);
      EXPECT_EQ(page->rows[4].driver_name, "Zoë Ray");
    };
    const std::int64_t small = steps_at(20, read, Counted::besides_counts);
    EXPECT_LE(steps_at(400, read, Counted::besides_counts), small + small / 2);
  }
}

// The first page's total, with nothing filtered, counts the sessions the list leaves out, not
// those it shows.
TEST(SessionPageCost, TheFirstPageCountsTheSessionsLeftOut) {
  for (const bool include_archived : {false, true}) {
    const auto read = [&](db::Connection& c) {
      auto page = list_sessions_page(c, {.per_page = 10, .include_archived = include_archived});
      ASSERT_TRUE(page) << page.error().to_string();
      EXPECT_EQ(page->total, testkit::query_int(c, "SELECT COUNT(*) FROM sessions") - 3 + include_archived);
    };
    const std::string left_out =
        "UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z' WHERE rowid = 3; UPDATE sessions SET archived_at = "
        "'2025-01-01T00:00:00Z' WHERE rowid = 4; UPDATE sessions SET session_date = '2025-02-30' WHERE rowid = 5";
    // The expected total's own count is one step at any size.
    const std::int64_t small = steps_at(20, read, Counted::all, left_out);
    EXPECT_LE(steps_at(400, read, Counted::all, left_out), small + small / 2);
  }
}

// A page names its sessions' drivers and kart profiles by their ids, reads the accounts of its own
// sessions' records, and tells whether its own drivers are the signed-in account's: a team's roster
// of thousands of drivers, and the records of every other synced session, cost a read nothing once
// the connection keeps the driver-name map.
TEST(SessionPageCost, APageNamesItsPeopleWithoutReadingTheRoster) {
  for (const bool signed_in : {false, true}) {
    const auto read = [&](db::Connection& c) {
      auto page = list_sessions_page(c, {.per_page = 5, .weather = "dry"});
      ASSERT_TRUE(page) << page.error().to_string();
      ASSERT_EQ(page->rows.size(), 5u);
      for (const auto& row : page->rows) {
        EXPECT_EQ(row.driver_name, "Zoë Ray");
        EXPECT_EQ(row.driver_in_account, signed_in);
      }
    };
    const auto roster = [&](int people) {
      const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                  std::to_string(people) + ") ";
      return std::string(signed_in ? "INSERT INTO settings (key, value) VALUES ('sync_scope', "
                                     "'{\"base_url\":\"b\",\"account_user_id\":\"u\"}'); "
                                   : "") +
             numbers + "INSERT INTO drivers (id, base_url, account_user_id, name) SELECT 'driver-' || i, 'b', 'u', "
                       "'Pilot ' || i FROM n; " +
             numbers + "INSERT INTO kart_profiles (id, base_url, account_user_id, name) SELECT 'kart-' || i, 'b', "
                       "'u', 'Kart ' || i FROM n; " +
             numbers + "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
                       "SELECT 'b', 'u', 'session', 'cloud-' || i, 1 FROM n";
    };
    const std::int64_t few = steps_at(20, read, Counted::all, roster(3), Read::again);
    const std::int64_t many = steps_at(20, read, Counted::all, roster(600), Read::again);
    EXPECT_LE(many, few + few / 2) << (signed_in ? "signed in" : "signed out") << ": " << few << " steps with 3 "
                                   << "drivers, " << many << " with 600";
  }
}

// A list of every session, each with a driver and a kart of its own (more than a read looks up one
// at a time), names each as a page of a few of them does: the row of the session's own account
// where a person is held in two.
TEST(SessionPageCost, AWholeListOfSessionsOfTheirOwnPeopleNamesThemAsAPageDoes) {
  SeededLibrary library(1'200, 5);
  db::Connection& c = library.connection();
  // Each person in two accounts: the session's record is held in the first.
  const std::string both_accounts =
      " FROM sessions AS s, (SELECT 'u' AS account, '' AS prefix UNION ALL SELECT 'other', 'Other ') AS a; ";
  testkit::run_sql(
      c, "UPDATE sessions SET driver_id = printf('d0000000-0000-4000-8000-%012d', rowid), "
         "kart_profile_id = printf('c0000000-0000-4000-8000-%012d', rowid), cloud_id = 'cloud-' || rowid; "
         "INSERT INTO drivers (id, base_url, account_user_id, name) SELECT s.driver_id, 'b', a.account, "
         "a.prefix || 'Pilot ' || s.rowid" + both_accounts +
         "INSERT INTO kart_profiles (id, base_url, account_user_id, name) SELECT s.kart_profile_id, 'b', a.account, "
         "a.prefix || 'Kart ' || s.rowid" + both_accounts +
         "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
         "SELECT 'b', 'u', 'session', cloud_id, 1 FROM sessions");
  const auto number_of = [](const auto& row) {
    return row.driver_name.value_or("?").substr(std::string_view("Pilot ").size());
  };
  auto few = list_sessions_page(c, {.per_page = 5});
  ASSERT_TRUE(few) << few.error().to_string();
  ASSERT_EQ(few->rows.size(), 5u);
  for (const auto& row : few->rows) EXPECT_EQ(row.driver_name, "Pilot " + number_of(row));
  auto all = query_session_list(c);
  ASSERT_TRUE(all) << all.error().to_string();
  ASSERT_EQ(all->size(), 1'200u);
  for (const auto& row : *all) {
    EXPECT_EQ(row.driver_name, "Pilot " + number_of(row));
    EXPECT_EQ(row.kart_profile_name, "Kart " + number_of(row));
  }
}

// The short name the session's telemetry answer shows, asked after the dashboard's read (as the
// session page follows the Library): a driver's session is named from the drivers' part of the map
// that read keeps, not from a map of every session's pilot text as well.
TEST(SessionPageCost, ADriversShortNameAfterTheDashboardReadsNoPilotTexts) {
  std::optional<std::string> shown;
  const auto read = [&](db::Connection& c) {
    auto name = read_driver_short_name(c, testkit::query_text(c, "SELECT id FROM sessions WHERE rowid = 1"));
    ASSERT_TRUE(name) << name.error().to_string();
    shown = *name;
  };
  const auto steps = [&](std::int64_t sessions) {
    SeededLibrary library(sessions, 5);
    db::Connection& c = library.connection();
    testkit::run_sql(c, "UPDATE sessions SET driver_id = printf('d0000000-0000-4000-8000-%012d', rowid), "
                        "pilot = 'Pilot ' || rowid; INSERT INTO drivers (id, base_url, account_user_id, name) "
                        "SELECT driver_id, 'b', 'u', pilot FROM sessions; ANALYZE");
    if (!read_dashboard_with_kept_roster(c, RosterWanted::no)) throw std::runtime_error("the dashboard did not read");
    const std::int64_t counted = testkit::vm_steps_of(c, [&] { read(c); });
    auto whole = load_driver_name_map(c);
    if (!whole) throw std::runtime_error(whole.error().to_string());
    EXPECT_EQ(shown, whole->at(driver_short_name::name_key("Pilot 1")));
    return counted;
  };
  const std::int64_t few = steps(20);
  EXPECT_LE(steps(600), few + few / 2);
}

// A vehicle search sorted by vehicle tests each vehicle text once and walks the matching texts'
// sessions: the ten sessions of the one matching kart, among three others, at any library size.
TEST(SessionPageCost, AVehicleSearchSortedByVehicleFollowsTheMatchingSessions) {
  const auto read = [](db::Connection& c) {
    auto page = list_sessions_page(c, {.sort_by = SessionSortKey::vehicle, .per_page = 5, .vehicle = "ω"});
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(page->total, 10);
    ASSERT_EQ(page->rows.size(), 5u);
    EXPECT_EQ(page->rows[0].vehicle, "Kart Ω");
  };
  const std::string vehicles =
      "UPDATE sessions SET metadata = json_set(metadata, '$.vehicle', CASE WHEN rowid <= 10 THEN 'Kart Ω' ELSE "
      "'Kart ' || (rowid % 3) END)";
  const std::int64_t small = steps_at(20, read, Counted::all, vehicles);
  EXPECT_LE(steps_at(400, read, Counted::all, vehicles), small + small / 2);
}

// The steps of `read` after a pulled page (a page of listed drivers without short names and
// sessions naming them) on a library of `drivers` listed drivers and as many sessions, each with a
// pilot text of its own, whose driver-name map the connection kept from before the page.
std::int64_t steps_after_a_pulled_page(std::int64_t drivers, const std::function<void(db::Connection&)>& read) {
  SeededLibrary library(drivers, 5);
  db::Connection& c = library.connection();
  testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
  const auto add_drivers = [&](std::string_view prefix, std::int64_t count, std::string_view name) {
    testkit::run_sql(c, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(count) + ") INSERT INTO drivers (id, base_url, account_user_id, name, "
                            "listed) SELECT '" + std::string(prefix) + "' || i, 'b', 'u', '" + std::string(name) +
                            " ' || i, 1 FROM n");
  };
  add_drivers("d-", drivers, "Pilot");
  testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || rowid");
  testkit::run_sql(c, "ANALYZE");
  (void)kept_driver_name_map(c).value();
  add_drivers("p-", 50, "Team");
  testkit::run_sql(c, "INSERT INTO sessions (id, name, track_name, session_date, created_at, file_path, file_type, "
                      "file_hash, pilot, driver_id) SELECT 'x-' || id, name, track_name, session_date, created_at, "
                      "file_path || '-x', file_type, file_hash || '-x', 'Team ' || rowid, 'p-' || rowid FROM sessions "
                      "WHERE rowid <= 50");
  return testkit::vm_steps_of(c, [&] { read(c); });
}

// A pulled page moves the names of its drivers and sessions: the map kept, and its drivers' part,
// are brought up to date from those, not from every driver of the library read again.
TEST(SessionPageCost, TheDriverNameMapAfterAPulledPageFollowsThePage) {
  const struct {
    std::string_view what;
    std::function<void(db::Connection&)> read;
  } reads[] = {
      {"the whole map", [](db::Connection& c) { (void)kept_driver_name_map(c).value(); }},
      {"the drivers' part", [](db::Connection& c) { (void)kept_drivers_name_map(c).value(); }},
  };
  for (const auto& [what, read] : reads) {
    const std::int64_t small = steps_after_a_pulled_page(500, read);
    const std::int64_t large = steps_after_a_pulled_page(10'000, read);
    EXPECT_LT(large, 2 * small) << what << ": 500 drivers, " << small << " steps; 10,000: " << large;
  }
}

// The drivers listing gives its drivers without a stored short name theirs from the drivers' part
// of the map: a library's pilot texts, however many, cost it nothing.
TEST(SessionPageCost, TheDriversListingNamesItsDriversWithoutThePilotTexts) {
  const auto steps = [](std::int64_t pilots) {
    SeededLibrary library(pilots, 1);
    db::Connection& c = library.connection();
    testkit::run_sql(c, "UPDATE sessions SET pilot = 'Pilot ' || rowid");
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
    testkit::insert_row(c, "drivers", {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"},
                                       {"name", "Zoë Ray"}, {"listed", 1}});
    testkit::run_sql(c, "ANALYZE");
    const Scope scope{"b", "u"};
    const auto drivers = list_listed_drivers(c, scope).value();
    const std::string whole = load_driver_name_map(c).value().at(driver_short_name::name_key("Zoë Ray"));
    return testkit::vm_steps_of(c, [&] {
      const auto listed = drivers_to_json_with_latest_weight(c, drivers).value();
      ASSERT_EQ(listed.size(), 1u);
      const json::JsonValue* short_name = listed[0].as_object()->find("short_name");
      ASSERT_TRUE(short_name && short_name->as_string());
      EXPECT_EQ(*short_name->as_string(), whole) << "as the whole map gives it";
    });
  };
  const std::int64_t small = steps(500);
  const std::int64_t large = steps(10'000);
  EXPECT_LT(large, 2 * small) << "500 pilots, " << small << " steps; 10,000: " << large;
}

// A session's setup tells whether the session has a setup history of its own from the session's
// images account by account: the images of thousands of pulled drivers cost it nothing, on a
// library without statistics (the program never gathers them), whether or not an image is found.
TEST(SessionPageCost, ASessionsSetupLooksUpItsOwnImagesNotTheDrivers) {
  for (const bool imaged : {false, true}) {
    const auto steps = [&](int drivers) {
      SeededLibrary library(2, 1);
      db::Connection& c = library.connection();
      testkit::run_sql(c, "UPDATE sessions SET cloud_id = 'cloud-' || rowid; WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                          "ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(drivers) + ") INSERT INTO "
                          "sync_server_images (base_url, account_user_id, record_type, record_id, group_name, value, "
                          "stamp, record_revision) SELECT 'b', 'u', 'driver', 'driver-' || i, g, '{}', 's', 1 FROM n, "
                          "(SELECT 'names' AS g UNION ALL SELECT 'birth')");
      // The session's setup as another account last stored it on the cloud.
      if (imaged) {
        testkit::run_sql(c, "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, "
                            "session_cloud_id, group_name, value, stamp, record_revision) VALUES ('a', 'z', "
                            "'session', 'cloud-1', 'cloud-1', 'setup_tires', '{}', 's', 1)");
      }
      const std::string id = testkit::query_text(c, "SELECT id FROM sessions WHERE rowid = 1");
      return testkit::vm_steps_of(c, [&] {
        auto view = answer_session_setup_view(c, id);
        ASSERT_TRUE(view) << view.error().to_string();
        EXPECT_EQ(view->carried_over, !imaged);
        EXPECT_FALSE(view->setup);
      });
    };
    const std::int64_t few = steps(500);
    const std::int64_t many = steps(10'000);
    EXPECT_LT(many, 2 * few) << (imaged ? "imaged" : "not imaged") << ": 500 drivers, " << few
                             << " steps; 10,000: " << many;
  }
}

// The dashboard's recent uploads, the newest live sessions by storing time (later rows first among
// equal times, a trashed one passed over), are found through the index of storing times on a
// library without statistics: the dashboard's reads of session rows follow the rows it shows, not
// the other sessions (which only its counts and track tiles count).
TEST(SessionPageCost, TheDashboardsRecentUploadsFollowTheNewestSessions) {
  const auto steps = [](std::int64_t sessions) {
    SeededLibrary library(sessions, 5);
    db::Connection& c = library.connection();
    testkit::run_sql(c, "UPDATE sessions SET created_at = CASE WHEN rowid > " + std::to_string(sessions - 4) +
                            " THEN '2030-01-01T00:00:00.000Z' ELSE printf('2020-01-01T%02d:%02d:%02d.000Z', rowid / "
                            "3600, rowid / 60 % 60, rowid % 60) END; UPDATE sessions SET deleted_at = "
                            "'2030-01-02T00:00:00Z' WHERE rowid = " + std::to_string(sessions - 1));
    std::vector<std::string> newest;
    for (const std::int64_t rowid : {sessions, sessions - 2, sessions - 3, sessions - 4}) {
      newest.push_back(testkit::query_text(c, "SELECT id FROM sessions WHERE rowid = " + std::to_string(rowid)));
    }
    const auto session_rows = [](std::string_view sql) { return sql.starts_with("SELECT s.id, s.name"); };
    return steps_of_statements(c, session_rows, [&] {
      auto read = read_dashboard_with_kept_roster(c, RosterWanted::no);
      ASSERT_TRUE(read) << read.error().to_string();
      const auto& recent = read->answer.recently_uploaded;
      ASSERT_EQ(recent.size(), kRecentUploadCount);
      for (std::size_t i = 0; i < newest.size(); ++i) EXPECT_EQ(recent[i].session_id, newest[i]) << i;
    });
  };
  const std::int64_t few = steps(40);
  const std::int64_t many = steps(2'000);
  EXPECT_LT(many, few + few / 2) << "40 sessions, " << few << " steps; 2,000: " << many;
}
}  // namespace
}  // namespace corvale_core::library::session_page_cost
