// The start of the program clears what imports cut short left in the sessions folder, and creates
// the library's folders private to the user.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../shell/harness.hpp"
#include "base/log.hpp"
#include "context/paths.hpp"
#include "library/settings.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;

TEST(ImportLeftovers, TheStartClearsOnlyWhatAnImportCutShortLeft) {
  Harness h;
  const fs::path data = h.root / "data" / "io.r7q.corvale.desktop";
  const fs::path sessions = h.root / "home" / "Corvale" / "sessions";
  const fs::path outside = h.root / "outside";
  fs::create_directories(data);
  fs::create_directories(sessions / "0123456789ab_folder.part");
  fs::create_directories(outside);
  const auto file = [&](const fs::path& path) { std::ofstream(path) << "bytes"; };
  const std::vector<std::string> cleared{
      "0123456789ab_orphan.xrk",                                 // noted while being placed, named by no session
      "0123456789ab_00112233445566778899aabbccddeeff.part",      // a part file
      "0123456789ab_run.xrk.part",                               // a part file of an earlier version
  };
  const std::vector<std::string> kept{
      "0123456789ab_named.xrk",    // noted, but a session names it
      "fedcba987654_unnoted.xrk",  // no session names it, but no import noted it either
      "notes.part",                // not a name the import gives
  };
  for (const auto& name : cleared) file(sessions / name);
  for (const auto& name : kept) file(sessions / name);
  file(outside / "target");
  fs::create_symlink(outside / "target", sessions / "0123456789ab_link.part");
  {
    auto c = testkit::new_library(data / "library.sqlite");
    testkit::seed_session(c, "named", {{"file_path", (sessions / "0123456789ab_named.xrk").string()}});
    ASSERT_TRUE(corvale_core::library::set_setting(
        c, "import_copies_placing",
        "[\"" + (sessions / "0123456789ab_orphan.xrk").string() + "\",\"" +
            (sessions / "0123456789ab_named.xrk").string() + "\"]"));
  }
  corvale_core::log::Capture capture;
  ASSERT_EQ(h.start(), 0);

  for (const auto& name : cleared) EXPECT_FALSE(fs::exists(fs::symlink_status(sessions / name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(sessions / name)) << name;
  EXPECT_TRUE(fs::is_symlink(sessions / "0123456789ab_link.part"));
  EXPECT_TRUE(fs::exists(outside / "target"));
  EXPECT_TRUE(fs::is_directory(sessions / "0123456789ab_folder.part"));
  const auto removed = capture.with_message("files left by imports cut short removed at start");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].field("count"), "3");
  auto library = h.app->state<corvale_core::library::LibraryConnection>();
  EXPECT_EQ(library->with([](corvale_core::db::Connection& c) {
    return testkit::query_int(c, "SELECT count(*) FROM settings WHERE key = 'import_copies_placing'");
  }).value(), 0);
}

TEST(ImportLeftovers, TheLibraryFoldersAreCreatedPrivate) {
  Harness h;
  ASSERT_EQ(h.start(), 0);
  const fs::path library_dir = h.app->state<LibraryPaths>()->snapshot().library_dir;
  for (const fs::path& folder : {library_dir, library_dir / kSessionsFolder, library_dir / kRecordingsFolder}) {
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
  }
}

}  // namespace
}  // namespace corvale_desktop::testing
