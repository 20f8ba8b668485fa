// The Dashboard screen in the real window (checks/dashboard-check.js) costs the same at any number of
// pilots: it sends the same requests with 30 pilots as with 300, each driver's last time on track
// shown from the Dashboard's own answer, and it reads a long driver list a page at a time as it is
// scrolled, drawing only the rows near the view in rows it keeps.

#include "driver_page.hpp"
#include "testkit/library_seed.hpp"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::json;

class DashboardPages : public e2e::DriverPageTest {
 protected:
  // `pilots` sessions, each of a pilot of its own, on days that rise with the pilot's number, each
  // at 3:42 PM as its file gives it.
  void seed_pilots(int pilots) {
    fs::create_directories(database().parent_path());
    auto library = testkit::new_library(database());
    testkit::run_sql(library, "BEGIN");
    for (int i = 0; i < pilots; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      testkit::seed_session(library, id, {{"session_date", day_of(i)}, {"pilot", "Pilot " + std::to_string(i)},
                                          {"metadata", R"({"time":"3:42 PM"})"}});
    }
    testkit::run_sql(library, "COMMIT");
  }

  static std::string day_of(int i) {
    char day[16];
    std::snprintf(day, sizeof day, "2025-%02d-%02d", 1 + i / 28 % 12, 1 + i % 28);
    return day;
  }
};

TEST_F(DashboardPages, SendsTheSameRequestsAtAnyNumberOfPilotsAndReadsALongDriverListAsItScrolls) {
  seed_pilots(30);
  const json few = check("step=requests", "dashboard-30-pilots", "dashboard");
  ASSERT_TRUE(few.contains("requests")) << few.dump();
  EXPECT_EQ(few["pilots"], 30) << few.dump();
  EXPECT_EQ(few["drawn"], 30) << few.dump();
  EXPECT_EQ(few["lastOnTrack"][0], day_of(29) + " 15:42") << few.dump();

  for (const char* end : {"", "-wal", "-shm"}) fs::remove(database().string() + end);
  seed_pilots(300);
  const json many = check("step=requests", "dashboard-300-pilots", "dashboard");
  ASSERT_TRUE(many.contains("requests")) << many.dump();
  EXPECT_EQ(many["pilots"], 300) << many.dump();
  EXPECT_EQ(many["paths"], few["paths"]) << "the requests do not grow with the pilots";
  EXPECT_EQ(many["lastOnTrack"][0], day_of(299) + " 15:42") << many.dump();
  EXPECT_LT(many["drawn"].get<int>(), 300) << "a long list is drawn a page at a time";
  EXPECT_EQ(many["drawnAtTheEnd"], 300) << many.dump();
  EXPECT_EQ(many["distinctAtTheEnd"], 300) << "every pilot drawn";
  EXPECT_EQ(many["repeatedInAView"], 0) << "no pilot drawn twice";
  EXPECT_LT(many["rowsAtTheEnd"].get<int>(), 250) << "only the rows near the view are drawn";
  EXPECT_LT(many["rowElements"].get<int>(), 250) << "scrolling shows other drivers in the rows it drew, not in new ones";
  // Scrolling reads the roster's next pages, a page at a time, each on from the last pilot drawn
  // (the newest first: Pilot 200 ends the first page), and nothing else.
  const auto after = [](int pilot) {
    return "/dashboard?roster_after=Pilot+" + std::to_string(pilot) + "&roster_after_start=" + day_of(pilot) +
           "T00%3A00%3A00Z&roster_limit=100";
  };
  EXPECT_EQ(many["pagesRead"], json({after(200), after(100)})) << many.dump();
  EXPECT_EQ(few["pagesRead"], json::array()) << few.dump();
}

}  // namespace
