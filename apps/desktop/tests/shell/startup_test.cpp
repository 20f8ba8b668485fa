#include "app_states.hpp"
#include "base/log.hpp"
#include "commands/assistant_chats.hpp"
#include "harness.hpp"
#include "paths.hpp"
#include "window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace corvale_desktop::testing {
namespace {

TEST(Startup, RefusesAFlowTestBundleWithCode2BeforeAnythingStarts) {
  struct Case {
    std::string identifier;
    bool refused;
  };
  for (const auto& c : std::vector<Case>{{"x.flowtest", true},
                                         {".flowtest", true},
                                         {"io.r7q.corvale.flowtest", true},
                                         {"flowtest", false},
                                         {"a.flowtes", false},
                                         {"io.flowtest.desktop", false}}) {
    EXPECT_EQ(is_flow_test_bundle(c.identifier), c.refused) << c.identifier;
  }
  Harness h;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(h.start({"corvale"}, {}, "io.r7q.corvale.flowtest"), 2);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "corvale: a flow-test bundle without the flow-tests feature: refused (bundle identifier "
            "io.r7q.corvale.flowtest)\n");
  EXPECT_EQ(h.app, nullptr);  // no shell was started
}

TEST(Startup, RegistersTheNineStatesAndRestoresTheWindow) {
  Harness h;
  std::filesystem::create_directories(h.root / "config" / "io.r7q.corvale.desktop");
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
  ASSERT_TRUE(app.state<HistoryInputState>());
  EXPECT_TRUE(app.state<HistoryInputState>()->flags.log_input);
  EXPECT_EQ(app.state<MapImagery>()->pnoa_year, 2019);
  ASSERT_TRUE(app.state<WindowPreference>());
  EXPECT_FALSE(app.state<WindowPreference>()->last_saved);
  EXPECT_FALSE(app.main_window().maximized);
}

TEST(Startup, AFirstStartOpensMaximized) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  EXPECT_TRUE(h.app->main_window().maximized);
  EXPECT_TRUE(h.app->state<WindowPreference>()->last_saved);
}

TEST(Startup, ALibraryThatCannotOpenShowsItsMessageAndEndsWithCode1) {
  struct Case {
    bool newer;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {true, "This library was opened by a newer version of Corvale and cannot be opened by this one."},
           {false, "Corvale could not open its library database and cannot continue. Check that the file is not open "
                   "elsewhere and that this computer can read it."}}) {
    Harness h;
    corvale_core::log::Capture capture;
    LibraryAccess library;
    library.open = [&](const std::filesystem::path&) -> std::expected<LibraryHandle, LibraryOpenFailure> {
      return std::unexpected(LibraryOpenFailure{"schema: database is at schema version 36, this build knows 35", c.newer});
    };
    EXPECT_EQ(h.start({"corvale"}, library), 1);
    ASSERT_EQ(h.app->dialogs().size(), 1u);
    EXPECT_EQ(h.app->dialogs()[0].kind, shell::MessageKind::error);
    EXPECT_EQ(h.app->dialogs()[0].title, "Corvale");
    EXPECT_EQ(h.app->dialogs()[0].message, c.message);
    const auto database = h.root / "data" / "io.r7q.corvale.desktop" / "library.sqlite";
    EXPECT_EQ(capture.with_message("could not open the library database at " + database.string() +
                                   ": schema: database is at schema version 36, this build knows 35")
                  .size(),
              1u);
    // Nothing after the failed open ran.
    EXPECT_FALSE(h.app->state<LibraryPaths>());
    EXPECT_TRUE(capture.with_message("Corvale started").empty());
  }
}

TEST(Startup, APageLoadCancelsRunningChatsAndForgetsEarlyCancels) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  auto chats = h.app->state<AssistantChats>();
  auto running = chats->register_chat("chat-1");
  ASSERT_TRUE(running);
  chats->cancel("not-started");
  h.app->page_load(shell::PageLoadEvent::finished);
  EXPECT_FALSE(running->notified());
  h.app->page_load(shell::PageLoadEvent::started);
  EXPECT_TRUE(running->notified());
  EXPECT_EQ(chats->early_cancel_count(), 0u);
}

}  // namespace
}  // namespace corvale_desktop::testing
