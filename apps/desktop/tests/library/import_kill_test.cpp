// A batch of picked logger files imported by a process that is killed as the library starts a
// statement that writes: the note of a copy being placed, the session's transaction and its
// commit, the note taken off again. After a restart's clean-up every file of the batch is either a
// whole session with its stored copy, or absent with nothing of it left in the sessions folder.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "context/library_files.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
using core::library::LibraryConnection;

struct KillPoint {
  int at = 0;
  int seen = 0;
};

// Every statement that changes the library, but the rows of one lap's telemetry: a kill among them
// is a kill inside the same transaction as at its first statement.
int on_statement(unsigned, void* context, void*, void* sql) {
  auto* kill = static_cast<KillPoint*>(context);
  const std::string_view text(static_cast<const char*>(sql));
  if (text.starts_with("INSERT INTO lap_telemetry") || text.starts_with("INSERT INTO telemetry_channels")) return 0;
  for (std::string_view word : {"INSERT", "UPDATE", "DELETE", "BEGIN", "COMMIT", "SAVEPOINT", "RELEASE"}) {
    if (text.starts_with(word) && ++kill->seen == kill->at) ::raise(SIGKILL);
  }
  return 0;
}

std::vector<std::uint8_t> bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Imports a batch of one file per date, killed at each write in turn, and checks what each kill left.
void kill_at_every_write(std::span<const std::string_view> dates) {
  testkit::TempDir picked{"corvale-import-kill-picked"};
  std::vector<std::string> files;
  for (const std::string_view date : dates) {
    const auto bytes = testkit::lap_xrk({.laps = 2, .lap_s = 30.0, .rate_hz = 2.0, .date = std::string(date)});
    files.push_back((picked / (std::string(date) + ".xrk")).string());
    std::ofstream(files.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  bool finished = false;
  for (int kill_at = 1; !finished; ++kill_at) {
    ASSERT_LT(kill_at, 400) << "the import never ended";
    testkit::TempDir dir{"corvale-import-kill-run"};
    const fs::path sessions = dir / "sessions";
    std::optional<LibraryConnection> library{LibraryConnection{testkit::new_library(dir / "library.sqlite")}};
    const LibraryPaths paths{LibraryPathsSnapshot{dir / "library.sqlite", dir.path(), sessions, std::nullopt, false}};
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillPoint kill{kill_at};
      (void)library->with([&](core::db::Connection& c) {
        return sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, on_statement, &kill);
      });
      (void)import_logger_files(*library, paths, files, std::nullopt);
      ::_exit(0);
    }
    // A child forked while another thread of this process held one of SQLite's own locks waits
    // for that lock for ever (seen once, in SQLite's global mutex); a child that has not ended
    // within a minute is killed where it stands, which is one more kill point.
    const int status = testkit::wait_for_forked_child(child, std::chrono::minutes(1)).status;
    finished = WIFEXITED(status);
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << "kill point " << kill_at;

    // The restart: a new connection, then the start-up clean-up of the sessions folder.
    library.reset();
    auto reopened = core::library::open_library(dir / "library.sqlite");
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    core::db::Connection& c = *reopened;
    clear_import_leftovers(c, sessions);

    std::size_t copies = 0;
    std::error_code no_folder_yet;
    for (const auto& entry : fs::directory_iterator(sessions, no_folder_yet)) {
      ++copies;
      const std::string path = entry.path().string();
      EXPECT_EQ(testkit::query_int(c, "SELECT COUNT(*) FROM sessions WHERE file_path = '" + path + "' AND file_hash = '" +
                                          core::sha256_hex(bytes_of(entry.path())) + "'"),
                1)
          << path << " at kill point " << kill_at;
    }
    const std::int64_t stored = testkit::query_int(c, "SELECT COUNT(*) FROM sessions");
    EXPECT_EQ(stored, static_cast<std::int64_t>(copies)) << kill_at;
    EXPECT_EQ(testkit::query_int(c, "SELECT COUNT(*) FROM sessions s WHERE (SELECT COUNT(*) FROM laps l WHERE "
                                    "l.session_id = s.id AND EXISTS (SELECT 1 FROM lap_telemetry t WHERE t.lap_id = "
                                    "l.id)) < 2"),
              0)
        << kill_at;
    EXPECT_EQ(testkit::query_text(c, "SELECT COALESCE((SELECT value FROM settings WHERE key = "
                                     "'import_copies_placing'), '[]')"),
              "[]")
        << kill_at;
    if (finished) {
      EXPECT_EQ(stored, static_cast<std::int64_t>(files.size())) << "the import that ran to its end";
    }
  }
}

TEST(ImportKill, AProcessKilledAtAnyWriteLeavesEachFileWholeOrAbsent) {
  constexpr std::array<std::string_view, 2> kDates{"2025-04-01", "2025-04-02"};
  kill_at_every_write(kDates);
}

// The files after the first are prepared while it is stored, and are stored together in one hold of
// the library lock with one flush of the sessions folder.
TEST(ImportKill, AKillAmongFilesStoredTogetherLeavesEachWholeOrAbsent) {
  constexpr std::array<std::string_view, 4> kDates{"2025-04-01", "2025-04-02", "2025-04-03", "2025-04-04"};
  kill_at_every_write(kDates);
}

}  // namespace
}  // namespace corvale_desktop::testing
