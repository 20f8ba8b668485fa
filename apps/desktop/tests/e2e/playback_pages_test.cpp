// The session page's video in the real window: a generated session with two recordings of it in
// the library, a camera file of GPS fixes filmed from a known moment of the session and a camera
// clip the engine decodes. The page estimates the first one's alignment and uses it, takes a typed
// offset and a nudge of a frame, a played part, a confirmation and an unlink; the clip, lined up with the
// second lap, follows the chart cursor, moves the cursor as it plays, and leaves it under the mouse
// while the chart is dragged.

#include "driver_page.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/source_paths.hpp"
#include "testkit/sync_scenario.hpp"
#include "testkit/sync_scenario_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

namespace fs = std::filesystem;
using e2e::column;
using testing::EndsWith;
using nlohmann::json;

constexpr char kSession[] = "00000000-0000-4000-8000-0000000000d1";
constexpr char kGenerated[] = "00000000-0000-4000-8000-0000000000e1";
constexpr char kPlayable[] = "00000000-0000-4000-8000-0000000000e2";

class PlaybackPages : public e2e::DriverPageTest {
 protected:
  // A recording of one chapter file, kept where the program keeps its videos.
  void add_recording(testkit::Connection& c, const std::string& id, const fs::path& file, double duration_s,
                     double frame_rate) {
    testkit::seed_recording(c, id, {{"camera_model", "HERO5 Black"}, {"duration_s", duration_s}, {"frame_rate", frame_rate}});
    testkit::insert_row(c, "recording_chapters",
                        {{"id", id + "-ch1"},
                         {"recording_id", id},
                         {"chapter_no", 1},
                         {"file_hash", "hash-" + id},
                         {"original_filename", file.filename().string()},
                         {"library_path", file.string()},
                         {"offset_s", 0.0},
                         {"duration_s", duration_s},
                         {"size_bytes", static_cast<std::int64_t>(fs::file_size(file))},
                         {"on_disk", true}});
  }
};

TEST_F(PlaybackPages, TheSessionsVideoIsAlignedAndPlaysInStepWithTheCharts) {
  const fs::path clip = testkit::shared_dir() / "testdata" / "gpmf" / "karma.mp4";
  ASSERT_TRUE(fs::exists(clip)) << "missing test file " << clip;
  testkit::SyncScenarioSpec spec;
  spec.camera_motion = false;
  const testkit::SyncScenario drive = testkit::make_sync_scenario(spec);

  const fs::path videos = folders_.home / "Corvale" / "recordings";
  const fs::path generated = videos / kGenerated / "GX010001.MP4";
  const fs::path playable = videos / kPlayable / "GOPR0001.MP4";
  fs::create_directories(generated.parent_path());
  fs::create_directories(playable.parent_path());
  testkit::write_bytes(generated, testkit::gps_camera_mp4(drive.telemetry.gps, static_cast<std::uint32_t>(spec.video_s)));
  fs::copy_file(clip, playable);
  fs::create_directories(database().parent_path());
  {
    testkit::Connection c = testkit::new_library(database());
    testkit::seed_sync_session(c, kSession, drive.session);
    add_recording(c, kGenerated, generated, spec.video_s, spec.frame_rate);
    add_recording(c, kPlayable, playable, 12.0, 29.97);
  }

  const json result = check(std::string("session=") + kSession + "&generated=" + kGenerated + "&playable=" + kPlayable,
                            "session-video", "playback");
  ASSERT_FALSE(result.contains("error")) << result.dump();
  EXPECT_EQ(result["notices"], json::array()) << result.dump();
  EXPECT_EQ(result["recordings"].size(), 2u) << result.dump();

  // The estimate finds the generator's offset from the camera's GPS; used, it is stored as it is.
  const json& aligned = result["generated"];
  EXPECT_EQ(aligned["estimate"]["state"], "done") << aligned.dump();
  EXPECT_NEAR(aligned["estimate"]["offset"].get<double>(), spec.offset_s, 1.0 / spec.frame_rate) << aligned.dump();
  EXPECT_EQ(aligned["used"]["method"], "gps") << aligned.dump();
  EXPECT_EQ(aligned["used"]["methodText"], "By GPS") << aligned.dump();
  EXPECT_NEAR(aligned["used"]["offset"].get<double>(), spec.offset_s, 1.0 / spec.frame_rate) << aligned.dump();
  // A typed offset is a manual alignment; a nudge moves it by one frame of the recording.
  EXPECT_EQ(aligned["typed"]["method"], "manual") << aligned.dump();
  EXPECT_EQ(aligned["typed"]["methodText"], "By hand") << aligned.dump();
  EXPECT_NEAR(aligned["typed"]["offset"].get<double>(), 150.0, 1e-9) << aligned.dump();
  EXPECT_NEAR(aligned["nudged"].get<double>(), 150.0 + 1.0 / spec.frame_rate, 1e-9) << aligned.dump();
  EXPECT_EQ(aligned["trim"], json::array({5.0, 500.0})) << aligned.dump();
  EXPECT_EQ(aligned["confirmed"], "Confirmed") << aligned.dump();
  EXPECT_THAT(aligned["picked"].get<std::string>(), EndsWith("Confirmed")) << aligned.dump();
  // A double click on Unlink asks, then meets "Keep it", and the alignment stays; Unlink confirmed unlinks.
  EXPECT_EQ(aligned["unlinkDoubleClicked"]["focus"], "Unlink") << aligned.dump();
  EXPECT_NE(aligned["unlinkDoubleClicked"]["offset"], "Not aligned") << aligned.dump();
  EXPECT_EQ(aligned["unlinked"]["offset"], "Not aligned") << aligned.dump();
  EXPECT_THAT(aligned["unlinked"]["picked"].get<std::string>(), EndsWith("Not linked")) << aligned.dump();

  // The clip starts 2 s into lap 2: the cursor at x seconds into the lap seeks it to x - 2, and
  // once it has played on (the mouse off the chart) the cursor stands at its time plus 2, with the
  // track marked.
  const json& played = result["playable"];
  const double x = played["cursorX"].get<double>();
  EXPECT_GE(x, 4.0) << played.dump();
  EXPECT_LE(x, 10.0) << played.dump();
  EXPECT_NEAR(played["seekedTo"].get<double>(), x - 2.0, 0.1) << played.dump();
  EXPECT_GT(played["playedTo"].get<double>(), played["seekedTo"].get<double>() + 1.0) << played.dump();
  EXPECT_NEAR(played["cursorAfterPlay"].get<double>(), played["playedTo"].get<double>() + 2.0, 0.1) << played.dump();
  EXPECT_EQ(played["trackMarked"], "true") << played.dump();

  // While the clip plays, a drag on the chart outside the clip keeps the cursor under the mouse:
  // the playing clip does not pull it back to its own moment.
  const json& drag = result["dragWhilePlaying"];
  ASSERT_EQ(drag.size(), 5u) << drag.dump();
  for (const json& step : drag) {
    EXPECT_TRUE(step["playing"].get<bool>()) << step.dump();
    EXPECT_GT(step["cursor"].get<double>(), 14.0) << step.dump();
    EXPECT_NEAR(step["cursor"].get<double>(), step["underMouse"].get<double>(), 0.05) << step.dump();
  }

  // Played to its end, the clip no longer pulls the cursor: outside the clip the cursor stays where
  // the mouse is; inside it the clip goes to the cursor's moment and the cursor stays too.
  const json& after = result["afterTheEnd"];
  EXPECT_LT(after["toEnd"].get<double>(), 0.1) << after.dump();
  EXPECT_GT(after["outside"].get<double>(), 14.0) << after.dump();
  EXPECT_EQ(after["outsideLater"], after["outside"]) << after.dump();
  EXPECT_EQ(after["insideLater"], after["inside"]) << after.dump();
  EXPECT_NEAR(after["videoAt"].get<double>(), after["inside"].get<double>() - 2.0, 0.1) << after.dump();

  // The page left, its player lets the clip go rather than reading on until it is collected.
  EXPECT_EQ(result["left"], (json{{"paused", true}, {"networkState", 0}})) << result.dump();

  // The map beside the alignment draws the session's trace without imagery, the program being
  // started without an imagery year.
  const json& map = result["map"];
  EXPECT_EQ(map["state"], "ready") << map.dump();
  EXPECT_GT(map["points"].get<int>(), 100) << map.dump();
  EXPECT_THAT(map["caption"].get<std::string>(), testing::HasSubstr("No map imagery is set up on this computer")) << map.dump();

  // Opened again, the estimate of the unlinked recording is shown with the sentences that explain it.
  const json again = check(std::string("step=estimate&session=") + kSession + "&generated=" + kGenerated,
                           "session-video-estimate", "playback");
  EXPECT_EQ(again["estimate"]["state"], "done") << again.dump();
  EXPECT_NEAR(again["estimate"]["offset"].get<double>(), spec.offset_s, 1.0 / spec.frame_rate) << again.dump();
  EXPECT_FALSE(again["estimate"]["sentences"].empty()) << again.dump();
  // The camera file holds GPS fixes and no pictures: the player says so.
  EXPECT_EQ(again["estimate"]["player"], "This video file cannot be played here.") << again.dump();

  // What the library kept: the generated recording unlinked, the clip lined up by hand.
  for (const auto& [recording, kept] : {std::pair{kGenerated, "0"}, std::pair{kPlayable, "1"}}) {
    EXPECT_EQ(column(database(), std::string("SELECT count(*) FROM alignments WHERE method = 'manual' AND recording_id = '") +
                                     recording + "' AND session_id = '" + kSession + "'"),
              std::vector<std::string>{kept})
        << recording;
  }
}

}  // namespace
