/*
 * Runs the program's start inside the test process and checks what it leaves behind. A typical
 * case prepares files under the harness's temporary root, begins a log capture, calls start with
 * arguments and library access, and then reads the exit code, the app's registered states, its
 * dialogs, the folders on disk and the captured events. The preparation has to come first, because
 * start reads the window flag, opens the library and logs before it returns. Language and formats
 * live in process-wide state, so the test that checks them resets them for each of its cases. The
 * exit and failure cases run in child processes, and the clock test starts this same binary again
 * through a shell script.
 */
#include "base/log.hpp"
#include "commands/assistant_chats.hpp"
#include "context/states.hpp"
#include "harness.hpp"
#include "library/connection.hpp"
#include "preferences/formats.hpp"
#include "preferences/language.hpp"
#include "testkit/library_seed.hpp"

#include <sqlite3.h>
#include "app/window_state.hpp"
#include "context/paths.hpp"
#include "shell/gtk/start_timeline.hpp"
#include "testkit/desktop_session.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

namespace corvale_desktop::testing {
namespace {

TEST(Startup, RefusesAFlowTestBundleWithCode2BeforeAnythingStarts) {
  struct Case {
    std::string identifier;
    bool refused;
  };
  // The match is on the ending ".flowtest", dot included: ".flowtest" alone is refused, "flowtest"
  // is not for want of the dot, and "io.flowtest.desktop" is not because the word stands in the
  // middle.
  for (const auto& c : std::vector<Case>{{"x.flowtest", true},
                                         {".flowtest", true},
                                         {"io.r7q.corvale.flowtest", true},
                                         {"flowtest", false},
                                         {"a.flowtes", false},
                                         {"io.flowtest.desktop", false}}) {
    EXPECT_EQ(is_flow_test_bundle(c.identifier), c.refused) << c.identifier;
  }
  Harness h{.copy_library = false};
  ::testing::internal::CaptureStderr();
  // The identifier alone decides here: the arguments and folders are ordinary, and start still
  // returns 2, a code distinct from the 1 of a library that cannot open.
  EXPECT_EQ(h.start({"corvale"}, {}, "io.r7q.corvale.flowtest"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "corvale: a flow-test bundle without the flow-tests feature: refused (bundle identifier "
            "io.r7q.corvale.flowtest)\n");
  EXPECT_EQ(h.app, nullptr);  // no shell was started
}

TEST(Startup, RegistersTheNineStatesAndRestoresTheWindow) {
  Harness h{.copy_library = false};
  // An ofstream creates no parent folders, so without this the write below would fail silently and
  // the window would start maximized.
  std::filesystem::create_directories(h.root / "config" / "io.r7q.corvale.desktop");
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // closed before start reads it. The spaces and the newline around false are part of the case.
  std::ofstream(h.root / "config" / "io.r7q.corvale.desktop" / "window-state.json") << "  false\n";
  ASSERT_EQ(h.start({"corvale", "--pnoa-year", "2019", "--log-input"}), 0);
  auto& app = *h.app;
  EXPECT_TRUE(app.state<MediaRoots>());
  EXPECT_TRUE(app.state<DownloadControl>());
  EXPECT_TRUE(app.state<VideoImportControl>());
  EXPECT_TRUE(app.state<LibraryActivity>());
  EXPECT_TRUE(app.state<AssistantChats>());
  EXPECT_TRUE(app.state<VideoMoveControl>());
  EXPECT_TRUE(app.state<CloudDownloadControl>());
  // An assertion and not an expectation, since the next line dereferences the state.
  ASSERT_TRUE(app.state<HistoryInputState>());
  EXPECT_TRUE(app.state<HistoryInputState>()->flags.log_input);
  EXPECT_EQ(app.state<MapImagery>()->pnoa_year, 2019);
  ASSERT_TRUE(app.state<WindowPreference>());
  // The flag read from the file also becomes the last saved one, so a later save of the same value
  // has nothing to write.
  EXPECT_FALSE(app.state<WindowPreference>()->last_saved);
  EXPECT_FALSE(app.main_window().maximized);
}

TEST(Startup, AFirstStartOpensMaximized) {
  Harness h{.copy_library = false};
  // No window-state.json exists under this fresh root, and a missing file counts as maximized.
  ASSERT_EQ(h.start(), 0);
  EXPECT_TRUE(h.app->main_window().maximized);
  EXPECT_TRUE(h.app->state<WindowPreference>()->last_saved);
}

TEST(Startup, OpensTheLibraryAndSettlesItsFolders) {
  Harness h{.copy_library = false};
  // The capture has to exist before the start, or the events logged during it would be missed.
  corvale_core::log::Capture capture;
  ASSERT_EQ(h.start(), 0);
  const auto database = h.root / "data" / "io.r7q.corvale.desktop" / "library.sqlite";
  EXPECT_TRUE(std::filesystem::exists(database));
  ASSERT_TRUE(h.app->state<corvale_core::library::LibraryConnection>());
  auto paths = h.app->state<LibraryPaths>();
  ASSERT_TRUE(paths);
  const auto snapshot = paths->snapshot();
  EXPECT_EQ(snapshot.library_dir, h.root / "home" / "Corvale");
  EXPECT_TRUE(std::filesystem::is_directory(snapshot.library_dir / "sessions"));
  EXPECT_TRUE(std::filesystem::is_directory(snapshot.library_dir / "recordings"));
  EXPECT_TRUE(std::filesystem::is_directory(h.root / "data" / "io.r7q.corvale.desktop" / "video-pictures"));
  // Only the library folder goes through canonical, which fails on a path that does not exist; the
  // session "a" is never created. The check shows that a root covers paths below it, not just
  // itself.
  EXPECT_TRUE(h.app->state<MediaRoots>()->covers(std::filesystem::canonical(snapshot.library_dir) / "sessions" / "a"));
  const auto started = capture.with_message("Corvale started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].field("database_path"), database.string());
  EXPECT_EQ(started[0].field("library_reachable"), "true");
  // A missing field becomes an empty text, which fails the length check below instead of throwing.
  // The length check is needed beside the character check, because an empty text holds no wrong
  // character either. Forty lower-case hex digits are the form of a full Git commit hash.
  const std::string commit = started[0].field("app_commit").value_or("");
  EXPECT_EQ(commit.size(), 40u);
  EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
  // The library and its folders are the user's own: private to the user.
  for (const auto& folder : {database.parent_path(), database.parent_path() / "logs"}) {
    // Equality with owner_all means exactly 0700: one bit for the group or for others fails it.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
  }
  // Exactly 0600, as for the log file below: the owner reads and writes, and nobody else has
  // access.
  EXPECT_EQ(std::filesystem::status(database).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(database.parent_path() / "logs" / "corvale.log").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(database.parent_path() / "video-pictures").permissions(),
            std::filesystem::perms::owner_all);
  // The descriptors of the library and the log files are closed in the programs the process starts.
  int ours = 0;
  // On Linux this folder holds one symbolic link for each descriptor the process has open, and a
  // link's target is the path of the open file.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // The error code keeps a descriptor that closes during the walk from throwing. Targets outside
    // the harness's root, such as pipes, terminals and system libraries, are skipped below.
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with(h.root.path().string())) continue;
    ++ours;
    EXPECT_TRUE(fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC) << target;
  }
  // Guards against a loop that matched nothing, in which case the flag check above would never
  // have run.
  EXPECT_GE(ours, 2) << "the library and the log file";
}

// The library still in the old folder is noted although the early open creates the new file.
TEST(Startup, NotesALibraryLeftInTheOldFolder) {
  Harness h{.copy_library = false};
  const auto old_folder = h.root / "config" / "io.r7q.corvale.desktop";
  std::filesystem::create_directories(old_folder);
  // This text is no valid database, so the note can rest only on the file being there, not on
  // opening it.
  std::ofstream(old_folder / "library.sqlite") << "an old library";
  corvale_core::log::Capture capture;
  ASSERT_EQ(h.start(), 0);
  ASSERT_TRUE(std::filesystem::exists(h.root / "data" / "io.r7q.corvale.desktop" / "library.sqlite"));
  const auto notes = capture.with_message(
      "library.sqlite, library.sqlite-wal, library.sqlite-shm and video-pictures in the old folder are no longer "
      "used and can be deleted; the library now lives in the local application data folder; the old folder itself "
      "stays in use for the window position");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].level, corvale_core::log::Level::warn);
  EXPECT_EQ(notes[0].field("old_folder"), old_folder.string());

  Harness second;  // no old library: no note
  // The first start's note is still in this capture; without clearing it the check below would
  // find that one.
  capture.clear();
  ASSERT_EQ(second.start(), 0);
  EXPECT_TRUE(capture.with_message(notes[0].message).empty());
}

TEST(Startup, OpensTheLibraryOnceOffTheWindowThreadAheadOfTheSetupHook) {
  Harness h{.copy_library = false};
  // The program's real access is kept and only its open step is wrapped, so the start still works
  // on a real library.
  LibraryAccess access = program_library_access();
  const auto window_thread = std::this_thread::get_id();
  // Shared ownership lets the wrapper be copied or outlive this scope while every copy records
  // into the one vector that the test reads.
  auto opened_on = std::make_shared<std::vector<std::thread::id>>();
  // The init-capture copies the original open before the assignment replaces it. Calling
  // access.open from inside the wrapper instead would make it call itself without end.
  access.open = [open = access.open, opened_on](const std::filesystem::path& database) {
    // Recorded before the real open runs, so an attempt that failed would be counted too.
    opened_on->push_back(std::this_thread::get_id());
    return open(database);
  };
  ASSERT_EQ(h.start({"corvale"}, access), 0);
  // One entry means that the set-up used the connection opened early and did not open the file a
  // second time.
  ASSERT_EQ(opened_on->size(), 1u);
  EXPECT_NE(opened_on->front(), window_thread);
  EXPECT_TRUE(h.app->state<corvale_core::library::LibraryConnection>());
}

// At start the sessions whose upload failed wait to be sent again, and the language and the formats
// come from the settings; a step that fails is logged and the start goes on without it.
TEST(Startup, PutsFailedUploadsBackToPendingAndReadsTheLanguageAndFormats) {
  struct Case {
    std::string_view name;
    std::string_view sql;      // run on the library before the start
    std::string_view warning;  // empty when every step reads
  };
  for (const Case& c : {
           // The trigger aborts any update of sync_state, which makes the reset itself fail. In
           // the last two cases x'00' stores a blob where text is expected, so the row is found
           // but its value cannot be read as text.
           Case{"every step reads", "", ""},
           Case{"the reset fails",
                "CREATE TRIGGER keep_failed BEFORE UPDATE OF sync_state ON sessions BEGIN SELECT RAISE(ABORT, 'kept'); END",
                "could not reset failed uploads to pending at startup"},
           Case{"the language is no text", "UPDATE settings SET value = x'00' WHERE key = 'language'",
                "could not read the language choice at start"},
           Case{"a format is no text", "UPDATE settings SET value = x'00' WHERE key = 'time_format'",
                "could not read the date and time format at start"},
       }) {
    SCOPED_TRACE(c.name);
    Harness h;
    const auto data = h.root / "data" / "io.r7q.corvale.desktop";
    std::filesystem::create_directories(data);
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    {
      // The inner block closes this connection before the start opens the same file.
      auto library = testkit::new_library(data / "library.sqlite");
      testkit::seed_session(library, "5e55105e-0000-4000-8000-000000000001", {{"sync_state", "failed"}});
      // An uploaded session beside the failed one shows that the reset touches failed ones only:
      // "failed,uploaded" has to become "pending,uploaded".
      testkit::seed_session(library, "5e55105e-0000-4000-8000-000000000002", {{"sync_state", "uploaded"}});
      testkit::run_sql(library, "INSERT INTO settings (key, value) VALUES ('language', 'es'), ('time_format', 'h12')");
      // Runs after the inserts, because the UPDATE statements would match no row before them.
      if (!c.sql.empty()) testkit::run_sql(library, c.sql);
    }
    // These three values are process-wide and survive the harness. Without the reset, the "es"
    // read in one case would still be active in the case where reading the language fails and "en"
    // is expected.
    set_account_language(std::nullopt);
    set_active_language("en");
    set_current_formats({});
    corvale_core::log::Capture capture;
    ASSERT_EQ(h.start(), 0);

    // The inner query sorts by id before the states are joined, so the seeded order ...0001,
    // ...0002 fixes the order of the text.
    const auto states = [&] {
      return *h.app->state<corvale_core::library::LibraryConnection>()->with([](corvale_core::db::Connection& db) {
        return testkit::query_text(db, "SELECT group_concat(sync_state, ',') FROM (SELECT sync_state FROM sessions ORDER BY id)");
      });
    };
    // What is expected follows from the one warning of the case, and the other steps must still
    // succeed. With "the reset fails" the sessions stay "failed,uploaded", yet the language is
    // "es" and the time format is set.
    const bool reset_fails = c.warning.starts_with("could not reset");
    EXPECT_EQ(states(), reset_fails ? "failed,uploaded" : "pending,uploaded");
    const bool language_fails = c.warning.starts_with("could not read the language");
    // A failed read leaves both values as they were reset above: no account language, and "en"
    // active.
    EXPECT_EQ(account_language(), language_fails ? std::nullopt : std::optional<std::string>("es"));
    EXPECT_EQ(active_language(), language_fails ? "en" : "es");
    EXPECT_EQ(current_formats().time_format.has_value(), !c.warning.starts_with("could not read the date"));
    std::vector<std::string> warnings;
    // All three messages are looked up in every case, so one matching element also proves that the
    // other two steps gave no warning.
    for (const std::string_view step : {"could not reset failed uploads to pending at startup",
                                        "could not read the language choice at start",
                                        "could not read the date and time format at start"}) {
      for (const auto& event : capture.with_message(step)) {
        if (event.level == corvale_core::log::Level::warn && event.target == "corvale_desktop") warnings.push_back(event.message);
      }
    }
    if (c.warning.empty()) {
      EXPECT_THAT(warnings, ::testing::IsEmpty());
    } else {
      EXPECT_THAT(warnings, ::testing::ElementsAre(std::string(c.warning)));
      EXPECT_TRUE(capture.with_message(std::string(c.warning)).front().field("error").has_value());
    }
  }
}

TEST(Startup, ALibraryThatCannotOpenShowsItsMessageAndEndsWithCode1) {
  struct Case {
    int user_version;  // -1: not a database at all
    std::string message;
  };
  // Version 37 is one above the 36 that this build knows, the smallest version that must be
  // refused.
  for (const auto& c : std::vector<Case>{
           {37, "This library was opened by a newer version of Corvale and cannot be opened by this one."},
           {-1, "Corvale could not open its library database and cannot continue. Check that the file is not open "
                "elsewhere and that this computer can read it."}}) {
    Harness h{.copy_library = false};
    const auto folder = h.root / "data" / "io.r7q.corvale.desktop";
    const auto database = folder / "library.sqlite";
    std::filesystem::create_directories(folder);
    if (c.user_version < 0) {
      // The text does not begin with the header that SQLite expects at the start of a database
      // file, which gives the "file is not a database" error checked below.
      std::ofstream(database) << "this is not a database, just some text that is long enough to be read";
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
      sqlite3_exec(db, ("PRAGMA user_version = " + std::to_string(c.user_version)).c_str(), nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    corvale_core::log::Capture capture;
    EXPECT_EQ(h.start(), 1);
    // Unlike a refused bundle, this start gets as far as building the app, which is needed to show
    // the dialog. The size is asserted before the element is read.
    ASSERT_EQ(h.app->dialogs().size(), 1u);
    EXPECT_EQ(h.app->dialogs()[0].kind, shell::MessageKind::error);
    EXPECT_EQ(h.app->dialogs()[0].title, "Corvale");
    EXPECT_EQ(h.app->dialogs()[0].message, c.message);
    // The log carries the path and the exact cause, which the dialog leaves out.
    const auto errors = capture.with_message("could not open the library database at " + database.string() + ": " +
                                             (c.user_version == 37
                                                  ? "schema: database is at schema version 37, this build knows 36"
                                                  : "sqlite: file is not a database"));
    EXPECT_EQ(errors.size(), 1u);
    // Nothing after the failed open ran.
    EXPECT_FALSE(h.app->state<LibraryPaths>());
    EXPECT_TRUE(capture.with_message("Corvale started").empty());
  }
}

// A local data folder that cannot hold the logs or the library ends the start with the library's
// message and exit code 1, not with a crash.
TEST(Startup, AnUnusableLocalDataFolderShowsTheMessageAndEndsWithCode1) {
  Harness h{.copy_library = false};
  // With a plain file at this path no folder can be created below it, so both the logs and the
  // library fail.
  std::ofstream(h.root / "data") << "a file where the local data folder should be";
  corvale_core::log::Capture capture;
  EXPECT_EQ(h.start(), 1);
  ASSERT_EQ(h.app->dialogs().size(), 1u);
  EXPECT_EQ(h.app->dialogs()[0].message,
            "Corvale could not open its library database and cannot continue. Check that the file is not open "
            "elsewhere and that this computer can read it.");
  // The missing log files alone do not end the start: it goes on with standard output, and the
  // library's failure is what gives code 1.
  EXPECT_EQ(capture.with_message("could not open the log files; logging to standard output only").size(), 1u);
  EXPECT_TRUE(capture.with_message("Corvale started").empty());
}

TEST(Startup, APageLoadCancelsRunningChatsAndForgetsEarlyCancels) {
  Harness h{.copy_library = false};
  ASSERT_EQ(h.start(), 0);
  auto chats = h.app->state<AssistantChats>();
  auto running = chats->register_chat("chat-1");
  ASSERT_TRUE(running);
  // No chat has this id, so the cancel has nothing to notify and is held for a chat that may still
  // register; early_cancel_count counts such entries.
  chats->cancel("not-started");
  // The finished event goes first: after a started event the chat would already be notified, and
  // the check could not show that finishing leaves it alone.
  h.app->page_load(shell::PageLoadEvent::finished);
  EXPECT_FALSE(running->notified());
  h.app->page_load(shell::PageLoadEvent::started);
  EXPECT_TRUE(running->notified());
  EXPECT_EQ(chats->early_cancel_count(), 0u);
}

// Background tasks have no stop step: the start-up library check may still run, and log, while the
// process exits. The child runs under the sanitizers (leak check included), which end it with an
// error on any use of freed state; it must exit with its own code.
TEST(StartupDeathTest, ExitingRightAfterAStartEndsTheProcessCleanly) {
  // In this style the child runs the test binary afresh instead of continuing from a bare fork,
  // which is unreliable once the process has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Code 7 tells the intended exit from a failed start, which gives 1. std::exit does not unwind
  // the stack, so the harness is never destroyed and its background work may still run while the
  // exit handlers do. The handler takes no captures, hence the static path; it is registered after
  // that path is built, so it runs before the path is destroyed.
  EXPECT_EXIT(
      {
        Harness h;
        if (h.start() != 0) std::_Exit(1);
        // The child's own folders, which exit would leave behind, go as the exit begins.
        static const std::filesystem::path folders = h.root.path();
        std::atexit([] { std::filesystem::remove_all(folders); });
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

// A shell that cannot be built or run stops the program with its message.
TEST(StartupDeathTest, AShellThatFailsToRunStopsTheProgramWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Harness h;  // its folders outlive the child, which ends without removing them
  EXPECT_DEATH(
      {
        AppContext context = build_app_context();
        (void)corvale_desktop::start(context, {"corvale"}, StartOptions{h.folders, program_library_access(), h.launcher},
                                     [](const AppContext&, shell::ShellSetup, const std::vector<std::string>&) -> int {
                                       // This callback takes the place of the function that runs
                                       // the shell. Its exception must not escape start: the
                                       // process has to end with a fixed prefix and the
                                       // exception's own text on standard error, which the pattern
                                       // below matches.
                                       throw std::runtime_error("no display");
                                     });
      },
      "error while running the desktop application: no display");
}

// The parent test sets this variable for the child only. In an ordinary run of the suite it is
// unset and the probe skips itself.
constexpr const char* kStartProbeFile = "CORVALE_TEST_START_PROBE_FILE";

// The steady clock on Linux counts from one point for all processes, so a value written by the
// child can be compared with one taken here.
std::int64_t steady_ns(std::chrono::steady_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Run by the next test in a process of its own: logs a start-up step and writes its milliseconds and
// the moment of the step (steady clock, nanoseconds) to the file named by the environment.
TEST(StartupClockProbe, WritesAStartUpStep) {
  const char* file = std::getenv(kStartProbeFile);
  if (!file) GTEST_SKIP() << "started by Startup.TheStartUpTimesCountFromTheProgramNotFromItsProcess";
  corvale_core::log::Capture capture;
  shell::gtk::mark_start_step("probe");
  // Taken after the step, so it is never earlier than the step itself. Together with the rounding
  // down of ms this can only move the computed start later, which keeps the parent's comparison
  // free of false failures.
  const auto now = std::chrono::steady_clock::now();
  const auto steps = capture.with_message("start-up step");
  ASSERT_EQ(steps.size(), 1u);
  std::ofstream(file) << steps[0].field("ms").value_or("") << " " << steady_ns(now);
}

// A script that builds the program and then replaces itself with it (as scripts/run does) created
// the process long before the program ran: the start-up times leave that time out.
TEST(Startup, TheStartUpTimesCountFromTheProgramNotFromItsProcess) {
  testkit::TempDir dir;
  const auto go = dir / "go";
  const auto probe = dir / "probe";
  // The child gets just these variables: PATH for touch and sleep, and the sanitizer options so
  // that it runs under the same settings.
  std::map<std::string, std::string> env{{kStartProbeFile, probe.string()}};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    // An unset variable is left out, since a std::string cannot be built from a null pointer.
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Resolved here, because inside the script the same link would name the shell.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The "sh" after the script is $0, which makes go $1 and this binary $2. exec replaces the shell
  // within the same process, so the process keeps its early creation time; a plain call would make
  // a new process and the test would prove nothing.
  testkit::ChildProcess script({"/bin/sh", "-c",
                                R"(touch "$1.waiting"; while [ ! -e "$1" ]; do sleep 0.02; done; )"
                                R"(exec "$2" --gtest_filter=StartupClockProbe.WritesAStartUpStep)",
                                "sh", go.string(), self},
                               env, dir / "output");
  // The waiting file proves that the process already exists before the pause and the time taken
  // below.
  ASSERT_TRUE(testkit::wait_for_file(dir / "go.waiting", std::chrono::seconds(60)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the script's own work before the program
  // Must be taken before the go file is written, as the program may start at once after that.
  const auto before_program = std::chrono::steady_clock::now();
  std::ofstream(go) << "go";
  ASSERT_EQ(script.wait_for_exit(std::chrono::seconds(120)), 0) << testkit::read_text(dir / "output");
  // A skipped probe also exits with 0 but writes no file, and reading from a stream that did not
  // open leaves -1 in place. As an example of the final check, let before_program be 1000 ms, the
  // process created at 790, the program started at 1020 and the step at 1030.7. Counted from the
  // program, ms is 10 and 1020.7 passes; counted from the process, ms is 240 and 790.7 fails.
  std::int64_t ms = -1;
  std::int64_t step_at = 0;
  std::ifstream(probe) >> ms >> step_at;
  ASSERT_GE(ms, 0) << testkit::read_text(dir / "output");
  // The step's time less its milliseconds is no earlier than the program's start (ms is rounded down).
  EXPECT_GE(step_at - ms * 1'000'000, steady_ns(before_program));
}

}  // namespace
}  // namespace corvale_desktop::testing
