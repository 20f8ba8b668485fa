#pragma once

// The end-to-end tests' driver page (checks/app-check.html) in the real program: one start of the
// program per check, on the test's own folders, with the driver's report and a screenshot; and
// reads and writes of the library file while the program is not running.

#include "program_folders.hpp"
#include "testkit/cloud_sign_in.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/process_status.hpp"
#include "testkit/telemetry_laps.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
using nlohmann::json;

// The first column of every row a query gives.
inline std::vector<std::string> column(const fs::path& database, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return out;
}

// Runs a statement on the library while the program is not running.
inline void execute(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << database;
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "") << sql;
  sqlite3_free(message);
  sqlite3_close(db);
}

// The cloud's keys of a seeded session's laps (their series as seeded, in lap order), as a sync
// would have stored them: lap n is the cloud's `cloud_lap(n)` of the cloud session.
inline void seed_cloud_lap_keys(testkit::Connection& c, const std::string& session,
                                const std::vector<corvale_core::ChannelSeriesMap>& laps, const std::string& base_url,
                                const std::string& cloud_session, std::string (*cloud_lap)(int)) {
  const double first = laps.front().channels.at("time").front();
  for (std::size_t n = 1; n <= laps.size(); ++n) {
    const auto lap_time = testkit::query_int(
        c, "SELECT lap_time_ms FROM laps WHERE session_id = '" + session + "' AND lap_number = " + std::to_string(n));
    testkit::insert_row(c, "sync_lap_keys",
                        {{"base_url", base_url}, {"account_user_id", "u1"}, {"record_id", cloud_lap(static_cast<int>(n))},
                         {"session_cloud_id", cloud_session}, {"lap_number", static_cast<std::int64_t>(n)},
                         {"lap_time_ms", lap_time},
                         {"file_start_ms", static_cast<std::int64_t>(std::llround((laps[n - 1].channels.at("time").front() - first) * 1000.0))},
                         {"lap_count", static_cast<std::int64_t>(laps.size())}});
  }
}

using testkit::answer_health_and_sign_in;
using testkit::kSignInToken;

// A value of the driver's query, percent-encoded.
inline std::string query_value(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One start of the program on the driver page with `query`, run by the driver named (checks/
// <driver>-check.js): the driver's report, and the screenshot kept under `screenshot`.
class DriverPageTest : public testing::Test {
 protected:
  json check(const std::string& query, const std::string& screenshot,
             const std::string& driver = "app") {
    auto env = folders_.environment(session_);
    for (const auto& [name, value] : environment_) env[name] = value;
    env["CORVALE_TEST_PROBE_PAGE"] = "/checks/app-check.html?check=" + driver + "&" + query;
    const fs::path log = folders_.root / (screenshot + ".log");
    fs::remove(folders_.probe / "ready");
    std::vector<std::string> argv = launcher_;
    argv.emplace_back(CORVALE_PROGRAM);
    testkit::ChildProcess program(argv, env, log);
    std::optional<testkit::MemoryWatch> watch;
    if (watch_memory_) watch.emplace(program.pid());
    if (!e2e::wait_for_page(program, folders_.probe, page_wait_)) {
      const auto ended = program.wait_for_exit(0ms);
      ADD_FAILURE() << (ended ? "the program ended with " + std::to_string(*ended) + " before the driver page finished: "
                              : std::string("the driver page never finished: "))
                    << testkit::read_text(log);
      // The callers stop at an answer with an error, rather than read on into an empty one, which
      // aborts the test without closing its desktop session.
      return json{{"error", "the driver page never finished"}};
    }
    if (watch) {
      watch->stop();
      samples_ = watch->samples();
    }
    const auto page = json::parse(testkit::read_text(folders_.probe / "page.json"));
    fs::copy_file(folders_.probe / "screenshot.png", e2e::output_folder() / (screenshot + ".png"),
                  fs::copy_options::overwrite_existing);
    program.terminate();
    EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
    const json result = page.value("result", json::object());
    EXPECT_FALSE(result.contains("error")) << result.dump();
    return result;
  }

  // A page of the front end, given by its address fragment.
  json page(const std::string& hash, const std::string& screenshot, const std::string& extra = "") {
    return check("step=page&at=" + query_value(hash) + extra, screenshot);
  }

  fs::path database() const { return folders_.data / "io.r7q.corvale.desktop" / "library.sqlite"; }

  testkit::DesktopSession session_;
  e2e::ProgramFolders folders_;
  // What the program is started through, before its own path (none: the program itself).
  std::vector<std::string> launcher_;
  // Variables the program is started with beside the session's (the zone of its clock: TZ).
  std::map<std::string, std::string> environment_;
  // How long the driver page may run: a driver that runs longer than the probe's own wait names its
  // seconds in CORVALE_TEST_PROBE_SECONDS of `environment_`, and this is a little longer.
  std::chrono::seconds page_wait_ = 180s;
  // With watch_memory_, the program's and its web process's memory over the last check, every 20 ms.
  bool watch_memory_ = false;
  std::vector<testkit::MemorySample> samples_;
};

}  // namespace e2e
