// A camera file imported and played in the real window: the page imports a card folder through the
// import command, loads the library's copy in a <video> through the media address, seeks into its
// middle and plays on. What this program controls is asserted: the import and its copy, the player
// reaching a playable state over the media address with the whole file seekable, and the seek
// answered (the range answers themselves are tested against the scheme handler directly). Playing on is the platform decoder's part, which
// under a loaded machine can stall after its first frame: the page tries it once more from a fresh
// load, and the failure says both tries.

#include "program_folders.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/source_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(Video, AnImportedFilePlaysAndSeeksThroughTheMediaScheme) {
  const fs::path sample = testkit::shared_dir() / "testdata" / "gpmf" / "karma.mp4";
  ASSERT_TRUE(fs::exists(sample)) << "missing test file " << sample;
  testkit::DesktopSession session;
  e2e::ProgramFolders folders;
  const fs::path card = folders.root / "card" / "100GOPRO";
  fs::create_directories(card);
  fs::copy_file(sample, card / "GOPR0001.MP4");
  const fs::path videos = folders.home / "Corvale" / "recordings";
  auto env = folders.environment(session);
  env["CORVALE_TEST_PROBE_PAGE"] = "/checks/video-check.html?card=" + card.parent_path().string() +
                                   "&videos=" + videos.string() + "&name=GOPR0001.MP4";
  const fs::path log = folders.root / "video.log";

  testkit::ChildProcess program({CORVALE_PROGRAM}, env, log);
  ASSERT_TRUE(e2e::wait_for_page(program, folders.probe, 180s)) << testkit::read_text(log);
  const json page = json::parse(testkit::read_text(folders.probe / "page.json"));
  fs::copy_file(folders.probe / "screenshot.png", e2e::output_folder() / "video.png",
                fs::copy_options::overwrite_existing);
  program.terminate();
  EXPECT_EQ(program.wait_for_exit(30s), 0) << testkit::read_text(log);
  // The player found the session's sound output rather than trying each sound library in turn.
  EXPECT_EQ(session.sound_failure(), "");
  const std::string output = testkit::read_text(log);
  EXPECT_EQ(output.find("ALSA lib"), std::string::npos) << output;

  const json result = page.value("result", json::object());
  ASSERT_FALSE(result.contains("error")) << result.dump();
  ASSERT_EQ(result["imported"].size(), 1u) << result.dump();
  const json& imported = result["imported"][0];
  EXPECT_EQ(imported["outcome"], "imported") << result.dump();
  const fs::path copy = videos / imported["recording_id"].get<std::string>() / "GOPR0001.MP4";
  EXPECT_EQ(testkit::read_text(copy), testkit::read_text(sample));
  ASSERT_FALSE(result["progress"].empty()) << result.dump();
  EXPECT_EQ(result["progress"].back(), "done") << result.dump();

  // The player had the file's frames, knew the whole of it as seekable and landed where it was sent.
  const json& player = result["player"];
  EXPECT_GE(player["readyState"].get<int>(), 2) << player.dump();
  const double duration = player["duration"].get<double>();
  EXPECT_GT(duration, 10.0) << player.dump();
  ASSERT_EQ(player["seekable"].size(), 1u) << player.dump();
  EXPECT_EQ(player["seekable"][0][0].get<double>(), 0.0) << player.dump();
  EXPECT_NEAR(player["seekable"][0][1].get<double>(), duration, 0.5) << player.dump();
  const double target = player["target"].get<double>();
  EXPECT_NEAR(player["seekedTo"].get<double>(), target, 0.5) << player.dump();
  EXPECT_TRUE(player["error"].is_null()) << player.dump();
  // It played on from there, at the first try or, after the platform's decoder stalled, the second.
  ASSERT_TRUE(player.contains("playTries"))
      << "the platform's decoder did not play on after the seek in two tries (a fresh load between them): "
      << player["playFailures"].dump();
  EXPECT_GT(player["playedTo"].get<double>(), target + 0.5) << player.dump();
  if (player["playTries"] != 1) {
    std::cerr << "the playback played on at try " << player["playTries"] << " after " << player["playFailures"].dump()
              << "\n";
  }
  // Whether the engine asks by ranges for a file this small is its own choice (it may take the
  // file whole); the range answers themselves are tested against the scheme handler directly.
}

}  // namespace
