// A move of the video folder killed (SIGKILL, in a forked child) at each point where it stores its
// state and at random moments of the copy: after a restart the move is either finished (it had
// committed) or waits with the old folder untouched and is settled by the next move into the same
// folder. Every video is counted and hashed after each run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/hash.hpp"
#include "testkit/desktop_session.hpp"
#include "video_move_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

using commands::VideoMoveStep;

struct KillPoint {
  std::optional<VideoMoveStep> step;  // none: the parent kills after `delay`
  int count = 1;                      // the step's n-th occurrence
  std::chrono::microseconds delay{0};
};

std::string describe(const KillPoint& point) {
  if (!point.step) return "after " + std::to_string(point.delay.count()) + " us";
  static const char* names[] = {"recorded", "copy report", "committed", "old files removed"};
  return std::string(names[static_cast<int>(*point.step)]) + " #" + std::to_string(point.count);
}

// Runs the move in a child process that is killed at the point; whether the child was killed.
bool run_and_kill(const VideoLibrary& lib, const fs::path& new_dir, const KillPoint& point) {
  const pid_t child = ::fork();
  if (child == 0) {
    MoveStates s(lib);
    auto states = s.states();
    states.run_blocking = [](std::function<void()> work) { work(); };  // no pool threads after fork
    int seen = 0;
    states.on_step = [&](VideoMoveStep step) {
      if (point.step && step == *point.step && ++seen == point.count) ::raise(SIGKILL);
    };
    auto answer = commands::move_video_folder(states, new_dir.string());
    ::_exit(answer ? 0 : 3);
  }
  if (!point.step) {
    std::this_thread::sleep_for(point.delay);
    ::kill(child, SIGKILL);
  }
  const testkit::ForkedChildEnd end = testkit::wait_for_forked_child(child, std::chrono::seconds(60));
  if (end.timed_out) {
    ADD_FAILURE() << "the move did not end";
    return true;
  }
  const int status = end.status;
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the move failed without being killed";
  }
  return WIFSIGNALED(status);
}

// The start-up step, as the next start runs it on the video folder in use.
void restart(const VideoLibrary& lib) {
  auto library = lib.open();
  commands::resume_interrupted_video_move(*library, lib.setting("video_dir").value());
}

// Every chapter's file exists in `folder` with its bytes.
void expect_chapters_in(const VideoLibrary& lib, const fs::path& folder) {
  const auto rows = lib.chapter_rows();
  EXPECT_EQ(rows.size(), 3u * 2u);
  for (const auto& [path, hash] : rows) {
    EXPECT_TRUE(path.starts_with(folder.string() + "/")) << path;
    EXPECT_EQ(file_hash(path), hash) << path;
  }
}

void expect_moved(const VideoLibrary& lib, const fs::path& new_dir, const FileHashes& old_tree) {
  expect_chapters_in(lib, new_dir);
  EXPECT_EQ(hash_tree(new_dir), lib.videos);
  EXPECT_EQ(hash_tree(lib.old_dir), (FileHashes{{"loose.txt", old_tree.at("loose.txt")},
                                                {"rec0/.DS_Store", old_tree.at("rec0/.DS_Store")}}));
  EXPECT_EQ(lib.setting("video_dir"), new_dir.string());
  EXPECT_EQ(lib.setting("video_move"), std::nullopt);
}

TEST(VideoMoveKill, EveryInterruptedMoveIsFinishedOrSettledWithoutLosingAVideo) {
  std::mt19937 random(20260518);
  std::vector<KillPoint> points = {{VideoMoveStep::recorded},
                                   {VideoMoveStep::copy_report},
                                   {VideoMoveStep::committed},
                                   {VideoMoveStep::old_files_removed}};
  for (int i = 0; i < 4; ++i) points.push_back({VideoMoveStep::copy_report, std::uniform_int_distribution(2, 24)(random)});
  for (int i = 0; i < 4; ++i) {
    points.push_back({std::nullopt, 1, std::chrono::microseconds(std::uniform_int_distribution(0, 150'000)(random))});
  }
  int killed = 0;
  for (std::size_t run = 0; run < points.size(); ++run) {
    const KillPoint& point = points[run];
    SCOPED_TRACE("killed at " + describe(point));
    VideoLibrary lib;
    lib.build(2, 1);
    const FileHashes old_tree = hash_tree(lib.old_dir);
    // Odd runs move to another volume (copies), even ones within the volume (links).
    const fs::path base = run % 2 ? fs::path("/dev/shm") : lib.root.path();
    const fs::path new_dir = base / ("corvale-kill-" + std::to_string(::getpid()) + "-" + std::to_string(run)) / "Videos";
    const bool was_killed = run_and_kill(lib, new_dir, point);
    if (point.step && point.count == 1) {
      EXPECT_TRUE(was_killed);
    }
    killed += was_killed ? 1 : 0;

    restart(lib);
    if (lib.setting("video_dir") == new_dir.string()) {
      expect_moved(lib, new_dir, old_tree);
    } else {
      // Not committed: the old folder is untouched and the library still uses it.
      expect_chapters_in(lib, lib.old_dir);
      EXPECT_EQ(hash_tree(lib.old_dir), old_tree);
      const auto record = lib.setting("video_move");
      EXPECT_TRUE(!record || record->find("\"copying\"") != std::string::npos) << *record;
      // The next move into the same folder removes the leftovers and moves everything.
      MoveStates s(lib);
      auto answer = commands::move_video_folder(s.states(), new_dir.string());
      ASSERT_TRUE(answer.has_value()) << answer.error();
      expect_moved(lib, new_dir, old_tree);
    }
    std::error_code ec;
    fs::remove_all(new_dir.parent_path(), ec);
  }
  RecordProperty("runs_killed", killed);
}

}  // namespace
}  // namespace corvale_desktop::testing
