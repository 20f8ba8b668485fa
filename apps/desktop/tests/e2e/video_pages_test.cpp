// The recordings pages in the real window: a camera card (the real sample and a generated GPS
// recording) imported through the page with its plan, progress and outcome, the list, a
// recording's page with frames and the beginning's picture cut from its video after it was played to
// its end, its lost file put back from the card, its video removed with the records kept, and the
// video folder moved with its progress.

#include "driver_page.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/source_paths.hpp"
#include "testkit/sync_scenario.hpp"
#include "testkit/sync_scenario_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::column;
using nlohmann::json;

constexpr const char* kDriver = "recordings";
constexpr const char* kFilmedSession = "5e55a1a0-0000-4000-8000-000000000001";
// Sessions of the library that no recording of the card was filmed in.
constexpr const char* kAnaAtLonato = "5e55a1a0-0000-4000-8000-000000000002";
constexpr const char* kKimAtLonato = "5e55a1a0-0000-4000-8000-000000000003";
constexpr const char* kAnaAtGenk = "5e55a1a0-0000-4000-8000-000000000004";
// The generated recording's start as the camera file gives it, 2023-12-31T00:00:00Z.
constexpr double kRecordingStartUtc = 1'703'980'800.0;

bool contains(const json& list, const std::string& value) {
  return std::find(list.begin(), list.end(), json(value)) != list.end();
}

std::size_t files_in(const fs::path& folder) {
  if (!fs::is_directory(folder)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// The first file of that name under the folder; empty when there is none.
fs::path find_file(const fs::path& folder, const fs::path& tail) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path& path = entry.path();
    if (path.filename() == tail.filename() && path.parent_path().filename() == tail.parent_path().filename()) return path;
  }
  return {};
}

class VideoPages : public e2e::DriverPageTest {
 protected:
  void answer_picker(const fs::path& path) { std::ofstream(folders_.probe / "picks.txt") << path.string() << "\n"; }
};

TEST_F(VideoPages, ACardIsImportedListedCutRemovedAndTheFolderMoved) {
  const fs::path sample = testkit::shared_dir() / "testdata" / "gpmf" / "karma.mp4";
  ASSERT_TRUE(fs::exists(sample)) << "missing test file " << sample;
  const fs::path card = folders_.root / "card";
  fs::create_directories(card / "100GOPRO");
  fs::create_directories(card / "101GOPRO");
  fs::copy_file(sample, card / "100GOPRO" / "GOPR0001.MP4");
  // A session of the library the generated recording was filmed in: its page offers it.
  testkit::SyncScenarioSpec spec;
  spec.video_s = 120.0;
  spec.session_s = 400.0;
  spec.camera_motion = false;
  spec.start_utc_s = kRecordingStartUtc - spec.offset_s;
  const testkit::SyncScenario drive = testkit::make_sync_scenario(spec);
  fs::create_directories(database().parent_path());
  {
    auto library = testkit::new_library(database());
    testkit::seed_sync_session(library, kFilmedSession, drive.session);
    testkit::seed_session(library, kAnaAtLonato, {{"track_name", "Lonato"}, {"pilot", "Ana Ruiz"}, {"session_date", "2024-06-02"}});
    testkit::seed_session(library, kKimAtLonato, {{"track_name", "Lonato"}, {"pilot", "Kim Lee"}, {"session_date", "2024-06-01"}});
    for (int lap = 1; lap <= 2; ++lap) {
      testkit::seed_lap(library, "1a900000-0000-4000-8000-00000000000" + std::to_string(lap), kKimAtLonato, lap,
                        {{"lap_time_ms", 600'000}});
    }
    testkit::seed_session(library, kAnaAtGenk, {{"track_name", "Genk"}, {"pilot", "Ana Ruiz"}, {"session_date", "2024-05-20"},
                                                {"archived_at", "2024-05-21T10:00:00.000Z"}});
  }
  testkit::write_bytes(card / "101GOPRO" / "GX010042.MP4", testkit::gps_camera_mp4(drive.telemetry.gps, 120));
  const fs::path videos = folders_.home / "Corvale" / "recordings";

  // The card through the page: its plan, each recording's progress, the outcome, the list.
  answer_picker(card);
  const json imported = check("step=import", "recordings-import", kDriver);
  ASSERT_TRUE(imported.contains("outcomes")) << imported.dump();
  ASSERT_EQ(imported.value("plan", json::array()).size(), 2u) << imported.dump();
  EXPECT_TRUE(contains(imported["states"], "importing")) << imported.dump();
  EXPECT_TRUE(contains(imported["phases"], "done")) << imported.dump();
  EXPECT_TRUE(contains(imported["phases"], "copying") || contains(imported["phases"], "checking")) << imported.dump();
  EXPECT_EQ(imported["status"], "2 imported, 0 already in the library, 0 not imported") << imported.dump();
  ASSERT_EQ(imported["outcomes"].size(), 2u) << imported.dump();
  std::string karma, generated;
  for (const json& outcome : imported["outcomes"]) {
    EXPECT_EQ(outcome["outcome"], "imported") << outcome.dump();
    EXPECT_EQ(outcome["words"], "Imported") << outcome.dump();
    const std::string href = outcome.value("href", "");
    ASSERT_EQ(href.rfind("#/recordings/", 0), 0u) << outcome.dump();
    (outcome["files"] == "GOPR0001.MP4" ? karma : generated) = href.substr(13);
  }
  ASSERT_FALSE(karma.empty()) << imported.dump();
  ASSERT_FALSE(generated.empty()) << imported.dump();
  ASSERT_EQ(imported["list"].size(), 2u) << imported.dump();
  for (const json& row : imported["list"]) EXPECT_EQ(row["onDisk"], "Yes") << row.dump();
  EXPECT_EQ(column(database(), "SELECT count(*) FROM recordings"), std::vector<std::string>{"2"});
  EXPECT_EQ(testkit::read_text(videos / karma / "GOPR0001.MP4"), testkit::read_text(sample));

  // The sample's page: the frames spread over it and the beginning's picture, cut from the video.
  const json detail = check("step=detail&recording=" + karma + "&other=" + generated, "recording-detail", kDriver);
  ASSERT_TRUE(detail.contains("pictures")) << detail.dump();
  EXPECT_EQ(detail["otherCandidates"], json::array({"#/session/" + std::string(kFilmedSession)})) << detail.dump();
  EXPECT_EQ(detail["chapters"], 1) << detail.dump();
  EXPECT_EQ(detail["framesBefore"], 0) << detail.dump();
  // The video had been played to its end before: the frames are cut all the same.
  EXPECT_EQ(detail["played"], true) << detail.dump();
  EXPECT_EQ(detail["framesAfter"], 6) << detail.dump();
  EXPECT_TRUE(detail["frameErrors"].empty() && detail["pictureErrors"].empty()) << detail.dump();
  ASSERT_FALSE(detail["pictures"].empty()) << detail.dump();
  EXPECT_EQ(detail["pictures"][0], "true") << detail.dump();
  for (const json& drawn : detail["imagesDrawn"]) EXPECT_TRUE(drawn.get<bool>()) << detail.dump();
  EXPECT_EQ(detail["imagesDrawn"].size(), 7u) << detail.dump();
  EXPECT_EQ(files_in(videos / karma / "frames"), 6u);
  const fs::path picture = find_file(folders_.root.path(), fs::path(karma) / "beginning.jpg");
  ASSERT_FALSE(picture.empty()) << "no beginning picture was stored";
  EXPECT_EQ(testkit::read_text(picture).substr(0, 2), "\xFF\xD8");  // a JPEG

  // The generated recording's page offers the library's sessions newest first, the archived one
  // too, each with its laps and how far videos cover it (the sample's video confirmed over the
  // first lap of Kim's session), found by pilot and track, with the panel's controls where its
  // first frame drew them; the session chosen is opened.
  e2e::execute(database(), "INSERT INTO alignments (id, recording_id, session_id, anchors, method, confirmed_at) VALUES ('kim', '" +
                               karma + "', '" + kKimAtLonato +
                               R"(', '[{"elapsed_s":0.0,"video_s":0.0},{"elapsed_s":5.0,"video_s":5.0}]', 'manual', )"
                               "'2024-06-03T10:00:00.000Z')");
  const json sessions =
      check("step=sessions&recording=" + generated + "&track=lonato&pilot=ana", "recording-sessions", kDriver);
  EXPECT_EQ(sessions["firstFrame"], sessions["settled"]) << sessions.dump();
  const auto offered = [](const json& shown) {
    std::vector<std::string> ids;
    for (const json& option : shown.value("options", json::array())) ids.push_back(option.value("id", ""));
    return ids;
  };
  const json& unsearched = sessions["unsearched"];
  EXPECT_EQ(offered(unsearched), (std::vector<std::string>{kAnaAtLonato, kKimAtLonato, kAnaAtGenk, kFilmedSession}))
      << unsearched.dump();
  EXPECT_EQ(unsearched["answer"], "Sessions 1\u20134 of 4") << unsearched.dump();
  EXPECT_EQ(unsearched["open"]["disabled"], false) << unsearched.dump();
  if (offered(unsearched).size() == 4) {
    EXPECT_THAT(unsearched["options"][0]["words"].get<std::string>(), testing::MatchesRegex("Lonato, .+, Ana Ruiz \\(0 laps, no lap on video\\)"));
    EXPECT_THAT(unsearched["options"][1]["words"].get<std::string>(), testing::MatchesRegex("Lonato, .+, Kim Lee \\(2 laps, some laps on video\\)"));
    EXPECT_THAT(unsearched["options"][3]["words"].get<std::string>(), testing::MatchesRegex("Test Circuit, .+ \\([0-9]+ laps?, linked to this recording\\)"));
  }
  EXPECT_EQ(offered(sessions["byPilot"]), (std::vector<std::string>{kAnaAtLonato, kAnaAtGenk})) << sessions.dump();
  EXPECT_EQ(offered(sessions["byBoth"]), std::vector<std::string>{kAnaAtLonato}) << sessions.dump();
  const json& none = sessions["byNone"];
  EXPECT_EQ(offered(none), std::vector<std::string>{}) << none.dump();
  EXPECT_EQ(none["answer"], "No session matches the search.") << none.dump();
  EXPECT_EQ(none["open"], json({{"disabled", true}, {"why", "No session matches the search."}})) << none.dump();
  EXPECT_EQ(offered(sessions["byTrack"]), (std::vector<std::string>{kAnaAtLonato, kKimAtLonato})) << sessions.dump();
  // The choice's whole text is on hover, and its session is the one opened.
  EXPECT_THAT(sessions.value("chosenTitle", ""), testing::StartsWith("Lonato, ")) << sessions.dump();
  EXPECT_THAT(sessions.value("chosenTitle", ""), testing::HasSubstr("Kim Lee")) << sessions.dump();
  EXPECT_EQ(sessions["opened"], "#/session/" + std::string(kKimAtLonato)) << sessions.dump();

  // The sample's file lost from the video folder, then put back from the card's folder that holds
  // it: the copy is checked against the library's and the recording plays again.
  fs::remove(videos / karma / "GOPR0001.MP4");
  answer_picker(card / "100GOPRO");
  json replaced = check("step=replace&recording=" + karma, "recording-replaced", kDriver);
  EXPECT_EQ(replaced["outcome"], "replaced") << replaced.dump();
  EXPECT_EQ(replaced["answer"], "Replaced") << replaced.dump();
  EXPECT_EQ(replaced["answerInView"], true) << "the answer is drawn out of view: " << replaced.dump();
  EXPECT_EQ(replaced["onDisk"], "Yes") << replaced.dump();
  EXPECT_EQ(replaced["player"], true) << replaced.dump();
  EXPECT_EQ(testkit::read_text(videos / karma / "GOPR0001.MP4"), testkit::read_text(sample));

  // The sample's video removed with its records kept, then the folder moved: the generated
  // recording's file goes with it.
  const fs::path target = folders_.root / "moved-videos";
  fs::create_directories(target);
  answer_picker(target);
  const json moved = check("step=remove-move&recording=" + karma, "video-folder-moved", kDriver);
  ASSERT_TRUE(moved.contains("move")) << moved.dump();
  EXPECT_TRUE(moved["removed"]["errors"].empty()) << moved.dump();
  EXPECT_EQ(moved["removed"]["onDisk"], "No") << moved.dump();
  EXPECT_EQ(moved["removed"]["player"], "The video files are not on this computer.") << moved.dump();
  EXPECT_FALSE(fs::exists(videos / karma / "GOPR0001.MP4"));
  EXPECT_EQ(column(database(), "SELECT count(*) FROM recordings"), std::vector<std::string>{"2"});
  const json& move = moved["move"];
  EXPECT_EQ(move["before"], videos.string()) << move.dump();
  EXPECT_TRUE(contains(move["states"], "moving")) << move.dump();
  EXPECT_TRUE(contains(move["phases"], "finished")) << move.dump();
  EXPECT_FALSE(move["shown"].empty()) << move.dump();
  EXPECT_EQ(move["after"], target.string()) << move.dump();
  EXPECT_EQ(move["message"].get<std::string>().rfind("Moved 1 video (1 file, ", 0), 0u) << move.dump();
  EXPECT_TRUE(fs::exists(target / generated / "GX010042.MP4"));
  EXPECT_FALSE(fs::exists(videos / generated / "GX010042.MP4"));
  for (const json& row : moved["list"]) EXPECT_EQ(row["onDisk"], row["id"] == karma ? "No" : "Yes") << row.dump();
}

}  // namespace
