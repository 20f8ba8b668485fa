// The logger device commands against the fake logger on 127.0.0.1 and a real library file.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "commands/device_commands.hpp"
#include "base/time_text.hpp"
#include "commands/device_download.hpp"
#include "library/schema.hpp"
#include "testkit/fake_logger.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

using namespace std::chrono_literals;
namespace core = corvale_core;

// Makes a database at the current schema version inside `dir`. The caller's TempDir has to outlive
// the returned connection, because the file lies in it.
std::shared_ptr<LibraryConnection> library_in(const testkit::TempDir& dir) {
  return std::make_shared<LibraryConnection>(
      testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));
}

TEST(DeviceCommands, ListingMarksFilesAlreadyInTheLibrary) {
  testkit::FakeLoggerOptions options;
  // Three bytes of content per file are what the expected "size_bytes":3 below comes from.
  for (std::string name : {"a_0001.xrz", "b_0002.xrz", "c_0003.xrz"}) options.files.push_back({name, {1, 2, 3}});
  testkit::FakeLogger logger(options);
  testkit::TempDir dir;
  auto library = library_in(dir);
  ASSERT_TRUE(library->with([](core::db::Connection& c) {
    testkit::seed_session(c, "s1", {{"original_filename", "a_0001.xrz"}});
    testkit::seed_session(c, "s2", {{"original_filename", "c_0003.xrz"}, {"deleted_at", "2026-01-01T00:00:00.000Z"}});
  }));
  const auto entries = list_device_sessions_at(*library, logger.tcp_endpoint(), 5000);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ(json::to_json((*entries)[0]).value(),
            R"({"path":"1:/mem/a_0001.xrz","filename":"a_0001.xrz","size_bytes":3,"date":"17/12/2026",)"
            R"("time":"09:30:00","lap_count":12,"best_lap_ms":48123,"track_name":"Lonato","already_in_library":true})");
  EXPECT_FALSE((*entries)[1].already_in_library);
  EXPECT_FALSE((*entries)[2].already_in_library);  // its session lies in the trash
}

TEST(DeviceCommands, ListingBudgetEndsASlowLogger) {
  // Every pause is shorter than the reply time-out, but the whole answer takes longer than four.
  testkit::FakeLoggerOptions options;
  // The two pauses of 700 ms each stay under the 1000 ms reply time-out, so no single wait can
  // fail. Only the budget for the whole listing, 4 x 1000 ms, can end this run, and the error
  // names those 4 seconds.
  options.pacing.header_delay = 700ms;
  options.pacing.rest_delays = {700ms};
  testkit::FakeLogger logger(options);
  testkit::TempDir dir;
  // The temporary shared_ptr lives until the end of this full expression, so the reference passed
  // to the listing stays valid for the whole call.
  const auto entries = list_device_sessions_at(*library_in(dir), logger.tcp_endpoint(), 1000);
  ASSERT_FALSE(entries.has_value());
  EXPECT_EQ(entries.error(), "the device did not answer within 4 seconds");
  // The budget is four times the time-out: 4 x 250 = 1000 ms. It is capped at 60 seconds, and the
  // largest time-out has to reach that cap without wrapping round in the multiplication.
  EXPECT_EQ(device_listing_budget_ms(250), 1000u);
  EXPECT_EQ(device_listing_budget_ms(UINT64_MAX), 60'000u);
}

TEST(DeviceCommands, ListingRefusesAnAddressThatIsNotIpv4) {
  testkit::TempDir dir;
  const auto library = library_in(dir);
  // In order: a group above 255, too few groups, an IPv6 address, a host name, and groups padded
  // with zeros. The error repeats the text exactly as it was given.
  for (std::string ip : {"192.168.1.300", "10.1", "::1", "localhost", "192.168.001.0001"}) {
    EXPECT_EQ(run_list_device_sessions(library, ip, 10).error(), "not an IPv4 address: " + ip);
  }
}

TEST(DeviceCommands, DiscoveryAnswersTheDevicesHeard) {
  testkit::FakeLoggerOptions options;
  options.discovery_answers = {testkit::fake_discovery_answer("Kart 7")};
  testkit::FakeLogger logger(options);
  core::DiscoveryOptions run;
  run.targets = {logger.udp_endpoint()};
  run.timeout = 200ms;
  // Port 0 lets the system pick a free port, and the loopback address keeps the discovery on this
  // machine.
  run.bind_address = asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0);
  const auto devices = discover_devices_with(run);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(json::to_json(*devices).value(), R"([{"ip":"127.0.0.1","network_name":"Kart 7"}])");
}

TEST(DeviceCommands, AssignmentsByDay) {
  testkit::TempDir dir;
  auto library = library_in(dir);
  ASSERT_TRUE(run_set_device_assignment(library, "mychron", "42", "Ana", std::nullopt, "2026-03-01"));
  // Ben's row starts later than Ana's, so from 2026-05-01 on it takes over from hers. It carries a
  // kart profile, which lets the check below show that Cleo's row replaces it whole.
  ASSERT_TRUE(run_set_device_assignment(library, "mychron", "42", "Ben", "6F9619FF-8B86-D011-B42D-00C04FC964FF",
                                        "2026-05-01"));
  // A second change on the same day: the row written last answers.
  ASSERT_TRUE(run_set_device_assignment(library, "mychron", "42", "Cleo", std::nullopt, "2026-05-01"));
  // Gives the answer as JSON or else the error text, so a failed query shows its reason in the
  // comparison.
  const auto on = [&](const char* day) {
    auto answer = run_device_assignment(library, "42", std::string(day));
    return answer ? json::to_json(*answer).value() : answer.error();
  };
  EXPECT_EQ(on("2026-02-28"), "null");
  // The last day before the next assignment starts still belongs to Ana; the start day itself
  // already belongs to the new driver.
  EXPECT_EQ(on("2026-04-30"), R"({"driver_name":"Ana","kart_profile_id":null})");
  EXPECT_EQ(on("2026-05-01"), R"({"driver_name":"Cleo","kart_profile_id":null})");

  // The open assignment starts on 2026-05-01, so a new one from 2026-04-01 would begin before it
  // and is refused.
  EXPECT_TRUE(run_set_device_assignment(library, "mychron", "42", "Dan", std::nullopt, "2026-04-01")
                  .error()
                  .starts_with("schema: an open mychron assignment for 42 already starts on 2026-05-01"));
  EXPECT_TRUE(run_set_device_assignment(library, "mychron", "42", "Dan", std::nullopt, "2024-1-5")
                  .error()
                  .starts_with("not a YYYY-MM-DD date: 2024-1-5 ("));
  EXPECT_TRUE(run_set_device_assignment(library, "mychron", "42", "Dan", "not-a-uuid", std::nullopt)
                  .error()
                  .starts_with("UUID parsing failed: "));
  // The "sqlite: " prefix shows that the unknown device kind is turned down by the database and
  // not by an earlier check.
  EXPECT_TRUE(run_set_device_assignment(library, "phone", "42", "Dan", std::nullopt, std::nullopt)
                  .error()
                  .starts_with("sqlite: "));
  // Cleo still answers, so none of the four refused writes left a row that changes the result.
  EXPECT_EQ(on("2026-06-01"), R"({"driver_name":"Cleo","kart_profile_id":null})");

  // A row whose name is not UTF-8 (written before the write refused it) is answered readable.
  ASSERT_TRUE(library->with([](core::db::Connection& c) {
    // The bytes are C, l, 0xFF, e, o. The cast from a blob stores them as text unchecked, and 0xFF
    // cannot occur in UTF-8, so the reader has to put U+FFFD in its place.
    return c.execute("UPDATE device_assignments SET driver_name = CAST(X'436CFF656F' AS TEXT) WHERE driver_name = 'Cleo'");
  }));
  EXPECT_EQ(on("2026-06-01"), "{\"driver_name\":\"Cl\uFFFDeo\",\"kart_profile_id\":null}");
}

// An assignment that names no day starts on this computer's day, not on the UTC day: at any hour
// one of these two zones, 25 hours apart, is on another day than UTC.
TEST(DeviceCommands, AssignmentWithoutADayStartsOnThisComputersDay) {
  testkit::TempDir dir;
  auto library = library_in(dir);
  const char* saved = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned.
  const std::string saved_tz = saved ? saved : "";
  for (const std::string zone : {"Pacific/Kiritimati", "Pacific/Pago_Pago"}) {
    ::setenv("TZ", zone.c_str(), 1);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // The expected day is worked out from the zone's own offset at this instant, without relying
    // on the TZ variable that the command reads.
    const core::DateTime here{.utc = now, .offset_seconds = core::zone_offset_seconds(zone, now).value()};
    const auto today = core::calendar_date(here);
    const auto day_before = std::chrono::year_month_day(std::chrono::sys_days(today) - std::chrono::days(1));
    // The zone name doubles as the device id, so the second round does not meet the assignment
    // written in the first.
    ASSERT_TRUE(run_set_device_assignment(library, "mychron", zone, "Ana", std::nullopt, std::nullopt)) << zone;
    const auto on = [&](const std::chrono::year_month_day& day) {
      auto answer = run_device_assignment(library, zone, core::format_day(day).value());
      return answer ? json::to_json(*answer).value() : answer.error();
    };
    EXPECT_EQ(on(today), R"({"driver_name":"Ana","kart_profile_id":null})") << zone;
    // A start taken from the wrong calendar day would show here or in the check above, depending
    // on whether it was too early or too late.
    EXPECT_EQ(on(day_before), "null") << zone;
  }
  // A variable that was not set is removed again, because an empty TZ is not the same as none.
  // Later tests in this process see the same environment.
  if (saved) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(DeviceCommands, CancelRaisesTheStopFlag) {
  // No download is running here: the stop can be raised on an idle control.
  auto control = std::make_shared<DownloadControl>();
  run_cancel_download(control);
  EXPECT_TRUE(control->stop.stop_requested());
}

}  // namespace
}  // namespace corvale_desktop::commands
