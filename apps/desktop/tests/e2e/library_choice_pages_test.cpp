// The library's choice of sessions and the fields that take a day, in the real window
// (checks/choice-check.js drives them), on 55 sessions over two pages with the date format
// 31.12.2024: a choice spread over both pages outlives every sort, page change and filter, the
// count says which ones a filter hides, and the bulk actions change, and count, what they change;
// every day field refuses a day that does not exist, naming it, and takes the corrected one at once.

#include "driver_page.hpp"
#include "testkit/library_seed.hpp"

#include <gmock/gmock.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::json;
using testing::HasSubstr;

constexpr int kSessions = 55;

// Session i of the list's date order (the newest first): its id, and its day, one a day back from
// 2025-02-24.
std::string session_id(int i) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000c%04d", i);
  return id;
}
std::string session_day(int i) {
  char day[32];  // room for any int, which the compiler cannot rule out
  const int of_year = 31 + 24 - i;  // the day of the year, in January or February
  std::snprintf(day, sizeof day, "2025-%02d-%02d", of_year > 31 ? 2 : 1, of_year > 31 ? of_year - 31 : of_year);
  return day;
}

class LibraryChoice : public e2e::DriverPageTest {
 protected:
  // Every fifth session from the second on is at Beta Park, the others at Alpha Ring; the three
  // oldest are archived.
  void seed_sessions() {
    fs::create_directories(database().parent_path());
    auto library = testkit::new_library(database());
    for (int i = 0; i < kSessions; ++i) {
      const std::string id = session_id(i);
      const std::string day = session_day(i);
      testkit::seed_session(library, id, {{"session_date", day}, {"track_name", i % 5 == 1 ? "Beta Park" : "Alpha Ring"},
                                          {"archived_at", i >= 52 ? std::optional<std::string_view>("2025-03-01 10:00:00")
                                                                  : std::nullopt}});
    }
    testkit::run_sql(library, "INSERT OR REPLACE INTO settings (key, value) VALUES ('date_format', 'dmy_dot')");
  }
  json step(const std::string& query, const std::string& screenshot) { return check(query, screenshot, "choice"); }
};

TEST_F(LibraryChoice, AChoiceOverTwoPagesOutlivesEverySortPageAndFilterAndTheBulkActionsCountWhatTheyChange) {
  seed_sessions();
  json shown = step("step=choice&track=Alpha&from=21.02.2025", "library-choice");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  const std::vector<std::string> chosen = {session_id(0), session_id(1), session_id(2), session_id(3), session_id(50)};
  EXPECT_EQ(shown["chosen"], json(chosen)) << shown.dump();

  // Every sort, direction and page change keeps the five, each ticked wherever its row is shown.
  for (const json& seen : shown["seen"]) {
    const std::string action = seen["action"];
    EXPECT_EQ(seen["chosen"], 5) << action << ": " << seen.dump();
    for (const json& ticked : seen["ticked"]) EXPECT_THAT(chosen, testing::Contains(ticked.get<std::string>())) << action;
    if (action == "track filter" || action == "from day") {
      // The Beta Park session, and then the one before the From day, is hidden, and the count says so.
      EXPECT_EQ(seen["count"], "5 sessions chosen, 1 not shown by the filters") << action;
      EXPECT_EQ(seen["reach"], "Giving a value, archiving and unarchiving change all 5 chosen sessions, the one not shown too.");
    } else {
      EXPECT_EQ(seen["count"], "5 sessions chosen") << action << ": " << seen.dump();
      EXPECT_EQ(seen["reach"], "") << action;
    }
  }
  // The value given while the filter hid one went to all five.
  EXPECT_EQ(shown["assigned"]["text"], "Class given to 5 sessions.") << shown.dump();
  std::vector<std::string> with_class = e2e::column(database(), "SELECT id FROM sessions WHERE class = 'kz2' ORDER BY session_date DESC");
  EXPECT_EQ(with_class, chosen);

  // Of four sessions brought back, one was not archived: the answer counts the three.
  EXPECT_EQ(shown["unarchiveChosen"], json({session_id(51), session_id(52), session_id(53), session_id(54)}));
  EXPECT_EQ(shown["unarchived"]["text"], "3 sessions back in the list. 1 chosen session was not archived.") << shown.dump();
  EXPECT_TRUE(e2e::column(database(), "SELECT id FROM sessions WHERE archived_at IS NOT NULL").empty());
}

TEST_F(LibraryChoice, EveryDayFieldRefusesADayThatDoesNotExistNamingItAndTakesTheCorrectedDayAtOnce) {
  seed_sessions();
  json shown = step("step=days&bad=31.02.2025&good=28.02.2025", "day-fields");
  ASSERT_FALSE(shown.contains("error")) << shown.dump();
  ASSERT_EQ(shown["fields"].size(), 5u) << shown.dump();
  for (const json& field : shown["fields"]) {
    const std::string name = field["name"];
    EXPECT_EQ(field["mistyped"]["answer"], "\u201c31.02.2025\u201d is no day of the calendar: type the day as DD.MM.YYYY.")
        << name << ": " << field.dump();
    EXPECT_EQ(field["mistyped"]["marked"], true) << name;
    EXPECT_EQ(field["corrected"]["answer"], "") << name << ": " << field.dump();
    EXPECT_EQ(field["corrected"]["marked"], false) << name;
  }
  // The corrected days are taken: no session from 28 February on, every unarchived one up to it
  // (a page of them), and the track days of that day.
  EXPECT_EQ(shown["fields"][0]["corrected"]["rows"], 0) << shown.dump();
  EXPECT_EQ(shown["fields"][1]["corrected"]["rows"], 50) << shown.dump();
  EXPECT_EQ(shown["fields"][4]["corrected"]["day"], "2025-02-28") << shown.dump();
}

}  // namespace
