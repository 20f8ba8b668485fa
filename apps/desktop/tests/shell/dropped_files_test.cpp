// Files offered to the import: the open dialog's filters match in any letter case and offer every
// file too, and a drop on the window reaches the page as the files to import, a folder as the
// logger files inside it.

#include "commands/pickers.hpp"
#include "harness.hpp"
#include "base/json/json.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <fstream>

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace json = corvale_core::json;

TEST(FileFilters, MatchTheirExtensionsInAnyLetterCase) {
  const auto telemetry = shell::filter_patterns(commands::kLoggerFileFilter);
  ASSERT_EQ(telemetry.size(), commands::kLoggerFileFilter.extensions.size());
  EXPECT_EQ(telemetry[2], "*.[xX][rR][kK]");
  EXPECT_EQ(shell::filter_patterns({"All files", {}}), std::vector<std::string>{"*"});
  EXPECT_EQ(shell::filter_patterns({"Odd", {"a*1"}}), std::vector<std::string>{"*.[aA][*]1"});

  const auto matches = [&](const std::string& name) {
    return std::ranges::any_of(telemetry, [&](const std::string& p) { return ::fnmatch(p.c_str(), name.c_str(), 0) == 0; });
  };
  for (const char* name : {"lap.xrk", "LAP.XRK", "Lap.Xrz", "a.HRZ", "b.Drk", "b.rRK", "export.CSV", "card.zIp"}) {
    EXPECT_TRUE(matches(name)) << name;
  }
  for (const char* name : {"lap.xrkx", "lap.txt", "xrk", "lap.mp4"}) EXPECT_FALSE(matches(name)) << name;
}

TEST(DroppedFiles, AFolderGivesTheLoggerFilesInsideItAndAFileStandsAsItIs) {
  testkit::TempDir root{"corvale-drop"};
  const fs::path drop = root / "drop";
  const fs::path outside = root / "outside";
  for (const fs::path& folder : {drop / "sub" / "deeper", outside}) fs::create_directories(folder);
  for (const fs::path& file : {drop / "b.csv", drop / "a.XRK", drop / "notes.txt", drop / "sub" / "c.Zip",
                               drop / "sub" / "deeper" / "d.hrz", outside / "e.xrk", root / "single.txt"}) {
    std::ofstream(file) << "x";
  }
  fs::create_directory_symlink(outside, drop / "link");

  const std::vector<fs::path> dropped{drop, root / "single.txt", root / "gone.xrk", fs::path()};
  const std::vector<fs::path> expected{drop / "a.XRK", drop / "b.csv", drop / "sub" / "c.Zip",
                                       drop / "sub" / "deeper" / "d.hrz", root / "single.txt", root / "gone.xrk"};
  EXPECT_EQ(commands::dropped_logger_files(dropped), expected);

  // Through the program: the page hears of the files as the picker would answer them; a drop
  // without a file to import says nothing.
  Harness h;
  ASSERT_EQ(h.start(), 0);
  const auto before = h.app->emitted().size();
  fs::create_directory(root / "empty");
  h.app->drop_files({drop / "sub"});
  h.app->drop_files({root / "empty"});
  h.app->drop_files({root / "single.txt"});
  const auto emitted = h.app->emitted();
  std::vector<std::pair<std::string, std::string>> drops;
  for (std::size_t i = before; i < emitted.size(); ++i) {
    if (emitted[i].first == commands::kFilesDropped) drops.push_back(emitted[i]);
  }
  const auto files = [](std::vector<std::string> paths) {
    json::JsonArray list(paths.begin(), paths.end());
    return json::write_value(json::JsonObject({{"files", std::move(list)}}));
  };
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].second, files({(drop / "sub" / "c.Zip").string(), (drop / "sub" / "deeper" / "d.hrz").string()}));
  EXPECT_EQ(drops[1].second, files({(root / "single.txt").string()}));
}

}  // namespace
}  // namespace corvale_desktop::testing
