// The rules a video-folder move plans by: which names never count, which folder a picked folder
// stands for, what the plan refuses, and how a move cut short is settled from its marker.

#include <gtest/gtest.h>

#include <fstream>

#include "base/hash.hpp"
#include "library/video_move.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders and replaces an existing file. The temporary stream closes at the
// end of the statement, so the bytes are written out before the next step reads them.
void write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

TEST(VideoMoveRules, SystemLeftoverNames) {
  // Upper and lower case are ignored for Thumbs.db but matter for .DS_Store. "Icon" counts only
  // with its trailing carriage return, and a longer name such as thumbs.db.bak is an ordinary
  // file.
  const std::pair<std::string, bool> names[] = {
      {".DS_Store", true},  {"Thumbs.db", true},     {"THUMBS.DB", true},       {"._clip.mp4", true},
      {".Trash-1000", true}, {"Icon\r", true},       {"desktop.ini", true},     {"lost+found", true},
      {"thumbs.db.bak", false}, {"Icon", false},     {"clip.mp4", false},       {".ds_store", false},
  };
  for (const auto& [name, leftover] : names) EXPECT_EQ(is_system_leftover_name(name), leftover) << name;
  // The suffix goes after the full name, extension included, so the part file sits beside its
  // target.
  EXPECT_EQ(part_file_path("/v/GX010042.MP4"), fs::path("/v/GX010042.MP4.corvale-part"));
}

TEST(VideoMoveRules, APickedFolderStandsForTheFolderThatHoldsTheRecordings) {
  testkit::TempDir root{"corvale-video-choice"};
  // A folder counts as holding recordings when its subfolders bear these ids.
  const std::vector<std::string> ids{"r1", "r2", "r3", "r4"};
  fs::create_directories(root / "empty");
  // A move marker and a dot folder do not make a folder foreign, so "own" stands for itself just
  // as an empty one does.
  write(root / "own" / ".corvale-move.json", "{}");
  fs::create_directories(root / "own" / ".staging");
  // An unrelated file leads to a subfolder of its own, which does not have to exist yet.
  write(root / "Videos" / "holiday.jpg", "x");
  fs::create_directories(root / "is" / "r1");
  for (const char* r : {"r1", "r2", "r3"}) fs::create_directories(root / "two" / "A" / r);
  // One recording under "Corvale Videos" outweighs the three under "A", so that name beats the
  // count.
  fs::create_directories(root / "two" / "Corvale Videos" / "r4");
  // B is created before A, with the same number of recordings, so the expected A shows that the
  // name settles a tie and not the order of creation.
  for (const char* r : {"r1", "r2", "r3"}) fs::create_directories(root / "tie" / "B" / r);
  for (const char* r : {"r1", "r2", "r3"}) fs::create_directories(root / "tie" / "A" / r);
  const std::pair<fs::path, fs::path> cases[] = {
      {root / "empty", root / "empty"},
      {root / "own", root / "own"},
      {root / "missing", root / "missing"},
      {root / "Videos", root / "Videos" / "Corvale Videos"},
      {root / "is", root / "is"},
      {root / "two", root / "two" / "Corvale Videos"},
      {root / "tie", root / "tie" / "A"},
  };
  for (const auto& [picked, expected] : cases) EXPECT_EQ(resolve_video_folder_choice(picked, ids), expected) << picked;
}

TEST(VideoMoveRules, ThePlanRefusesNestedFoldersLinkedChaptersAndOtherFilesAtTheTarget) {
  testkit::TempDir root{"corvale-video-plan"};
  const fs::path old_dir = root / "old", new_dir = root / "new";
  write(old_dir / "r1" / "a.mp4", "aaaa");
  write(old_dir / "r1" / "b.mp4", "bbbb");
  write(old_dir / "loose.txt", "stays");
  write(root / "drive" / "r2" / "c.mp4", "cccc");
  // The link sits in the old folder under a name missing from ids, so it matters only once a
  // chapter path runs through it.
  fs::create_directory_symlink(root / "drive" / "r2", old_dir / "r2");
  const std::vector<std::string> ids{"r1"};
  // Just a.mp4 has a row. b.mp4 is planned all the same, because it lies in the folder of a listed
  // recording.
  std::vector<ChapterPathRow> chapters{{"c1", "r1", (old_dir / "r1" / "a.mp4").string(), sha256_hex("aaaa")}};

  auto plan = plan_video_move_files(chapters, ids, old_dir, new_dir, false);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->files.size(), 2u);  // the loose file and the unnamed link stay behind
  EXPECT_EQ(plan->files[0].chapter, (ChapterReference{"r1", sha256_hex("aaaa")}));
  // Both files hold four bytes, and nothing is at the target yet.
  EXPECT_EQ(plan->bytes_to_copy, 8u);
  EXPECT_EQ(plan->recording_count, 1u);

  // A chapter reached only through a link.
  auto linked = chapters;
  linked.push_back({"c2", "r2", (old_dir / "r2" / "c.mp4").string(), sha256_hex("cccc")});
  auto refused = plan_video_move_files(linked, ids, old_dir, new_dir, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(to_string(refused.error()), "the video folder holds a link: " + (old_dir / "r2").string());

  // Nested either way.
  for (const fs::path& target : {old_dir / "r1" / "x", root.path()}) {
    // One target lies inside a recording's folder, the other is the parent that holds the old
    // folder.
    auto nested = plan_video_move_files(chapters, ids, old_dir, target, false);
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(to_string(nested.error()), "the new folder is inside the video folder or holds it");
  }

  // The same bytes at the target are taken as they are; other bytes of the same size refuse.
  write(new_dir / "r1" / "a.mp4", "aaaa");
  auto in_place = plan_video_move_files(chapters, ids, old_dir, new_dir, false);
  ASSERT_TRUE(in_place.has_value());
  EXPECT_TRUE(in_place->files[0].already_at_target);
  // a.mp4 is already there, so the four bytes of b.mp4 remain.
  EXPECT_EQ(in_place->bytes_to_copy, 4u);
  // ... unless an interrupted move's marker lists it.
  write(new_dir / ".corvale-move.json", R"({"from":")" + old_dir.string() + R"(","files":["r1/a.mp4"]})");
  EXPECT_FALSE(plan_video_move_files(chapters, ids, old_dir, new_dir, true)->files[0].already_at_target);
  // Same length but other content, so comparing sizes alone would miss the difference. The refusal
  // names the path relative to the new folder.
  write(new_dir / "r1" / "b.mp4", "BBBB");
  auto other = plan_video_move_files(chapters, ids, old_dir, new_dir, false);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(to_string(other.error()), "the new folder already holds r1/b.mp4");
}

TEST(VideoMoveRules, SettlingUsesOnlyPlainMarkerPathsAndKeepsWhatTheLibraryNames) {
  testkit::TempDir root{"corvale-video-settle"};
  const fs::path old_dir = root / "old", new_dir = root / "new";
  for (const char* f : {"r1/a.mp4", "r1/deep/b.mp4", "r2/c.mp4"}) {
    write(old_dir / f, "1234");
    write(new_dir / f, "1234");
  }
  // Stands for a copy that was cut off; it is not listed in the marker.
  write(new_dir / "r1" / "deep" / "b.mp4.corvale-part", "12");
  write(root / "outside.mp4", "keep");
  // The last two entries point at outside.mp4, once by climbing out with ".." and once as an
  // absolute path. Following either would delete a file that the move never made.
  const std::string marker = R"({"from":")" + old_dir.string() +
                             R"(","files":["r1/a.mp4","r1/deep/b.mp4","r2/c.mp4","../outside.mp4",")" +
                             (root / "outside.mp4").string() + R"("]})";
  write(new_dir / ".corvale-move.json", marker);
  // The library already names the new copy of r2/c.mp4, so deleting that copy would leave the row
  // pointing at nothing.
  const std::vector<ChapterPathRow> chapters{{"c", "r2", (new_dir / "r2" / "c.mp4").string(), ""}};

  // Never committed: the copies go (the one the library names stays), the old folder is untouched.
  EXPECT_EQ(settle_interrupted_video_move(new_dir, chapters), 2u);
  EXPECT_FALSE(fs::exists(new_dir / "r1"));
  EXPECT_TRUE(fs::exists(new_dir / "r2" / "c.mp4"));
  EXPECT_FALSE(fs::exists(new_dir / ".corvale-move.json"));
  EXPECT_TRUE(fs::exists(root / "outside.mp4"));
  EXPECT_TRUE(fs::exists(old_dir / "r1" / "a.mp4"));

  // Committed: old files with a counterpart of the same size go; one of another size, and one the
  // library still names, stay.
  for (const char* f : {"r1/a.mp4", "r1/deep/b.mp4"}) write(new_dir / f, "1234");
  // Three bytes against the four in the old folder: the copy cannot be taken as whole, so the old
  // b.mp4 must survive.
  write(new_dir / "r1" / "deep" / "b.mp4", "123");
  // Settling removed the marker, so it has to be written again before the second half.
  write(new_dir / ".corvale-move.json", marker);
  const std::vector<ChapterPathRow> old_named{{"c", "r2", (old_dir / "r2" / "c.mp4").string(), ""}};
  // The folder given must be the one the marker came from. A mismatch returns nothing and leaves
  // the marker in place, which the next call depends on.
  EXPECT_EQ(finish_committed_video_move(new_dir, root / "elsewhere", old_named), std::nullopt);
  auto removal = finish_committed_video_move(new_dir, old_dir, old_named);
  ASSERT_TRUE(removal.has_value());
  // Of the three listed files, b.mp4 differs in size and c.mp4 is still named by the library,
  // which leaves r1/a.mp4.
  EXPECT_EQ(removal->removed, 1u);
  EXPECT_TRUE(removal->failures.empty());
  EXPECT_FALSE(fs::exists(old_dir / "r1" / "a.mp4"));
  EXPECT_TRUE(fs::exists(old_dir / "r1" / "deep" / "b.mp4"));
  EXPECT_TRUE(fs::exists(old_dir / "r2" / "c.mp4"));
  EXPECT_TRUE(fs::exists(root / "outside.mp4"));
  // The marker goes even though two old files stayed behind, so this removal is not tried again.
  EXPECT_FALSE(fs::exists(new_dir / ".corvale-move.json"));
  EXPECT_EQ(finish_committed_video_move(new_dir, old_dir, old_named), std::nullopt);  // nothing left to finish
}

}  // namespace
}  // namespace corvale_core::library
