// The picture, frame and removal commands as the page invokes them on the started program: the
// arguments read from JSON, the states of start-up, and the answers written as JSON.

#include "../shell/harness.hpp"
#include "video/media.hpp"
#include "video_fixture.hpp"

namespace corvale_desktop::video_pictures_testing {
namespace {

// One recording passes through the page's commands in turn, with arguments and answers as JSON
// text. The steps build on each other: the listing and the lookup read what the saves stored, and
// the removal clears it.
TEST(VideoPictureCommands, SaveListCacheAndForgetThroughThePage) {
  testing::Harness h;
  ASSERT_EQ(h.start(), 0);
  const auto invoke = [&](std::string name, std::string args) { return h.app->invoke(name, args).get(); };
  const fs::path video_folder = h.app->state<LibraryPaths>()->snapshot().video_dir_in_use();
  const fs::path chapter = video_folder / "r1" / "GX010042.MP4";
  write_file(chapter, "chapter");
  // The chapter row points at the real file just written, so the removal at the end has something
  // on disk to delete.
  h.app->state<lib::LibraryConnection>()->with([&](db::Connection& c) {
    testkit::seed_recording(c, "r1");
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "r1-c1"}, {"recording_id", "r1"}, {"chapter_no", 1}, {"file_hash", "r1-h1"},
                         {"original_filename", "GX010042.MP4"}, {"library_path", chapter.string()},
                         {"offset_s", 0.0}, {"duration_s", 60.0}, {"size_bytes", 7}, {"on_disk", 1}});
  });
  const fs::path pictures = h.app->state<VideoPicturesFolder>()->path;
  const std::string beginning_url = media_url_for_path(pictures / "r1" / "beginning.jpg");
  const std::string frame_url = media_url_for_path(video_folder / "r1" / "frames" / "40.jpg");

  EXPECT_EQ(invoke("save_picture", R"({"recordingId":"r1","jpeg":[255,216,255]})"), "\"" + beginning_url + "\"");
  EXPECT_EQ(file_text(pictures / "r1" / "beginning.jpg"), "\xFF\xD8\xFF");
  // r2 was not seeded and is left out without an error; r1 has no linked session, so its list is
  // empty.
  EXPECT_EQ(invoke("video_pictures", R"({"recordingIds":["r1","r2"]})"),
            R"([{"recording_id":"r1","beginning_url":")" + beginning_url + R"(","sessions":[]}])");
  EXPECT_EQ(invoke("save_frame", R"({"recordingId":"r1","tMs":40,"jpeg":[]})"), "\"" + frame_url + "\"");
  // Answers keep the order of the requested times: nothing is cached at 0, so null holds its place
  // before the frame at 40.
  EXPECT_EQ(invoke("frame_urls", R"({"recordingId":"r1","timesMs":[0,40]})"), "[null,\"" + frame_url + "\"]");
  EXPECT_FALSE(invoke("save_frame", R"({"recordingId":"r1","tMs":-1,"jpeg":[]})"));

  // With forget set, the chapter file, the pictures and the recording's entry in the listing all
  // go.
  EXPECT_EQ(invoke("remove_video", R"({"recordingId":"r1","forget":true})"), "null");
  EXPECT_FALSE(fs::exists(chapter));
  EXPECT_FALSE(fs::exists(pictures / "r1"));
  EXPECT_EQ(invoke("video_pictures", R"({"recordingIds":["r1"]})"), "[]");
}

}  // namespace
}  // namespace corvale_desktop::video_pictures_testing
