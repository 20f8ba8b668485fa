#include "library/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <cstdio>
#include <latch>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/db/guards.hpp"
#include "library/kept_values.hpp"
#include "library/migrations.hpp"
#include "library/schema.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(OpenLibrary, CreatesMissingFoldersAndANewLibraryAtTheCurrentVersion) {
  testkit::TempDir dir;
  const auto path = dir / "a" / "b" / "library.sqlite";
  auto c = open_library(path);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(*read_schema_version(*c), kSchemaVersion);
  // The user's own data: the new folders and files are private to the user.
  for (const auto& folder : {dir / "a", dir / "a" / "b"}) {
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
  }
  for (const char* file : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm"}) {
    EXPECT_EQ(std::filesystem::status(dir / "a" / "b" / file).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  EXPECT_EQ(testkit::query_text(*c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(testkit::query_int(*c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(testkit::query_int(*c, "PRAGMA busy_timeout"), 5000);
  // Foreign keys hold for every statement.
  auto orphan =
      c->execute("INSERT INTO laps (id, session_id, lap_number, lap_time_ms) VALUES ('l', 'none', 1, 1)");
  ASSERT_FALSE(orphan.has_value());
  EXPECT_EQ(LibraryError(orphan.error()).to_string(), "sqlite: FOREIGN KEY constraint failed");
}

TEST(OpenLibrary, AFileThatIsNotADatabaseFailsAndStaysAsItWas) {
  testkit::TempDir dir;
  const auto path = dir / "library.sqlite";
  std::ofstream(path, std::ios::binary) << std::string(4096, 'x');
  auto c = open_library(path);
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind(), LibraryError::Kind::database);
  EXPECT_EQ(c.error().to_string(), "sqlite: file is not a database");
  EXPECT_FALSE(c.error().is_newer_schema());
  EXPECT_EQ(file_bytes(path), std::string(4096, 'x'));
}

TEST(OpenLibrary, AFolderThatCannotBeCreatedIsAFileError) {
  testkit::TempDir dir;
  std::ofstream(dir / "plain-file") << "not a folder";
  auto c = open_library(dir / "plain-file" / "library.sqlite");
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(c.error().kind(), LibraryError::Kind::file);
  EXPECT_TRUE(c.error().to_string().starts_with("io: ")) << c.error().to_string();
}

// A library written by a newer program is refused with the exact text, and not one byte changes,
// whether it keeps a write-ahead log or a rollback journal.
TEST(OpenLibrary, ANewerVersionIsRefusedAndLeftUnchanged) {
  for (std::string_view mode : {"wal", "delete"}) {
    testkit::TempDir dir;
    const auto path = dir / "library.sqlite";
    {
      auto c = testkit::library_at_version(path, kSchemaVersion);
      testkit::seed_session(c, "s1");
      testkit::run_sql(c, "PRAGMA user_version = 37");
      testkit::run_sql(c, "PRAGMA journal_mode = " + std::string(mode));
    }
    const std::string before = file_bytes(path);

    auto c = open_library(path);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().to_string(), "schema: database is at schema version 37, this build knows 36");
    EXPECT_TRUE(c.error().is_newer_schema());
    EXPECT_EQ(file_bytes(path), before) << mode;
  }
}

// A rollback-journal library that another process holds locked is waited for, not failed at once.
TEST(OpenLibrary, WaitsForALockHeldByAnotherProcess) {
  testkit::TempDir dir;
  const auto path = dir / "library.sqlite";
  {
    auto c = testkit::library_at_version(path, kSchemaVersion);
    testkit::run_sql(c, "PRAGMA journal_mode = DELETE");
  }
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  auto c = open_library(path);
  release.join();
  sqlite3_close(other);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(testkit::query_text(*c, "PRAGMA journal_mode"), "wal");
}

// Two processes open at once a library in rollback-journal mode: each open's switch to
// write-ahead logging waits for the other's lock, as the rest of the open does, and both open.
TEST(OpenLibrary, TwoProcessesOpeningARollbackJournalLibraryAtOnceBothOpen) {
  testkit::TempDir dir;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto path = dir / ("library" + std::to_string(round) + ".sqlite");
    {
      auto c = testkit::library_at_version(path, kSchemaVersion);
      testkit::run_sql(c, "PRAGMA journal_mode = DELETE");
    }
    // Both children wait until the parent closes the pipe, then open.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t children[2];
    for (pid_t& child : children) {
      child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        char byte = 0;
        (void)::read(start[0], &byte, 1);
        auto c = open_library(path);
        if (!c) std::fprintf(stderr, "the open failed: %s\n", c.error().to_string().c_str());
        ::_exit(c ? 0 : 1);
      }
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
      const testkit::ForkedChildEnd end = testkit::wait_for_forked_child(child, std::chrono::minutes(1));
      EXPECT_FALSE(end.timed_out);
      EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << "status " << end.status;
    }
    auto c = open_library(path);
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(testkit::query_text(*c, "PRAGMA journal_mode"), "wal");
  }
}

// The tables and triggers of the kept values as a library edited by hand can hold them: the open
// makes each shape again as this program makes it, and then the writes of sessions (a pilot
// change, a bulk change, a move to the trash, a purge) succeed, move the roster's counter and note
// the pilots they move.
TEST(OpenLibrary, MendsHandEditedShapesOfTheKeptValueCounters) {
  struct Shape {
    const char* what;
    const char* edit;
  };
  const Shape shapes[] = {
      {"a trigger made again with its name in capitals",
       "DROP TRIGGER kept_roster_sessions_update; CREATE TRIGGER KEPT_ROSTER_SESSIONS_UPDATE AFTER UPDATE OF pilot "
       "ON sessions BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = 'roster'; END"},
      {"a trigger of the same name in capitals that does something else",
       "DROP TRIGGER kept_roster_sessions_update; CREATE TRIGGER \"KEPT_Roster_Sessions_Update\" AFTER UPDATE ON "
       "sessions BEGIN SELECT 1; END"},
      {"the counters table without its changes column",
       "DROP TABLE kept_value_changes; CREATE TABLE kept_value_changes (value TEXT PRIMARY KEY NOT NULL) WITHOUT ROWID; "
       "INSERT INTO kept_value_changes VALUES ('driver_names'), ('filter_choices'), ('roster')"},
      {"the counters table without a default count",
       "DROP TABLE kept_value_changes; CREATE TABLE kept_value_changes (value TEXT PRIMARY KEY NOT NULL, changes "
       "INTEGER)"},
      {"the counters table without a key",
       "DROP TABLE kept_value_changes; CREATE TABLE kept_value_changes (value TEXT, changes INTEGER NOT NULL "
       "DEFAULT 0); INSERT INTO kept_value_changes (value) VALUES ('roster'), ('roster')"},
      {"the counters table gone", "DROP TABLE kept_value_changes"},
      {"the counters table as a view",
       "DROP TABLE kept_value_changes; CREATE VIEW kept_value_changes AS SELECT 'roster' AS value, 0 AS changes"},
      {"the counters table with rowids",
       "DROP TABLE kept_value_changes; CREATE TABLE kept_value_changes (value TEXT PRIMARY KEY NOT NULL, changes "
       "INTEGER NOT NULL DEFAULT 0); INSERT INTO kept_value_changes (value) VALUES ('driver_names'), "
       "('filter_choices'), ('roster'), ('chart_samples')"},
      {"a counter at the largest integer", "UPDATE kept_value_changes SET changes = 9223372036854775807"},
      {"a counter at 2^62", "UPDATE kept_value_changes SET changes = 4611686018427387904 WHERE value = 'roster'"},
      {"a counter below zero", "UPDATE kept_value_changes SET changes = -5 WHERE value = 'driver_names'"},
      {"a counter that is no whole number", "UPDATE kept_value_changes SET changes = 2.5 WHERE value = 'roster'"},
      {"a counter that is a text", "UPDATE kept_value_changes SET changes = 'many' WHERE value = 'driver_names'"},
      {"the roster's notes without a column",
       "DROP TABLE kept_roster_moves; CREATE TABLE kept_roster_moves (seq INTEGER PRIMARY KEY, pilot TEXT)"},
      {"the roster's notes with a column of another kind",
       "DROP TABLE kept_roster_moves; CREATE TABLE kept_roster_moves (seq INTEGER PRIMARY KEY, pilot TEXT, "
       "removed_rowid TEXT)"},
      {"the roster's notes without a key",
       "DROP TABLE kept_roster_moves; CREATE TABLE kept_roster_moves (seq INTEGER, pilot TEXT, removed_rowid "
       "INTEGER)"},
      {"the roster's notes gone", "DROP TABLE kept_roster_moves"},
      {"the driver names' notes without a column",
       "DROP TABLE kept_driver_name_moves; CREATE TABLE kept_driver_name_moves (seq INTEGER PRIMARY KEY, "
       "removed_rowid INTEGER)"},
      {"the driver names' notes as a view",
       "DROP TABLE kept_driver_name_moves; CREATE VIEW kept_driver_name_moves AS SELECT 1 AS seq, 'Ann' AS pilot, "
       "NULL AS removed_rowid"},
      {"the roster's notes as an index",
       "DROP TABLE kept_roster_moves; CREATE INDEX kept_roster_moves ON sessions (pilot)"},
  };
  // Every object named kept_..., tables and triggers, as the file keeps it.
  const auto kept_objects = [](db::Connection& c) {
    return testkit::query_text(c, "SELECT group_concat(type || ' ' || name || ':' || sql, '|') FROM (SELECT type, "
                                  "name, sql FROM sqlite_schema WHERE lower(name) GLOB 'kept_*' ORDER BY type, name)");
  };
  const auto roster_mark = [](db::Connection& c) { return kept_value_mark(c, KeptValue::roster).value(); };
  const auto names_mark = [](db::Connection& c) { return kept_value_mark(c, KeptValue::driver_names).value(); };
  testkit::TempDir dir;
  std::string wanted;
  std::int64_t counters = 0;
  {
    auto c = testkit::new_library(dir / "wanted.sqlite");
    wanted = kept_objects(c);
    counters = testkit::query_int(c, "SELECT COUNT(*) FROM kept_value_changes");
  }
  struct Write {
    const char* what;
    const char* sql;
    std::set<std::string> moved;        // by the roster's notes
    std::set<std::string> names_moved;  // by the driver-name map's
  };
  const Write writes[] = {
      {"a pilot change", "UPDATE sessions SET pilot = 'Bea' WHERE id = 's1'", {"Ann", "Bea"}, {"Ann", "Bea"}},
      {"a bulk change", "UPDATE sessions SET pilot = 'Cy' WHERE id IN ('s1', 's2')", {"Bea", "Cy", "Ann"},
       {"Bea", "Cy", "Ann"}},
      {"a move to the trash", "UPDATE sessions SET deleted_at = '2025-01-01T00:00:00Z' WHERE id = 's2'", {"Cy"}, {}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    const auto path = dir / (std::string(shape.what) + ".sqlite");
    {
      auto c = testkit::new_library(path);
      testkit::seed_session(c, "s1", {{"pilot", "Ann"}});
      testkit::seed_session(c, "s2", {{"pilot", "Ann"}});
      testkit::run_sql(c, shape.edit);
    }
    auto c = open_library(path);
    ASSERT_TRUE(c.has_value()) << c.error().to_string();
    EXPECT_EQ(kept_objects(*c), wanted);
    EXPECT_EQ(testkit::query_int(*c, "SELECT COUNT(*) FROM kept_value_changes WHERE changes BETWEEN 0 AND 1000"),
              counters);
    for (const Write& write : writes) {
      SCOPED_TRACE(write.what);
      const auto before = roster_mark(*c);
      const auto names_before = names_mark(*c);
      auto written = c->execute(write.sql);
      ASSERT_TRUE(written.has_value()) << LibraryError(written.error()).to_string();
      const auto after = roster_mark(*c);
      EXPECT_GT(after[0], before[0]);
      EXPECT_EQ(moved_pilot_texts(*c, KeptValue::roster, before, after), write.moved);
      EXPECT_EQ(moved_pilot_texts(*c, KeptValue::driver_names, names_before, names_mark(*c)), write.names_moved);
    }
    auto purged = c->execute("DELETE FROM sessions WHERE id = 's2'");
    EXPECT_TRUE(purged.has_value()) << LibraryError(purged.error()).to_string();
  }
}

// A counters table whose name is written in capitals is the same table to SQLite: it stays.
TEST(OpenLibrary, KeepsACountersTableNamedInCapitals) {
  testkit::TempDir dir;
  const auto path = dir / "library.sqlite";
  std::int64_t counters = 0;
  {
    auto c = testkit::new_library(path);
    counters = testkit::query_int(c, "SELECT COUNT(*) FROM kept_value_changes");
    testkit::run_sql(c, "UPDATE kept_value_changes SET changes = 7; ALTER TABLE kept_value_changes RENAME TO "
                        "counters; ALTER TABLE counters RENAME TO KEPT_VALUE_CHANGES");
  }
  auto c = open_library(path);
  ASSERT_TRUE(c.has_value()) << c.error().to_string();
  EXPECT_EQ(testkit::query_int(*c, "SELECT SUM(changes) FROM kept_value_changes"), 7 * counters);
}

// Two opens at once of a library that needs mending (its counters' triggers gone, or an older
// version to bring up): the second waits for the first's work, finds it done, and opens too.
TEST(OpenLibrary, TwoOpensAtOnceOfALibraryThatNeedsMendingBothOpen) {
  struct Need {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Need needs[] = {
      {"triggers gone",
       [](const std::filesystem::path& path) {
         auto c = testkit::new_library(path);
         testkit::run_sql(c, "DROP TRIGGER kept_roster_sessions_update; DROP TRIGGER kept_driver_names_drivers_insert");
       }},
      {"an older version", [](const std::filesystem::path& path) { testkit::library_at_version(path, 20); }},
  };
  testkit::TempDir dir;
  for (const Need& need : needs) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(need.what) + ", round " + std::to_string(round));
      const auto path = dir / (std::string(need.what) + std::to_string(round) + ".sqlite");
      need.make(path);
      std::latch start(2);
      std::string failures[2];
      std::thread opens[2];
      for (int i = 0; i < 2; ++i) {
        opens[i] = std::thread([&, i] {
          start.arrive_and_wait();
          auto c = open_library(path);
          if (!c) failures[i] = c.error().to_string();
        });
      }
      for (auto& open : opens) open.join();
      EXPECT_EQ(failures[0], "");
      EXPECT_EQ(failures[1], "");
      auto c = open_library(path);
      ASSERT_TRUE(c.has_value()) << c.error().to_string();
      EXPECT_EQ(*read_schema_version(*c), kSchemaVersion);
      EXPECT_EQ(testkit::query_int(*c, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'kept_roster_sessions_update'"), 1);
    }
  }
}

class Lock : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion);
    auto c = open_library(dir_ / "library.sqlite");
    ASSERT_TRUE(c.has_value());
    library_.emplace(std::move(*c));
  }
  LibraryConnection& library() { return *library_; }
  std::int64_t sessions() {
    return *library().with(
        [](db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM sessions"); });
  }

  testkit::TempDir dir_;
  std::optional<LibraryConnection> library_;
};

TEST_F(Lock, StepsReturnTheirResultAndAFailedStepLeavesTheLockUsable) {
  auto inserted = library().with([](db::Connection& c) -> std::expected<int, LibraryError> {
    testkit::seed_session(c, "s1");
    return 1;
  });
  EXPECT_EQ(*inserted, 1);
  auto failed = library().with([](db::Connection& c) {
    return c.execute("INSERT INTO nowhere VALUES (1)");  // fails with a db::Error
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().to_string(), "sqlite: no such table: nowhere");
  EXPECT_FALSE(library().is_poisoned());
  EXPECT_EQ(sessions(), 1);
}

TEST_F(Lock, AnExceptionPoisonsTheLockForGood) {
  LibraryConnection copy = library();  // copies share the connection and the lock
  EXPECT_THROW(library().with([](db::Connection& c) {
    db::Transaction tx(c);
    testkit::seed_session(c, "s1");
    (void)tx.commit();
    testkit::run_sql(c, "BEGIN");  // left open by the failing step
    testkit::seed_session(c, "s2");
    throw std::runtime_error("unexpected failure");
  }),
               std::runtime_error);
  EXPECT_TRUE(copy.is_poisoned());

  bool ran = false;
  auto core = copy.with([&](db::Connection&) { ran = true; });
  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error().to_string(), "schema: the library lock is poisoned");
  EXPECT_EQ(core.error().kind(), LibraryError::Kind::schema);
  EXPECT_FALSE(core.error().is_newer_schema());

  auto desktop = with_library_lock(copy, [&](db::Connection&) {
    ran = true;
    return 5;
  });
  ASSERT_FALSE(desktop.has_value());
  EXPECT_EQ(desktop.error(), "the library lock was poisoned");
  EXPECT_FALSE(ran);

  // The failed step's open transaction was rolled back: only the committed session is in the file.
  library_.reset();
  auto reopened = open_library(dir_ / "library.sqlite");
  EXPECT_EQ(testkit::query_int(*reopened, "SELECT count(*) FROM sessions"), 1);
}

TEST_F(Lock, DesktopStepsGetTheStepsOwnResult) {
  auto result = with_library_lock(
      library(), [](db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM settings"); });
  EXPECT_EQ(*result, 0);
}

TEST_F(Lock, TakingTheLockAgainInsideAStepIsABug) {
  EXPECT_THROW(library().with([&](db::Connection&) { (void)library().with([](db::Connection&) {}); }),
               std::logic_error);
  EXPECT_TRUE(library().is_poisoned());
}

// A step that waits with the lock let go lets the other steps run meanwhile, but not inside its open
// transaction, whose writes they would share: there it waits holding the lock. A lock poisoned
// while it waited ends it once retaken.
TEST_F(Lock, AWaitWithTheLockLetGoLetsOtherStepsRunOutsideATransactionOnly) {
  for (const bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "outside a transaction");
    std::atomic<bool> waiting = false;
    std::atomic<bool> other_ran = false;
    bool ran_during_wait = false;
    std::thread step([&] {
      (void)library().with([&](db::Connection& c) {
        if (in_transaction) testkit::run_sql(c, "BEGIN");
        wait_with_lock_let_go(c, [&] {
          waiting = true;
          for (int waited = 0; !other_ran && waited < 200; ++waited) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          ran_during_wait = other_ran;
        });
        if (in_transaction) testkit::run_sql(c, "COMMIT");
      });
    });
    while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    (void)library().with([&](db::Connection& c) {
      EXPECT_FALSE(c.in_transaction());
      testkit::seed_session(c, in_transaction ? "s2" : "s1");
      other_ran = true;
    });
    step.join();
    EXPECT_EQ(ran_during_wait, !in_transaction);
  }
  EXPECT_EQ(sessions(), 2);

  std::atomic<bool> waiting = false;
  std::atomic<bool> poisoned = false;
  std::thread step([&] {
    EXPECT_THROW(library().with([&](db::Connection& c) {
      wait_with_lock_let_go(c, [&] {
        waiting = true;
        while (!poisoned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
    }),
                 std::runtime_error);
  });
  while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_THROW(library().with([](db::Connection&) { throw std::runtime_error("unexpected failure"); }), std::runtime_error);
  poisoned = true;
  step.join();
}

// Whether the thread blocks in a futex wait (as on a lock that another thread holds).
bool waits_on_a_futex(pid_t thread) {
  std::ifstream calls("/proc/self/task/" + std::to_string(thread) + "/syscall");
  std::string number;
  calls >> number;
  return number == std::to_string(SYS_futex);
}

// A thread that lets go of the lock and takes it again at once keeps it from a thread that waits:
// let_waiting_in between its two steps lets the waiting one's step come first. With no one
// waiting it goes on at once.
TEST_F(Lock, LettingTheWaitingInBetweenTwoStepsRunsTheirStepFirst) {
  library().let_waiting_in();
  std::vector<std::string> order;  // written under the lock
  std::atomic<pid_t> reader_thread = 0;
  std::thread reader;
  ASSERT_TRUE(library().with([&](db::Connection&) {
    reader = std::thread([&] {
      reader_thread = gettid();
      (void)library().with([&](db::Connection&) { order.push_back("reader"); });
    });
    while (reader_thread == 0 || !waits_on_a_futex(reader_thread)) std::this_thread::yield();
    order.push_back("first step");
  }));
  library().let_waiting_in();
  ASSERT_TRUE(library().with([&](db::Connection&) { order.push_back("second step"); }));
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"first step", "reader", "second step"}));
}

// A large commit leaves its pages in the write-ahead log; they reach the library file while the
// library stays open, and a library opened after it was closed reads them.
TEST_F(Lock, ALargeCommitReachesTheLibraryFileWhileItStaysOpen) {
  constexpr std::int64_t kBytes = 8 << 20;  // well past the log's checkpoint threshold
  const auto file = dir_ / "library.sqlite";
  const auto before = std::filesystem::file_size(file);
  ASSERT_TRUE(library().with([](db::Connection& c) {
    return c.execute_batch("CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (zeroblob(8388608));");
  }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::filesystem::file_size(file) < before + kBytes && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(std::filesystem::file_size(file), before + kBytes);

  library_.reset();
  auto reopened = open_library(file);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(testkit::query_int(*reopened, "SELECT length(b) FROM filler"), kBytes);
}

// After a copy of the log, small commits gather in it again; once a thousand pages that no copy took
// have gathered, they too reach the library file while it stays open.
TEST_F(Lock, SmallCommitsAfterACopyReachTheLibraryFileOnceEnoughHaveGathered) {
  const auto file = dir_ / "library.sqlite";
  const auto grown_past = [&](std::uintmax_t size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::filesystem::file_size(file) < size && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::filesystem::file_size(file) >= size;
  };
  ASSERT_TRUE(library().with([](db::Connection& c) {
    return c.execute_batch("CREATE TABLE filler (b BLOB); INSERT INTO filler VALUES (zeroblob(8388608));");
  }));
  ASSERT_TRUE(grown_past(8 << 20));
  const auto after_copy = std::filesystem::file_size(file);

  constexpr int kCommits = 800;  // each about three pages of the log
  for (int i = 0; i < kCommits; ++i) {
    ASSERT_TRUE(library().with(
        [](db::Connection& c) { return c.execute_batch("INSERT INTO filler VALUES (randomblob(8000))"); }));
  }
  EXPECT_TRUE(grown_past(after_copy + (1 << 20)));
}

}  // namespace
}  // namespace corvale_core::library
