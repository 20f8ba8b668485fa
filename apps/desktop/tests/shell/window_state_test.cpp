/*
 * Covers the small file that remembers whether the window was maximized, from its reader and
 * writer up to the window events of a started app. A WindowPreference holds the file's path and
 * the last saved flag; the writer compares with that flag, skips an equal value, and updates it
 * only once the file is in place. For that reason the tests first make the flag differ from the
 * saved one whenever a write is to be tried.
 */
#include "base/log.hpp"
#include "app/window_state.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(WindowState, ReadsOnlyABooleanAndCountsEverythingElseAsMaximized) {
  testkit::TempDir dir;
  EXPECT_EQ(read_window_state(dir / "missing.json"), true);
  struct Case {
    std::string text;
    bool maximized;
  };
  // Spaces, tabs and line ends around the word are ignored, but the word itself must be exactly
  // false: "False" and "false x" both count as maximized.
  for (const auto& c : std::vector<Case>{{"false", false},
                                         {"  false\n", false},
                                         {"\t\r\nfalse \r\n", false},
                                         {"true", true},
                                         {"1", true},
                                         {"{}", true},
                                         {"", true},
                                         {"False", true},
                                         {"false x", true}}) {
    std::ofstream(dir / "state.json", std::ios::trunc) << c.text;
    EXPECT_EQ(read_window_state(dir / "state.json"), c.maximized) << c.text;
  }
  // A missing file gives true, while one that exists but cannot be read gives an error, so a
  // caller can tell the two apart.
  EXPECT_FALSE(read_window_state(dir.path()).has_value());  // a folder cannot be read as the file
}

TEST(WindowState, WritesThroughTheTmpFileOnlyWhenTheFlagChanged) {
  testkit::TempDir dir;
  const fs::path file = dir / "app" / "window-state.json";
  // The last saved flag starts as true although no file exists, which makes the first write below
  // an unchanged one.
  WindowPreference preference(file, true);
  ASSERT_TRUE(write_window_state(preference, true));
  EXPECT_FALSE(fs::exists(file));  // unchanged: nothing written
  // The "app" folder does not exist yet, so the writer has to create it before its temporary file.
  ASSERT_TRUE(write_window_state(preference, false));
  std::ifstream written(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "false");
  EXPECT_FALSE(fs::exists(dir / "app" / "window-state.json.tmp"));
  EXPECT_FALSE(preference.last_saved);

  // A rename that fails leaves no temporary file and keeps the last saved flag.
  fs::remove(file);
  // A folder now stands at the target path, and a file cannot be renamed over a folder.
  fs::create_directories(file / "blocker");
  // The last saved flag is false here, so true is a change and the write is really tried. As the
  // flag stays false after the failure, a later save of true is tried again.
  auto failed = write_window_state(preference, true);
  EXPECT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(dir / "app" / "window-state.json.tmp"));
  EXPECT_FALSE(preference.last_saved);
}

TEST(WindowState, SavesOnResizeAndCloseButNotWhileMinimizedOrFullscreen) {
  Harness h;
  ASSERT_EQ(h.start(), 0);  // first start: maximized
  const fs::path file = h.root / "config" / "io.r7q.corvale.desktop" / "window-state.json";
  auto& window = h.app->main_window();

  window.minimized = true;
  // Differs from the saved flag, which is true after a first start. Without the check for a
  // minimized window this resize would write the file.
  window.maximized = false;
  h.app->window_event(shell::WindowEventKind::resized);
  EXPECT_FALSE(fs::exists(file));
  window.minimized = false;
  window.fullscreen = true;
  h.app->window_event(shell::WindowEventKind::resized);
  EXPECT_FALSE(fs::exists(file));
  window.fullscreen = false;
  // The window is now neither minimized nor fullscreen and its flag still differs, so only the
  // kind of event keeps the file from being written.
  h.app->window_event(shell::WindowEventKind::moved);
  EXPECT_FALSE(fs::exists(file));
  // Closing saves the waiting change, and the file appears for the first time.
  h.app->window_event(shell::WindowEventKind::close_requested);
  ASSERT_TRUE(fs::exists(file));
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "false");
}

}  // namespace
}  // namespace corvale_desktop::testing
