/*
 * Checks where the program puts its folders and how it prepares them: the base folders taken from
 * the environment, the library folder settled from a setting, an earlier build or the default, and
 * the staging, session and picture folders on disk. Settings are an in-memory map and the
 * environment is a fixed table, while folders and files are real ones in temporary directories.
 * Several tests build up state step by step, so the order of their calls is part of what they
 * check.
 */
#include "base/log.hpp"
#include "context/paths.hpp"
#include "platform/disk.hpp"
#include "platform/folders.hpp"
#include "testkit/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

namespace corvale_desktop {
namespace {

namespace fs = std::filesystem;

// Settings rows kept in memory, as the library's "settings" table would hold them.
struct Settings {
  // The transparent comparison lets find take a string_view key without building a string first.
  std::map<std::string, std::string, std::less<>> rows;
  // The read and write callables keep a pointer to this object, so it must stay in place for as
  // long as the returned access is used.
  FolderSettings access() {
    return {[this](std::string_view key) -> std::optional<std::string> {
              auto it = rows.find(key);
              // A missing row is reported as no value, which is different from a row holding an
              // empty text.
              if (it == rows.end()) return std::nullopt;
              return it->second;
            },
            [this](std::string_view key, std::string_view value) -> std::expected<void, std::string> {
              rows[std::string(key)] = std::string(value);
              return {};
            },
            [] { return true; }};
  }
};

// The order of the members matters: root is built first because the environment of folders is made
// from its path. Only HOME is set, so the XDG variables of the machine running the test have no
// influence.
struct Home {
  testkit::TempDir root{"corvale-folders"};
  platform::XdgFolders folders{platform::fixed_environment({{"HOME", root.path().string()}})};
};

TEST(Folders, XdgFoldersFollowTheEnvironment) {
  platform::XdgFolders xdg(platform::fixed_environment(
      {{"HOME", "/home/ana"}, {"XDG_CONFIG_HOME", "/cfg"}, {"XDG_DATA_HOME", "relative/data"}}));
  // Configuration comes from XDG_CONFIG_HOME, with the identifier as the last part of the path.
  EXPECT_EQ(xdg.app_data("io.r7q.corvale.desktop"), fs::path("/cfg/io.r7q.corvale.desktop"));
  // A relative XDG value is ignored in favour of the default under $HOME.
  EXPECT_EQ(xdg.app_local_data("io.r7q.corvale.desktop"), fs::path("/home/ana/.local/share/io.r7q.corvale.desktop"));
  EXPECT_EQ(xdg.app_logs("io.r7q.corvale.desktop"), fs::path("/home/ana/.local/share/io.r7q.corvale.desktop/logs"));
  // The web view's data is named after the identifier too, so a development build keeps its own.
  EXPECT_EQ(xdg.app_web_view_data("io.r7q.corvale.desktop.dev"),
            fs::path("/home/ana/.local/share/io.r7q.corvale.desktop.dev/web-view"));
  EXPECT_EQ(xdg.app_cache("io.r7q.corvale.desktop.dev"), fs::path("/home/ana/.cache/io.r7q.corvale.desktop.dev"));
  EXPECT_EQ(xdg.videos(), fs::path("/home/ana/Videos"));
  // Without HOME there is nothing to build a default on, so the answer is no folder and not a path
  // relative to the working directory.
  platform::XdgFolders homeless(platform::fixed_environment({}));
  EXPECT_EQ(homeless.profile(), std::nullopt);
  EXPECT_EQ(homeless.app_local_data("io.r7q.corvale.desktop"), std::nullopt);
}

TEST(Folders, FolderSettingsCountOnlyAsAbsolutePaths) {
  Settings s;
  // The first two rows are present but relative; "D:videos" names a drive without a root. Both
  // must read like the row that does not exist.
  s.rows = {{"library_dir", "relative/lib"}, {"video_dir", "D:videos"}, {"shared_video_dir", "/srv/videos"}};
  EXPECT_EQ(read_folder_setting(s.access(), "library_dir"), std::nullopt);
  EXPECT_EQ(read_folder_setting(s.access(), "video_dir"), std::nullopt);
  EXPECT_EQ(read_folder_setting(s.access(), "shared_video_dir"), fs::path("/srv/videos"));
  EXPECT_EQ(read_folder_setting(s.access(), "missing"), std::nullopt);
}

TEST(Folders, SettlingTheLibraryFolder) {
  {  // no setting, no earlier build: the default folder under the profile
    Home home;
    Settings s;
    auto choice = settle_library_folder(home.folders, "io.r7q.corvale.desktop", s.access());
    EXPECT_EQ(choice.folder, home.root.path() / "Corvale");
    EXPECT_FALSE(choice.chosen_or_adopted());
  }
  {  // an earlier build's folder with an empty "sessions" is not adopted
    Home home;
    fs::create_directories(home.root / "Videos" / "Corvale" / "sessions");
    Settings s;
    // The default must not be written to the settings here. A stored row would make the next call
    // on the same settings answer "setting" instead of "adopted".
    EXPECT_EQ(settle_library_folder(home.folders, "io.r7q.corvale.desktop", s.access()).source,
              LibraryFolderSource::default_folder);
    // with one file in it, it is adopted, stored and logged
    std::ofstream(home.root / "Videos" / "Corvale" / "sessions" / "a.xrk") << "x";
    // Created before the call, so that the message logged during the adoption is caught.
    corvale_core::log::Capture capture;
    auto choice = settle_library_folder(home.folders, "io.r7q.corvale.desktop", s.access());
    EXPECT_EQ(choice.source, LibraryFolderSource::adopted);
    // If the adoption had stored nothing, the index operator would yield an empty string and the
    // comparison would fail.
    EXPECT_EQ(s.rows["library_dir"], (home.root / "Videos" / "Corvale").string());
    EXPECT_EQ(capture.with_message("adopted the library folder of an earlier build").size(), 1u);
    // from then on it comes from the setting
    EXPECT_EQ(settle_library_folder(home.folders, "io.r7q.corvale.desktop", s.access()).source,
              LibraryFolderSource::setting);
    // the development build never adopts, and has a folder of its own
    Settings dev;
    // The home still holds the filled "sessions" folder and these settings are empty, so only the
    // identifier keeps the folder from being adopted.
    auto dev_choice = settle_library_folder(home.folders, "io.r7q.corvale.desktop.dev", dev.access());
    EXPECT_EQ(dev_choice.folder, home.root.path() / "Corvale Dev");
    EXPECT_EQ(dev_choice.source, LibraryFolderSource::default_folder);
  }
}

TEST(Folders, VolumeFactsAndNearestExistingAncestor) {
  testkit::TempDir dir;
  // Neither "a" nor "b" exists, so the search climbs two levels. A relative path with no existing
  // part ends at the working directory.
  EXPECT_EQ(platform::nearest_existing_ancestor(dir / "a" / "b"), dir.path());
  EXPECT_EQ(platform::nearest_existing_ancestor("relative/never/there"), fs::path("."));

  // The test creates none of these volumes, so the name has to come from the path itself: the part
  // after /Volumes, or the one after the user's folder in /media and /run/media. Deeper folders do
  // not change it.
  auto card = volume_facts("/Volumes/GOPRO CARD/DCIM/100GOPRO");
  EXPECT_EQ(card.volume_name, "GOPRO CARD");
  EXPECT_FALSE(card.on_boot_volume);
  EXPECT_EQ(volume_facts("/media/ana/KART/videos").volume_name, "KART");
  EXPECT_EQ(volume_facts("/run/media/ana/KART").volume_name, "KART");
  EXPECT_EQ(volume_facts("/nowhere/at/all").volume_name, std::nullopt);
  auto root = volume_facts("/");
  EXPECT_EQ(root.volume_name, std::nullopt);
  EXPECT_TRUE(root.on_boot_volume);

  auto space = platform::free_disk_space(dir.path());
  // Stops the test here, because the lines below dereference the result.
  ASSERT_TRUE(space);
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  // A missing folder gets no answer; the call does not climb to an existing parent by itself.
  EXPECT_FALSE(platform::free_disk_space(dir / "missing"));
}

TEST(Folders, StagingDefaultFoldersAndPictures) {
  testkit::TempDir dir;
  EXPECT_EQ(clear_staging(dir.path()), 0u);
  EXPECT_FALSE(fs::exists(dir / ".staging"));  // nothing created
  fs::create_directories(dir / ".staging" / "job-1");
  std::ofstream(dir / ".staging" / "part") << "x";
  // Counts the entries inside: the folder "job-1" and the file "part". The staging folder is
  // removed too but not counted, otherwise this would be 3.
  EXPECT_EQ(clear_staging(dir.path()), 2u);
  EXPECT_FALSE(fs::exists(dir / ".staging"));

  const fs::path library = dir / "lib";
  // With the second argument true nothing is created, not even the library folder itself. The
  // result tells whether the call created something.
  EXPECT_EQ(ensure_library_folders(library, true, true), false);
  EXPECT_FALSE(fs::exists(library));
  EXPECT_EQ(ensure_library_folders(library, false, false), true);
  EXPECT_TRUE(fs::is_directory(library / "sessions"));
  EXPECT_FALSE(fs::exists(library / "recordings"));
  // "sessions" is there already, so true here comes from what the third argument adds. The same
  // call again finds nothing left to create and returns false.
  EXPECT_EQ(ensure_library_folders(library, false, true), true);
  EXPECT_EQ(ensure_library_folders(library, false, true), false);

  EXPECT_EQ(prepare_pictures_folder(dir / "local"), dir / "local" / "video-pictures");
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "linked");
  // The link leads to a real folder, so a check that follows links would accept it. The link
  // itself has to be examined.
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked" / "video-pictures");
  EXPECT_EQ(prepare_pictures_folder(dir / "linked"),
            std::unexpected((dir / "linked" / "video-pictures").string() + " is a symbolic link"));
  fs::create_directories(dir / "plain");
  std::ofstream(dir / "plain" / "video-pictures") << "x";
  EXPECT_EQ(prepare_pictures_folder(dir / "plain"),
            std::unexpected((dir / "plain" / "video-pictures").string() + " is not a folder"));
}

TEST(Folders, OldLibraryLocationIsFoundOnlyWhenTheFileStayedBehind) {
  testkit::TempDir dir;
  fs::create_directories(dir / "old");
  fs::create_directories(dir / "new");
  // Neither folder holds a library file yet, so there is nothing to report.
  EXPECT_EQ(old_library_location(dir / "old", dir / "new"), std::nullopt);
  std::ofstream(dir / "old" / "library.sqlite") << "x";
  EXPECT_EQ(old_library_location(dir / "old", dir / "new"), dir / "old");
  // The same folder on both sides means that the library never moved, even though the file is
  // there.
  EXPECT_EQ(old_library_location(dir / "old", dir / "old"), std::nullopt);
  EXPECT_EQ(old_library_location(std::nullopt, dir / "new"), std::nullopt);
  // Once the new folder has a library file of its own, the one left in the old folder no longer
  // counts.
  std::ofstream(dir / "new" / "library.sqlite") << "x";
  EXPECT_EQ(old_library_location(dir / "old", dir / "new"), std::nullopt);
}

}  // namespace
}  // namespace corvale_desktop
