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
  // The next start's finish of the removal note, with the video folder setting as it reads.
  void finish(std::optional<fs::path> video_dir = std::nullopt, std::optional<fs::path> home = std::nullopt) {
    video::finish_interrupted_removals(
        *library, {video_dir.value_or(videos), library_dir, dir / "library.sqlite", std::move(home)}, *pictures);
  }
  void store_note(const std::vector<std::string>& paths) {
    with([&](db::Connection& c) { ASSERT_TRUE(lib::store_file_note(c, "video_removal_files", paths)); });
  }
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
  // Its chapter lies in no recording's folder, where a removal takes files from: it stays too.
  EXPECT_TRUE(fs::exists(lib.videos / "dots.MP4"));
  EXPECT_TRUE(fs::exists(lib.library_dir / "frames" / "keep.jpg"));
  EXPECT_EQ(tree(lib.videos).size(), 7u);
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

// Every other spelling of r1's chapter file on the note, beside r9's paths: each is the file a
// chapter names, so it stays, and the note goes.
TEST(VideoRemovalNote, TheFinishKeepsEveryFileAChapterNamesWhateverItsSpelling) {
  struct Case {
    std::string what;
    std::function<fs::path(const ForgottenR9&)> noted;  // made beside what it names
  };
  const std::vector<Case> cases = {
      {"a \".\" in the path", [](const ForgottenR9& lib) { return lib.videos / "r1" / "." / "GX010042.MP4"; }},
      {"a doubled separator",
       [](const ForgottenR9& lib) { return fs::path(lib.videos.string() + "//r1/GX010042.MP4"); }},
      {"through /proc/self/root",
       [](const ForgottenR9& lib) { return fs::path("/proc/self/root" + (lib.videos / "r1" / "GX010042.MP4").string()); }},
      {"through a link to the video folder",
       [](const ForgottenR9& lib) {
         fs::create_directory_symlink(lib.videos, lib.dir / "videos-link");
         return lib.dir / "videos-link" / "r1" / "GX010042.MP4";
       }},
      {"through a link in the video folder to the recording's folder",
       [](const ForgottenR9& lib) {
         fs::create_directory_symlink(lib.videos / "r1", lib.videos / "r7");
         return lib.videos / "r7" / "GX010042.MP4";
       }},
      {"a hard link to it",
       [](const ForgottenR9& lib) {
         fs::create_directories(lib.videos / "r8");
         fs::create_hard_link(lib.videos / "r1" / "GX010042.MP4", lib.videos / "r8" / "GX010042.MP4");
         return lib.videos / "r8" / "GX010042.MP4";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgottenR9 lib;
    lib.note({c.noted(lib).string()});
    const auto before = lib.files_but_r9();
    lib.finish();
    EXPECT_TRUE(lib.r9_gone());
    EXPECT_EQ(lib.files_but_r9(), before);
    EXPECT_TRUE(fs::exists(lib.videos / "r1" / "GX010042.MP4"));
    EXPECT_EQ(lib.noted(), std::vector<std::string>{});
  }
}

// A video folder setting that holds the library folder or its file, or is a home folder or a
// root: refused as a choice of it is, and nothing of the note is finished against it.
TEST(VideoRemovalNote, AVideoFolderThatHoldsTheLibraryIsRefusedAtStart) {
  struct Case {
    std::string what;
    std::function<fs::path(const ForgottenR9&)> video_dir;
  };
  const std::vector<Case> cases = {
      {"the library folder", [](const ForgottenR9& lib) { return lib.library_dir; }},
      {"the folder that holds the library", [](const ForgottenR9& lib) { return lib.dir.path(); }},
      {"a home folder", [](const ForgottenR9& lib) { return lib.dir / "home"; }},
      {"the root", [](const ForgottenR9&) { return fs::path("/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ForgottenR9 lib;
    write_file(lib.library_dir / "sessions" / "s1.xrk", "logger file");
    write_file(lib.dir / "home" / "Documents" / "notes.txt", "mine");
    const fs::path video_dir = c.video_dir(lib);
    lib.note({(lib.library_dir / "sessions" / "s1.xrk").string(), (lib.library_dir / "sessions").string(),
              (lib.dir / "home" / "Documents" / "notes.txt").string(), (lib.dir / "home" / "Documents").string()});
    const auto note = lib.noted();
    corvale_core::log::Capture logs;
    lib.finish(video_dir, lib.dir / "home");
    EXPECT_TRUE(fs::exists(lib.library_dir / "sessions" / "s1.xrk"));
    EXPECT_TRUE(fs::exists(lib.dir / "home" / "Documents" / "notes.txt"));
    EXPECT_TRUE(fs::exists(lib.videos / "r9" / "GX010042.MP4"));
    EXPECT_FALSE(fs::exists(lib.pictures_dir / "r9"));  // the pictures are judged against their own folder
    std::vector<std::string> left = note;
    std::erase(left, (lib.pictures_dir / "r9").string() + "/");
    EXPECT_EQ(lib.noted(), left);
    const auto refused = logs.with_message("The video folder cannot hold the library folder.");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, corvale_core::log::Level::warn);
  }
}

// r9's folder swapped for a link to the person's files as the library starts each statement of the
// finish in turn: whatever the moment, nothing of those files goes.
TEST(VideoRemovalNote, AFolderSwappedForALinkDuringTheFinishIsNeverFollowed) {
  bool swapped_late = true;
  for (int swap_at = 1; swapped_late; ++swap_at) {
    SCOPED_TRACE("statement " + std::to_string(swap_at));
    ASSERT_LT(swap_at, 100) << "the finish never ended";
    ForgottenR9 lib;
    const fs::path documents = lib.dir / "home" / "Documents";
    write_file(documents / "GX010042.MP4", "mine");
    write_file(documents / "frames" / "1000.jpg", "mine too");
    write_file(documents / "beginning.jpg", "and mine");
    struct Swap {
      ForgottenR9* lib;
      fs::path documents;
      int at = 0;
      int seen = 0;
    } swap{&lib, documents, swap_at};
    const auto on_statement = [](unsigned, void* context, void*, void*) -> int {
      auto* s = static_cast<Swap*>(context);
      if (++s->seen != s->at) return 0;
      for (const fs::path& folder : {s->lib->videos / "r9", s->lib->pictures_dir / "r9"}) {
        std::error_code ec;
        fs::rename(folder, fs::path(folder.string() + "-moved"), ec);
        if (!ec) fs::create_directory_symlink(s->documents, folder);
      }
      return 0;
    };
    (void)lib.with([&](db::Connection& c) { return sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, on_statement, &swap); });
    lib.finish();
    (void)lib.with([](db::Connection& c) { return sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
    swapped_late = swap.seen >= swap_at;
    EXPECT_EQ(tree(documents), (std::vector<std::string>{"GX010042.MP4", "beginning.jpg", "frames", "frames/1000.jpg"}));
  }
}

// A note of 100,000 entries is finished in one start; entries that can never go ("<file>/.", a name
// longer than a folder entry's) are refused once with a line each; a note that does not read is
// dropped with one line. A second start finds nothing to do.
TEST(VideoRemovalNote, ALongNoteAndEntriesThatCanNeverGoAreDoneWithInOneStart) {
  ForgottenR9 lib;
  std::vector<std::string> many = lib.noted();
  for (int n = 0; n < 100'000; ++n) many.push_back((lib.videos / "r9" / ("GX" + std::to_string(n) + ".MP4")).string());
  const std::string never_dot = (lib.videos / "r9" / "GX010042.MP4").string() + "/.";
  const std::string never_long = (lib.videos / "r9" / std::string(10'000, 'a')).string();
  many.push_back(never_dot);
  many.push_back(never_long);
  lib.store_note(many);
  {
    corvale_core::log::Capture logs;
    lib.finish();
    EXPECT_TRUE(lib.r9_gone());
    EXPECT_EQ(lib.noted(), std::vector<std::string>{});
    const auto refused = logs.with_message(kRefusedNote);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0].field("path"), never_dot);
    EXPECT_EQ(refused[1].field("path"), never_long);
  }
  for (const std::string unreadable : {"not a list", R"({"path":"/"})", "[1,2]"}) {
    SCOPED_TRACE(unreadable);
    lib.with([&](db::Connection& c) {
      testkit::run_sql(c, "INSERT INTO settings (key, value) VALUES ('video_removal_files', '" + unreadable + "')");
    });
    for (int start = 1; start <= 2; ++start) {
      corvale_core::log::Capture logs;
      lib.finish();
      EXPECT_EQ(logs.with_message("a note of files does not read; it is dropped").size(), start == 1 ? 1u : 0u);
      const auto events = logs.events();
      EXPECT_EQ(std::ranges::count(events, corvale_core::log::Level::warn, &corvale_core::log::Event::level),
                start == 1 ? 1 : 0);
    }
    EXPECT_EQ(lib.with([](db::Connection& c) {
                return testkit::query_int(c, "SELECT count(*) FROM settings WHERE key = 'video_removal_files'");
              }).value(),
              0);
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
    lib.note({(lib.library_dir / "sessions").string() + "/", (lib.videos / "r1" / "." / "GX010042.MP4").string()});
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
