/*
 * Sets up logging through program_config and configure, then checks the outcome through enabled, a
 * Capture, the terminal output or the text of corvale.log. The configuration outlives the call
 * that sets it, so each test begins with its own. A test that reads the file back first configures
 * again without a folder, which closes the file. The last test ends its process, so it does its
 * logging in a child.
 */
#include "base/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "testkit/temp_dir.hpp"

namespace corvale_core::log {
namespace {

TEST(Log, TargetLevelsFollowTheLongestPrefix) {
  configure(program_config(std::nullopt));
  EXPECT_TRUE(enabled(Level::debug, "corvale_desktop::sync_journal"));
  EXPECT_FALSE(enabled(Level::debug, "corvale_core::library"));
  EXPECT_TRUE(enabled(Level::info, "corvale_core::library"));
  // The name shares all 15 characters of corvale_desktop but goes on without a separator, so it
  // gets the same answer as the unknown target below.
  EXPECT_FALSE(enabled(Level::debug, "corvale_desktopper"));  // a prefix matches whole segments
  EXPECT_FALSE(enabled(Level::debug, "other"));
}

TEST(Log, CaptureSeesFieldsAndFileGetsTheLine) {
  testkit::TempDir dir;
  auto config = program_config(dir.path());
  config.to_stdout = false;
  configure(config);
  // The capture has to exist before the event is logged. The file is open at the same time, so one
  // call to info is checked on both ways out.
  Capture capture;
  info("corvale_core::library", "library opened", {{"file", "/tmp/a b.sqlite"}, {"sessions", 3}});
  const auto events = capture.with_message("library opened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("sessions"), "3");
  configure(program_config(std::nullopt));  // closes the file
  std::ifstream in(dir / "corvale.log");
  std::stringstream text;
  text << in.rdbuf();
  // The value with a space is quoted and the number is bare. The search starts at the target, so
  // what the line holds before it is not checked.
  EXPECT_NE(text.str().find("corvale_core::library: library opened file=\"/tmp/a b.sqlite\" sessions=3"),
            std::string::npos);
}

// A file that cannot be opened gives an empty string, not an error; the searches for expected text
// then fail and show it.
std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Log, ControlCharactersOfValuesAndMessagesAreEscaped) {
  struct Case {
    std::string value;
    std::string written;
  };
  // The nul row passes its length, 9, because a string built from the bare literal would stop at
  // the zero byte after three characters. The csi row splits its literal because the hex escape
  // would otherwise take in the 2 that follows. Its two bytes C2 9B are the one character U+009B,
  // so they give one escape, not two.
  const std::vector<Case> cases{
      {"plain.xrk", "plain.xrk"},
      {"caf\xc3\xa9\xc2\xa0lap.xrk", "caf\xc3\xa9\xc2\xa0lap.xrk"},  // letters and a no-break space stay
      {"a b.xrk", R"("a b.xrk")"},
      {R"(q"b\.xrk)", R"("q\"b\\.xrk")"},
      {"line\nbreak\r.xrk", R"("line\nbreak\r.xrk")"},
      {"tab\t.xrk", R"("tab\t.xrk")"},
      {"\x1b[31mred\x1b[0m.xrk", R"("\u001b[31mred\u001b[0m.xrk")"},
      {std::string("nul\0bell\a", 9), R"("nul\u0000bell\u0007")"},
      {"del\x7f.xrk", R"("del\u007f.xrk")"},
      {"csi\xc2\x9b" "2J.xrk", R"("csi\u009b2J.xrk")"},
  };
  testkit::TempDir dir;
  auto config = program_config(dir.path());
  config.to_stdout = false;
  configure(config);
  for (const auto& c : cases) info("corvale_core::library", "file read", {{"file", c.value}});
  // A message is written without quotes, yet its control characters are escaped too. A raw newline
  // here would start a new line in the file that reads like a separate INFO event.
  info("corvale_desktop::commands", "webview diagnostic: \x1b]0;title\x07shown\nINFO forged");
  configure(program_config(std::nullopt));  // closes the file
  const std::string text = read_file(dir / "corvale.log");
  for (const auto& c : cases) {
    // The text before the field and the newline after it pin the value at both ends, so a missing
    // quote or an extra character fails the match.
    EXPECT_NE(text.find(" file read file=" + c.written + "\n"), std::string::npos) << c.written << "\n"
                                                                                   << text;
  }
  EXPECT_NE(text.find("webview diagnostic: \\u001b]0;title\\u0007shown\\nINFO forged\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(Log, TheTerminalShowsWarningsAndErrorsAndTheFileEveryPassingEvent) {
  testkit::TempDir dir;
  // Unlike the tests above, this one leaves to_stdout as program_config sets it, since the
  // terminal is part of what is checked.
  configure(program_config(dir.path()));
  ::testing::internal::CaptureStdout();
  // The debug event needs a corvale_desktop target: debug is off for corvale_core::library, where
  // the event would be missing from the file as well.
  debug("corvale_desktop::shell", "start-up step", {{"step", "window shown"}});
  info("corvale_core::library", "library opened");
  warn("corvale_desktop", "could not read the window state");
  error("corvale_core::library", "the import failed");
  const std::string terminal = ::testing::internal::GetCapturedStdout();
  configure(program_config(std::nullopt));  // closes the file
  const std::string file = read_file(dir / "corvale.log");
  for (const char* line :
       {"start-up step", "library opened", "could not read the window state", "the import failed"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(terminal.find("start-up step"), std::string::npos) << terminal;
  EXPECT_EQ(terminal.find("library opened"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("corvale_desktop: could not read the window state"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("corvale_core::library: the import failed"), std::string::npos) << terminal;
}

// The program's tasks have no stop step: one may still log while the process exits. The child
// process runs under the sanitizers (leak check included), which end it with an error on any use of
// freed log state; it must exit with its own code.
TEST(LogDeathTest, AnExitWhileATaskLogsEndsTheProcessCleanly) {
  // In this style the child runs the test program afresh up to the death test instead of going on
  // from a fork, so threads of the parent cannot disturb it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testkit::TempDir dir;
  // std::exit does not destroy local objects, so dir never cleans up in the child and the folder
  // is removed by hand before the exit.
  EXPECT_EXIT(
      {
        auto config = program_config(dir.path());
        config.to_stdout = false;
        configure(config);
        static std::atomic<bool> logging{false};
        std::thread([] {
          for (std::int64_t n = 0;; ++n) {
            info("corvale_core::library", "stored session anchors checked against their files",
                 {{"checked", n}});
            // Set only after a call to info has returned, so the exit starts when logging is known
            // to be under way. The flag is static, so the detached thread holds no reference into
            // the stack of the block that started it.
            logging = true;
          }
        }).detach();
        while (!logging) std::this_thread::yield();
        std::filesystem::remove_all(dir.path());  // the child's own folder; its open file stays writable
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), ::testing::Not(::testing::HasSubstr("Sanitizer")));
}

}  // namespace
}  // namespace corvale_core::log
