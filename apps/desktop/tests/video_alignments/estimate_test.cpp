// The alignment estimate on a real library file and generated camera files: what it refuses
// before any file is read, how the chapters' telemetry joins on the recording's time line, the
// answer without usable telemetry, and that nothing is stored.

#include <gtest/gtest.h>

#include "commands/recordings.hpp"
#include "gpmf.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/sync_scenario.hpp"
#include "testkit/sync_scenario_files.hpp"
#include "video/estimate.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video::recording_tests {
namespace {

using testkit::Bytes;

// One camera file of `seconds` one-second metadata samples, each holding the same items.
void write_camera_file(const std::filesystem::path& path, int seconds, const std::vector<Bytes>& items) {
  testkit::CameraFileSpec spec;
  // Durations are in thousandths of a second, so 1000 is one sample per second and the movie is as
  // long as its samples together.
  spec.meta_sample_duration = 1000;
  spec.movie_duration = static_cast<std::uint64_t>(seconds) * 1000;
  for (int s = 0; s < seconds; ++s) spec.meta_samples.push_back(testkit::gpmf_device({items}));
  // The folder has to exist before the file can be written into it.
  std::filesystem::create_directories(path.parent_path());
  testkit::write_bytes(path, testkit::camera_mp4(spec));
}

// One fix a second at 45.1234567 N 9.1234567 E, with its clock, fix and precision.
std::vector<Bytes> gps_items() {
  // The scale item comes before the fixes and divides their values in order: 451234567 /
  // 10,000,000 is 45.1234567 degrees, 250000 / 1000 is 250 and 12345 / 1000 is 12.345. Numbers are
  // written high byte first, so the bytes 0, 0, 0, 3 mean 3.
  return {testkit::gpmf_text("GPSU", "240501100000.000"), testkit::gpmf_item("GPSF", 'L', 4, 1, Bytes{0, 0, 0, 3}),
          testkit::gpmf_item("GPSP", 'S', 2, 1, Bytes{0, 154}),
          testkit::gpmf_scale_s32({10'000'000, 10'000'000, 1000, 1000, 100}),
          testkit::gpmf_gps5({{451234567, 91234567, 250000, 12345, 0}})};
}

struct EstimateTest : ::testing::Test {
  VideoLibrary lib;
  // Both paths are built from the library's folder, so lib has to be declared above them. They
  // name files that do not exist until a test writes them.
  std::filesystem::path first = lib.dir / "videos" / "r1" / "GX010042.MP4";
  std::filesystem::path second = lib.dir / "videos" / "r1" / "GX020042.MP4";

  // The second chapter starts where the first ends, and 530.53 + 13.0 gives the recording's 543.53
  // s. Both are marked as on disk although no file is there yet, which lets the refusals be tested
  // without any video.
  EstimateTest() {
    lib.session("s1");
    lib.recording("r1", {{"duration_s", 543.53}});
    lib.chapter("r1", 1, 0.0, 530.53, true, first.string());
    lib.chapter("r1", 2, 530.53, 13.0, true, second.string());
  }

  answers::Result<answers::AlignmentEstimate> estimate(std::string recording = "r1", std::string session = "s1") {
    return commands::estimate_recording_alignment(lib.library, recording, session);
  }
};

TEST_F(EstimateTest, RefusesBeforeReadingFiles) {
  struct Case {
    std::string recording;
    std::string session;
    std::string sql;
    std::string error;
  };
  // The SQL changes stay in force for the later cases, so their order matters. The fourth case has
  // both an unknown session and missing files and answers the files, so that check comes first. In
  // the second and third cases no file exists either, yet the session is blamed, so the check goes
  // by the stored flag.
  const std::vector<Case> cases{
      {"nope", "s1", "", "no such recording"},
      {"r1", "nope", "", "This session is not in the library."},
      {"r1", "s1", "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z'", "This session is not in the library."},
      {"r1", "nope", "UPDATE recording_chapters SET on_disk = 0", "The video files are not on this computer."},
      {"r1", "s1", "", "The video files are not on this computer."},
  };
  for (const Case& c : cases) {
    if (!c.sql.empty()) lib.sql(c.sql);
    auto answer = estimate(c.recording, c.session);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
}

TEST_F(EstimateTest, AFileThatIsNoMp4IsNamedInTheRefusal) {
  // The first file is readable, which shows that the refusal names the file at fault and not
  // simply the first chapter.
  write_camera_file(first, 2, gps_items());
  testkit::write_bytes(second, Bytes(64, 0x5A));
  auto answer = estimate();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(second.string() + ": not an MP4 file: ")) << answer.error();
}

TEST_F(EstimateTest, ChaptersJoinOnTheRecordingsTimeLine) {
  write_camera_file(first, 2, gps_items());
  write_camera_file(second, 13, gps_items());
  // The library is only needed for gathering the inputs. Reading the telemetry afterwards works
  // from those inputs alone, without a connection.
  auto inputs = lib.on([](Connection& c) { return gather_estimate_inputs(c, "r1", "s1"); });
  ASSERT_TRUE(inputs) << inputs.error();
  EXPECT_EQ(inputs->duration_s, 543.53);
  EXPECT_EQ(inputs->frame_rate, 59.94);
  auto telemetry = read_video_telemetry(*inputs);
  ASSERT_TRUE(telemetry) << telemetry.error();
  // Two fixes from the first file and thirteen from the second, so index 14 here is index 12 of
  // the second file.
  ASSERT_EQ(telemetry->gps.size(), 15u);
  EXPECT_EQ(telemetry->gps[1].video_s, 1.0);
  // The shift is the chapter's stored start and not the length of the file before it: the first
  // file holds only 2 s, yet the fix lands at 542.53 s.
  EXPECT_EQ(telemetry->gps[14].video_s, 530.53 + 12.0);  // 12 s into the second file
  // The second file is read once more on its own to have its unshifted times to compare with.
  auto budget = corvale_core::gpmf::recording_telemetry_budget();
  const auto alone = corvale_core::gpmf::read_gpmf_telemetry(second, budget);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->gps[12].video_s, 12.0);
  EXPECT_EQ(telemetry->gps[14].utc_s, alone->gps[12].utc_s);  // the camera's clock, not shifted
  // The duration is the recording's stored one, not the 15 s that the two files hold.
  EXPECT_EQ(telemetry->duration_s, 543.53);
}

TEST_F(EstimateTest, NoTelemetryAnswersTheReasonAndStoresNothing) {
  // The files parse as camera files but hold neither fixes nor motion, so the estimate gets as far
  // as finding nothing to work with.
  const std::vector<Bytes> no_items{testkit::gpmf_item("MSKP", 's', 2, 1, Bytes{0, 0})};
  write_camera_file(first, 2, no_items);
  write_camera_file(second, 2, no_items);
  // Gives the pair an alignment row without sync points, so an estimate that stored its answer
  // would change what is compared at the end.
  lib.link("r1", "s1");
  auto before = commands::read_recording_detail(lib.library, "r1");
  ASSERT_TRUE(before);

  auto answer = estimate();
  // Finding no telemetry is an answer with a reason, not an error.
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->anchors.empty());
  EXPECT_EQ(answer->method, std::nullopt);
  EXPECT_TRUE(answer->reliability.is_null());
  EXPECT_EQ(answer->sentences, std::vector<std::string>{"This video carries no GPS or motion data."});
  // The missing method and reliability are written as null and not left out, so a reader of the
  // JSON finds the same keys in every case.
  EXPECT_EQ(corvale_core::json::to_json(*answer).value(),
            R"({"anchors":[],"method":null,"reliability":null,"sentences":["This video carries no GPS or motion data."]})");

  auto after = commands::read_recording_detail(lib.library, "r1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->alignments, before->alignments);
}

// A drive filmed from a known moment of the session, the camera's GPS written into two chapter
// files that split the recording at 300 s, the session stored with its GPS and accelerometer rows.
TEST(GeneratedDriveEstimate, TheCamerasGpsGivesTheKnownOffset) {
  testkit::SyncScenarioSpec spec;
  // Without camera motion the GPS is the only signal left, so the answer cannot come from matching
  // movement.
  spec.camera_motion = false;
  const testkit::SyncScenario drive = testkit::make_sync_scenario(spec);
  constexpr double kSplit = 300.0;
  std::vector<corvale_core::gpmf::CameraGpsSample> first_part, second_part;
  // Each fix is copied because its time may be changed. A fix at exactly 300 s goes to the second
  // file, where it becomes 0, as each file counts from its own start.
  for (auto fix : drive.telemetry.gps) {
    if (fix.video_s < kSplit) {
      first_part.push_back(fix);
    } else {
      fix.video_s -= kSplit;
      second_part.push_back(fix);
    }
  }

  VideoLibrary lib;
  lib.on([&](Connection& c) {
    testkit::seed_sync_session(c, "s1", drive.session);
    return 0;
  });
  lib.recording("r1", {{"duration_s", spec.video_s}, {"frame_rate", spec.frame_rate}});
  // The chapters below are added without a path, so the folder and file names used here must match
  // the ones the library helper fills in.
  const std::filesystem::path folder = lib.dir / "videos" / "r1";
  std::filesystem::create_directories(folder);
  testkit::write_bytes(folder / "GX010042.MP4", testkit::gps_camera_mp4(first_part, 300));
  testkit::write_bytes(folder / "GX020042.MP4", testkit::gps_camera_mp4(second_part, 300));
  lib.chapter("r1", 1, 0.0, kSplit);
  lib.chapter("r1", 2, kSplit, spec.video_s - kSplit);

  auto answer = commands::estimate_recording_alignment(lib.library, "r1", "s1");
  ASSERT_TRUE(answer) << answer.error();
  // Joined only to be shown when a check fails, as they tell why the estimate chose what it did.
  std::string sentences;
  for (const std::string& sentence : answer->sentences) sentences += sentence + " ";
  EXPECT_EQ(answer->method, corvale_core::video_sync::SyncMethod::gps) << sentences;
  // Without this the loop below would pass on an empty list having checked nothing.
  ASSERT_FALSE(answer->anchors.empty()) << sentences;
  for (const corvale_core::Anchor& anchor : answer->anchors) {
    // Session time minus video time must give the scenario's offset to within one frame, which at
    // 50 frames a second would be 20 ms.
    EXPECT_NEAR(anchor.elapsed_s - anchor.video_s, spec.offset_s, 1.0 / spec.frame_rate) << anchor.video_s;
  }
}

}  // namespace
}  // namespace corvale_desktop::video::recording_tests
