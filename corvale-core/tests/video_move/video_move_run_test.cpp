// The run of a video-folder move on its own: every copy of a recording is read back and compared
// with the hash the library recorded (the checks run beside the copying), a difference or a stop
// anywhere leaves nothing in the new folder, and progress comes only on the calling thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <thread>

#include "base/hash.hpp"
#include "library/video_move.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

namespace fs = std::filesystem;

// An old folder of recordings: twelve small chapters in three recordings, one chapter a little
// larger than one read, and a file no chapter names.
struct OldFolder {
  // The temp folder comes first because old_dir and new_dir are initialised from it in declaration
  // order. It is also destroyed last.
  testkit::TempDir root{"corvale-video-move-run"};
  fs::path old_dir = root / "old";
  fs::path new_dir = root / "new";
  std::vector<ChapterPathRow> chapters;
  std::vector<std::string> recordings{"r0", "r1", "r2"};
  std::vector<fs::path> files;  // relative, in plan order

  OldFolder() {
    for (int i = 0; i < 12; ++i)
      add("r" + std::to_string(i % 3), "GX" + std::to_string(10 + i) + ".MP4", 4096 + i);
    add("r2", "long.MP4", kVideoMoveChunkBytes + 7);
    write(old_dir / "r1" / "notes.txt", std::string(100, 'n'));
    // Sorting turns the order of adding into plan order: r0 holds indexes 0 to 3, r1 holds 4 to 7
    // and r2 holds 8 to 12, with long.MP4 last because 'G' sorts before 'l'. The chapters keep the
    // order in which they were added, so an index into files is not an index into chapters.
    std::sort(files.begin(), files.end());
  }

  // Writes the file and records the hash of the same bytes in its chapter row, so a fresh folder
  // starts with matching hashes. The size also shifts the byte pattern, which gives files of
  // neighbouring sizes different contents.
  void add(const std::string& recording, const std::string& name, std::size_t size) {
    const fs::path relative = fs::path(recording) / name;
    // 251 is prime, so the pattern does not line up with power-of-two block sizes, and a block
    // repeated or misplaced would change the content. A size of 4096 takes 16 whole patterns (4016
    // bytes) and a last piece of 80.
    std::string pattern(251, '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + size) % 256);
    std::string bytes;
    while (bytes.size() < size) bytes.append(pattern, 0, std::min(pattern.size(), size - bytes.size()));
    write(old_dir / relative, bytes);
    chapters.push_back({"ch" + std::to_string(chapters.size()), recording, (old_dir / relative).string(),
                        sha256_hex(bytes)});
    files.push_back(relative);
  }

  static void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    // The unnamed stream closes at the end of the statement, so the bytes are written out before
    // anything plans or hashes the file.
    std::ofstream(file, std::ios::binary) << bytes;
  }

  MovePlan plan() const {
    auto plan = plan_video_move_files(chapters, recordings, old_dir, new_dir, false);
    EXPECT_TRUE(plan.has_value());
    // After a failed plan the empty one lets the caller go on without reading a missing value; the
    // failure is already recorded.
    return plan.value_or(MovePlan{});
  }

  // Every file under the folder, relative, with its hash.
  static std::map<std::string, std::string> tree(const fs::path& folder) {
    std::map<std::string, std::string> out;
    // A folder that does not exist sets ec and gives an empty map. Comparing with an empty map
    // therefore accepts a missing folder as well as one that holds no files.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file()) out[fs::relative(it->path(), folder).string()] = sha256_file_hex(it->path()).value();
    }
    return out;
  }
};

TEST(VideoMoveRun, EveryCopyIsComparedWithItsRecordedHashAndSizeBeforeAnyCopyTakesItsName) {
  struct Case {
    const char* what;
    std::optional<std::size_t> wrong;  // the chapter (by plan order) whose recorded hash is wrong
    std::optional<std::size_t> grown;  // the file (by plan order) that grows after the planning
    bool capitals = false;             // the recorded hashes written in capitals
  };
  // Index 6 is r1/GX17.MP4 and index 12 is r2/long.MP4, the chapter larger than one read.
  const Case cases[] = {
      {"all recorded hashes right", std::nullopt, std::nullopt},
      {"recorded in capitals", std::nullopt, std::nullopt, true},
      {"the first copy differs", 0, std::nullopt},
      {"a copy in the middle differs", 6, std::nullopt},
      {"the last copy differs, checked after the flush", 12, std::nullopt},
      {"a source grew after the planning", std::nullopt, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OldFolder folder;
    fs::path differing;
    for (ChapterPathRow& row : folder.chapters) {
      if (c.capitals) {
        for (char& digit : row.file_hash) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
      }
      const fs::path relative = fs::relative(row.library_path, folder.old_dir);
      if (c.wrong && relative == folder.files[*c.wrong]) {
        // A well-formed hash of other content, so it is the comparison that has to fail.
        row.file_hash = sha256_hex(std::string_view("other bytes"));
        differing = relative;
      }
    }
    const MovePlan plan = folder.plan();
    // The plan is already made here: GX17.MP4 had 4103 bytes when it was planned and has 4107 when
    // the run reads it.
    if (c.grown) {
      differing = folder.files[*c.grown];
      std::ofstream(folder.old_dir / differing, std::ios::binary | std::ios::app) << "more";
    }
    // Taken after the append, so the comparison below shows only what the run itself did to the
    // old folder.
    const auto old_tree = OldFolder::tree(folder.old_dir);
    const runtime::StopFlag stop;
    auto copies = run_video_folder_move(plan, true, stop, {});
    EXPECT_EQ(OldFolder::tree(folder.old_dir), old_tree);
    if (differing.empty()) {
      ASSERT_TRUE(copies.has_value()) << to_string(copies.error());
      auto moved = OldFolder::tree(folder.new_dir);
      // erase returns 1 only if the entry was there, so this requires the run's own file and also
      // takes it out before the trees are compared. notes.txt stays in, so a file without a
      // recorded hash has to arrive too.
      EXPECT_TRUE(moved.erase(".corvale-move.json"));
      EXPECT_EQ(moved, old_tree);
      continue;
    }
    ASSERT_FALSE(copies.has_value());
    EXPECT_EQ(copies.error().kind, VideoMoveError::Kind::copy_differs);
    EXPECT_EQ(copies.error().path, differing);
    EXPECT_EQ(OldFolder::tree(folder.new_dir), (std::map<std::string, std::string>{}));
  }
}

TEST(VideoMoveRun, ProgressComesOnTheCallingThreadAndEveryCheckEndsComplete) {
  OldFolder folder;
  const MovePlan plan = folder.plan();
  const runtime::StopFlag stop;
  std::vector<VideoMoveProgress> reports;
  bool other_thread = false;
  const auto caller = std::this_thread::get_id();
  auto copies = run_video_folder_move(plan, true, stop, [&](const VideoMoveProgress& p) {
    // The flag stays set, so a single report from another thread fails the test whichever thread
    // the later ones come on.
    other_thread = other_thread || std::this_thread::get_id() != caller;
    reports.push_back(p);
  });
  ASSERT_TRUE(copies.has_value()) << to_string(copies.error());
  EXPECT_FALSE(other_thread);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().bytes_done, 0u);
  EXPECT_EQ(reports.back().files_done, plan.files.size());
  EXPECT_EQ(reports.back().bytes_done, plan.bytes_to_copy);
  std::size_t complete_checks = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const VideoMoveProgress& p = reports[i];
    if (i > 0) {
      EXPECT_GE(p.files_done, reports[i - 1].files_done);
    }
    EXPECT_LE(p.check_done, p.check_total);
    if (p.phase == "checking" && p.check_total > 0 && p.check_done == p.check_total) ++complete_checks;
  }
  // There are 13 chapters, and notes.txt has no recorded hash to check. The bound is a minimum
  // because a finished check may be reported more than once.
  EXPECT_GE(complete_checks, folder.chapters.size());
}

TEST(VideoMoveRun, AStopWhileCopiesAreCheckedLeavesNothingInTheNewFolder) {
  OldFolder folder;
  const auto old_tree = OldFolder::tree(folder.old_dir);
  const runtime::StopFlag stop;
  auto copies = run_video_folder_move(folder.plan(), true, stop, [&](const VideoMoveProgress& p) {
    // The stop is asked for from inside the progress call, at the first report of a check. Without
    // such a report the run would end normally and the next assertion would fail.
    if (p.phase == "checking") stop.request_stop();
  });
  ASSERT_FALSE(copies.has_value());
  EXPECT_EQ(copies.error().kind, VideoMoveError::Kind::stopped);
  EXPECT_EQ(OldFolder::tree(folder.new_dir), (std::map<std::string, std::string>{}));
  EXPECT_EQ(OldFolder::tree(folder.old_dir), old_tree);
}

}  // namespace
}  // namespace corvale_core::library
