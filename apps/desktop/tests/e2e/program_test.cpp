// Starts the real program in a private desktop session (Xvfb and its own D-Bus bus) with temporary
// folders, and checks what a person would see: the window with the embedded page, a command answered,
// an event received, a screenshot; then a second start handing its arguments to the first.

#include "program_folders.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/source_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using e2e::output_folder;
using e2e::ProgramFolders;

int user_version(const fs::path& database) {
  sqlite3* db = nullptr;
  int version = -1;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      version = sqlite3_column_int(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return version;
}

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TEST(Program, ShowsTheEmbeddedPageAnswersCommandsAndHandsASecondStartToTheFirst) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  const auto env = folders.environment(session);
  const fs::path first_log = folders.root / "first.log";

  // A desktop session runs its accessibility bus before any program starts; a fresh test session
  // would start it on the program's first request to it, inside the time measured below.
  testkit::ChildProcess a11y({"/usr/bin/dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                              "org.a11y.Bus.GetAddress"},
                             env, folders.root / "a11y.log");
  (void)a11y.wait_for_exit(30s);

  // Arguments that GLib and GTK would take for themselves are not theirs: the first would make the
  // process wait as a service with no window, the second pick a screen that does not exist.
  // The page's logger-file picker is answered with a file of the test's.
  const fs::path logger_file = folders.root / "logs" / "a.xrk";
  fs::create_directories(logger_file.parent_path());
  std::ofstream(logger_file) << "x";
  std::ofstream(folders.probe / "picks.txt") << logger_file.string() << "\n";

  const std::int64_t started_at = wall_ms();
  testkit::ChildProcess first({CORVALE_PROGRAM, "--gapplication-service", "--display=nowhere:9"}, env, first_log);
  ASSERT_TRUE(e2e::wait_for_page(first, folders.probe, 120s)) << testkit::read_text(first_log);

  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  EXPECT_EQ(page["href"], "corvale://localhost/index.html");
  EXPECT_EQ(page["coreVersion"], "0.1.0");
  EXPECT_NE(std::find(page["events"].begin(), page["events"].end(), "shell-probe"), page["events"].end());
  // The status commands: the build, and the cloud of a program that is not signed in, in words.
  EXPECT_TRUE(page["build"].get<std::string>().starts_with("2.18.0 (")) << page.dump();
  EXPECT_EQ(page["cloudReach"], "Signed out");
  // The picker command opened the system's file chooser with the logger files' filter.
  EXPECT_EQ(page["picked"], nlohmann::json::array({logger_file.string()}));
  EXPECT_EQ(testkit::read_text(folders.probe / "picker.txt"), "files many\nTelemetry xrz hrz xrk drk rrk csv zip\nAll files\n");
  // The diagnostics command wrote the page's line into the program's log file; the terminal shows
  // warnings and errors only.
  const fs::path log_file = folders.data / "io.r7q.corvale.desktop" / "logs" / "corvale.log";
  bool logged = false;
  for (int i = 0; i < 100 && !logged; ++i) {
    logged = testkit::read_text(log_file).find("webview diagnostic: status page ready") != std::string::npos;
    if (!logged) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(logged) << testkit::read_text(log_file);
  // The start-up work that reads the whole library (here the clock rule's first run) waits for the
  // window's first frame of the page.
  std::string log_text = testkit::read_text(log_file);
  for (int i = 0; i < 100 && log_text.find("clock rule run over the library at start") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    log_text = testkit::read_text(log_file);
  }
  const auto first_frame = log_text.find("step=\"first frame drawn\"");
  const auto clock_rule = log_text.find("clock rule run over the library at start");
  ASSERT_NE(first_frame, std::string::npos) << log_text;
  ASSERT_NE(clock_rule, std::string::npos) << log_text;
  EXPECT_LT(first_frame, clock_rule) << log_text;
  // The terminal shows no debug or info lines, and no warning of the toolkit or the web view at
  // start (the web view's about GL was one). The accessibility bus and its registry belong to the
  // desktop session, not the program: on a loaded machine the test session can start either too
  // late for the web process, which then says so; those lines are not the program's.
  std::string terminal;
  std::istringstream terminal_lines(testkit::read_text(first_log));
  for (std::string line; std::getline(terminal_lines, line);) {
    const bool session_accessibility = line.find("connect to a11y bus") != std::string::npos ||
                                       line.find("connect to atspi registry") != std::string::npos;
    if (!session_accessibility) terminal += line + "\n";
  }
  for (const char* line : {"Z debug corvale", "Z info corvale", "WARNING **"}) {
    EXPECT_EQ(terminal.find(line), std::string::npos) << terminal;
  }
  // A channel object of the page travels among the arguments as the identifier the commands read.
  const std::string channel = page["channelArgument"].get<std::string>();
  EXPECT_TRUE(channel.starts_with(R"({"onEvent":"corvale-channel:)") && channel.ends_with(R"("})")) << channel;

  // Start to first painted page: process start to the page's first contentful paint.
  ASSERT_TRUE(page["firstContentfulPaint"].is_number());
  const double painted_at = page["timeOrigin"].get<double>() + page["firstContentfulPaint"].get<double>();
  const auto first_paint_ms = static_cast<std::int64_t>(painted_at) - started_at;
  const auto load_started_ms = static_cast<std::int64_t>(page["timeOrigin"].get<double>()) - started_at;
  std::cout << "start to first painted page: " << first_paint_ms << " ms (page load started at " << load_started_ms
            << " ms)\n";
  RecordProperty("first_paint_ms", std::to_string(first_paint_ms));

  EXPECT_EQ(user_version(folders.data / "io.r7q.corvale.desktop" / "library.sqlite"), 36);
  // A first start opens maximized; the window stays so (without a window manager the maximize is
  // never carried out), so its state file is never written.
  EXPECT_FALSE(fs::exists(folders.config / "io.r7q.corvale.desktop" / "window-state.json"));
  // The web view keeps its data in folders named after the identifier, and nowhere else (the
  // toolkit's file chooser keeps its list of recent files beside them, written through a temporary
  // file of that name and a suffix, which a loaded machine can catch before its rename).
  std::vector<std::string> data_entries;
  for (const auto& entry : fs::directory_iterator(folders.data)) {
    if (!entry.path().filename().string().starts_with("recently-used.xbel")) data_entries.push_back(entry.path().filename());
  }
  EXPECT_EQ(data_entries, std::vector<std::string>{"io.r7q.corvale.desktop"});
  EXPECT_TRUE(fs::is_directory(folders.data / "io.r7q.corvale.desktop" / "web-view"));

  const fs::path out = output_folder();
  fs::copy_file(folders.probe / "screenshot.png", out / "screenshot.png", fs::copy_options::overwrite_existing);
  EXPECT_GT(fs::file_size(out / "screenshot.png"), 1000u);

  // A second start hands its arguments to the first and ends.
  testkit::ChildProcess second({CORVALE_PROGRAM, "--pnoa-year", "2019"}, env, folders.root / "second.log");
  EXPECT_EQ(second.wait_for_exit(60s), 0) << testkit::read_text(folders.root / "second.log");
  const std::string warning = "map imagery: --pnoa-year reached the running app and is ignored";
  bool warned = false;
  for (int i = 0; i < 100 && !warned; ++i) {
    warned = testkit::read_text(first_log).find(warning) != std::string::npos;
    if (!warned) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(warned) << testkit::read_text(first_log);
  EXPECT_FALSE(first.wait_for_exit(0ms).has_value()) << "the first start must still run";

  first.terminate();
  EXPECT_EQ(first.wait_for_exit(30s), 0) << testkit::read_text(first_log);
  EXPECT_FALSE(fs::exists(folders.config / "io.r7q.corvale.desktop" / "window-state.json"));
}

TEST(Program, ALibraryOfANewerVersionShowsItsMessageAndEndsWithCode1) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  const fs::path database = folders.data / "io.r7q.corvale.desktop" / "library.sqlite";
  fs::create_directories(database.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "PRAGMA user_version = 37", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  const fs::path log = folders.root / "newer.log";
  testkit::ChildProcess program({CORVALE_PROGRAM}, folders.environment(session), log);
  EXPECT_EQ(program.wait_for_exit(90s), 1) << testkit::read_text(log);
  EXPECT_EQ(testkit::read_text(folders.probe / "dialog.txt"),
            "Corvale\nThis library was opened by a newer version of Corvale and cannot be opened by this one.\n");
  EXPECT_NE(testkit::read_text(log).find("could not open the library database at " + database.string() +
                                         ": schema: database is at schema version 37, this build knows 36"),
            std::string::npos);
  EXPECT_EQ(user_version(database), 37);  // the newer file is left as it was
}

TEST(Program, PlaysTwoLibraryVideosSideBySideThroughTheMediaScheme) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  const fs::path videos = testkit::shared_dir() / "testdata" / "gpmf";
  const std::string clip = (videos / "karma.mp4").string();
  auto env = folders.environment(session);
  env["CORVALE_TEST_PROBE_PAGE"] = "/playback.html?a=" + clip + "&b=" + clip;
  const fs::path log = folders.root / "playback.log";

  testkit::ChildProcess program({CORVALE_PROGRAM, "--allow-media-root", videos.string()}, env, log);
  ASSERT_TRUE(e2e::wait_for_page(program, folders.probe, 120s)) << testkit::read_text(log);
  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  // Both players got past the first second of the clip, which needs the file's index at its end
  // (fetched by a range request) and decoded frames.
  EXPECT_GT(page["videoA"].get<double>(), 1.0) << page.dump();
  EXPECT_GT(page["videoB"].get<double>(), 1.0) << page.dump();
  fs::copy_file(folders.probe / "screenshot.png", output_folder() / "playback.png", fs::copy_options::overwrite_existing);

  program.terminate();
  EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
}

// The page asks the local API on the "api" scheme as the front end does: reads, a write whose JSON
// body makes the web view ask first with OPTIONS, a body past the limit, and a path with no route.
TEST(Program, ThePageReadsAndWritesThroughTheApiScheme) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  auto env = folders.environment(session);
  env["CORVALE_TEST_PROBE_PAGE"] = "/api-check.html";
  // The media engine's registry of a new user.
  const fs::path registry = folders.home / ".cache" / "gstreamer-1.0" / "registry.bin";
  env["GST_REGISTRY"] = registry.string();
  const fs::path log = folders.root / "api.log";

  testkit::ChildProcess program({CORVALE_PROGRAM}, env, log);
  ASSERT_TRUE(e2e::wait_for_page(program, folders.probe, 120s)) << testkit::read_text(log);
  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  ASSERT_TRUE(page["result"].is_object()) << page.dump();
  const auto& results = page["result"]["results"];
  ASSERT_TRUE(results.is_object()) << page.dump();
  const auto answer = [&](const char* name) -> std::pair<int, std::string> {
    const auto& r = results[name];
    EXPECT_FALSE(r.contains("failed")) << name << ": " << r.dump();
    return {r.value("status", 0), r.value("body", std::string())};
  };
  EXPECT_EQ(answer("drivers"), (std::pair<int, std::string>{200, "[]"}));
  EXPECT_EQ(answer("putView"), (std::pair<int, std::string>{200, R"({"rotation_deg":15.0})"}));
  EXPECT_EQ(answer("getView"), (std::pair<int, std::string>{200, R"({"rotation_deg":15.0})"}));
  EXPECT_EQ(answer("tooLarge"), (std::pair<int, std::string>{413, R"({"error":"The request body is too large."})"}));
  EXPECT_EQ(answer("missing"), (std::pair<int, std::string>{404, R"({"error":"Not available on this computer"})"}));
  EXPECT_EQ(results["drivers"]["type"], "application/json");
  fs::copy_file(folders.probe / "screenshot.png", output_folder() / "api-check.png", fs::copy_options::overwrite_existing);
  // A page without video still finds the media engine's registry made for the new user, so that the
  // first video's player does not hold the page up making it.
  const auto registry_made = [&] {
    std::error_code ec;
    return fs::file_size(registry, ec) > 0 && !ec;
  };
  for (auto until = std::chrono::steady_clock::now() + 60s; !registry_made() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(registry_made()) << "no media engine registry at " << registry;

  program.terminate();
  EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
}

// A page whose script runs after its load event (the program's page starts its script after its
// first frame) still hears the shell's early events: the bridge keeps them until the page's run has
// ended, and hands none of them to a listener after it.
TEST(Program, APageWhoseScriptRunsAfterItsLoadHearsTheEarlyEvents) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  auto env = folders.environment(session);
  env["CORVALE_TEST_PROBE_PAGE"] = "/checks/early-events-check.html";
  const fs::path log = folders.root / "early-events.log";

  testkit::ChildProcess program({CORVALE_PROGRAM}, env, log);
  ASSERT_TRUE(e2e::wait_for_page(program, folders.probe, 120s)) << testkit::read_text(log);
  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  ASSERT_TRUE(page["result"].is_object()) << page.dump();
  EXPECT_EQ(page["result"]["keptAfterLoad"], true) << page.dump();
  EXPECT_EQ(page["result"]["keptAfterRun"], false) << page.dump();

  program.terminate();
  EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
}

// The page opens an imported session and its telemetry through the "api" scheme.
TEST(Program, ThePageOpensAnImportedSessionThroughTheApiScheme) {
  testkit::DesktopSession session;
  ProgramFolders folders;
  const fs::path database = folders.data / "io.r7q.corvale.desktop" / "library.sqlite";
  fs::create_directories(database.parent_path());
  std::string session_id;
  {
    auto library = testkit::new_library(database);
    const auto bytes = testkit::lap_xrk({.laps = 3});
    namespace import = corvale_core::library::import;
    auto imported = import::import_session_file(library, bytes, import::hash_file_sha256_hex(bytes),
                                                {"run.xrk", folders.data / "run.xrk"});
    ASSERT_TRUE(imported.has_value()) << import::to_string(imported.error());
    session_id = corvale_core::to_string(imported->session_id);
  }
  auto env = folders.environment(session);
  env["CORVALE_TEST_PROBE_PAGE"] = "/api-check.html?session=" + session_id;
  const fs::path log = folders.root / "session.log";

  testkit::ChildProcess program({CORVALE_PROGRAM}, env, log);
  ASSERT_TRUE(e2e::wait_for_page(program, folders.probe, 120s)) << testkit::read_text(log);
  const auto page = nlohmann::json::parse(testkit::read_text(folders.probe / "page.json"));
  const auto& results = page["result"]["results"];
  ASSERT_TRUE(results.is_object()) << page.dump();
  ASSERT_EQ(results["detail"].value("status", 0), 200) << results["detail"].dump();
  const auto detail = nlohmann::json::parse(results["detail"]["body"].get<std::string>());
  EXPECT_EQ(detail["id"], session_id);
  EXPECT_FALSE(detail["laps"].empty());
  EXPECT_EQ(detail["sync_revision"], 0);
  ASSERT_EQ(results["telemetry"].value("status", 0), 200) << results["telemetry"].dump().substr(0, 300);
  const auto telemetry = nlohmann::json::parse(results["telemetry"]["body"].get<std::string>());
  EXPECT_FALSE(telemetry["data"].empty());
  EXPECT_FALSE(telemetry["laps"].empty());

  program.terminate();
  EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
}

}  // namespace
