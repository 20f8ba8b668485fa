/*
 * Exercises the rule that decides which files a process may change, from the plain path comparison
 * up to the guarded file operations. Until own folders are installed, every change tried here is
 * allowed; afterwards a path passes only if it resolves into one of those folders. The guarded
 * write, remove, rename and copy calls apply the same decision and return a refusal as an error
 * value. Because installing cannot be undone within a process, the tests that install folders
 * count on starting without any.
 */
#include "library/file_rule.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/log.hpp"
#include "testkit/temp_dir.hpp"

// The rule is process-wide and, once installed, stays for the process's life; CTest runs every test
// in a process of its own.

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;

TEST(FileRule, PathsCompareByComponent) {
  struct Case {
    fs::path path, folder;
    bool inside;
  };
  // Whole names are compared, not characters: "/owner/x" begins with the text "/own", but its
  // first name is "owner", so it lies outside. Doubled slashes, "." and a trailing slash don't
  // count as names, and a relative path never matches an absolute folder.
  for (const Case& k : std::vector<Case>{{"/own", "/own", true},
                                         {"/own/x", "/own", true},
                                         {"/own//./x/", "/own/", true},
                                         {"/owner/x", "/own", false},
                                         {"/own/../other", "/own", true},  // ".." is a name of its own
                                         {"/", "/own", false},
                                         {"own/x", "/own", false}}) {
    EXPECT_EQ(path_lies_in(k.path, k.folder), k.inside) << k.path << " in " << k.folder;
  }
}

TEST(FileRule, AnInstalledBuildChangesFilesFreely) {
  EXPECT_FALSE(file_rule_in_force());
  EXPECT_TRUE(may_change_file("/anywhere/at/all"));
  // With no rule in force there is nothing to extend, so no folder comes back to withdraw later.
  EXPECT_EQ(add_own_folder("/tmp"), std::nullopt);
  testkit::TempDir dir;
  ASSERT_TRUE(guarded_write_file(dir / "f", std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(fs::file_size(dir / "f"), 2u);
}

TEST(FileRule, ADevelopmentBuildChangesOnlyFilesInItsOwnFolders) {
  testkit::TempDir dir;
  const fs::path own = dir / "own";
  const fs::path installed = dir / "installed";
  fs::create_directories(own);
  fs::create_directories(installed);
  std::ofstream(installed / "library.sqlite") << "the installed build's";
  // The first two entries resolve to the same folder, so three entries leave two own folders.
  const std::vector<fs::path> folders{own, own / ".." / "own", dir / "missing" / "later"};
  install_own_folders(folders);
  ASSERT_TRUE(file_rule_in_force());
  EXPECT_EQ(own_folders().size(), 2u) << "an equal folder once; a missing one as it will lie";

  EXPECT_TRUE(may_change_file(own / "file"));
  EXPECT_TRUE(may_change_file(own / "not" / "yet" / "there.xrk"));
  EXPECT_TRUE(may_change_file(own));  // a folder lies in itself
  EXPECT_TRUE(may_change_file(dir / "missing" / "later" / "x"));
  EXPECT_FALSE(may_change_file(dir / "own-not"));
  EXPECT_FALSE(may_change_file(own / ".."));
  EXPECT_FALSE(may_change_file("/"));
  // Here ".." is resolved before comparing, unlike in path_lies_in: "sub/../.." climbs out of own,
  // and the path ends in installed.
  EXPECT_FALSE(may_change_file(own / "sub" / ".." / ".." / "installed" / "library.sqlite"));
  {
    const fs::path cwd = fs::current_path();
    fs::current_path(own);
    EXPECT_TRUE(may_change_file("relative.txt"));
    fs::current_path(installed);
    EXPECT_FALSE(may_change_file("relative.txt"));
    // The working directory belongs to the whole process, so it is put back before the test goes
    // on.
    fs::current_path(cwd);
  }
  // A link inside the own folder into the installed folder: below it refused, the link itself allowed.
  fs::create_directory_symlink(installed, own / "link");
  EXPECT_FALSE(may_change_file(own / "link" / "library.sqlite"));
  EXPECT_TRUE(may_change_file(own / "link"));

  log::Capture capture;
  auto refused = guarded_write_file(installed / "library.sqlite", std::vector<std::uint8_t>{0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, std::errc::permission_denied);
  EXPECT_EQ(refused.error().message, "Corvale Dev does not change the files of the installed Corvale.");
  EXPECT_EQ(capture.with_message("Corvale Dev refused a change of a file outside its own folders").size(), 1u);
  for (const auto& attempt : {guarded_remove_file(own / "link" / "library.sqlite"),
                              guarded_rename(installed / "library.sqlite", own / "stolen"),
                              guarded_remove_dir_all(installed)}) {
    // The rename is refused for its source alone, as its target lies in the own folder.
    EXPECT_EQ(attempt, std::unexpected(FileError::refusal()));
  }
  EXPECT_FALSE(guarded_copy_file(own / "anything", installed / "copy"));
  std::ifstream in(installed / "library.sqlite");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the installed build's");
  EXPECT_TRUE(guarded_remove_file(own / "link"));  // the link goes, its target stays
  EXPECT_TRUE(fs::exists(installed / "library.sqlite"));

  // A folder added for a change, then taken back.
  const auto added = add_own_folder(dir / "new");
  ASSERT_TRUE(added);
  // A second add of the same folder yields nothing, so only the first caller holds something to
  // withdraw.
  EXPECT_EQ(add_own_folder(dir / "new"), std::nullopt);
  EXPECT_TRUE(may_change_file(dir / "new" / "x"));
  withdraw_own_folder(*added);
  EXPECT_FALSE(may_change_file(dir / "new" / "x"));
}

TEST(FileRule, ADevelopmentBuildWithoutOwnFoldersChangesNothing) {
  // An empty list still puts the rule in force, unlike never installing one: then no path matches.
  install_own_folders({});
  EXPECT_TRUE(file_rule_in_force());
  EXPECT_FALSE(may_change_file(fs::temp_directory_path() / "x"));
}

}  // namespace
}  // namespace corvale_core::library
