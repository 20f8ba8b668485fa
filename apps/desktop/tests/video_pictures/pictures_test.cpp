// Start/finish pictures in a real pictures folder beside a real library file: what save_picture
// stores and refuses, that a failed write or rename leaves neither a temporary file nor a changed
// picture, which temporary files a crash left are pruned, what removing pictures takes, and what
// a save flushes.

#include "library/video_pictures.hpp"
#include "testkit/flush_trace.hpp"
#include "video/media.hpp"
#include "video/pictures.hpp"
#include "video_fixture.hpp"

namespace corvale_desktop::video_pictures_testing {
namespace {

using video::run_save_picture;

// The bytes are no real image. The saves below store them as they are, so size is the only
// property of the data that matters here.
std::vector<std::uint8_t> bytes_of(std::size_t count, std::uint8_t fill = 0xD8) {
  return std::vector<std::uint8_t>(count, fill);
}

// r1: two chapters on disk, linked to s1, to "Beginning" and to "s.1"; r2: one chapter on disk
// and one off it; r3: no chapters.
struct PictureLibrary : VideoLibrary {
  // "Beginning" and "s.1" are really linked to r1, so that a refusal of them can only come from
  // the check of the id and not from a missing link.
  PictureLibrary() {
    add_recording("r1");
    for (const char* session : {"s1", "Beginning", "s.1"}) link("r1", session, {{0.0, 1.0}});
    add_recording("r2", 1);
    // r2's second chapter is marked as not on disk, which leaves the recording only partly
    // present; r3 gets a recording row and no chapters.
    with([&](db::Connection& c) {
      testkit::insert_row(c, "recording_chapters",
                          {{"id", "r2-off"}, {"recording_id", "r2"}, {"chapter_no", 2}, {"file_hash", "r2-off"},
                           {"original_filename", "GX020042.MP4"}, {"offset_s", 60.0}, {"duration_s", 60.0},
                           {"size_bytes", 10}, {"on_disk", 0}});
      testkit::seed_recording(c, "r3");
    });
  }

  // Runs the save as the command does; no session means the recording's beginning picture.
  answers::Result<std::string> save(const std::string& recording, std::optional<std::string> session,
                                     std::vector<std::uint8_t> jpeg) {
    return run_save_picture(pictures, library, recording, std::move(session), std::move(jpeg));
  }
};

// Ids may hold ASCII letters, digits, "-" and "_", which keeps separators and dots out of the
// path. A session's picture is named after its id, so "beginning" is refused in any letter case:
// on a file system that ignores case, BEGINNING.jpg and beginning.jpg are one file. "beginning2"
// is a different name and passes.
TEST(StartFinishPictures, OnlyPlainIdsNamePictureFilesAndNoSessionTakesTheBeginningsName) {
  const std::optional<std::string> fine;
  const std::optional<std::string> not_recording = "not a recording id";
  const std::optional<std::string> not_session = "not a session id";
  const std::vector<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>>> cases = {
      {"A-z_9", "s-1_B", fine},         {"A-z_9", std::nullopt, fine},       {"", "s1", not_recording},
      {"..", std::nullopt, not_recording}, {"r/1", "s1", not_recording},       {"r.1", "s1", not_recording},
      {"r\\1", "s1", not_recording},     {"r\xC3\xA9", "s1", not_recording}, {"r1", "", not_session},
      {"r1", "beginning", not_session},  {"r1", "BEGINNING", not_session},  {"r1", "bEgInNiNg", not_session},
      {"r1", "beginning2", fine},        {"r1", "s 1", not_session},        {"r1", "../s1", not_session},
  };
  // An empty optional from the check means that both ids are accepted.
  for (const auto& [recording, session, refusal] : cases) {
    EXPECT_EQ(lib::check_picture_ids(recording, session), refusal) << recording << " " << session.value_or("-");
  }
}

// Each case starts with a new library, so the listing afterwards shows only what that one save
// left.
TEST(StartFinishPictures, SavePictureStoresOrRefusesAndLeavesNoTemporaryFile) {
  struct Case {
    std::string recording;
    std::optional<std::string> session;
    std::size_t size;
    std::string stored_as;  // the file under the pictures folder, or empty when refused
    std::string refusal;
  };
  // The size limit is inclusive: 1,048,576 bytes are stored and one more is refused, while an
  // empty picture is accepted. r2 is refused although one of its two chapters is on disk, and r3,
  // with none, gets the same answer.
  const std::vector<Case> cases = {
      {"r1", std::nullopt, 1'048'576, "r1/beginning.jpg", ""},
      {"r1", std::nullopt, 1'048'577, "", "the picture has 1048577 bytes, more than 1048576"},
      {"r1", "s1", 0, "r1/s1.jpg", ""},
      {"r1", "s2", 10, "", "This video is not linked to this session."},
      {"r1", "Beginning", 10, "", "not a session id"},
      {"r1", "s.1", 10, "", "not a session id"},
      {"r9", std::nullopt, 10, "", "This video is not in the library."},
      {"r2", std::nullopt, 10, "", "The video files are not on this computer."},
      {"r3", std::nullopt, 10, "", "The video files are not on this computer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recording + " " + c.session.value_or("-") + " " + std::to_string(c.size));
    PictureLibrary lib;
    const auto saved = lib.save(c.recording, c.session, bytes_of(c.size));
    if (c.stored_as.empty()) {
      EXPECT_EQ(saved, std::unexpected(c.refusal));
      // A refusal comes without even the recording's folder being made.
      EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
    } else {
      const fs::path file = lib.pictures_dir / c.stored_as;
      EXPECT_EQ(saved, media_url_for_path(file));
      EXPECT_EQ(fs::file_size(file), c.size);
      EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", c.stored_as}));
    }
  }
}

// The first picture of a recording makes its folder: the pictures folder is flushed with the new
// folder's name before the picture is written, flushed and renamed into it, so that a power cut
// after the answer loses neither. A later picture goes into the folder as it stands.
TEST(StartFinishPictures, TheFirstPictureIsFlushedIntoAFolderThatIsFlushedIntoThePicturesFolder) {
  PictureLibrary lib;
  const fs::path pictures = fs::canonical(lib.pictures_dir);
  // Only the folder and the extension of a part file are checked; the rest of its name is not
  // fixed.
  const auto is_part_in = [](const fs::path& file, const fs::path& folder) {
    return file.parent_path() == folder && file.extension() == ".part";
  };
  {
    // The inner block ends this trace before the second one starts, so each counts the flushes of
    // one save.
    testkit::FlushTrace trace;
    ASSERT_TRUE(lib.save("r1", std::nullopt, bytes_of(10)));
    const auto flushed = trace.flushed_in(pictures);
    ASSERT_EQ(flushed.size(), 3u);
    // The order matters: the new folder's name is on disk first, then the picture's bytes, then
    // the folder again so that the renamed file's name lasts.
    EXPECT_EQ(flushed[0], pictures);
    EXPECT_TRUE(is_part_in(flushed[1], pictures / "r1")) << flushed[1];
    EXPECT_EQ(flushed[2], pictures / "r1");
  }
  testkit::FlushTrace trace;
  ASSERT_TRUE(lib.save("r1", "s1", bytes_of(10)));
  const auto flushed = trace.flushed_in(pictures);
  // The folder r1 exists by now, so the flush of the pictures folder falls away and two remain.
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_TRUE(is_part_in(flushed[0], pictures / "r1")) << flushed[0];
  EXPECT_EQ(flushed[1], pictures / "r1");
}

TEST(StartFinishPictures, AnUnusablePicturesFolderIsRefusedBeforeTheLibraryIsTouched) {
  PictureLibrary lib;
  // An exception thrown inside a library step reaches the caller and leaves the library
  // unavailable; the next save shows this by its answer.
  EXPECT_THROW(lib.with([](db::Connection&) -> int { throw std::runtime_error("step failed"); }), std::runtime_error);
  EXPECT_EQ(lib.save("r1", std::nullopt, bytes_of(1)), std::unexpected(std::string("The library is not available.")));
  // Now both the library and the pictures folder are unusable. The answer names the pictures,
  // which shows that the folder is checked before the library.
  lib.pictures->usable = false;
  EXPECT_EQ(lib.save("r1", std::nullopt, bytes_of(1)), std::unexpected(std::string(video::kPicturesNotAvailable)));
  EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
}

TEST(StartFinishPictures, AFailedWriteOrRenameLeavesTheOldPictureAndNoTemporaryFile) {
  PictureLibrary lib;
  ASSERT_TRUE(lib.save("r1", std::nullopt, {'o', 'l', 'd'}));
  {
    // 5000 bytes exceed the limit of 1000, so the write fails partway. The limit ends with the
    // block, before the next file is written.
    FileSizeLimit limit(1000);
    const auto saved = lib.save("r1", std::nullopt, bytes_of(5000));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), std::error_code(EFBIG, std::generic_category()).message());
  }
  EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/beginning.jpg"}));
  EXPECT_EQ(file_text(lib.pictures_dir / "r1" / "beginning.jpg"), "old");

  // A folder that stands at the session picture's name refuses the rename.
  write_file(lib.pictures_dir / "r1" / "s1.jpg" / "keep", "x");
  // Here the bytes can be written and only the rename fails, so this covers the clean-up at the
  // later step; the folder in the way keeps its content.
  EXPECT_FALSE(lib.save("r1", "s1", bytes_of(10)));
  EXPECT_EQ(tree(lib.pictures_dir),
            (std::vector<std::string>{"r1", "r1/beginning.jpg", "r1/s1.jpg", "r1/s1.jpg/keep"}));
}

// Files are pruned from an age of 3600 seconds, inclusive, so of the two plain part files the one
// of 3600 goes and the one of 3599 stays. The save prunes in the folder it writes to.
TEST(StartFinishPictures, ASaveFirstPrunesTemporaryFilesAnHourOld) {
  PictureLibrary lib;
  const fs::path folder = lib.pictures_dir / "r1";
  const auto now = fs::file_time_type::clock::now();
  // The time is set last, because writing a file or making a folder gives it the present time. All
  // ages count from one moment taken at the start.
  const auto aged = [&](const std::string& name, std::chrono::seconds age, bool as_folder = false) {
    if (as_folder) {
      fs::create_directories(folder / name);
    } else {
      write_file(folder / name, "left");
    }
    fs::last_write_time(folder / name, now - age);
  };
  aged("s1.0123.part", std::chrono::seconds(3600));
  aged("s1.4567.part", std::chrono::seconds(3599));
  // The last three must stay for other reasons than age: this one is a folder, the next has its
  // extension in capitals, and the third has a time five hours ahead.
  aged("old.part", std::chrono::hours(5), true);
  aged("s1.89ab.PART", std::chrono::hours(5));
  aged("s1.cdef.part", -std::chrono::hours(5));
  ASSERT_TRUE(lib.save("r1", "s1", bytes_of(3)));
  EXPECT_EQ(tree(folder), (std::vector<std::string>{"old.part", "s1.4567.part", "s1.89ab.PART", "s1.cdef.part",
                                                    "s1.jpg"}));
}

// Each removal is run twice, and the second finds nothing and still succeeds, so a removal can be
// repeated after an interruption.
TEST(StartFinishPictures, RemovesASessionsPictureOrAllOfARecordingsAndCountsMissingOnesAsRemoved) {
  PictureLibrary lib;
  ASSERT_TRUE(lib.save("r1", std::nullopt, bytes_of(3)));
  ASSERT_TRUE(lib.save("r1", "s1", bytes_of(3)));
  EXPECT_TRUE(video::remove_pictures(lib.pictures_dir, "r1", "s1"));
  EXPECT_TRUE(video::remove_pictures(lib.pictures_dir, "r1", "s1"));
  EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/beginning.jpg"}));
  // Without a session the recording's whole folder goes, not just the beginning picture.
  EXPECT_TRUE(video::remove_pictures(lib.pictures_dir, "r1", std::nullopt));
  EXPECT_TRUE(video::remove_pictures(lib.pictures_dir, "r1", std::nullopt));
  EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});

  write_file(lib.dir / "outside.jpg", "x");
  // Without a session the recording id names a folder to be removed with its content, so ".." must
  // be refused before any path is built from it.
  EXPECT_EQ(video::remove_pictures(lib.pictures_dir, "..", std::nullopt), std::unexpected(std::string("not a recording id")));
  // Joined to the folder r1, this session id would climb two levels, out of the pictures folder;
  // the file written above shows that nothing there was removed.
  EXPECT_EQ(video::remove_pictures(lib.pictures_dir, "r1", "../../outside"), std::unexpected(std::string("not a session id")));
  EXPECT_TRUE(fs::exists(lib.dir / "outside.jpg"));
}

}  // namespace
}  // namespace corvale_desktop::video_pictures_testing
