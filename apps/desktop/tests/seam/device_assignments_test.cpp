// GET /device-assignments through the "api" scheme handler on a real library: every logger's
// assignments over time, a closed one with its last day, an open one with none.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "seam/handler.hpp"
#include "seam_imported.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::seam {
namespace {

using corvale_core::db::Connection;
using seam_test::ManualWait;
using seam_test::SeamLibrary;

// cells is built from lib.cell, and members are set up in declared order, so lib has to stay above
// it.
struct DeviceAssignmentRoutes : ::testing::Test {
  SeamLibrary lib;
  ManualWait manual;
  ApiCells cells{lib.cell, CloudStateCell()};

  std::pair<int, std::string> ask() {
    const ApiRequest request{"GET", "/api/v1/device-assignments", "", {}, false};
    const auto response = answer_api_request(request, cells, manual.wait());
    return {response.status, std::string(response.body.begin(), response.body.end())};
  }
};

TEST_F(DeviceAssignmentRoutes, EveryLoggerWithItsAssignmentsOverTime) {
  // A library without assignments answers an empty list with 200, not an error.
  EXPECT_EQ(ask(), std::make_pair(200, std::string("[]")));
  lib.with([](Connection& c) {
    // Inserts an open assignment and closes it by an UPDATE when a last day is given; a null
    // pointer leaves valid_to unset, which the answer shows as null.
    const auto row = [&](const char* id, const char* serial, const char* driver, const char* from, const char* to) {
      testkit::insert_row(c, "device_assignments",
                          {{"id", id}, {"device_kind", "mychron"}, {"device_serial", serial}, {"driver_name", driver},
                           {"valid_from", from}});
      if (to) {
        c.execute("UPDATE device_assignments SET valid_to = ?1 WHERE id = ?2",
                  {std::string_view(to), std::string_view(id)}).value();
      }
    };
    // The rows go in against the expected order, so the answer cannot be in insertion order: MC-1
    // comes before MC-9, and within MC-1 the January row before the May one. The first MC-1
    // assignment ends on 2025-05-01, the day the next one starts.
    row("00000000-0000-4000-8000-000000000003", "MC-9", "Kim Lee", "2025-03-01", nullptr);
    row("00000000-0000-4000-8000-000000000002", "MC-1", "Ana Ruiz", "2025-05-01", nullptr);
    row("00000000-0000-4000-8000-000000000001", "MC-1", "Kim Lee", "2025-01-10", "2025-05-01");
  });
  EXPECT_EQ(ask(), std::make_pair(200, std::string(
      R"([{"device_kind":"mychron","device_serial":"MC-1","driver_deleted":false,"driver_name":"Kim Lee",)"
      R"("kart_profile_id":null,"valid_from":"2025-01-10","valid_to":"2025-05-01"},)"
      R"({"device_kind":"mychron","device_serial":"MC-1","driver_deleted":false,"driver_name":"Ana Ruiz",)"
      R"("kart_profile_id":null,"valid_from":"2025-05-01","valid_to":null},)"
      R"({"device_kind":"mychron","device_serial":"MC-9","driver_deleted":false,"driver_name":"Kim Lee",)"
      R"("kart_profile_id":null,"valid_from":"2025-03-01","valid_to":null}])")));
}

// A row whose texts a library edited elsewhere stored in another encoding is answered with U+FFFD
// in place of the bytes that do not read, beside the other rows; a driver deleted on the People
// screen is answered as deleted, a namesake of a live driver and a name no driver has are not.
TEST(DeviceAssignmentRoute, AnUnreadableRowAndADeletedDriverAreAnsweredBesideTheOthers) {
  seam_test::AskedLibrary lib;
  lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(seam_test::kScope) + "')");
  const auto created = lib.ask("POST", "/drivers", "", R"({"first_name":"Cai","last_name":"Soto"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string cai = *created.json().as_object()->find("id")->as_string();
  ASSERT_EQ(lib.ask("POST", "/drivers", "", R"({"first_name":"Kim","last_name":"Lee"})").status, 201);
  // A second Kim Lee, archived, beside the live one. The base_url and account_user_id are copied
  // from a driver already there, so one has to exist before this runs, or the SELECT gives no row
  // to insert.
  lib.run("INSERT INTO drivers (id, base_url, account_user_id, name, first_name, archived) SELECT "
          "'00000000-0000-4000-8000-0000000000d9', base_url, account_user_id, 'Kim Lee', 'Kim', 1 FROM drivers LIMIT 1");
  // The assignment inserted below has no driver id, so it can be tied to this deleted driver by
  // name alone.
  ASSERT_EQ(lib.ask("DELETE", "/drivers/" + cai).status, 200);
  // serial and driver are pasted in as SQL expressions, so callers bring their own quotes; that
  // lets a row pass a CAST from bytes in place of a plain text.
  const auto row = [&](const char* id, const std::string& serial, const std::string& driver, const char* from) {
    lib.run("INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, valid_from) VALUES ('" +
            std::string(id) + "', 'mychron', " + serial + ", " + driver + ", '" + from + "')");
  };
  row("00000000-0000-4000-8000-000000000001", "'MC-1'", "'Cai Soto'", "2025-01-10");
  // The last byte, ff, does not occur in UTF-8, and in the next row c3 opens a two-byte sequence
  // that does not go on.
  row("00000000-0000-4000-8000-000000000002", "CAST(X'4d432dff' AS TEXT)", "'Kim Lee'", "2025-02-01");
  row("00000000-0000-4000-8000-000000000003", "'MC-3'", "CAST(X'4361c3' AS TEXT)", "2025-03-01");
  row("00000000-0000-4000-8000-000000000004", "'MC-4'", "'Ana Ruiz'", "2025-04-01");

  const auto answer = lib.ask("GET", "/device-assignments");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto parsed = answer.json();
  const auto* rows = parsed.as_array();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 4u);
  // The rows come by serial, not by id: the second row inserted is last because its unreadable end
  // sorts after the digits. Kim Lee is not deleted since a live driver has the name too, and the
  // broken name matches no driver.
  const std::vector<std::tuple<std::string, std::string, bool>> expected{
      {"MC-1", "Cai Soto", true}, {"MC-3", "Ca\uFFFD", false}, {"MC-4", "Ana Ruiz", false}, {"MC-\uFFFD", "Kim Lee", false}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& object = *(*rows)[i].as_object();
    const auto& [serial, driver, deleted] = expected[i];
    EXPECT_EQ(*object.find("device_serial")->as_string(), serial) << i;
    EXPECT_EQ(*object.find("driver_name")->as_string(), driver) << i;
    EXPECT_EQ(*object.find("driver_deleted"), json::JsonValue(deleted)) << i;
  }
}

// GET /loggers: each logger that a session outside the trash came from, once and in order; a
// session without a logger, and a logger whose every session is in the trash, give none.
TEST_F(DeviceAssignmentRoutes, TheLoggersOfTheSessionsOutsideTheTrash) {
  const auto loggers = [&] {
    const ApiRequest request{"GET", "/api/v1/loggers", "", {}, false};
    const auto response = answer_api_request(request, cells, manual.wait());
    return std::make_pair(static_cast<int>(response.status), std::string(response.body.begin(), response.body.end()));
  };
  EXPECT_EQ(loggers(), std::make_pair(200, std::string("[]")));
  lib.with([](Connection& c) {
    // A session goes to the trash by having deleted_at set, so its row, logger included, stays in
    // the table and the route has to leave it out.
    const auto session = [&](const char* id, std::optional<std::string_view> logger, bool trashed) {
      testkit::seed_session(c, id, {{"device_id", logger}});
      if (trashed) c.execute("UPDATE sessions SET deleted_at = '2025-06-01T10:00:00Z' WHERE id = ?1", {std::string_view(id)}).value();
    };
    // MC-9 has two live sessions and is listed once, after MC-1 although it went in first. MC-1
    // stays through its live session while another is in the trash, MC-5 has a trashed one alone
    // and drops out, and the session with no logger adds nothing.
    session("00000000-0000-4000-8000-000000000011", "MC-9", false);
    session("00000000-0000-4000-8000-000000000012", "MC-1", false);
    session("00000000-0000-4000-8000-000000000013", "MC-1", true);
    session("00000000-0000-4000-8000-000000000014", "MC-5", true);
    session("00000000-0000-4000-8000-000000000015", std::nullopt, false);
    session("00000000-0000-4000-8000-000000000016", "MC-9", false);
  });
  EXPECT_EQ(loggers(), std::make_pair(200, std::string(R"(["MC-1","MC-9"])")));
}

}  // namespace
}  // namespace corvale_desktop::seam
