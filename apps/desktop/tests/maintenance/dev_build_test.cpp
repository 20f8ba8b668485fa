#include "../shell/harness.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "commands/library.hpp"
#include "context/paths.hpp"
#include "context/status.hpp"
#include "library/connection.hpp"
#include "library/file_rule.hpp"
#include "library/settings.hpp"

#include <gtest/gtest.h>

#include <fstream>

// The file rule is process-wide and stays once installed; CTest runs every test in its own process.

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;

constexpr std::string_view kDev = "io.r7q.corvale.desktop.dev";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The installed build's files beside the development build's: its library database, a stored
// session file and a staging leftover.
struct InstalledBuild {
  explicit InstalledBuild(const Harness& h)
      : data(h.root / "data" / "io.r7q.corvale.desktop"), library(h.root / "home" / "Corvale") {
    fs::create_directories(data);
    fs::create_directories(library / "sessions");
    fs::create_directories(library / ".staging" / "half-copied");
    std::ofstream(data / "library.sqlite") << "the installed library";
    std::ofstream(library / "sessions" / "race.xrk") << "an installed session";
  }
  void expect_untouched() const {
    EXPECT_EQ(read_file(data / "library.sqlite"), "the installed library");
    EXPECT_EQ(read_file(library / "sessions" / "race.xrk"), "an installed session");
    EXPECT_TRUE(fs::exists(library / ".staging" / "half-copied"));
    EXPECT_FALSE(fs::exists(data / "library.sqlite-wal"));
  }
  fs::path data;
  fs::path library;
};

TEST(DevBuild, StartedBesideAnInstalledBuildItChangesOnlyItsOwnFolders) {
  Harness h;
  InstalledBuild installed(h);
  corvale_core::log::Capture capture;
  ASSERT_EQ(h.start({"corvale"}, program_library_access(), std::string(kDev)), 0);

  auto identity = h.app->state<BuildIdentity>();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->kind, BuildKind::development);
  ASSERT_TRUE(identity->dev_folders);
  const fs::path own_data = h.root / "data" / kDev;
  const fs::path own_library = h.root / "home" / "Corvale Dev";
  EXPECT_EQ(identity->dev_folders->own, (std::vector<fs::path>{own_data, h.root / "config" / kDev, own_library,
                                                               own_library / "recordings"}));
  EXPECT_EQ(identity->dev_folders->installed, (std::vector<fs::path>{installed.data, installed.library}));
  EXPECT_EQ(capture.with_message("Corvale Dev: file changes are confined to its own folders").size(), 1u);

  EXPECT_TRUE(fs::exists(own_data / "library.sqlite"));
  EXPECT_TRUE(library::may_change_file(own_data / "library.sqlite"));
  EXPECT_TRUE(library::may_change_file(own_library / "sessions" / "new.xrk"));
  EXPECT_FALSE(library::may_change_file(installed.data / "library.sqlite"));
  EXPECT_FALSE(library::may_change_file(installed.library / "sessions" / "race.xrk"));
  installed.expect_untouched();

  // A folder change towards an installed folder is refused before anything is changed.
  capture.clear();
  auto refused = refuse_installed_build_folder(identity->dev_folders, installed.library / "videos",
                                               installed.library / "videos");
  EXPECT_EQ(refused, std::unexpected(std::string(library::kFileRuleRefusal)));
  EXPECT_EQ(capture.with_message("Corvale Dev refused a folder of the installed Corvale").size(), 1u);
  const fs::path elsewhere = h.root / "elsewhere";
  EXPECT_FALSE(refuse_installed_build_folder(identity->dev_folders, elsewhere / "x", elsewhere))
      << "not yet an own folder";
  {
    OwnFolderGuard guard(library::add_own_folder(elsewhere));
    EXPECT_TRUE(refuse_installed_build_folder(identity->dev_folders, elsewhere / "x", elsewhere));
  }  // the change did not complete
  EXPECT_FALSE(library::may_change_file(elsewhere / "x"));
  EXPECT_EQ(capture.with_message("the folder change did not complete; the folder is no own folder of Corvale Dev").size(),
            1u);
  {
    OwnFolderGuard guard(library::add_own_folder(elsewhere));
    guard.complete();
  }
  EXPECT_TRUE(library::may_change_file(elsewhere / "x"));
  EXPECT_TRUE(refuse_installed_build_folder(std::nullopt, installed.data, installed.data)) << "the installed build";
}

// A development build whose library folder setting names the installed build's library leaves that
// folder out of its own folders and changes nothing in it, not even its staging leftovers.
TEST(DevBuild, ALibraryFolderOfTheInstalledBuildIsNoOwnFolder) {
  Harness h;
  InstalledBuild installed(h);
  {
    auto connection = library::open_library(h.root / "data" / kDev / "library.sqlite");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(library::set_setting(*connection, "library_dir", installed.library.string()));
  }
  corvale_core::log::Capture capture;
  ASSERT_EQ(h.start({"corvale"}, program_library_access(), std::string(kDev)), 0);
  const auto overlaps = capture.with_message(
      "a folder of Corvale Dev overlaps a folder of the installed Corvale; Corvale Dev changes no file in it");
  ASSERT_EQ(overlaps.size(), 2u) << "the library folder and its recordings";
  EXPECT_EQ(overlaps[0].field("folder"), installed.library.string());
  EXPECT_EQ(overlaps[0].level, corvale_core::log::Level::error);
  EXPECT_EQ(h.app->state<BuildIdentity>()->dev_folders->own.size(), 2u);
  EXPECT_EQ(capture.with_message("could not remove stale staging entries at start").size(), 1u);
  installed.expect_untouched();
}

// The library information names the installed build's video folder, which the development build
// reads from, when the setting holds a full path.
TEST(DevBuild, LibraryInfoNamesTheSharedVideoFolder) {
  Harness h;
  const fs::path shared = h.root / "home" / "Videos" / "Corvale";
  {
    auto connection = library::open_library(h.root / "data" / kDev / "library.sqlite");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(library::set_setting(*connection, "shared_video_dir", shared.string()));
  }
  ASSERT_EQ(h.start({"corvale"}, program_library_access(), std::string(kDev)), 0);
  auto info = corvale_core::json::parse<answers::LibraryInfo>(h.app->invoke("library_info").get().value());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->shared_video_dir, shared.string());

  // A setting that is not a full path names no folder.
  ASSERT_TRUE(h.app->state<library::LibraryConnection>()->with(
      [](corvale_core::db::Connection& c) { return library::set_setting(c, "shared_video_dir", "Videos/Corvale"); }));
  info = corvale_core::json::parse<answers::LibraryInfo>(h.app->invoke("library_info").get().value());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->shared_video_dir, std::nullopt);
}

// A suite of its own, apart from the development builds above: they install the file rule, which
// stays in force for the life of the process, so they run in a process of their own.
TEST(InstalledBuild, HasNoConfinement) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  EXPECT_EQ(h.app->state<BuildIdentity>()->kind, BuildKind::installed);
  EXPECT_FALSE(h.app->state<BuildIdentity>()->dev_folders);
  EXPECT_FALSE(library::file_rule_in_force());
}

TEST(InstalledBuild, LibraryInfoNamesNoSharedVideoFolder) {
  Harness h;
  {
    auto connection = library::open_library(h.root / "data" / "io.r7q.corvale.desktop" / "library.sqlite");
    ASSERT_TRUE(connection);
    ASSERT_TRUE(library::set_setting(*connection, "shared_video_dir", (h.root / "videos").string()));
  }
  ASSERT_EQ(h.start(), 0);
  auto info = corvale_core::json::parse<answers::LibraryInfo>(h.app->invoke("library_info").get().value());
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->shared_video_dir, std::nullopt);
}

}  // namespace
}  // namespace corvale_desktop::testing
