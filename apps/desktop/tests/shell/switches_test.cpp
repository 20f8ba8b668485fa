/*
 * Checks how command-line switches are read, first on plain argument lists and then on a running
 * app. The readers skip the first argument as the program name and compare whole arguments, case
 * included. A second start hands its arguments to the app already running, which warns about a map
 * year, changes neither its year nor its media roots, and brings its window forward.
 */
#include "base/log.hpp"
#include "app/switches.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

namespace corvale_desktop::testing {
namespace {

using Args = std::vector<std::string>;

TEST(Switches, PnoaYearTakesFourDigitsNotStartingWithZeroAtItsFirstOccurrence) {
  struct Case {
    Args args;
    std::optional<std::uint16_t> year;
    bool invalid;
  };
  // The first occurrence settles the result: "0219" followed by "2019" is invalid and does not
  // fall back on the second. A switch without a value is invalid as well, while "--pnoa-year=2019"
  // is a different argument and so counts as no switch at all.
  const std::vector<Case> cases = {
      {{"corvale", "--pnoa-year", "2019"}, 2019, false},
      {{"corvale", "--pnoa-year", "0219"}, std::nullopt, true},
      {{"corvale", "--pnoa-year", "219"}, std::nullopt, true},
      {{"corvale", "--pnoa-year", "20190"}, std::nullopt, true},
      {{"corvale", "--pnoa-year", "20a9"}, std::nullopt, true},
      {{"corvale", "--pnoa-year"}, std::nullopt, true},
      {{"corvale", "--pnoa-year", "0219", "--pnoa-year", "2019"}, std::nullopt, true},
      {{"corvale", "--pnoa-year=2019"}, std::nullopt, false},
      {{"--pnoa-year", "2019"}, std::nullopt, false},  // the program name is never a switch
      {{"corvale"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto s = read_switches(c.args);
    EXPECT_EQ(s.pnoa_year, c.year) << ::testing::PrintToString(c.args);
    EXPECT_EQ(s.pnoa_year_invalid, c.invalid) << ::testing::PrintToString(c.args);
  }
}

TEST(Switches, MediaRootsAndLogInputAreWholeArguments) {
  // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(media_root_args({"corvale", "--allow-media-root", "/a", "--allow-media-root", "/b"}), (Args{"/a", "/b"}));
  // A switch at the end has no value to take and adds no root.
  EXPECT_EQ(media_root_args({"corvale", "--allow-media-root"}), Args{});
  // A value equal to the switch counts as a switch in turn.
  EXPECT_EQ(media_root_args({"corvale", "--allow-media-root", "--allow-media-root", "/c"}),
            (Args{"--allow-media-root", "/c"}));
  EXPECT_TRUE(log_input_switch({"corvale", "--log-input"}));
  EXPECT_FALSE(log_input_switch({"corvale", "--LOG-INPUT"}));
  EXPECT_FALSE(log_input_switch({"--log-input"}));
  const auto none = read_switches({"corvale"});
  EXPECT_TRUE(none.media_roots.empty());
  EXPECT_FALSE(none.log_input);
}

TEST(Switches, ASecondStartOnlyWarnsAboutThePnoaYearAndBringsTheWindowBack) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  auto& window = h.app->main_window();
  // Set by hand, so that the change to false below can come only from the second start.
  window.minimized = true;
  corvale_core::log::Capture capture;
  h.app->second_start({"corvale", "--pnoa-year", "2019", "--allow-media-root", "/elsewhere"});
  EXPECT_FALSE(window.minimized);
  EXPECT_TRUE(window.focused);
  EXPECT_EQ(capture.with_message("map imagery: --pnoa-year reached the running app and is ignored; quit the app and "
                                 "start it again with the flag")
                .size(),
            1u);
  // The ignored year is not stored, and the loop below shows that the passed media root gives the
  // running app no new access.
  EXPECT_EQ(h.app->state<MapImagery>()->pnoa_year, std::nullopt);
  for (const auto& root : h.app->state<MediaRoots>()->snapshot()) EXPECT_NE(root, "/elsewhere");

  // A fresh capture starts without the warning above. A second start with no switches must log
  // nothing at all.
  corvale_core::log::Capture quiet;
  h.app->second_start({"corvale"});
  EXPECT_TRUE(quiet.events().empty());
}

}  // namespace
}  // namespace corvale_desktop::testing
