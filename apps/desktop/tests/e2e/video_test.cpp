// A camera file imported and played in the real window: the page imports a card folder through the
// import command, plays the library's copy in a <video> through the media address and seeks into
// its middle; the media server's log shows the byte ranges the player asked for.

#include "program_folders.hpp"
#include "testkit/desktop_session.hpp"
#include "testkit/source_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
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

  const json result = page.value("result", json::object());
  ASSERT_FALSE(result.contains("error")) << result.dump();
  ASSERT_EQ(result["imported"].size(), 1u) << result.dump();
  const json& imported = result["imported"][0];
  EXPECT_EQ(imported["outcome"], "imported") << result.dump();
  const fs::path copy = videos / imported["recording_id"].get<std::string>() / "GOPR0001.MP4";
  EXPECT_EQ(testkit::read_text(copy), testkit::read_text(sample));
  ASSERT_FALSE(result["progress"].empty()) << result.dump();
  EXPECT_EQ(result["progress"].back(), "done") << result.dump();

  // The player had the file's frames, knew the whole of it as seekable, landed where it was sent
  // and played on from there.
  const json& player = result["player"];
  EXPECT_GE(player["readyState"].get<int>(), 2) << player.dump();
  const double duration = player["duration"].get<double>();
  EXPECT_GT(duration, 10.0) << player.dump();
  ASSERT_EQ(player["seekable"].size(), 1u) << player.dump();
  EXPECT_EQ(player["seekable"][0][0].get<double>(), 0.0) << player.dump();
  EXPECT_NEAR(player["seekable"][0][1].get<double>(), duration, 0.5) << player.dump();
  const double target = player["target"].get<double>();
  EXPECT_NEAR(player["seekedTo"].get<double>(), target, 0.5) << player.dump();
  EXPECT_GT(player["playedTo"].get<double>(), target + 0.5) << player.dump();
  EXPECT_TRUE(player["error"].is_null()) << player.dump();
  // Whether the engine asks by ranges for a file this small is its own choice (it may take the
  // file whole); the range answers themselves are tested against the scheme handler directly.
}

}  // namespace
