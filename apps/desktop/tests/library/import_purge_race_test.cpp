// The import of a file whose earlier session waits in the trash, raced against the trash purge that
// removes that session's stored copy. The purge removes a stored file only while no session names
// it; the import must not let it remove the copy its new session is about to name.
//
// The race is driven, not timed: the purge's removal step holds the library lock from the moment
// the import has read its file until the import has done its last file work before the lock, which
// the test sees as the first file closed in the sessions folder.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "base/time_text.hpp"
#include "commands/library.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "library/trash.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace db = corvale_core::db;

// Waits until a file in the watched folder is closed, or the other descriptor is signalled.
void wait_for_a_closed_file(int watch, int done) {
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{watch, POLLIN, 0}, {done, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return;
    if (fds[1].revents != 0) return;
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) return;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && (event->mask & IN_ISDIR) == 0) return;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST(ImportPurgeRace, TheStoredCopyOfAFileImportedAgainSurvivesThePurge) {
  testkit::TempDir dir;
  const fs::path sessions = dir / "library" / "sessions";
  LibraryPaths paths(LibraryPathsSnapshot{dir / "library.sqlite", dir / "library", sessions, std::nullopt, false});
  LibraryConnection library(testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));
  ASSERT_TRUE(library.with([&](db::Connection& c) { return core::library::store_sessions_dir_setting(c, sessions); }));
  const fs::path picked = dir / "run.xrk";
  const auto bytes = testkit::lap_xrk({});
  std::ofstream(picked, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  // The first import's session, 40 days in the trash.
  auto first = import_logger_files(library, paths, {picked.string()}, std::nullopt);
  ASSERT_TRUE(first.has_value() && first->front().outcome == "imported");
  ASSERT_TRUE(library.with([](db::Connection& c) {
    testkit::run_sql(c, "UPDATE sessions SET created_at = '2024-05-01T00:00:00.000Z', "
                        "deleted_at = '2024-06-01T12:00:00.000Z'");
  }));
  const fs::path stored = *library.with([](db::Connection& c) {
    return testkit::query_text(c, "SELECT file_path FROM sessions");
  });

  // The purge deletes the rows and lists the stored copy for removal.
  auto purged = library.with([](db::Connection& c) {
    return core::library::purge_trash(c, *core::parse_rfc3339("2024-07-11T12:00:00Z"));
  });
  ASSERT_TRUE(purged.has_value());
  ASSERT_EQ(purged->files.size(), 1u);
  EXPECT_EQ(purged->files[0].stored_path, stored.string());

  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, sessions.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
  const int done = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(done, 0);
  std::promise<void> file_read;
  std::promise<void> purge_holds_the_lock;
  auto holds = purge_holds_the_lock.get_future();
  // Asked once the import has read the file and tested for duplicates, without the lock.
  FreeSpaceQuery free_space = [&](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    file_read.set_value();
    holds.wait();
    return UINT64_MAX;
  };
  Result<std::vector<ImportFileResult>> again;
  std::thread importer([&] {
    again = import_logger_files(library, paths, {picked.string()}, std::nullopt, free_space);
    const std::uint64_t one = 1;
    (void)::write(done, &one, sizeof one);
  });
  file_read.get_future().wait();
  auto removed = library.with([&](db::Connection& c) {
    purge_holds_the_lock.set_value();
    wait_for_a_closed_file(watch, done);
    return core::library::remove_purged_file(c, purged->files[0]);
  });
  importer.join();
  ::close(watch);
  ::close(done);

  ASSERT_TRUE(removed.has_value());
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->front().outcome, "imported") << again->front().error.value_or("");
  const std::string where = " FROM sessions WHERE id = '" + *again->front().session_id + "'";
  EXPECT_EQ(*library.with([&](db::Connection& c) { return testkit::query_text(c, "SELECT file_path" + where); }),
            stored.string());
  ASSERT_TRUE(fs::is_regular_file(stored)) << "the new session names a stored copy that the purge removed";
  EXPECT_EQ(fs::file_size(stored), bytes.size());
}

}  // namespace
}  // namespace corvale_desktop::commands
