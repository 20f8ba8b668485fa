#include "base/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testkit/temp_dir.hpp"

namespace corvale_core::log {
namespace {

TEST(Log, TargetLevelsFollowTheLongestPrefix) {
  configure(program_config(std::nullopt));
  EXPECT_TRUE(enabled(Level::debug, "corvale_desktop::sync_journal"));
  EXPECT_FALSE(enabled(Level::debug, "corvale_core::library"));
  EXPECT_TRUE(enabled(Level::info, "corvale_core::library"));
  EXPECT_FALSE(enabled(Level::debug, "corvale_desktopper"));  // a prefix matches whole segments
  EXPECT_FALSE(enabled(Level::debug, "other"));
}

TEST(Log, CaptureSeesFieldsAndFileGetsTheLine) {
  testkit::TempDir dir;
  auto config = program_config(dir.path());
  config.to_stdout = false;
  configure(config);
  Capture capture;
  info("corvale_core::library", "library opened", {{"file", "/tmp/a b.sqlite"}, {"sessions", 3}});
  const auto events = capture.with_message("library opened");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("sessions"), "3");
  configure(program_config(std::nullopt));  // closes the file
  std::ifstream in(dir / "corvale.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("corvale_core::library: library opened file=\"/tmp/a b.sqlite\" sessions=3"),
            std::string::npos);
}

}  // namespace
}  // namespace corvale_core::log
