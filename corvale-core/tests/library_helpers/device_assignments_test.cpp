/*
 * Keeps the history of who drives with a device as a chain of day spans, and answers who had it on
 * a given day. A new assignment closes the open row, the one without valid_to, on its own start
 * day and adds a new open row, so the order of the assignments matters. The tests compare the
 * whole chain as one text before and after a refused or failed write, to show that nothing was
 * half done. Kind and serial together select a chain.
 */
#include "library/device_assignments.hpp"

#include <gtest/gtest.h>

#include "base/time_text.hpp"
#include "library_fixture.hpp"

namespace corvale_core::library {
namespace {

using std::chrono::year_month_day;

year_month_day day(std::string_view text) { return *parse_day(text); }

class DeviceAssignments : public LibraryTest {
 protected:
  // The serial is fixed, so assignments made through this helper share one chain unless the kind
  // differs.
  void assign(std::string_view driver, std::string_view from, std::string_view kind = "mychron") {
    auto done = assign_device(c(), kind, "SN-1", driver, std::nullopt, day(from));
    ASSERT_TRUE(done) << done.error().to_string();
  }
  // The driver's name on the day, or "-" when nobody is assigned.
  std::string on(std::string_view text, std::string_view kind = "mychron") {
    // Two levels of result: the outer one fails when the read fails, the inner one is empty when
    // nobody holds the day.
    auto found = find_device_assignment(c(), kind, "SN-1", day(text));
    EXPECT_TRUE(found) << found.error().to_string();
    return found && *found ? (*found)->driver_name : "-";
  }
  std::string chain() {
    // An open row ends in "..", as in "B 2024-05-10..". Without ifnull its whole text would be
    // NULL, and group_concat would leave the row out.
    return testkit::query_text(
        c(), "SELECT group_concat(driver_name || ' ' || valid_from || '..' || ifnull(valid_to, ''), '; ') FROM "
             "(SELECT * FROM device_assignments ORDER BY rowid)");
  }
};

TEST_F(DeviceAssignments, ChainOfDaySpans) {
  EXPECT_EQ(on("2024-03-01"), "-");  // never assigned
  assign("A", "2024-03-01");
  assign("B", "2024-05-10");
  // A is closed on the day B starts, not on the day before, so both rows name 2024-05-10.
  EXPECT_EQ(chain(), "A 2024-03-01..2024-05-10; B 2024-05-10..");
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM device_assignments WHERE updated_at IS NOT NULL"), 2);

  // The shared day 2024-05-10 goes to B, which makes 2024-05-09 the last day of A. The open row
  // has no end, so B also answers for 2030.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-02-29", "-"}, {"2024-03-01", "A"}, {"2024-05-09", "A"}, {"2024-05-10", "B"}, {"2030-01-01", "B"}};
  for (const auto& [when, who] : cases) EXPECT_EQ(on(when), who) << when;

  assign("B", "2024-06-01");  // the same driver again still starts a new row
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM device_assignments"), 3);
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM device_assignments WHERE valid_to IS NULL"), 1);
}

TEST_F(DeviceAssignments, BackdatingPastTheOpenRowIsRefused) {
  assign("A", "2024-03-01");
  assign("B", "2024-05-10");
  const std::string before = chain();
  // The day lies inside A's closed span, but the comparison is with the start of the open row,
  // 2024-05-10. An earlier start is refused; the closed spans are not split to make room.
  auto refused = assign_device(c(), "mychron", "SN-1", "C", std::nullopt, day("2024-04-01"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "schema: an open mychron assignment for SN-1 already starts on 2024-05-10, after the new assignment's "
            "2024-04-01 - backdating past it would erase it");
  EXPECT_EQ(chain(), before);
}

TEST_F(DeviceAssignments, SameDayReassignmentAnswersTheNewestDriver) {
  assign("A", "2024-03-01");
  assign("B", "2024-03-01");
  // An equal start day is accepted, unlike an earlier one, and leaves A with a span that starts
  // and ends on the same day.
  EXPECT_EQ(chain(), "A 2024-03-01..2024-03-01; B 2024-03-01..");
  EXPECT_EQ(on("2024-03-01"), "B");  // the open row wins the tie
  EXPECT_EQ(on("2024-03-02"), "B");

  assign("C", "2024-03-01");
  assign("D", "2024-03-05");
  // On 2024-03-01 the rows A, B and C all hold the day and all are closed now: the last added wins.
  EXPECT_EQ(on("2024-03-01"), "C");
  // C was closed on 2024-03-05, when D started, so this is the last day on which C still answers.
  EXPECT_EQ(on("2024-03-04"), "C");
  EXPECT_EQ(on("2024-03-05"), "D");
}

TEST_F(DeviceAssignments, AFailedInsertLeavesTheOpenRowOpen) {
  assign("A", "2024-03-01");
  // The trigger refuses only the insert. Closing A's row is an update and would go through, so
  // this shows that both belong to one transaction.
  testkit::run_sql(c(),
                   "CREATE TRIGGER refuse_insert BEFORE INSERT ON device_assignments BEGIN SELECT RAISE(ABORT, "
                   "'refused by test'); END");
  auto failed = assign_device(c(), "mychron", "SN-1", "B", std::nullopt, day("2024-05-10"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), LibraryError::Kind::database);
  // Had the update stayed, A would end on 2024-05-10 and nobody would hold the device from then
  // on.
  EXPECT_EQ(chain(), "A 2024-03-01..");
  // A transaction left open would make the next BEGIN on this connection fail.
  EXPECT_FALSE(c().in_transaction());
}

// A serial or a driver name that is not UTF-8 is refused before anything is written, since every
// later read of the row would refuse it.
TEST_F(DeviceAssignments, TextsThatAreNotUtf8AreRefusedAtTheWrite) {
  assign("A", "2024-03-01");
  const std::string before = chain();
  struct Case {
    std::string serial;
    std::string driver;
    std::string refusal;
  };
  // The byte ff never occurs in UTF-8, and c3 announces a second byte that is missing here. The
  // refusal names the text at fault, serial or driver.
  const std::vector<Case> cases{
      {"SN-\xff", "B", "schema: the device serial of a mychron assignment is not UTF-8 text"},
      {"SN-1", "Cai \xc3", "schema: the driver name of a mychron assignment is not UTF-8 text"},
      {"SN-1", "Cai \xed\xa0\x80", "schema: the driver name of a mychron assignment is not UTF-8 text"},  // a surrogate
  };
  for (const Case& k : cases) {
    auto refused = assign_device(c(), "mychron", k.serial, k.driver, std::nullopt, day("2024-05-10"));
    ASSERT_FALSE(refused) << k.driver;
    EXPECT_EQ(refused.error().to_string(), k.refusal);
    EXPECT_EQ(chain(), before);
  }
  assign("Caí Sötö", "2024-05-10");  // UTF-8 beyond ASCII goes in
  EXPECT_EQ(on("2024-05-10"), "Caí Sötö");
}

TEST_F(DeviceAssignments, KartProfileAndKinds) {
  const Uuid kart = *parse_uuid("6F9619FF-8B86-D011-B42D-00C04FC964FF");
  ASSERT_TRUE(assign_device(c(), "camera", "SN-1", "Cam", kart, day("2024-01-01")));
  // Parsed from upper case, stored in lower case with hyphens.
  EXPECT_EQ(testkit::query_text(c(), "SELECT kart_profile_id FROM device_assignments"),
            "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  auto found = find_device_assignment(c(), "camera", "SN-1", day("2024-02-01"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, (AssignedDriver{"Cam", kart}));

  EXPECT_EQ(on("2024-02-01"), "-");  // the mychron of the same serial is another chain
  EXPECT_EQ(on("2024-02-01", "camera"), "Cam");

  // Reading is lenient: braces and missing hyphens are accepted, and a text that is no UUID gives
  // a driver without a kart profile instead of an error.
  const std::pair<const char*, std::optional<Uuid>> stored[] = {
      {"'not a uuid'", std::nullopt},
      {"NULL", std::nullopt},
      {"'{6f9619ff-8b86-d011-b42d-00c04fc964ff}'", kart},
      {"'6f9619ff8b86d011b42d00c04fc964ff'", kart}};
  for (const auto& [text, expected] : stored) {
    // The quotes are part of the listed texts, which lets NULL stand among them. The update has no
    // WHERE, as the table holds a single row here.
    testkit::run_sql(c(), "UPDATE device_assignments SET kart_profile_id = " + std::string(text));
    auto read = find_device_assignment(c(), "camera", "SN-1", day("2024-02-01"));
    ASSERT_TRUE(read && *read) << text;
    EXPECT_EQ((*read)->kart_profile_id, expected) << text;
  }

  auto bad_kind = assign_device(c(), "phone", "SN-1", "X", std::nullopt, day("2024-01-01"));
  ASSERT_FALSE(bad_kind);
  // An unknown kind comes back as a database error, not as one of the schema refusals that bad
  // texts get.
  EXPECT_EQ(bad_kind.error().kind(), LibraryError::Kind::database);
}

}  // namespace
}  // namespace corvale_core::library
