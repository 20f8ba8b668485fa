// Removing a video from a real library and video folder: keeping the records (files and frame cache
// gone, rows and pictures kept, chapters off disk) and forgetting it (rows and pictures gone too),
// a recording without files forgotten while its drive is away, the refusals that come before any
// file is touched, and the start's finish of a removal's note, which takes only what a removal may
// name.

#include "base/log.hpp"
#include "library/file_rule.hpp"
#include "library/trash.hpp"
#include "testkit/desktop_session.hpp"
#include "video/listings.hpp"
#include "video/removal.hpp"
#include "video_fixture.hpp"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace corvale_desktop::video_pictures_testing {
namespace {

using Answer = answers::Result<std::optional<answers::RecordingEntry>>;

// r1: two chapter files in <videos>/r1 with a cached frame and a foreign file beside them, linked to
// s1 with a trim, and a beginning and a session picture.
struct RemovalLibrary : VideoLibrary {
  RemovalLibrary() {
    add_recording("r1");
    link("r1", "s1", {{0.0, 1.0}});
    with([](db::Connection& c) { return lib::save_trim(c, "r1", 1.0, 50.0); });
    write_file(videos / "r1" / "frames" / "1000.jpg", "frame");
    write_file(videos / "r1" / "notes.txt", "mine");
    write_file(pictures_dir / "r1" / "beginning.jpg", "b");
    write_file(pictures_dir / "r1" / "s1.jpg", "s");
  }

  Answer remove(bool forget, std::string id = "r1") {
    return video::remove_recording_files(pictures, library, paths, activity, std::move(id), forget);
  }

  std::int64_t rows(std::string_view table) {
    return with([&](db::Connection& c) {
             return testkit::query_int(c, "SELECT count(*) FROM " + std::string(table) + " WHERE recording_id = 'r1'");
           }).value();
  }
  std::vector<lib::RecordingChapter> chapters() {
    return with([](db::Connection& c) { return lib::list_recording_chapters(c, "r1"); }).value();
  }
  // The next start's finish of the removal note.
  void finish() { video::finish_interrupted_removals(*library, videos, *pictures); }
  std::vector<std::string> noted() {
    return with([](db::Connection& c) { return lib::read_file_note(c, "video_removal_files"); }).value();
  }
  void note(const std::vector<std::string>& paths) {
    with([&](db::Connection& c) {
      for (const std::string& path : paths) ASSERT_TRUE(lib::add_to_file_note(c, "video_removal_files", path));
    });
  }
  void unplug_video_folder() {
    auto away = paths->snapshot();
    away.video_dir = dir / "unplugged";
    paths->replace(away);
  }
};

// Runs `step` in a forked child that is killed (SIGKILL) as the library starts its `kill_at`-th
// statement there; whether the child ran to its end, or none when it ended otherwise.
std::optional<bool> run_killed_at_statement(RemovalLibrary& lib, int kill_at, const std::function<void()>& step) {
  struct KillPoint {
    int at = 0;
    int seen = 0;
  };
  const auto on_statement = [](unsigned, void* context, void*, void*) -> int {
    auto* kill = static_cast<KillPoint*>(context);
    if (++kill->seen == kill->at) ::raise(SIGKILL);
    return 0;
  };
  const pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    KillPoint kill{kill_at};
    (void)lib.with(
        [&](db::Connection& c) { return sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, on_statement, &kill); });
    step();
    ::_exit(0);
  }
  const testkit::ForkedChildEnd end = testkit::wait_for_forked_child(child, std::chrono::minutes(1));
  if (end.timed_out) return std::nullopt;
  if (WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) return true;
  if (WIFSIGNALED(end.status) && WTERMSIG(end.status) == SIGKILL) return false;
  return std::nullopt;
}

TEST(VideoRemoval, KeepingTheRecordsRemovesFilesAndFramesAndMarksTheChaptersOffDisk) {
  RemovalLibrary lib;
  fs::remove(lib.videos / "r1" / "GX020042.MP4");  // one chapter file vanished already
  corvale_core::log::Capture logs;
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    const Answer kept = lib.remove(false);
    ASSERT_TRUE(kept && *kept) << (kept ? "" : kept.error());
    EXPECT_EQ((**kept).id, "r1");
    EXPECT_FALSE((**kept).on_disk);
    EXPECT_EQ((**kept).chapter_count, 2u);
    EXPECT_EQ((**kept).sessions, std::vector<std::string>{"s1"});
    ASSERT_EQ((**kept).linked_sessions.size(), 1u);
    EXPECT_EQ((**kept).linked_sessions[0].session_id, "s1");
    EXPECT_EQ((**kept).linked_sessions[0].anchors, 1u);
    EXPECT_EQ(**kept, lib.with([](db::Connection& c) { return video::list_recording_summaries(c); })->value()[0]);
    EXPECT_EQ(tree(lib.videos), (std::vector<std::string>{"r1", "r1/notes.txt"}));
    for (const auto& chapter : lib.chapters()) {
      EXPECT_FALSE(chapter.on_disk);
      EXPECT_EQ(chapter.library_path, std::nullopt);
    }
    EXPECT_EQ(lib.rows("alignments"), 1);
    EXPECT_EQ(lib.rows("trims"), 1);
    EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/beginning.jpg", "r1/s1.jpg"}));
  }
  EXPECT_EQ(logs.with_message("video bytes removed, records kept").size(), 2u);
  EXPECT_EQ(lib.activity->writes, 0u);
}

TEST(VideoRemoval, ForgettingRemovesFilesRowsAndPictures) {
  RemovalLibrary lib;
  fs::remove(lib.videos / "r1" / "notes.txt");
  corvale_core::log::Capture logs;
  EXPECT_EQ(lib.remove(true), Answer(std::nullopt));
  EXPECT_EQ(tree(lib.videos), std::vector<std::string>{});
  EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
  for (const char* table : {"recording_chapters", "alignments", "trims"}) EXPECT_EQ(lib.rows(table), 0) << table;
  EXPECT_EQ(lib.with([](db::Connection& c) { return lib::read_recording(c, "r1"); }).value(), std::nullopt);
  EXPECT_EQ(logs.with_message("video bytes and record removed").size(), 1u);
}

TEST(VideoRemoval, ARecordingWithoutFilesIsForgottenWhileItsDriveIsAway) {
  RemovalLibrary lib;
  ASSERT_TRUE(lib.remove(false));
  lib.unplug_video_folder();
  EXPECT_EQ(lib.remove(false), Answer(std::unexpected("The video folder " + (lib.dir / "unplugged").string() +
                                                      " is not reachable. Connect the drive or choose another "
                                                      "video folder.")));
  corvale_core::log::Capture logs;
  EXPECT_EQ(lib.remove(true), Answer(std::nullopt));
  EXPECT_EQ(logs.with_message("record of a recording without files removed").size(), 1u);
  EXPECT_EQ(lib.rows("recording_chapters"), 0);
  EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
}

TEST(VideoRemoval, RefusesBeforeAnyFileIsTouched) {
  struct Case {
    std::string id;
    bool forget;
    bool moving;
    bool unplugged;
    std::string refusal;
  };
  const std::string unreachable = " is not reachable. Connect the drive or choose another video folder.";
  const std::vector<Case> cases = {
      {"r9", false, false, false, "no such recording"},
      {"r9", true, false, false, "no such recording"},
      {"r9", true, false, true, "The video folder {}" + unreachable},
      {"r1", true, false, true, "The video folder {}" + unreachable},
      {"r1", false, true, false, std::string(kVideosMoving)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + (c.forget ? " forget" : " keep"));
    RemovalLibrary lib;
    lib.activity->video_move = c.moving;
    if (c.unplugged) lib.unplug_video_folder();
    std::string refusal = c.refusal;
    if (auto at = refusal.find("{}"); at != std::string::npos) refusal.replace(at, 2, (lib.dir / "unplugged").string());
    EXPECT_EQ(lib.remove(c.forget, c.id), Answer(std::unexpected(refusal)));
    EXPECT_EQ(tree(lib.videos).size(), 6u);
    EXPECT_EQ(tree(lib.pictures_dir).size(), 3u);
    EXPECT_EQ(lib.rows("recording_chapters"), 2);
  }
}

TEST(VideoRemoval, ARecordingIdThatIsNoFolderNameNeverLeadsOutOfTheVideoFolder) {
  RemovalLibrary lib;
  lib.with([&](db::Connection& c) {
    testkit::seed_recording(c, "..");
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "dots-c1"}, {"recording_id", ".."}, {"chapter_no", 1}, {"file_hash", "dots"},
                         {"original_filename", "GX010001.MP4"}, {"library_path", (lib.videos / "dots.MP4").string()},
                         {"offset_s", 0.0}, {"duration_s", 1.0}, {"size_bytes", 1}, {"on_disk", 1}});
  });
  write_file(lib.videos / "dots.MP4", "chapter");
  write_file(lib.library_dir / "frames" / "keep.jpg", "not a frame of this recording");
  EXPECT_EQ(lib.remove(true, ".."), Answer(std::nullopt));
  EXPECT_FALSE(fs::exists(lib.videos / "dots.MP4"));
  EXPECT_TRUE(fs::exists(lib.library_dir / "frames" / "keep.jpg"));
  EXPECT_EQ(tree(lib.videos).size(), 6u);
  EXPECT_EQ(tree(lib.pictures_dir).size(), 3u);
}

// The process is killed as the library starts each statement of a removal in turn, with and without
// forgetting the records. After the next start has finished what the removal left noted, the
// removal has happened whole or not at all: every chapter on the disk has its file, no file is left
// of a chapter off the disk (nor its frame cache), and a forgotten recording leaves only the file
// that was never its own, and none of its pictures.
TEST(VideoRemoval, AProcessKilledAtAnyStatementOfARemovalIsMendedAtTheNextStart) {
  for (const bool forget : {false, true}) {
    bool finished = false;
    for (int kill_at = 1; !finished; ++kill_at) {
      SCOPED_TRACE((forget ? "forget, statement " : "keep, statement ") + std::to_string(kill_at));
      ASSERT_LT(kill_at, 200) << "the removal never ended";
      RemovalLibrary lib;
      const auto ran = run_killed_at_statement(lib, kill_at, [&] { (void)lib.remove(forget); });
      ASSERT_TRUE(ran);
      finished = *ran;

      // The next start: a new connection, then the finish of what the removal noted.
      lib.library.reset();
      lib.library = std::make_shared<lib::LibraryConnection>(lib::open_library(lib.dir / "library.sqlite").value());
      lib.finish();

      const bool present = lib.with([](db::Connection& c) { return lib::read_recording(c, "r1"); }).value().has_value();
      const auto chapters = present ? lib.chapters() : std::vector<lib::RecordingChapter>{};
      const auto on_disk = std::ranges::count_if(chapters, [](const auto& ch) { return ch.on_disk; });
      const bool untouched = present && on_disk == 2;
      if (untouched) {
        EXPECT_EQ(tree(lib.videos).size(), 6u);
        for (const auto& chapter : chapters) EXPECT_TRUE(fs::exists(chapter.library_path.value())) << chapter.id;
      } else {
        EXPECT_EQ(present, !forget);
        EXPECT_EQ(on_disk, 0);
        for (const auto& chapter : chapters) EXPECT_EQ(chapter.library_path, std::nullopt) << chapter.id;
        EXPECT_EQ(tree(lib.videos), (std::vector<std::string>{"r1", "r1/notes.txt"}));
      }
      if (finished) {
        EXPECT_FALSE(untouched);
      }
      if (forget && !present) {
        EXPECT_EQ(tree(lib.pictures_dir), std::vector<std::string>{});
      } else {
        EXPECT_EQ(tree(lib.pictures_dir), (std::vector<std::string>{"r1", "r1/beginning.jpg", "r1/s1.jpg"}));
      }
      EXPECT_EQ(lib.with([](db::Connection& c) {
                  return testkit::query_int(c, "SELECT count(*) FROM settings WHERE key = 'video_removal_files'");
                }).value(),
                0);
    }
  }
}

// A note as a removal that forgot r9 left it: its chapter file, its folder with a cached frame, and
// its pictures folder; r9's rows are gone already.
struct ForgottenR9 : RemovalLibrary {
  ForgottenR9() {
    write_file(videos / "r9" / "GX010042.MP4", "chapter");
    write_file(videos / "r9" / "frames" / "1000.jpg", "frame");
    write_file(pictures_dir / "r9" / "beginning.jpg", "b");
    note({(videos / "r9" / "GX010042.MP4").string(), (videos / "r9").string(), (pictures_dir / "r9").string() + "/"});
  }
  // Everything under the temporary folder but the library file, r9's files removed.
  std::vector<std::string> files_but_r9() {
    auto names = tree(dir.path());
    std::erase_if(names, [](const std::string& name) {
      return name.starts_with("library.sqlite") || name.starts_with("library/recordings/r9") ||
             name.starts_with("video-pictures/r9");
    });
    return names;
  }
  bool r9_gone() const { return !fs::exists(videos / "r9") && !fs::exists(pictures_dir / "r9"); }
};

constexpr std::string_view kRefusedNote =
    "a path on the note of removed videos is neither a forgotten recording's pictures folder nor a path of the "
    "video folder: it is not removed";

// Notes that other programs or copies of the library could have written: the finish removes what
// the removal of r9 noted, refuses each of these with a warning naming it, leaves everything else
// on the disk as it was, and drops the whole note.
TEST(VideoRemovalNote, TheFinishRefusesEveryPathARemovalMayNotName) {
  struct Case {
    std::string what;
    std::function<std::string(const ForgottenR9&)> noted;  // made beside what it names
  };
  const auto home = [](const ForgottenR9& lib) {
    const fs::path documents = lib.dir / "home" / "Documents";
    write_file(documents / "notes.txt", "mine");
    return documents;
  };
  const std::vector<Case> cases = {
      {"the library's sessions folder",
       [](const ForgottenR9& lib) {
         write_file(lib.library_dir / "sessions" / "s1.xrk", "logger file");
         return (lib.library_dir / "sessions").string() + "/";
       }},
      {"a stored logger file",
       [](const ForgottenR9& lib) {
         write_file(lib.library_dir / "sessions" / "s1.xrk", "logger file");
         return (lib.library_dir / "sessions" / "s1.xrk").string();
       }},
      {"a home folder", [&](const ForgottenR9& lib) { return home(lib).string() + "/"; }},
      {"a folder up from the pictures",
       [&](const ForgottenR9& lib) {
         home(lib);
         return (lib.pictures_dir / ".." / "home" / "Documents").string() + "/";
       }},
      {"a file up from the videos",
       [&](const ForgottenR9& lib) {
         home(lib);
         return (lib.videos / "r1" / ".." / ".." / ".." / "home" / "Documents" / "notes.txt").string();
       }},
      {"a pictures folder that is a link out",
       [&](const ForgottenR9& lib) {
         fs::create_directory_symlink(home(lib), lib.pictures_dir / "r7");
         return (lib.pictures_dir / "r7").string() + "/";
       }},
      {"a file below a link out of the videos",
       [&](const ForgottenR9& lib) {
         fs::create_directory_symlink(home(lib), lib.videos / "away");
         return (lib.videos / "away" / "notes.txt").string();
       }},
      {"a link in the videos that leads out",
       [&](const ForgottenR9& lib) {
         fs::create_symlink(home(lib) / "notes.txt", lib.videos / "GX099999.MP4");
         return (lib.videos / "GX099999.MP4").string();
       }},
      {"the pictures folder itself", [](const ForgottenR9& lib) { return lib.pictures_dir.string() + "/"; }},
      {"the video folder itself", [](const ForgottenR9& lib) { return lib.videos.string(); }},
      {"the video folder itself, as pictures", [](const ForgottenR9& lib) { return lib.videos.string() + "/"; }},
      {"the pictures of a recording in the library",
       [](const ForgottenR9& lib) { return (lib.pictures_dir / "r1").string() + "/"; }},
      {"a folder below a recording's folder",
       [](const ForgottenR9& lib) { return (lib.videos / "r1" / "frames").string(); }},
      {"a relative path", [](const ForgottenR9&) { return std::string("library/sessions/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgottenR9 lib;
    const std::string hostile = c.noted(lib);
    lib.note({hostile});
    const auto before = lib.files_but_r9();
    corvale_core::log::Capture logs;
    lib.finish();
    EXPECT_TRUE(lib.r9_gone());
    EXPECT_EQ(lib.files_but_r9(), before);
    const auto refused = logs.with_message(kRefusedNote);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, corvale_core::log::Level::warn);
    EXPECT_EQ(refused[0].field("path"), hostile);
    EXPECT_EQ(lib.noted(), std::vector<std::string>{});
  }
}

// The finish killed as the library starts each of its statements in turn, on a note that holds
// r9's paths and a path it may not name: the next start's finish leaves r9 removed whole, the
// other path where it was, and no note.
TEST(VideoRemovalNote, AFinishKilledAtAnyStatementIsDoneByTheNextStart) {
  bool finished = false;
  for (int kill_at = 1; !finished; ++kill_at) {
    SCOPED_TRACE("statement " + std::to_string(kill_at));
    ASSERT_LT(kill_at, 100) << "the finish never ended";
    ForgottenR9 lib;
    write_file(lib.library_dir / "sessions" / "s1.xrk", "logger file");
    lib.note({(lib.library_dir / "sessions").string() + "/"});
    const auto kept = lib.files_but_r9();
    const auto ran = run_killed_at_statement(lib, kill_at, [&] { lib.finish(); });
    ASSERT_TRUE(ran);
    finished = *ran;
    if (finished) {
      EXPECT_EQ(lib.noted(), std::vector<std::string>{});
    }

    lib.library.reset();
    lib.library = std::make_shared<lib::LibraryConnection>(lib::open_library(lib.dir / "library.sqlite").value());
    lib.finish();
    EXPECT_TRUE(lib.r9_gone());
    EXPECT_EQ(lib.files_but_r9(), kept);
    EXPECT_EQ(lib.noted(), std::vector<std::string>{});
  }
}

// Runs in a process of its own: the file rule stays in force once installed.
TEST(VideoRemovalDevBuild, AChapterAmongTheInstalledBuildsFilesRefusesTheRemovalBeforeAnyFileGoes) {
  RemovalLibrary lib;
  const fs::path installed = lib.dir / "installed" / "GX030042.MP4";
  write_file(installed, "installed build's chapter");
  lib.with([&](db::Connection& c) {
    testkit::insert_row(c, "recording_chapters",
                        {{"id", "r1-c3"}, {"recording_id", "r1"}, {"chapter_no", 3}, {"file_hash", "r1-h3"},
                         {"original_filename", "GX030042.MP4"}, {"library_path", installed.string()},
                         {"offset_s", 120.0}, {"duration_s", 60.0}, {"size_bytes", 10}, {"on_disk", 1}});
  });
  const std::vector<fs::path> own = {lib.library_dir, lib.pictures_dir};
  lib::install_own_folders(own);
  for (const bool forget : {false, true}) {
    EXPECT_EQ(lib.remove(forget), Answer(std::unexpected(std::string(lib::kFileRuleRefusal))));
    EXPECT_TRUE(fs::exists(installed));
    EXPECT_EQ(tree(lib.videos).size(), 6u);
    EXPECT_EQ(lib.rows("recording_chapters"), 3);
    EXPECT_EQ(tree(lib.pictures_dir).size(), 3u);
  }
}

}  // namespace
}  // namespace corvale_desktop::video_pictures_testing
