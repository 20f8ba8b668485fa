// GET /device-assignments through the "api" scheme handler on a real library: every logger's
// assignments over time, a closed one with its last day, an open one with none.

#include <gtest/gtest.h>

#include <string>

#include "seam/handler.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::seam {
namespace {

using corvale_core::db::Connection;
using seam_test::ManualWait;
using seam_test::SeamLibrary;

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
  EXPECT_EQ(ask(), std::make_pair(200, std::string("[]")));
  lib.with([](Connection& c) {
    const auto row = [&](const char* id, const char* serial, const char* driver, const char* from, const char* to) {
      testkit::insert_row(c, "device_assignments",
                          {{"id", id}, {"device_kind", "mychron"}, {"device_serial", serial}, {"driver_name", driver},
                           {"valid_from", from}});
      if (to) {
        c.execute("UPDATE device_assignments SET valid_to = ?1 WHERE id = ?2",
                  {std::string_view(to), std::string_view(id)}).value();
      }
    };
    row("00000000-0000-4000-8000-000000000003", "MC-9", "Kim Lee", "2025-03-01", nullptr);
    row("00000000-0000-4000-8000-000000000002", "MC-1", "Ana Ruiz", "2025-05-01", nullptr);
    row("00000000-0000-4000-8000-000000000001", "MC-1", "Kim Lee", "2025-01-10", "2025-05-01");
  });
  EXPECT_EQ(ask(), std::make_pair(200, std::string(
      R"([{"device_kind":"mychron","device_serial":"MC-1","driver_name":"Kim Lee","kart_profile_id":null,)"
      R"("valid_from":"2025-01-10","valid_to":"2025-05-01"},)"
      R"({"device_kind":"mychron","device_serial":"MC-1","driver_name":"Ana Ruiz","kart_profile_id":null,)"
      R"("valid_from":"2025-05-01","valid_to":null},)"
      R"({"device_kind":"mychron","device_serial":"MC-9","driver_name":"Kim Lee","kart_profile_id":null,)"
      R"("valid_from":"2025-03-01","valid_to":null}])")));
}

}  // namespace
}  // namespace corvale_desktop::seam
