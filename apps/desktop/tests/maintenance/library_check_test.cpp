// The start-up check of the library: the anchor check over the library folder, then the clock rule.

#include <gtest/gtest.h>

#include "app/maintenance.hpp"
#include "base/log.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

// Runs the start-up check directly on a fresh library, with no program around it, and reads the
// outcome from the captured log. The absent folder has to cost one warning and must not end the
// check before its second step.
TEST(LibraryCheckAtStart, WithoutALibraryFolderItWarnsAndStillRunsTheClockRule) {
  testkit::TempDir dir("corvale-library-check");
  corvale_core::library::LibraryConnection library{testkit::new_library(dir / "library.sqlite")};
  (void)library.with([](corvale_core::db::Connection& c) {
    // With no stored version the clock rule has a run to make, and the last expectation counts its
    // log line.
    testkit::run_sql(c, "DELETE FROM settings WHERE key = 'clock_rule_version'");
  });
  corvale_core::log::Capture capture;
  check_library_at_start(library, std::nullopt);
  const auto warnings = capture.with_message("could not read the library folder, stored session anchors not checked this start");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, corvale_core::log::Level::warn);
  EXPECT_EQ(warnings[0].target, "corvale_desktop");
  EXPECT_EQ(capture.with_message("clock rule run over the library at start").size(), 1u);
}

}  // namespace
}  // namespace corvale_desktop
