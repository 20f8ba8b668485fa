// The frame cache in a real video folder: frames stored, replaced and looked up (own folder before
// the shared one), the refusals of save_frame and frame_urls, a failed save leaving nothing, and
// what the first frame of a recording flushes.

#include "testkit/flush_trace.hpp"
#include "video/frames.hpp"
#include "video/media.hpp"
#include "video_fixture.hpp"

namespace corvale_desktop::video_pictures_testing {
namespace {

// Calls the functions behind save_frame and frame_urls on the state of a temporary library, so a
// test can change the paths, the activity or the variant between two calls.
struct FrameCache : VideoLibrary {
  fs::path frames = videos / "r1" / "frames";

  answers::Result<std::string> save(std::uint64_t t_ms, std::string_view bytes, std::string recording = "r1") {
    return video::run_save_frame(paths, activity, std::move(recording), t_ms,
                                 std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  // Takes the variant, which can name a shared folder, but not the activity, so a running move
  // does not hold lookups back.
  answers::Result<std::vector<std::optional<std::string>>> urls(std::vector<std::uint64_t> times,
                                                                 std::string recording = "r1") {
    return video::run_frame_urls(paths, variant, std::move(recording), std::move(times));
  }
};

TEST(FrameCache, StoresReplacesAndFindsFramesByMillisecond) {
  FrameCache cache;
  // Time 0 and an empty frame are both valid: the file is made and its URL answered.
  EXPECT_EQ(cache.save(0, ""), media_url_for_path(cache.frames / "0.jpg"));
  EXPECT_EQ(cache.save(1500, "first"), media_url_for_path(cache.frames / "1500.jpg"));
  EXPECT_EQ(cache.save(1500, "second"), media_url_for_path(cache.frames / "1500.jpg"));
  EXPECT_EQ(file_text(cache.frames / "1500.jpg"), "second");
  // The exact listing shows that replacing 1500.jpg left neither a second copy nor a part file.
  EXPECT_EQ(tree(cache.frames), (std::vector<std::string>{"0.jpg", "1500.jpg"}));

  const fs::path shared = cache.dir / "shared-videos";
  cache.variant->dev_folders = DevFolderLists{{}, {}, shared};
  write_file(shared / "r1" / "frames" / "40.jpg", "shared");
  write_file(shared / "r1" / "frames" / "1500.jpg", "shared");
  // The times are unsorted on purpose, as answers follow the request. 80 is in neither folder, 40
  // only in the shared one, 1500 in both (the own folder wins) and 0 only in the own one.
  EXPECT_EQ(cache.urls({80, 40, 1500, 0}),
            (std::vector<std::optional<std::string>>{std::nullopt, media_url_for_path(shared / "r1" / "frames" / "40.jpg"),
                                                     media_url_for_path(cache.frames / "1500.jpg"),
                                                     media_url_for_path(cache.frames / "0.jpg")}));
  EXPECT_EQ(cache.urls({}), (std::vector<std::optional<std::string>>{}));
  // A recording without a frames folder gives null for each time, not an error.
  EXPECT_EQ(cache.urls({5}, "r2"), (std::vector<std::optional<std::string>>{std::nullopt}));
}

// The first frame of a recording without a folder makes the recording's folder and its frames
// folder: each new folder is flushed into the one above it before the frame is written, flushed
// and renamed into place.
TEST(FrameCache, TheFirstFrameIsFlushedWithEveryFolderItMakes) {
  FrameCache cache;
  const fs::path videos = fs::canonical(cache.videos);
  // Started once the library is built, so that the flushes looked at are those of the save.
  testkit::FlushTrace trace;
  ASSERT_TRUE(cache.save(1000, "frame", "r5"));
  const auto flushed = trace.flushed_in(videos);
  // Two flushes cover the new folder names r5 and frames, the third the part file's bytes, and the
  // last the frames folder after the rename. Flushing a folder late could lose the name of
  // something already written inside it.
  ASSERT_EQ(flushed.size(), 4u);
  EXPECT_EQ(flushed[0], videos);
  EXPECT_EQ(flushed[1], videos / "r5");
  EXPECT_EQ(flushed[2].parent_path(), videos / "r5" / "frames");
  EXPECT_EQ(flushed[2].extension(), ".part");
  EXPECT_EQ(flushed[3], videos / "r5" / "frames");
}

TEST(FrameCache, RefusesIdsThatLeaveTheFolderAndWritesWhileTheVideosMove) {
  FrameCache cache;
  // The ids cover a climb to the parent, a nested path, a dot inside a name and the empty id,
  // which would add no folder level of its own to the path.
  for (const std::string id : {"../r1", "r1/x", "r.1", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(cache.save(1, "x", id), std::unexpected(std::string("not a recording id")));
    EXPECT_EQ(cache.urls({1}, id), std::unexpected(std::string("not a recording id")));
  }
  EXPECT_EQ(tree(cache.dir / "library"), (std::vector<std::string>{"recordings"}));

  // The flag is set by hand to stand for a running move: saves are refused, while lookups still
  // answer.
  cache.activity->video_move = true;
  EXPECT_EQ(cache.save(1, "x"), std::unexpected(std::string(kVideosMoving)));
  EXPECT_TRUE(cache.urls({1}));
  cache.activity->video_move = false;
  // Refused saves leave the count of writes at zero.
  EXPECT_EQ(cache.activity->writes, 0u);

  // The snapshot is changed and put back as a whole with replace, and the next save sees the new
  // folder. That folder does not exist, so the save is refused with its path in the message.
  auto away = cache.paths->snapshot();
  away.video_dir = cache.dir / "unplugged";
  cache.paths->replace(away);
  EXPECT_EQ(cache.save(1, "x"),
            std::unexpected("The video folder " + (cache.dir / "unplugged").string() +
                            " is not reachable. Connect the drive or choose another video folder."));
  EXPECT_EQ(tree(cache.dir / "library"), (std::vector<std::string>{"recordings"}));
}

TEST(FrameCache, AFailedSaveLeavesTheOldFrameAndNoTemporaryFile) {
  FrameCache cache;
  ASSERT_TRUE(cache.save(40, "old"));
  // The limit lives only inside the lambda, so it is lifted before the checks and writes below.
  // 4000 bytes against a limit of 100 make the write itself fail.
  const auto failed = [&] {
    FileSizeLimit limit(100);
    return cache.save(40, std::string(4000, 'n'));
  }();
  EXPECT_EQ(failed, std::unexpected(std::error_code(EFBIG, std::generic_category()).message()));
  EXPECT_EQ(file_text(cache.frames / "40.jpg"), "old");

  // A folder holding a file stands at the frame's name, and a file cannot be renamed over a
  // folder. This save fails at the last step, after its part file was written, and the listing
  // shows the part file gone.
  write_file(cache.frames / "80.jpg" / "keep", "x");
  EXPECT_FALSE(cache.save(80, "new"));
  EXPECT_EQ(tree(cache.frames), (std::vector<std::string>{"40.jpg", "80.jpg", "80.jpg/keep"}));
}

}  // namespace
}  // namespace corvale_desktop::video_pictures_testing
