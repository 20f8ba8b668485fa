// The change of the library folder through `set_library_dir` on a started program: the session
// files move with their rows, the refusals leave everything as it was, a recordings folder in use
// stays where it is, and an unreachable old folder is left behind without a move.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../shell/harness.hpp"
#include "base/json/json.hpp"
#include "commands/library_folder.hpp"
#include "library/connection.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::testing {
namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace json = corvale_core::json;
using commands::LibraryFolderChange;

// Each test starts a whole program in a temporary root, seeds rows through the program's own
// library connection, sends the folder command as JSON and then compares three places: the answer,
// the database and the paths held in memory. Files on disk are checked where a move is at stake.
// The connection and the old folder are fetched once at the start, while the current paths are
// read anew on every call, so a test can set old against new after a change.
class LibraryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h_.start(), 0);
    library_ = h_.app->state<core::library::LibraryConnection>();
    old_ = paths().library_dir;
    // An ofstream creates no missing folders, so the sessions folder must exist before a test
    // stores a file; one that is already there is no error.
    fs::create_directories(old_ / "sessions");
  }

  LibraryPathsSnapshot paths() { return h_.app->state<LibraryPaths>()->snapshot(); }

  // Waits for the command to finish and keeps its raw result, so the refusal tests can compare the
  // error text.
  std::expected<std::string, std::string> change(const fs::path& folder) {
    return h_.app->invoke("set_library_dir", json::write_value(json::JsonObject({{"path", folder.string()}}))).get();
  }
  // For changes expected to succeed. A fatal assertion cannot be used in a function that returns a
  // value, so a failure is recorded and an empty answer returned.
  LibraryFolderChange changed(const fs::path& folder) {
    auto answer = change(folder);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    if (!answer) return {};
    auto read = json::parse<LibraryFolderChange>(*answer);
    EXPECT_TRUE(read.has_value()) << *answer;
    return read.value_or(LibraryFolderChange{});
  }
  std::string text(const std::string& sql) {
    return *library_->with([&](core::db::Connection& c) { return testkit::query_text(c, sql); });
  }
  // The fatal assertion leaves only this helper, not the calling test, which runs on after a
  // failed seed.
  void seed(const std::function<void(core::db::Connection&)>& rows) { ASSERT_TRUE(library_->with(rows)); }
  fs::path stored_file(const std::string& name) {
    const fs::path file = old_ / "sessions" / name;
    // The temporary stream closes at the end of the statement, so the content is written before
    // any command runs.
    std::ofstream(file) << name;
    return file;
  }

  Harness h_;
  std::shared_ptr<core::library::LibraryConnection> library_;
  fs::path old_;
  // Built from the harness root, so this member has to stay declared after the harness.
  fs::path new_ = h_.root / "elsewhere" / "Library";
};

TEST_F(LibraryFolder, TheSessionFilesMoveWithTheirRows) {
  const fs::path live = stored_file("a_run.xrk");
  const fs::path trashed = stored_file("b_run.xrk");
  seed([&](core::db::Connection& c) {
    testkit::seed_session(c, "s1", {{"file_path", live.string()}, {"sync_state", "failed"}});
    testkit::seed_session(c, "s2", {{"file_path", trashed.string()}, {"deleted_at", "2026-01-01T00:00:00.000Z"}});
    // A trashed session whose file is gone keeps its row as it is.
    testkit::seed_session(c, "s3", {{"file_path", (old_ / "sessions" / "gone.xrk").string()},
                                    {"deleted_at", "2026-01-01T00:00:00.000Z"}});
    testkit::seed_session(c, "s4", {{"file_path", "/somewhere/else.xrk"}});
  });
  const LibraryFolderChange answer = changed(new_);
  // Of the four rows only s1 and s2 name a file that exists in the old sessions folder; s3's is
  // missing and s4's lies elsewhere.
  EXPECT_EQ(answer.moved, 2u);
  EXPECT_EQ(answer.info.library_dir, new_.string());
  // Trashed sessions are not counted: s1 and s4 remain.
  EXPECT_EQ(answer.info.session_count, 2);
  // The inner query fixes the order by id, giving s1 to s4 in the joined text.
  EXPECT_EQ(text("SELECT group_concat(file_path, '|') FROM (SELECT file_path FROM sessions ORDER BY id)"),
            (new_ / "sessions" / "a_run.xrk").string() + "|" + (new_ / "sessions" / "b_run.xrk").string() + "|" +
                (old_ / "sessions" / "gone.xrk").string() + "|/somewhere/else.xrk");
  EXPECT_TRUE(fs::exists(new_ / "sessions" / "a_run.xrk"));
  EXPECT_FALSE(fs::exists(live));
  EXPECT_FALSE(fs::exists(trashed));
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'library_dir'"), new_.string());
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'sessions_dir'"), (new_ / "sessions").string());
  EXPECT_EQ(text("SELECT sync_state FROM sessions WHERE id = 's1'"), "pending");  // failed uploads are retried
  EXPECT_EQ(paths().sessions_dir, new_ / "sessions");
  EXPECT_TRUE(paths().library_dir_chosen);

  // The same folder again moves nothing.
  EXPECT_EQ(changed(new_).moved, 0u);
}

TEST_F(LibraryFolder, RefusalsLeaveEverythingAsItWas) {
  const fs::path file = stored_file("a_run.xrk");
  seed([&](core::db::Connection& c) { testkit::seed_session(c, "s1", {{"file_path", file.string()}}); });
  EXPECT_EQ(change("relative/folder").error(), "choose a folder by its full path");
  EXPECT_EQ(change(old_ / "recordings" / "Library").error(), "The library folder cannot be inside the video folder.");
  // A file of the same name already waits in the target, so this refusal comes from the move
  // itself and not from the check of the path.
  fs::create_directories(new_ / "sessions");
  std::ofstream(new_ / "sessions" / "a_run.xrk") << "someone else's";
  EXPECT_EQ(change(new_).error(),
            "the files could not be moved: schema: a file named a_run.xrk already exists in the new folder");
  EXPECT_EQ(text("SELECT file_path FROM sessions"), file.string());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(paths().library_dir, old_);
  // max() over no rows still yields one row holding NULL, which becomes 'none'; a plain select
  // would return no row to read.
  EXPECT_EQ(text("SELECT ifnull(max(value), 'none') FROM settings WHERE key = 'library_dir'"), "none");
}

TEST_F(LibraryFolder, RecordingsInTheOldDefaultFolderStayWhereTheyAre) {
  const fs::path recordings = old_ / "recordings";
  seed([&](core::db::Connection& c) {
    testkit::seed_recording(c, "r1");
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "c1"}, {"recording_id", "r1"}, {"chapter_no", 1}, {"file_hash", "h"},
                         {"original_filename", "GX01.MP4"}, {"library_path", (recordings / "r1" / "GX01.MP4").string()},
                         {"offset_s", 0.0}, {"duration_s", 1.0}, {"size_bytes", 1}});
  });
  const LibraryFolderChange answer = changed(new_);
  EXPECT_EQ(answer.info.video_dir, recordings.string());
  // The folder in use is now written as a setting of its own, so it no longer follows the library
  // folder.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'video_dir'"), recordings.string());
  EXPECT_EQ(paths().video_dir, recordings);
}

TEST_F(LibraryFolder, AnUnreachableOldFolderIsLeftWithoutAMove) {
  const fs::path gone = h_.root / "unplugged" / "Library";
  // Only the paths in memory are replaced; the folder they name is never created, and the database
  // stays where it was.
  h_.app->state<LibraryPaths>()->replace({paths().database, gone, gone / "sessions", std::nullopt, true});
  const LibraryFolderChange answer = changed(new_);
  // No value means that no move was tried, unlike the 0 answered when the same folder is chosen
  // again.
  EXPECT_EQ(answer.moved, std::nullopt);
  EXPECT_TRUE(answer.info.reachable);
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'library_dir'"), new_.string());
  EXPECT_EQ(paths().library_dir, new_);
}

}  // namespace
}  // namespace corvale_desktop::testing
