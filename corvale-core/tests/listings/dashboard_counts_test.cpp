// The dashboard's counts cost what its figures show: a session that no figure counts (it has a
// driver and weather, no pilot, and lies on a track whose tile is not shown) is never walked.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/json/json.hpp"
#include "library/connection.hpp"
#include "library/dashboard.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::dashboard_counts {
namespace {

constexpr std::int64_t kCountedSessions = 20;

std::string dashboard_json(const DashboardAnswer& answer) {
  std::string out;
  EXPECT_TRUE(json::append_json(out, answer));
  return out;
}

// `sessions` logged sessions on eight tracks. The newest kCountedSessions lack a driver and weather,
// have pilots and lie on the first four tracks (the tiles shown); every older one has a driver and
// weather, no pilot, and lies on one of the other four tracks.
db::Connection library_with_uncounted_sessions(const testkit::TempDir& dir, std::int64_t sessions) {
  auto opened = open_library(dir / "library.sqlite");
  if (!opened) throw std::runtime_error(opened.error().to_string());
  testkit::seed_logged_sessions(*opened, {.sessions = sessions, .tracks = 8, .laps = 0});
  const std::string newest = "rowid > " + std::to_string(sessions - kCountedSessions);
  testkit::run_sql(*opened,
                   "UPDATE sessions SET driver_id = 'd1d1d1d1-0000-4000-8000-000000000001', weather = 'dry', "
                   "pilot = NULL, track_id = printf('7ac07ac0-0000-4000-8000-%012d', 4 + rowid % 4) WHERE NOT (" +
                       newest + ");"
                       "UPDATE sessions SET driver_id = NULL, weather = NULL, pilot = 'Pilot ' || (rowid % 3), "
                       "track_id = printf('7ac07ac0-0000-4000-8000-%012d', rowid % 4) WHERE " +
                       newest);
  testkit::run_sql(*opened, "ANALYZE");
  return std::move(*opened);
}

TEST(DashboardCounts, NeverWalksTheSessionsNoFigureCounts) {
  const auto steps_at = [](std::int64_t sessions) {
    testkit::TempDir dir;
    db::Connection c = library_with_uncounted_sessions(dir, sessions);
    const std::int64_t steps = testkit::vm_steps_of(c, [&] { ASSERT_TRUE(read_dashboard(c)); });
    auto indexed = read_dashboard(c);
    auto full = read_dashboard_in_full(c);
    EXPECT_TRUE(indexed && full);
    if (indexed && full) {
      EXPECT_EQ(dashboard_json(*indexed), dashboard_json(*full)) << sessions << " sessions";
      EXPECT_EQ(indexed->bands.attention.sessions_missing_weather, kCountedSessions);
      EXPECT_EQ(indexed->tracks.size(), 4u);
    }
    return steps;
  };
  const std::int64_t small = steps_at(kCountedSessions + 100);
  const std::int64_t large = steps_at(kCountedSessions + 2'100);
  // A walk costs a few steps an entry; a seek one step however deep the index.
  EXPECT_LE(large - small, 500) << small << " steps with 100 uncounted sessions, " << large << " with 2,100";
}

}  // namespace
}  // namespace corvale_core::library::dashboard_counts
