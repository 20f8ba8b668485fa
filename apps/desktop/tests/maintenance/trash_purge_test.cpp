#include "base/log.hpp"
#include "base/runtime/clock.hpp"
#include "base/time_text.hpp"
#include "context/trash_purge.hpp"
#include "library/connection.hpp"
#include "library/journal/pull.hpp"
#include "library/trash.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;
namespace db = corvale_core::db;
using corvale_core::runtime::ManualClock;

constexpr std::int64_t kDayMs = 86'400'000;
const std::int64_t kDeleted = *corvale_core::parse_rfc3339_to_unix_ms("2024-06-01T12:00:00Z");
const std::int64_t kNow = kDeleted + 40 * kDayMs;

// A library file with sessions as the import stores them: `due` of them in the trash for 40 days,
// `waiting` in the trash for 20 days and `live` ones.
struct SeededLibrary {
  SeededLibrary(const fs::path& root, int due, int waiting, int live) : folder(root) {
    auto connection = testkit::new_library(root / "library.sqlite");
    const auto seed = [&](const std::string& id, std::optional<std::int64_t> deleted) {
      const std::string deleted_at = deleted ? corvale_core::format_millis_rfc3339(*deleted) : "";
      testkit::seed_stored_session(connection, sessions(), id, 2,
                                   {{"created_at", "2024-05-01T00:00:00.000Z"},
                                    {"deleted_at", deleted ? db::Param(deleted_at) : db::Param(nullptr)}});
    };
    for (int i = 0; i < due; ++i) due_ids.push_back("due-" + std::to_string(i));
    for (int i = 0; i < waiting; ++i) kept_ids.push_back("waiting-" + std::to_string(i));
    for (int i = 0; i < live; ++i) kept_ids.push_back("live-" + std::to_string(i));
    for (const auto& id : due_ids) seed(id, kDeleted);
    for (const auto& id : kept_ids) seed(id, id.starts_with("waiting") ? std::optional(kNow - 20 * kDayMs) : std::nullopt);
    if (!library::store_sessions_dir_setting(connection, sessions())) throw std::runtime_error("sessions_dir");
  }
  fs::path sessions() const { return folder / "sessions"; }
  fs::path file() const { return folder / "library.sqlite"; }
  // Keeps a copy of the seeded library and its files beside it, for runs that each change them.
  void keep_copy() const {
    testkit::copy_library_file(file(), folder / "seeded.sqlite");
    fs::copy(sessions(), folder / "seeded-sessions");
  }
  // Back to the kept copy.
  void restore_copy() const {
    testkit::copy_library_file(folder / "seeded.sqlite", file());
    fs::remove_all(sessions());
    fs::copy(folder / "seeded-sessions", sessions());
  }
  fs::path file_of(const std::string& id) const { return sessions() / (id + ".xrk"); }
  library::LibraryConnection open() const {
    auto connection = library::open_library(file());
    if (!connection) throw std::runtime_error(connection.error().to_string());
    return library::LibraryConnection(std::move(*connection));
  }

  fs::path folder;
  std::vector<std::string> due_ids;
  std::vector<std::string> kept_ids;
};

std::int64_t count(const library::LibraryConnection& lib, const std::string& sql) {
  return lib.with([&](db::Connection& c) { return testkit::query_int(c, sql); }).value_or(-1);
}

TEST(TrashPurgeAtSync, LogsWhatItPurgedAndReportsAHeldSessionOncePerRun) {
  testkit::TempDir dir;
  SeededLibrary seeded(dir.path(), 2, 0, 1);
  auto lib = seeded.open();
  ManualClock clock(kNow, 1'000, "boot");
  corvale_core::log::Capture capture;

  for (const auto& id : seeded.due_ids) fs::remove(seeded.file_of(id));  // already gone
  (void)lib.with([&](db::Connection& c) {
    testkit::run_sql(c, "INSERT INTO tracks (id, name, lat, lon) VALUES ('t', 'T', 45, 9)");
    testkit::seed_stored_session(c, seeded.sessions(), "held", 0, {});
    testkit::run_sql(c, "UPDATE sessions SET created_at = '2024-05-01T00:00:00.000Z', deleted_at = '" +
                            corvale_core::format_millis_rfc3339(kDeleted) + "' WHERE id = 'held'");
    testkit::insert_row(c, "line_proposals",
                        {{"id", "p"}, {"session_id", "held"}, {"track_id", "t"}, {"evidence_key", "k"},
                         {"proposal_json", "{}"}, {"created_at", "2024-05-01T00:00:00.000Z"},
                         {"sync_state", "awaiting_sign_in"}});
  });

  purge_trash_at_sync(lib, clock);
  const auto removed = capture.with_message("removed the sessions whose 30 days in the trash are over");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].field("purged"), "2");
  EXPECT_EQ(removed[0].field("restarted"), "0");
  EXPECT_EQ(removed[0].field("files_removed"), "0");
  const auto held = capture.with_message("a session stays in the trash after its 30 days: its line proposal waits to be sent");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].field("session_id"), "held");
  EXPECT_EQ(count(lib, "SELECT count(*) FROM settings WHERE key = 'trash_purge_clock'"), 1);

  // Nothing more to purge: nothing is logged at all, and the held session is not reported again.
  capture.clear();
  clock.advance_ms(60'000);
  purge_trash_at_sync(lib, clock);
  EXPECT_TRUE(capture.events().empty());
}

// Every due session's file goes and the note of files to remove is dropped; the live and waiting
// sessions keep theirs.
TEST(TrashPurgeAtSync, RemovesTheFilesOfThePurgedSessionsAndDropsTheirNote) {
  testkit::TempDir dir;
  SeededLibrary seeded(dir.path(), 6, 1, 1);
  auto lib = seeded.open();
  ManualClock clock(kNow, 1'000, "boot");
  corvale_core::log::Capture capture;
  purge_trash_at_sync(lib, clock);
  const auto removed = capture.with_message("removed the sessions whose 30 days in the trash are over");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].field("files_removed"), "6");
  for (const auto& id : seeded.due_ids) EXPECT_FALSE(fs::exists(seeded.file_of(id))) << id;
  for (const auto& id : seeded.kept_ids) EXPECT_TRUE(fs::exists(seeded.file_of(id))) << id;
  EXPECT_EQ(count(lib, "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
}

// ---- The purge killed part-way and started again ----

// The child side: kills its own process (SIGKILL) when the statement named by the point starts
// for the n-th time, and otherwise runs one purge step to the end.
struct KillPoint {
  std::string prefix;
  int nth = 0;
  int seen = 0;
};

int kill_at_statement(unsigned, void* context, void* statement, void*) {
  auto* point = static_cast<KillPoint*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (sql && std::string_view(sql).starts_with(point->prefix) && ++point->seen == point->nth) ::kill(::getpid(), SIGKILL);
  return 0;
}

// Runs in a forked copy of this test process (no new program start): opens the library itself,
// as a fresh start of the program would, and purges until the kill point.
void purge_until_killed(const fs::path& folder, KillPoint point) {
  auto connection = library::open_library(folder / "library.sqlite");
  if (!connection) std::_Exit(2);
  sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, kill_at_statement, &point);
  library::LibraryConnection lib(std::move(*connection));
  ManualClock clock(kNow, 1'000, "boot");
  purge_trash_at_sync(lib, clock);
}

// A purge of many sessions killed at several points, then started again: the library opens, no
// session that was not purged loses a row or its file, no file goes while its session stays, and
// the next purge finishes the work, files included.
TEST(TrashPurgeAtSync, APurgeKilledPartWayFinishesAtTheNextStart) {
  constexpr int kDue = 12;
  struct Point {
    std::string prefix;
    int nth;
  };
  const std::vector<Point> points{
      {"SAVEPOINT trash_purge", 1},
      {"DELETE FROM sessions WHERE id", 1},
      {"DELETE FROM sessions WHERE id", 7},
      {"RELEASE trash_purge", 1},
      {"SELECT 1 FROM sessions WHERE file_path", 1},            // committed; no file checked yet
      {"SELECT 1 FROM sessions WHERE file_path", kDue + 5},     // four files removed
      {"SELECT 1 FROM sessions WHERE file_path", 2 * kDue},     // all files but the last removed, none flushed
      {"DELETE FROM settings WHERE key", 1},                    // every file removed and flushed, the note kept
  };
  testkit::TempDir dir;
  const SeededLibrary seeded(dir.path(), kDue, 3, 2);
  seeded.keep_copy();
  for (const Point& p : points) {
    SCOPED_TRACE(p.prefix + " #" + std::to_string(p.nth));
    seeded.restore_copy();
    ASSERT_EXIT(purge_until_killed(dir.path(), KillPoint{p.prefix, p.nth}), ::testing::KilledBySignal(SIGKILL), "");

    auto lib = seeded.open();  // the library opens
    for (const auto& id : seeded.kept_ids) {
      EXPECT_EQ(count(lib, "SELECT count(*) FROM laps WHERE session_id = '" + id + "'"), 2) << id;
      EXPECT_TRUE(fs::exists(seeded.file_of(id))) << id;
    }
    for (const auto& id : seeded.due_ids) {
      if (count(lib, "SELECT count(*) FROM sessions WHERE id = '" + id + "'") == 1) {
        EXPECT_TRUE(fs::exists(seeded.file_of(id))) << id << " lost its file before its rows";
        EXPECT_EQ(count(lib, "SELECT count(*) FROM laps WHERE session_id = '" + id + "'"), 2) << id;
      }
    }

    ManualClock clock(kNow + 60'000, 61'000, "boot");
    purge_trash_at_sync(lib, clock);  // started again
    for (const auto& id : seeded.due_ids) {
      EXPECT_EQ(count(lib, "SELECT count(*) FROM sessions WHERE id = '" + id + "'"), 0) << id;
      EXPECT_FALSE(fs::exists(seeded.file_of(id))) << id;
    }
    EXPECT_EQ(count(lib, "SELECT count(*) FROM laps"), 2 * 5);
    EXPECT_EQ(count(lib, "SELECT count(*) FROM lap_telemetry"), 2 * 5);
    for (const auto& id : seeded.kept_ids) EXPECT_TRUE(fs::exists(seeded.file_of(id))) << id;
    EXPECT_EQ(count(lib, "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
  }
}

// ---- A change-feed page that purges, killed before its files go ----

// The child side: kills its own process (SIGKILL) at the first statement after the page's commit,
// before any of its files is removed.
int kill_after_commit(unsigned, void* context, void* statement, void*) {
  auto* committed = static_cast<bool*>(context);
  const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
  if (*committed) ::kill(::getpid(), SIGKILL);
  if (sql && std::string_view(sql) == "COMMIT") *committed = true;
  return 0;
}

void apply_page_until_killed(const fs::path& library_file, const corvale_core::PullPage& page) {
  auto connection = library::open_library(library_file);
  if (!connection) std::_Exit(2);
  bool committed = false;
  sqlite3_trace_v2(connection->handle(), SQLITE_TRACE_STMT, kill_after_commit, &committed);
  (void)corvale_core::library::journal::pull_change_feed_page(*connection, page, {});
  std::_Exit(3);  // not killed: the page never committed
}

// Two trashed sessions the cloud removed for good: the page deletes their rows and the process dies
// before it removes their files. The next start's purge removes the file no session names, and
// keeps the one a live session names (the same recording imported again).
TEST(TrashPurgeAtSync, APurgingPageKilledBeforeItsFilesGoLeavesThemToTheNextStart) {
  testkit::TempDir dir;
  const fs::path sessions = dir.path() / "sessions";
  const std::string trashed_at = corvale_core::format_millis_rfc3339(kNow - kDayMs);
  fs::path purged_file;
  fs::path shared_file;
  {
    auto c = testkit::new_library(dir.path() / "library.sqlite");
    ASSERT_TRUE(library::store_sessions_dir_setting(c, sessions));
    purged_file = testkit::seed_stored_session(c, sessions, "gone", 1,
                                               {{"cloud_id", "c-gone"}, {"deleted_at", trashed_at}});
    shared_file = testkit::seed_stored_session(c, sessions, "live", 1, {});
    (void)testkit::seed_stored_session(c, sessions, "twin", 1, {{"cloud_id", "c-twin"}, {"deleted_at", trashed_at}});
    testkit::run_sql(c, "UPDATE sessions SET file_path = '" + shared_file.string() + "' WHERE id = 'twin'");
  }
  corvale_core::PullPage page;
  page.scope = corvale_core::Scope{"https://cloud.example/api/v1", "user-1"};
  page.horizon = "h-1";
  page.complete = true;
  for (const char* cloud_id : {"c-gone", "c-twin"}) {
    page.tombstones.push_back({cloud_id, std::nullopt, "2024-07-01T00:00:00Z", "2024-07-01T00:00:00Z"});
  }

  ASSERT_EXIT(apply_page_until_killed(dir.path() / "library.sqlite", page), ::testing::KilledBySignal(SIGKILL), "");
  auto lib = library::LibraryConnection(library::open_library(dir.path() / "library.sqlite").value());
  ASSERT_EQ(count(lib, "SELECT count(*) FROM sessions WHERE id IN ('gone', 'twin')"), 0) << "the page committed";
  ASSERT_TRUE(fs::exists(purged_file)) << "killed before the removals";

  ManualClock clock(kNow, 1'000, "boot");
  purge_trash_at_sync(lib, clock);  // the first tick of the next start
  EXPECT_FALSE(fs::exists(purged_file));
  EXPECT_TRUE(fs::exists(shared_file)) << "a live session names it";
  EXPECT_EQ(count(lib, "SELECT count(*) FROM sessions WHERE id = 'live'"), 1);
  EXPECT_EQ(count(lib, "SELECT count(*) FROM settings WHERE key = 'trash_purge_files'"), 0);
}

}  // namespace
}  // namespace corvale_desktop::testing
