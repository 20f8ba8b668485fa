// The picture listing of recordings: existing pictures answered, a missing session picture made
// from the cached frame nearest the session's start (which frames count, which root wins), a copy
// that cannot be made or whose alignment changed meanwhile leaving nothing behind.

#include "base/log.hpp"
#include "video/media.hpp"
#include "video/pictures.hpp"
#include "video_fixture.hpp"

namespace corvale_desktop::video_pictures_testing {
namespace {

using answers::PictureSession;
using answers::RecordingPictures;

// r1 linked to s1, whose earliest sync point lies at `start_s` in the video.
struct ListingLibrary : VideoLibrary {
  // The later sync point is given first, so the start has to be found by time and not by position.
  // With 12.5 the points are (30, 32.5) and (10, 12.5), and the start is 12.5 s.
  explicit ListingLibrary(double start_s = 12.5) {
    add_recording("r1");
    link("r1", "s1", {{30.0, start_s + 20.0}, {10.0, start_s}});
  }

  // Without content the file holds its own name, so the bytes of a copied picture tell which frame
  // they came from.
  fs::path frame(const fs::path& root, const std::string& name, std::string_view content = {}) {
    const fs::path file = root / "r1" / "frames" / name;
    write_file(file, content.empty() ? std::string_view(name) : content);
    return file;
  }

  // Runs the whole listing, including the copying of missing session pictures. A failure is
  // reported here and gives an empty list.
  std::vector<RecordingPictures> list(std::vector<std::string> ids = {"r1"}) {
    auto listed = video::run_video_pictures(pictures, library, paths, variant, std::move(ids));
    EXPECT_TRUE(listed) << listed.error();
    return listed.value_or(std::vector<RecordingPictures>{});
  }

  std::string url(const std::string& relative) { return media_url_for_path(pictures_dir / relative); }
};

// Gives each case its own library, since a picture copied in one case would be answered as an
// existing one in the next.
TEST(PictureListing, CopiesTheCachedFrameNearestTheSessionsStart) {
  struct Case {
    double start_s;
    std::vector<std::string> frames;  // in the video folder's cache of r1
    std::string copied;               // the frame whose bytes became s1.jpg; empty when none
  };
  // A frame counts up to and including 500 ms from the start, which is not rounded to whole
  // milliseconds: 12.3456 s is 12345.6 ms, so 11845 (500.6 away) and 12846 (500.4) are both out,
  // while 11846 (499.6) is in and 12845 (499.4) beats it. At 12.5 s, 12000 and 13000 are equally
  // far and the earlier one wins. The name must be a number followed by exactly ".jpg" in lower
  // case; a leading plus or zero is accepted, a minus, a fraction or a missing digit is not.
  const std::vector<Case> cases = {
      {12.3456, {"11845.jpg", "12846.jpg"}, ""},
      {12.3456, {"11846.jpg", "12846.jpg"}, "11846.jpg"},
      {12.3456, {"11846.jpg", "12845.jpg"}, "12845.jpg"},
      {12.5, {"13000.jpg", "12000.jpg"}, "12000.jpg"},
      {12.5, {"11999.jpg", "13001.jpg"}, ""},
      {1.5, {"1500.JPG", "1500.jpeg", "1500.5.jpg", "-1500.jpg", "+.jpg", "1500.jpg.part"}, ""},
      {1.5, {"+1500.jpg"}, "+1500.jpg"},
      {1.5, {"01500.jpg"}, "01500.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_s) + " " + c.frames.front());
    ListingLibrary lib(c.start_s);
    for (const std::string& name : c.frames) lib.frame(lib.videos, name);
    const auto listed = lib.list();
    ASSERT_EQ(listed.size(), 1u);
    // With no frame near enough the session is still listed, without a URL, and not even the
    // recording's folder is made.
    if (c.copied.empty()) {
      EXPECT_EQ(listed[0], (RecordingPictures{"r1", std::nullopt, {PictureSession{"s1", std::nullopt}}}));
      EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
    } else {
      EXPECT_EQ(listed[0], (RecordingPictures{"r1", std::nullopt, {PictureSession{"s1", lib.url("r1/s1.jpg")}}}));
      EXPECT_EQ(file_text(lib.pictures_dir / "r1" / "s1.jpg"), c.copied);
      EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/s1.jpg"}));
    }
  }
}

// The name matches the start of 1.5 s exactly, so only its being a folder can rule it out.
TEST(PictureListing, AFolderNamedLikeAFrameIsNoCandidate) {
  ListingLibrary lib(1.5);
  fs::create_directories(lib.videos / "r1" / "frames" / "1500.jpg");
  EXPECT_EQ(lib.list()[0].sessions, (std::vector<PictureSession>{{"s1", std::nullopt}}));
}

// The own frame at 1900 is 400 ms from the start and the shared one at 1500 is exact, yet the own
// one is copied: distances are not compared across the two folders.
TEST(PictureListing, TheVideoFoldersFramesWinOverTheSharedFoldersAndOnlyTheyAreWeighed) {
  ListingLibrary lib(1.5);
  const fs::path shared = lib.dir / "shared-videos";
  lib.variant->dev_folders = DevFolderLists{{}, {}, shared};
  lib.frame(shared, "1500.jpg", "shared");
  lib.frame(lib.videos, "1900.jpg", "own");
  lib.list();
  EXPECT_EQ(file_text(lib.pictures_dir / "r1" / "s1.jpg"), "own");

  // The second library has no frames of its own and falls back to the shared folder. That folder
  // lies inside the first library's folder, so both libraries stay in scope.
  ListingLibrary only_shared(1.5);
  only_shared.variant->dev_folders = DevFolderLists{{}, {}, shared};
  only_shared.list();
  EXPECT_EQ(file_text(only_shared.pictures_dir / "r1" / "s1.jpg"), "shared");
}

// Covers four outcomes in one listing: r9 is unknown and s2 has no sync points, so both are left
// out; s1 starts at 12.5 s, far from the only frame, and gets no URL; s3 has a picture already.
TEST(PictureListing, AnswersExistingPicturesAndLeavesOutUnknownRecordingsAndSessionsWithoutSyncPoints) {
  ListingLibrary lib;
  lib.link("r1", "s2", {});
  lib.link("r1", "s3", {{0.0, 40.0}});
  write_file(lib.pictures_dir / "r1" / "beginning.jpg", "b");
  write_file(lib.pictures_dir / "r1" / "s3.jpg", "saved");
  // The frame lies exactly at s3's start of 40 s, so it would be copied if the saved picture did
  // not come first.
  lib.frame(lib.videos, "40000.jpg", "frame");
  EXPECT_EQ(lib.list({"r9", "r1"}),
            (std::vector<RecordingPictures>{{"r1",
                                             lib.url("r1/beginning.jpg"),
                                             {{"s1", std::nullopt}, {"s3", lib.url("r1/s3.jpg")}}}}));
  EXPECT_EQ(file_text(lib.pictures_dir / "r1" / "s3.jpg"), "saved");
  EXPECT_EQ(lib.list({}), std::vector<RecordingPictures>{});
}

// s0 is linked after s1 and its alignment is also updated later, but its session date is earlier.
// Only an order by the session's date puts it first.
TEST(PictureListing, SessionsComeInTheOrderTheyWereDrivenNotTheOrderTheyWereLinked) {
  ListingLibrary lib;
  lib.link("r1", "s0", {{0.0, 40.0}});
  lib.with([](db::Connection& c) {
    testkit::run_sql(c,
                     "UPDATE sessions SET session_date = '2024-04-30' WHERE id = 's0';"
                     "UPDATE alignments SET updated_at = '2024-06-01T10:00:00.000Z' WHERE session_id = 's1';"
                     "UPDATE alignments SET updated_at = '2024-06-02T10:00:00.000Z' WHERE session_id = 's0';");
  });
  EXPECT_EQ(lib.list()[0].sessions, (std::vector<PictureSession>{{"s0", std::nullopt}, {"s1", std::nullopt}}));
}

// Both sessions start at 12.5 s, where a frame is cached. The flag stops the copy for s1, while
// the picture that s2 already has is still answered.
TEST(PictureListing, WithAnUnusablePicturesFolderAnswersPicturesButCopiesNothing) {
  ListingLibrary lib;
  lib.link("r1", "s2", {{0.0, 12.5}});
  write_file(lib.pictures_dir / "r1" / "s2.jpg", "saved");
  lib.frame(lib.videos, "12500.jpg");
  lib.pictures->usable = false;
  EXPECT_EQ(lib.list()[0].sessions,
            (std::vector<PictureSession>{{"s1", std::nullopt}, {"s2", lib.url("r1/s2.jpg")}}));
  EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/s2.jpg"}));
}

// The limit is 1,048,576 bytes, inclusive. One byte more costs only this picture: the listing
// still succeeds, and the reason goes to the log.
TEST(PictureListing, AFrameTooLargeIsNotCopiedAndLeavesNothing) {
  ListingLibrary lib;
  lib.frame(lib.videos, "12500.jpg", std::string(1'048'577, 'x'));
  corvale_core::log::Capture logs;
  EXPECT_EQ(lib.list()[0].sessions, (std::vector<PictureSession>{{"s1", std::nullopt}}));
  const auto warned = logs.with_message("the cached frame was not copied as the start-finish picture");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("error"), "the cached frame is larger than 1 MB");
  EXPECT_EQ(warned[0].field("session"), "s1");
  EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});

  // One byte less is copied.
  lib.frame(lib.videos, "12500.jpg", std::string(1'048'576, 'x'));
  // The listing tries again each time, so the earlier failure does not block the smaller frame.
  EXPECT_EQ(lib.list()[0].sessions, (std::vector<PictureSession>{{"s1", lib.url("r1/s1.jpg")}}));
}

// Calls the placing step directly, because the change has to happen after the copy is made and
// before it takes its final name. The part file is written by hand, one thing is changed, then the
// copy is placed or dropped.
TEST(PictureListing, PlacingDropsACopyWhoseStartChangedAndKeepsAPictureSavedMeanwhile) {
  enum class Meanwhile { nothing, start_moved, unlinked, picture_saved };
  struct Case {
    Meanwhile meanwhile;
    bool placed;                      // the copy became s1.jpg
    std::vector<std::string> left;    // under the pictures folder afterwards
  };
  // When the copy is dropped and no picture exists, the recording's folder goes too, so nothing is
  // left under the pictures folder.
  const std::vector<Case> cases = {
      {Meanwhile::nothing, true, {"r1", "r1/s1.jpg"}},
      {Meanwhile::start_moved, false, {}},
      {Meanwhile::unlinked, false, {}},
      {Meanwhile::picture_saved, false, {"r1", "r1/s1.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.meanwhile));
    ListingLibrary lib;
    const fs::path part = video::unique_part_path(lib.pictures_dir / "r1", "s1");
    write_file(part, "copy");
    const fs::path final_path = lib.pictures_dir / "r1" / "s1.jpg";
    switch (c.meanwhile) {
      case Meanwhile::nothing: break;
      // Linking again moves the start from 12.5 to 12.6 s, so it no longer equals the 12.5 noted
      // with the copy, whose frame was chosen for the old start.
      case Meanwhile::start_moved: lib.link("r1", "s1", {{10.0, 12.6}}); break;
      case Meanwhile::unlinked:
        lib.with([](db::Connection& conn) { return lib::delete_alignment(conn, "r1", "s1"); });
        break;
      case Meanwhile::picture_saved: write_file(final_path, "saved"); break;
    }
    // The answer begins without a URL, as it stands before copies are placed; the placing step
    // fills it in.
    std::vector<RecordingPictures> answer = {{"r1", std::nullopt, {{"s1", std::nullopt}}}};
    const std::vector<video::FrameCopy> copies = {{0, 0, "r1", "s1", 12.5, part, final_path}};
    lib.with([&](db::Connection& conn) { video::place_copied_frames(conn, answer, copies); });
    // The session gets a URL in both cases where s1.jpg exists, also when the picture saved
    // meanwhile was kept and the copy dropped.
    const bool picture = c.placed || c.meanwhile == Meanwhile::picture_saved;
    EXPECT_EQ(answer[0].sessions[0].url, picture ? std::optional(lib.url("r1/s1.jpg")) : std::nullopt);
    EXPECT_EQ(tree(lib.pictures_dir), c.left);
    if (picture) {
      // The file's text tells which of the two was kept, since the path and URL are the same.
      EXPECT_EQ(file_text(final_path), c.placed ? "copy" : "saved");
    }
  }
}

}  // namespace
}  // namespace corvale_desktop::video_pictures_testing
