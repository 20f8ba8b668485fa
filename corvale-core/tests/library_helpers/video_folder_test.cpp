// The sentences of a failed video-folder move and of an unusable video file, and the count of wanted
// subfolders under a picked folder (links and files not counted).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library/video_folder.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;

TEST(VideoFolder, FailureSentences) {
  using enum VideoMoveError::Kind;
  const fs::path path = "/media/v/GX010042.MP4";
  // Kinds that concern a file put its path into the sentence, while nested and stopped need none.
  // A system failure puts the path before the system's own text, and an error taken over from the
  // library keeps its wording.
  const std::pair<VideoMoveError, std::string> moves[] = {
      {{nested, {}, {}}, "the new folder is inside the video folder or holds it"},
      {{target_holds, path, {}}, "the new folder already holds /media/v/GX010042.MP4"},
      {{link_inside, path, {}}, "the video folder holds a link: /media/v/GX010042.MP4"},
      {{stopped, {}, {}}, "the move was stopped"},
      {{copy_differs, path, {}}, "the copy of /media/v/GX010042.MP4 does not match the original"},
      {{file_added, path, {}}, "a file was added to the video folder during the move: /media/v/GX010042.MP4"},
      {{file_system, path, "No space left on device"}, "/media/v/GX010042.MP4: No space left on device"},
      {VideoMoveError::from_library(db::LibraryError::schema("broken")), "schema: broken"},
  };
  for (const auto& [error, sentence] : moves) EXPECT_EQ(to_string(error), sentence);

  EXPECT_EQ(to_string(VideoFileError{VideoFileError::Kind::unreadable, "Permission denied"}),
            "could not read the file: Permission denied");
  EXPECT_EQ(to_string(VideoFileError{VideoFileError::Kind::not_mp4, "no ftyp box"}), "not an MP4 file: no ftyp box");
  // This kind has a full sentence of its own and needs no detail, unlike the two above, which end
  // with theirs.
  EXPECT_EQ(to_string(VideoFileError{VideoFileError::Kind::no_video_track, {}}), "the file has no video track");
}

// Of the four wanted names, recordings and pictures are real folders, sessions is a link and
// exports is a file, so the count is 2. The folder "other" is real but not wanted.
TEST(VideoFolder, CountsOnlyRealWantedSubfolders) {
  testkit::TempDir dir;
  const fs::path child = dir / "Corvale";
  fs::create_directories(child / "recordings");
  fs::create_directories(child / "pictures");
  fs::create_directories(child / "other");
  fs::create_directories(dir / "elsewhere");
  // The link leads to an existing folder, so a check that follows links would take it for a folder
  // and count 3.
  fs::create_directory_symlink(dir / "elsewhere", child / "sessions");
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // count.
  std::ofstream(child / "exports") << "a file";
  const std::set<std::string> wanted{"recordings", "pictures", "sessions", "exports"};

  EXPECT_EQ(count_named_subfolders(dir.path(), "Corvale", wanted), (std::pair<std::string, std::size_t>{"Corvale", 2}));
  // No match gives no value at all, not a pair with 0, and a child folder that does not exist
  // gives the same answer.
  EXPECT_EQ(count_named_subfolders(dir.path(), "Corvale", {"other-name"}), std::nullopt);
  EXPECT_EQ(count_named_subfolders(dir.path(), "missing", wanted), std::nullopt);
}

}  // namespace
}  // namespace corvale_core::library
