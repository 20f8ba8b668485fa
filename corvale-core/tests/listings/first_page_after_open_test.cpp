// The session list's first page on a library just opened reads few pages: its count walks the
// narrow index of trash and archive states, so the pages read grow far slower than the sessions.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "library/connection.hpp"
#include "library/session_list.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::first_page_after_open {
namespace {

// The pages that the first page reads from the file on a connection opened as the program opens
// its library at start, of a library of `sessions` logged sessions.
std::int64_t pages_read_by_first_page(std::int64_t sessions) {
  testkit::TempDir dir;
  {
    auto seeding = open_library(dir / "library.sqlite");
    if (!seeding) throw std::runtime_error(seeding.error().to_string());
    testkit::seed_logged_sessions(*seeding, {.sessions = sessions, .tracks = 5, .laps = 0});
  }
  auto opened = open_library(dir / "library.sqlite");
  if (!opened) throw std::runtime_error(opened.error().to_string());
  int before = 0;
  int highest = 0;
  sqlite3_db_status(opened->handle(), SQLITE_DBSTATUS_CACHE_MISS, &before, &highest, 0);
  EXPECT_TRUE(list_sessions_page(*opened, {}));
  int after = 0;
  sqlite3_db_status(opened->handle(), SQLITE_DBSTATUS_CACHE_MISS, &after, &highest, 0);
  return after - before;
}

// The count walks about one page for every 150 sessions in the narrow index; the wide index of
// states, drivers, weather, dates and ids would take one for every 60.
TEST(FirstPageAfterOpen, ReadsLessThanAPageForEveryHundredSessions) {
  const std::int64_t small = pages_read_by_first_page(200);
  const std::int64_t large = pages_read_by_first_page(4'200);
  EXPECT_LE(large - small, 4'000 / 100) << small << " pages read at 200 sessions, " << large << " at 4,200";
}

}  // namespace
}  // namespace corvale_core::library::first_page_after_open
