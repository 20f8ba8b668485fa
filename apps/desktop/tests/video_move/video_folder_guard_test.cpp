// The guard that keeps writes of the library's files and a video-folder move apart, the
// reachability of the video folder, and how often the move's progress reaches the page.

#include <gtest/gtest.h>

#include "commands/library_folder.hpp"
#include "video_move_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

using commands::kVideoWritesRunning;
using corvale_core::library::VideoMoveProgress;

TEST(VideoFolderGuard, WritesAndAMoveRefuseEachOther) {
  LibraryActivity activity;
  {
    // Writes share the guard with each other and are counted; a move needs the count at zero. Both
    // guards live to the end of the block, and their destruction brings the count back to 0.
    auto first = begin_video_write(activity);
    auto second = begin_video_write(activity);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(activity.writes, 2u);
    EXPECT_EQ(commands::mark_video_move_running(activity).error(), kVideoWritesRunning);
    // The refused attempt must not leave the move marked as running, or later writes would be
    // turned away with no move to end the mark.
    EXPECT_FALSE(commands::video_move_running(activity));
  }
  EXPECT_EQ(activity.writes, 0u);
  {
    auto move = commands::mark_video_move_running(activity);
    ASSERT_TRUE(move.has_value());
    EXPECT_TRUE(commands::video_move_running(activity));
    EXPECT_EQ(begin_video_write(activity).error(), kVideosMoving);
    EXPECT_EQ(commands::mark_video_move_running(activity).error(), kVideosMoving);
    // A refused write must take its count back; a leftover 1 would block later moves.
    EXPECT_EQ(activity.writes, 0u);
  }
  EXPECT_FALSE(commands::video_move_running(activity));
  EXPECT_TRUE(begin_video_write(activity).has_value());
}

TEST(VideoFolderGuard, ALibraryFolderChangeAndAMoveRefuseEachOther) {
  VideoLibrary lib;
  lib.build(1, 0);
  MoveStates s(lib);
  {
    // Holding the mark stands in for a running move, so the refusals can be tested without copying
    // a file or starting a thread.
    auto move = commands::mark_video_move_running(s.activity);
    ASSERT_TRUE(move.has_value());
    auto change = commands::change_library_folder({*s.library, s.paths, s.roots, s.activity, s.variant},
                                                  (lib.root / "Other").string());
    EXPECT_EQ(change.error(), kVideosMoving);
    // A plan is refused too, and the closing event of a refused move carries the sentence.
    EXPECT_EQ(commands::plan_video_folder_move(s.states(), (lib.root / "New").string()).error(), kVideosMoving);
    EXPECT_EQ(commands::move_video_folder(s.states(), (lib.root / "New").string()).error(), kVideosMoving);
    // One event after two refusals: the refused plan sends none, and the refused move sends just
    // its closing one.
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_NE(s.events[0].find(R"("phase":"finished")"), std::string::npos) << s.events[0];
    // The pattern has no closing quote because it matches only the start of the sentence.
    EXPECT_NE(s.events[0].find(R"("error":"The videos are moving)"), std::string::npos) << s.events[0];
  }
  // The block above has ended and released the mark, otherwise this write would be refused itself.
  auto write = begin_video_write(s.activity);
  ASSERT_TRUE(write.has_value());
  EXPECT_EQ(commands::move_video_folder(s.states(), (lib.root / "New").string()).error(), kVideoWritesRunning);
  // The refusal comes before the target folder is created, so a refused move leaves nothing
  // behind.
  EXPECT_FALSE(fs::exists(lib.root / "New"));
}

TEST(VideoFolderGuard, TheVideoFolderIsReachableAsItsSettingsSay) {
  testkit::TempDir root{"corvale-video-reach"};
  // Never created, so it plays the part of a drive that is not connected.
  const fs::path gone = root / "unplugged";
  struct Case {
    std::optional<fs::path> video_dir;
    bool library_chosen;
    fs::path library_dir;
    bool reachable;
  } cases[] = {
      {std::nullopt, false, gone, true},      // the default library folder always counts
      {std::nullopt, true, root.path(), true},  // "recordings" itself need not exist
      {std::nullopt, true, gone, false},
      {root.path(), true, gone, true},
      {gone, false, root.path(), false},
  };
  for (const Case& c : cases) {
    const LibraryPathsSnapshot paths{root / "db.sqlite", c.library_dir, c.library_dir / "sessions", c.video_dir,
                                     c.library_chosen};
    EXPECT_EQ(video::video_folder_reachable(paths), c.reachable) << c.library_dir << " " << c.library_chosen;
    const auto refusal = video::require_video_folder_for_write(paths);
    if (c.reachable) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      EXPECT_EQ(refusal, "The video folder " + paths.video_dir_in_use().string() +
                             " is not reachable. Connect the drive or choose another video folder.");
    }
  }
}

TEST(VideoMoveProgressEvents, AreSentAtMostEveryTenthOfASecondApartFromTheEdges) {
  using namespace std::chrono_literals;
  // The emitter reads this variable through its second callback, so time moves only when a step
  // adds to it and the test never sleeps.
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> sent;
  commands::VideoMoveProgressEmitter emitter([&](std::string_view, std::string payload) { sent.push_back(payload); },
                                             [&] { return now; });
  // The numbers after the phase are bytes done and total, files done and total, then check done
  // and total.
  const auto copying = [](std::uint64_t done) { return VideoMoveProgress{"copying", done, 100, 0, 2, 0, 0}; };
  const auto checking = [](std::uint64_t done, std::uint64_t total) {
    return VideoMoveProgress{"checking", 100, 100, 1, 2, done, total};
  };
  // The reports fall at 0, 10, 60 and 100 ms, then every 10 ms up to 170, and at 190. The one at
  // 100 is sent because a full 100 ms have passed since the one at 0. Checking 20 of 50 at 130 ms
  // is neither an edge nor late enough, so it is held back. A check of 0 out of 0 is first and
  // complete at once, so both go out.
  struct Step {
    std::chrono::milliseconds after;
    VideoMoveProgress report;
    bool sent;
  } steps[] = {
      {0ms, copying(0), true},          // the first report
      {10ms, copying(10), false},
      {50ms, copying(20), false},
      {40ms, copying(30), true},        // 100 ms after the last sent
      {10ms, copying(100), true},       // the copy is complete
      {10ms, checking(0, 50), true},    // a check's first report, without restarting the interval
      {10ms, checking(20, 50), false},
      {10ms, checking(50, 50), true},   // the check is complete
      {10ms, checking(0, 0), true},     // an empty file's first check report
      {10ms, checking(0, 0), true},
      {10ms, copying(100), true},       // the whole copy done, again
      {20ms, copying(100), true},
  };
  for (const Step& step : steps) {
    now += step.after;
    const std::size_t before = sent.size();
    emitter.report(step.report);
    EXPECT_EQ(sent.size() > before, step.sent) << step.report.phase << " " << step.report.bytes_done << " "
                                               << step.report.check_done << " at " << now.time_since_epoch().count();
  }
  // Closing sends at once, whatever the interval. Its numbers repeat the last report,
  // copying(100), which is why files_done is 0 here although the checks before it said 1.
  emitter.close({std::nullopt, "stopped"});
  EXPECT_EQ(sent.back(),
            R"({"phase":"finished","bytes_done":100,"bytes_total":100,"files_done":0,"files_total":2,"check_done":0,)"
            R"("check_total":0,"result":null,"error":"stopped"})");
}

}  // namespace
}  // namespace corvale_desktop::testing
