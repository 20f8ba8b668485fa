// The move of the video folder through the body of set_video_dir on a real library file: a
// generated folder is copied to another volume, checked and switched over, and its old folder
// cleaned; refused moves and a stopped one leave the library and both folders as they were.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "video_move_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

namespace json = corvale_core::json;
using commands::VideoMoveKind;
using commands::VideoMoveStep;

// A folder on another volume than the temporary folder, so that the move copies instead of
// linking; removed with its content.
class OtherVolumeFolder {
 public:
  OtherVolumeFolder() {
    std::string pattern = "/dev/shm/corvale-video-move-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~OtherVolumeFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

json::JsonValue parsed(const std::string& text) {
  auto value = json::parse_json_value(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::JsonValue());
}

// The member of an event's payload (null when absent), its text and its count.
json::JsonValue member(const json::JsonValue& value, std::string_view key) {
  const auto* object = value.as_object();
  const auto* found = object ? object->find(key) : nullptr;
  return found ? *found : json::JsonValue();
}
std::string text(const json::JsonValue& value, std::string_view key) {
  const auto found = member(value, key);
  return found.as_string() ? *found.as_string() : "(none)";
}
std::uint64_t count(const json::JsonValue& value, std::string_view key) {
  return member(value, key).as_u64().value_or(~0ull);
}

class VideoFolderMove : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(elsewhere_.path().empty()) << "the test needs /dev/shm for a folder on another volume";
    ASSERT_FALSE(same_device(elsewhere_.path(), lib_.root.path()))
        << "the test needs /dev/shm on another volume than " << lib_.root.path();
    lib_.build(5, 2);
    old_tree_ = hash_tree(lib_.old_dir);
    rows_before_ = lib_.chapter_rows();
  }

  // The library and the old folder are as they were; the new folder holds no file of the move.
  void expect_nothing_moved(const fs::path& new_dir) {
    EXPECT_EQ(hash_tree(lib_.old_dir), old_tree_);
    EXPECT_EQ(lib_.chapter_rows(), rows_before_);
    EXPECT_EQ(lib_.setting("video_dir"), lib_.old_dir.string());
    EXPECT_EQ(lib_.setting("video_move"), std::nullopt);
    EXPECT_EQ(hash_tree(new_dir), FileHashes{});
  }

  VideoLibrary lib_;
  OtherVolumeFolder elsewhere_;
  fs::path new_dir_ = elsewhere_.path() / "Bigger" / "Videos";
  FileHashes old_tree_;
  std::vector<std::pair<std::string, std::string>> rows_before_;
};

TEST_F(VideoFolderMove, CopiesEveryFileChecksItSwitchesOverAndCleansTheOldFolder) {
  MoveStates s(lib_);
  auto answer = commands::move_video_folder(s.states(), new_dir_.string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->kind, VideoMoveKind::move);
  EXPECT_EQ(answer->videos, 5u);
  EXPECT_EQ(answer->files, lib_.videos.size());
  EXPECT_EQ(answer->info.video_dir, new_dir_.string());

  // Every file of the library is in the new folder with its bytes; nothing else is (no marker,
  // part file, probe, leftover or link).
  EXPECT_EQ(hash_tree(new_dir_), lib_.videos);
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_dir_ / "rec0" / "linked.MP4")));
  for (const auto& [path, hash] : lib_.chapter_rows()) {
    EXPECT_TRUE(path.starts_with(new_dir_.string() + "/")) << path;
    EXPECT_EQ(file_hash(path), hash) << path;
  }
  EXPECT_EQ(lib_.setting("video_dir"), new_dir_.string());
  EXPECT_EQ(lib_.setting("video_move"), std::nullopt);
  EXPECT_EQ(s.paths.snapshot().video_dir, new_dir_);

  // The old folder keeps what is not the library's: the loose file, and the recording folder that
  // still holds the link (with its leftover); the link's target is untouched.
  EXPECT_EQ(hash_tree(lib_.old_dir), (FileHashes{{"loose.txt", old_tree_.at("loose.txt")},
                                                 {"rec0/.DS_Store", old_tree_.at("rec0/.DS_Store")}}));
  EXPECT_TRUE(fs::is_symlink(lib_.old_dir / "rec0" / "linked.MP4"));
  EXPECT_TRUE(fs::exists(lib_.outside_file));
  EXPECT_FALSE(fs::exists(lib_.old_dir / "rec1"));

  // Progress: starts at zero, checks the copies, closes once with the summary.
  ASSERT_GE(s.events.size(), 3u);
  const auto first = parsed(s.events.front());
  EXPECT_EQ(text(first, "phase"), "copying");
  EXPECT_EQ(count(first, "bytes_done"), 0u);
  EXPECT_TRUE(std::any_of(s.events.begin(), s.events.end(),
                          [](const std::string& e) { return e.find("\"checking\"") != std::string::npos; }));
  const auto last = parsed(s.events.back());
  EXPECT_EQ(text(last, "phase"), "finished");
  EXPECT_EQ(count(last, "files_done"), lib_.videos.size());
  EXPECT_EQ(text(member(last, "result"), "kind"), "move");
  EXPECT_TRUE(member(last, "error").is_null());
}

TEST_F(VideoFolderMove, RefusalsComeBeforeAnythingIsCopied) {
  // A read-only folder: as root, a read-only file system mounted on it.
  const fs::path read_only = elsewhere_.path() / "ReadOnly";
  fs::create_directories(read_only);
  ::chmod(read_only.c_str(), 0555);
  bool mounted = false;
  if (::access(read_only.c_str(), W_OK) == 0) {
    mounted = ::mount("tmpfs", read_only.c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
    ASSERT_TRUE(mounted) << "could not make " << read_only << " read-only";
  }
  const std::string old_text = lib_.old_dir.string();
  const std::uint64_t needed = 1'073'741'824 + [&] {
    std::uint64_t total = 0;
    for (const auto& [relative, hash] : lib_.videos) total += fs::file_size(lib_.old_dir / relative);
    return total;
  }();
  struct Case {
    std::string name;
    fs::path new_dir;
    std::uint64_t free_bytes;
    std::string answer_prefix;  // the whole sentence unless `answer_suffix` is set
    std::string answer_suffix;
  };
  const Case cases[] = {
      {"full destination", new_dir_, needed - 1,
       fmt::format("The move needs {:.1f} GB free on the drive of {}, and {:.1f} GB is free.", needed / 1e9,
                   new_dir_.string(), (needed - 1) / 1e9)},
      {"inside the source", lib_.old_dir / "rec9", 1ull << 50,
       "The new video folder cannot be inside the current video folder or hold it. Choose another folder."},
      {"holding the library", lib_.library_dir, 1ull << 50,
       "The video folder cannot hold the library folder. Choose another folder."},
      {"read-only", read_only, 1ull << 50,
       "The videos could not be moved: " + (read_only / ".corvale-move.json").string() + ": ",
       ". The videos stay in " + old_text + "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MoveStates s(lib_);
    auto states = s.states();
    states.free_space = [&](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return c.free_bytes; };
    auto answer = commands::move_video_folder(states, c.new_dir.string());
    ASSERT_FALSE(answer.has_value());
    if (c.answer_suffix.empty()) {
      EXPECT_EQ(answer.error(), c.answer_prefix);
    } else {
      EXPECT_TRUE(answer.error().starts_with(c.answer_prefix) && answer.error().ends_with(c.answer_suffix))
          << answer.error();
    }
    expect_nothing_moved(c.new_dir);
    ASSERT_FALSE(s.events.empty());
    EXPECT_EQ(text(parsed(s.events.back()), "error"), answer.error());
  }
  if (mounted) ::umount(read_only.c_str());
}

TEST_F(VideoFolderMove, AStopInsideALargeFileRemovesEveryCopy) {
  MoveStates s(lib_);
  auto states = s.states();
  int reports = 0;
  // The first file in plan order is a large one: stop after its first buffer.
  states.on_step = [&](VideoMoveStep step) {
    if (step == VideoMoveStep::copy_report && ++reports == 2) s.control.stop.request_stop();
  };
  auto answer = commands::move_video_folder(states, new_dir_.string());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The move was stopped. The videos stay in " + lib_.old_dir.string() + ".");
  EXPECT_EQ(reports, 2);
  expect_nothing_moved(new_dir_);
  EXPECT_FALSE(fs::exists(new_dir_ / "rec0"));

  // The next move clears the stop and runs to the end.
  MoveStates again(lib_);
  again.control.stop.request_stop();
  ASSERT_TRUE(commands::move_video_folder(again.states(), new_dir_.string()).has_value());
  EXPECT_EQ(hash_tree(new_dir_), lib_.videos);
}

TEST_F(VideoFolderMove, OnOneVolumeTheFilesAreLinkedAndThePlanSaysSo) {
  MoveStates s(lib_);
  const fs::path near = lib_.root / "Near";
  auto plan = commands::plan_video_folder_move(s.states(), near.string());
  ASSERT_TRUE(plan.has_value()) << plan.error();
  EXPECT_EQ(plan->kind, VideoMoveKind::move);
  EXPECT_TRUE(plan->same_drive);
  EXPECT_EQ(plan->files, lib_.videos.size());
  EXPECT_EQ(plan->videos, 5u);
  EXPECT_EQ(plan->target, near.string());
  auto answer = commands::move_video_folder(s.states(), near.string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(hash_tree(near), lib_.videos);
  struct stat st {};
  ASSERT_EQ(::stat((near / "rec0" / "GX00.MP4").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);  // the old name is gone after the switch

  // Planning the folder in use changes nothing.
  auto same = commands::plan_video_folder_move(s.states(), near.string());
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->kind, VideoMoveKind::same);
  EXPECT_EQ(same->files, 0u);
}

}  // namespace
}  // namespace corvale_desktop::testing
