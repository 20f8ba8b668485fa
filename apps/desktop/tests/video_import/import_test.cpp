// A video import of a generated camera card into a real library file and video folder: the plan,
// the run with its progress, the outcome of each recording, and the files and rows it leaves; a stop,
// a full drive, a whole-run error after a commit, and a process killed at many points of a run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <stdexcept>

#include "../shell/harness.hpp"
#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "commands/video_folder.hpp"
#include "commands/video_import.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "library/device_assignments.hpp"
#include "platform/disk.hpp"
#include "testkit/bounded_call.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "video/import.hpp"
#include "video/replace.hpp"

namespace corvale_desktop::video {
namespace {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
using answers::VideoImportPhase;
using answers::VideoImportProgress;
using enum answers::VideoImportOutcome;

const std::string kCameraA(32, 'a');
const std::string kCameraB(32, 'b');

constexpr std::uint64_t kPlenty = 1'000'000'000'000;
FreeSpaceQuery free_bytes(std::uint64_t bytes) {
  return [bytes](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return bytes; };
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A card of two cameras: camera A's recording 42 in two chapters and recording 43 in one, camera B's
// recording 42 in one, a damaged file, and a link that leads back to the card's own folder.
struct Card {
  testkit::TempDir dir{"corvale-video-import"};
  fs::path card = dir / "card";
  fs::path videos = dir / "videos";
  std::shared_ptr<LibraryConnection> library;

  Card() {
    fs::create_directories(card / "100GOPRO");
    fs::create_directories(card / "101GOPRO");
    write("100GOPRO/GX010042.MP4", {.serial_byte = 0xAA, .payload_bytes = 20'000, .fill = 1});
    write("100GOPRO/GX020042.MP4", {.serial_byte = 0xAA, .payload_bytes = 12'000, .fill = 2});
    write("100GOPRO/GX010043.MP4", {.serial_byte = 0xAA, .creation = 3'786'912'000, .payload_bytes = 9'000, .fill = 3});
    write("101GOPRO/GX010042.MP4", {.serial_byte = 0xBB, .payload_bytes = 15'000, .fill = 4});
    testkit::write_bytes(card / "100GOPRO" / "GX010050.MP4", testkit::Bytes(500, 0x5A));
    fs::create_directory_symlink(card, card / "101GOPRO" / "loop");
    auto opened = lib::open_library(dir / "library.sqlite");
    EXPECT_TRUE(opened) << opened.error().to_string();
    library = std::make_shared<LibraryConnection>(std::move(*opened));
  }

  void write(std::string_view name, testkit::CardFileSpec spec) {
    testkit::write_bytes(card / name, testkit::card_file_mp4(spec));
  }

  std::expected<std::vector<answers::VideoImportResult>, std::string> run(
      std::vector<std::string> paths, const ProgressSink& sink = [](const VideoImportProgress&) {},
      const std::optional<std::string>& driver = std::nullopt, const SessionLinks& links = {},
      std::uint64_t free = kPlenty) {
    return run_video_import(*library, paths, driver, links, videos, stop, sink, free_bytes(free));
  }

  answers::VideoImportPlan plan() {
    auto planned = library->with([&](corvale_core::db::Connection& c) {
      return build_video_import_plan(c, {card.string()}, videos, free_bytes(kPlenty));
    });
    EXPECT_TRUE(planned && *planned);
    return **planned;
  }

  std::int64_t count(std::string_view sql, const std::string& value = {}) {
    return *library->with([&](corvale_core::db::Connection& c) {
      const auto read = [](const corvale_core::db::Row& r) { return r.int64(0); };
      return value.empty() ? *c.query_row(sql, {}, read) : *c.query_row(sql, {value}, read);
    });
  }

  // Regular files under the video folder outside ".staging".
  std::vector<fs::path> stored_files() {
    std::vector<fs::path> files;
    if (!fs::exists(videos)) return files;
    for (auto it = fs::recursive_directory_iterator(videos); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path().filename() == kStagingFolder) {
        it.disable_recursion_pending();
      } else if (it->is_regular_file()) {
        files.push_back(it->path());
      }
    }
    return files;
  }

  StopFlag stop;
};

std::string key_a42 = kCameraA + "/42";
std::string key_a43 = kCameraA + "/43";
std::string key_b42 = kCameraB + "/42";

TEST(VideoImport, ImportsAGeneratedCardRecordingByRecording) {
  Card card;
  // Recording 43 is in the library already.
  auto first = card.run({(card.card / "100GOPRO" / "GX010043.MP4").string()});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].outcome, imported);

  const auto plan = card.plan();
  ASSERT_EQ(plan.recordings.size(), 3u);  // the link loop adds nothing and ends
  EXPECT_EQ(plan.recordings[0].key, key_a42);
  EXPECT_EQ(plan.recordings[0].chapter_count, 2u);
  EXPECT_EQ(plan.recordings[0].camera_model, "HERO8 Black");
  EXPECT_FALSE(plan.recordings[0].probably_here);
  EXPECT_TRUE(plan.recordings[1].probably_here);
  ASSERT_TRUE(plan.recordings[1].held);
  EXPECT_EQ(plan.recordings[1].held->recording_id, (*first)[0].recording_id);
  EXPECT_EQ(plan.bytes_needed, plan.recordings[0].size_bytes + plan.recordings[2].size_bytes);
  EXPECT_EQ(plan.unknown_cameras, (std::vector<std::string>{kCameraA, kCameraB}));
  ASSERT_EQ(plan.skipped.size(), 1u);
  EXPECT_EQ(plan.skipped[0].path, (card.card / "100GOPRO" / "GX010050.MP4").string());
  EXPECT_FALSE(plan.breaches_floor);

  ASSERT_TRUE(card.library->with([](corvale_core::db::Connection& c) {
    return c.execute("INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash) "
                     "VALUES ('s1', 'Heat', 'Lonato', '2024-01-01', '/x.xrk', 'xrk', 'h1')");
  }));
  // The plan offers the session of recording 43's day to link, and none to recording 42 of the day before.
  const auto with_session = card.plan();
  ASSERT_EQ(with_session.recordings[1].recorded_at, "2024-01-01T00:00:00Z");
  ASSERT_EQ(with_session.recordings[1].candidates.size(), 1u);
  EXPECT_EQ(with_session.recordings[1].candidates[0].id, "s1");
  EXPECT_EQ(with_session.recordings[1].candidates[0].track_name, "Lonato");
  EXPECT_TRUE(with_session.recordings[0].candidates.empty());
  std::vector<VideoImportProgress> events;
  auto results = card.run({card.card.string()}, [&](const VideoImportProgress& p) { events.push_back(p); }, "Ana",
                          {{key_a42, {"s1", "gone"}}, {"nobody", {"s1"}}});
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].key, key_a42);
  EXPECT_EQ((*results)[0].outcome, imported);
  EXPECT_EQ((*results)[0].linked_session_ids, std::vector<std::string>{"s1"});
  EXPECT_EQ((*results)[1].outcome, already_here);
  EXPECT_EQ((*results)[1].recording_id, (*first)[0].recording_id);
  EXPECT_EQ((*results)[2].outcome, imported);
  for (const auto& r : *results) EXPECT_EQ(r.error, std::nullopt) << r.key;

  // The probably-held recording is only checked, the others only copied; every file ends "done".
  for (const auto& e : events) {
    if (e.phase == VideoImportPhase::done) continue;
    EXPECT_EQ(e.phase, e.key == key_a43 ? VideoImportPhase::checking : VideoImportPhase::copying) << e.key;
    EXPECT_LE(e.bytes_done, e.bytes_total) << e.key;
  }
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.phase == VideoImportPhase::done; }), 4);

  // Files in the recording's folder under their card names, byte for byte; rows to match.
  const fs::path folder = card.videos / *(*results)[0].recording_id;
  EXPECT_EQ(read_all(folder / "GX010042.MP4"), read_all(card.card / "100GOPRO" / "GX010042.MP4"));
  EXPECT_EQ(read_all(folder / "GX020042.MP4"), read_all(card.card / "100GOPRO" / "GX020042.MP4"));
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM recordings"), 3);
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE on_disk = 1"), 4);
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE chapter_no = 2 AND offset_s = 10.0"), 1);
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM alignments WHERE method = 'manual' AND anchors = '[]'"), 1);
  EXPECT_EQ(card.stored_files().size(), 4u);
  EXPECT_TRUE(fs::is_empty(card.videos / kStagingFolder));
  auto driver = card.library->with([](corvale_core::db::Connection& c) {
    return lib::find_device_assignment(c, "camera", kCameraA, std::chrono::year_month_day{std::chrono::year{2024} / 6 / 1});
  });
  ASSERT_TRUE(driver && *driver);
  EXPECT_EQ((*driver)->driver_name, "Ana");

  // A chapter file deleted by hand comes back from the card; a card recording split across the
  // library is refused.
  fs::remove(folder / "GX020042.MP4");
  auto again = card.run({(card.card / "100GOPRO").string()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)[0].outcome, reattached);
  EXPECT_EQ((*again)[0].recording_id, (*results)[0].recording_id);
  EXPECT_EQ(read_all(folder / "GX020042.MP4"), read_all(card.card / "100GOPRO" / "GX020042.MP4"));
  card.write("100GOPRO/GX020043.MP4", {.serial_byte = 0xAA, .creation = 3'786'912'000, .payload_bytes = 100, .fill = 9});
  auto mixed = card.run({(card.card / "100GOPRO").string()});
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ((*mixed)[1].outcome, refused);
  EXPECT_EQ((*mixed)[1].error, std::string(kPartlyKnown));
  EXPECT_EQ(card.stored_files().size(), 4u);
}

// A camera assignment written before the write refused bytes that are not UTF-8 stops neither the
// plan nor the import of the camera's card: its driver comes readable, each such byte as U+FFFD.
TEST(VideoImport, AnOldAssignmentWhoseDriverNameIsNotUtf8StopsNoImportOfTheCard) {
  Card card;
  ASSERT_TRUE(card.library->with([](corvale_core::db::Connection& c) {
    return c.execute("INSERT INTO device_assignments (id, device_kind, device_serial, driver_name, valid_from) "
                     "VALUES ('a1', 'camera', ?1, CAST(X'416E6EFF' AS TEXT), '2000-01-01')",
                     {kCameraA});
  }));
  const auto plan = card.plan();
  ASSERT_EQ(plan.recordings.size(), 3u);
  EXPECT_EQ(plan.recordings[0].key, key_a42);
  EXPECT_EQ(plan.recordings[0].driver_name, "Ann\uFFFD");
  EXPECT_EQ(plan.unknown_cameras, std::vector<std::string>{kCameraB});

  auto results = card.run({card.card.string()}, [](const VideoImportProgress&) {}, "Ana");
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  for (const auto& r : *results) {
    EXPECT_EQ(r.outcome, imported) << r.key;
    EXPECT_EQ(r.error, std::nullopt) << r.key;
  }
  // Camera A keeps its assignment; camera B, unknown before, gets the driver given.
  auto driver = card.library->with([](corvale_core::db::Connection& c) {
    return lib::find_device_assignment(c, "camera", kCameraA, std::chrono::year_month_day{std::chrono::year{2024} / 6 / 1});
  });
  ASSERT_TRUE(driver && *driver);
  EXPECT_EQ((*driver)->driver_name, "Ann\uFFFD");
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM device_assignments WHERE device_serial = ?1 AND driver_name = 'Ana'", kCameraB), 1);
}

TEST(VideoImport, AStopEndsTheRecordingUnderWayAndLeavesTheRestUnstarted) {
  Card card;
  auto results = card.run({card.card.string()}, [&](const VideoImportProgress& p) {
    if (p.key == key_a43 && p.phase == VideoImportPhase::copying) card.stop.request_stop();
  });
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ((*results)[0].outcome, imported);
  EXPECT_EQ((*results)[1].outcome, stopped);
  EXPECT_EQ((*results)[2].outcome, not_started);
  EXPECT_EQ(card.stored_files().size(), 2u);
  EXPECT_TRUE(fs::is_empty(card.videos / kStagingFolder));
}

// A camera still writing: the card file grows after its first piece is copied. The chapter row,
// the recording row and the stored file then all agree on the copied bytes, which are the grown
// file's.
TEST(VideoImport, ACardFileThatGrowsWhileCopiedIsStoredWithTheSizeOfItsCopy) {
  Card card;
  const fs::path file = card.card / "100GOPRO" / "GX010043.MP4";
  const auto checked_size = fs::file_size(file);
  bool grown = false;
  auto results = card.run({file.string()}, [&](const VideoImportProgress& p) {
    if (grown || p.phase != VideoImportPhase::copying) return;
    std::ofstream(file, std::ios::binary | std::ios::app) << std::string(7'000, 'g');
    grown = true;
  });
  ASSERT_TRUE(results && results->size() == 1u) << (results ? "" : results.error());
  ASSERT_EQ((*results)[0].outcome, imported);
  ASSERT_TRUE(grown);
  const fs::path stored = card.videos / *(*results)[0].recording_id / "GX010043.MP4";
  EXPECT_EQ(read_all(stored), read_all(file));
  EXPECT_EQ(fs::file_size(stored), checked_size + 7'000);
  const auto hash = corvale_core::sha256_file_hex(stored);
  ASSERT_TRUE(hash);
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE size_bytes = " +
                       std::to_string(fs::file_size(stored)) + " AND file_hash = ?1", *hash),
            1);
  EXPECT_EQ(card.count("SELECT size_bytes FROM recordings"), static_cast<std::int64_t>(fs::file_size(stored)));
}

TEST(VideoImport, AFullDriveFailsEveryRecordingBeforeAnyFileIsRead) {
  Card card;
  int events = 0;
  auto results = card.run({card.card.string()}, [&](const VideoImportProgress&) { ++events; }, std::nullopt, {},
                          10'000'000'000);
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  for (const auto& r : *results) {
    EXPECT_EQ(r.outcome, failed);
    EXPECT_TRUE(r.error->starts_with("the drive has 9.3 GiB free and the copy needs ")) << *r.error;
    EXPECT_TRUE(r.error->ends_with("; the application keeps 18.6 GiB free")) << *r.error;
  }
  EXPECT_EQ(events, 0);
  EXPECT_FALSE(fs::exists(card.videos));
}

TEST(VideoImport, AWholeRunErrorStillAnswersTheRecordingsAlreadyCommitted) {
  Card card;
  // The library lock breaks while the second recording is copied.
  auto results = card.run({card.card.string()}, [&](const VideoImportProgress& p) {
    if (p.key != key_a43 || p.phase != VideoImportPhase::copying) return;
    try {
      (void)card.library->with([](corvale_core::db::Connection&) -> int { throw std::runtime_error("broken"); });
    } catch (const std::runtime_error&) {
    }
  });
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[0].outcome, imported);
  EXPECT_TRUE((*results)[0].recording_id);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ((*results)[i].outcome, failed);
    EXPECT_EQ((*results)[i].error, std::string(kLibraryNotAvailable));
  }
  EXPECT_EQ(card.stored_files().size(), 2u);
}

// The process is killed at the n-th progress report of a run; a restart's clean-up then leaves
// every recording either whole in the library or absent, and nothing outside the stored chapters.
TEST(VideoImport, AProcessKilledAtAnyReportLeavesNoHalfCommittedRecording) {
  // Four card files, each reported once copied and once done: eight reports in all.
  for (int kill_at = 1; kill_at <= 8; ++kill_at) {
    Card card;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int seen = 0;
      (void)card.run({card.card.string()}, [&](const VideoImportProgress&) {
        if (++seen == kill_at) ::raise(SIGKILL);
      });
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "kill point " << kill_at;

    ASSERT_TRUE(clear_staging(card.videos));
    clear_interrupted_imports(*card.library, card.videos);
    EXPECT_FALSE(fs::exists(card.videos / kStagingFolder)) << kill_at;
    const auto files = card.stored_files();
    EXPECT_EQ(static_cast<std::int64_t>(files.size()), card.count("SELECT COUNT(*) FROM recording_chapters"))
        << kill_at;
    for (const fs::path& file : files) {
      EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE on_disk = 1 AND library_path = ?1",
                           file.string()),
                1)
          << file;
    }
    // Camera A's recording 42 has two chapters, every other one.
    EXPECT_EQ(card.count("SELECT COUNT(*) FROM recordings r WHERE (SELECT COUNT(*) FROM recording_chapters c "
                         "WHERE c.recording_id = r.id) <> (CASE WHEN r.file_number = 42 AND r.camera_serial = ?1 "
                         "THEN 2 ELSE 1 END)",
                         kCameraA),
              0)
        << kill_at;
  }
}

// The process is killed as the library starts a statement that writes: while chapter files are
// being placed, inside the transaction that stores a new recording, before a reattached recording's
// rows are updated, and at each commit. After a restart's clean-up every recording is whole or
// absent, every file outside ".staging" is a stored chapter, and ".staging" is gone.
TEST(VideoImport, AProcessKilledInsideACommitLeavesNoHalfCommittedRecording) {
  struct KillPoint {
    int at = 0;
    int seen = 0;
  };
  const auto on_statement = [](unsigned, void* context, void*, void* sql) -> int {
    auto* kill = static_cast<KillPoint*>(context);
    const std::string_view text(static_cast<const char*>(sql));
    for (std::string_view word : {"INSERT", "UPDATE", "DELETE", "BEGIN", "COMMIT", "SAVEPOINT", "RELEASE"}) {
      if (text.starts_with(word) && ++kill->seen == kill->at) ::raise(SIGKILL);
    }
    return 0;
  };
  // Recording 43 is in the library without its file: the run reattaches it. The library and the
  // video folder are kept as they are now and put back before every kill.
  Card card;
  auto first = card.run({(card.card / "100GOPRO" / "GX010043.MP4").string()});
  ASSERT_TRUE(first && first->size() == 1u);
  const fs::path reattached = card.videos / *(*first)[0].recording_id / "GX010043.MP4";
  fs::remove(reattached);
  card.library.reset();
  const fs::path kept = card.dir / "kept";
  fs::create_directories(kept);
  for (const char* file : {"library.sqlite", "library.sqlite-wal"}) {
    if (fs::exists(card.dir / file)) fs::copy(card.dir / file, kept / file);
  }
  fs::copy(card.videos, kept / "videos", fs::copy_options::recursive);
  const auto reopen = [&] {
    auto opened = lib::open_library(card.dir / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error().to_string();
    card.library = std::make_shared<LibraryConnection>(std::move(*opened));
  };

  bool finished = false;
  for (int kill_at = 1; !finished; ++kill_at) {
    ASSERT_LT(kill_at, 200) << "the run never ended";
    card.library.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(card.dir / ("library.sqlite" + std::string(suffix)));
    fs::remove_all(card.videos);
    for (const auto& file : fs::directory_iterator(kept)) {
      if (file.is_regular_file()) fs::copy(file.path(), card.dir.path() / file.path().filename());
    }
    fs::copy(kept / "videos", card.videos, fs::copy_options::recursive);
    reopen();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KillPoint kill{kill_at};
      (void)card.library->with([&](corvale_core::db::Connection& c) {
        return sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, on_statement, &kill);
      });
      (void)card.run({card.card.string()});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    finished = WIFEXITED(status);
    ASSERT_TRUE(finished || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << "kill point " << kill_at;

    // The restart: a new connection, then the start-up clean-up of the video folder.
    card.library.reset();
    reopen();
    ASSERT_TRUE(clear_staging(card.videos));
    clear_interrupted_imports(*card.library, card.videos);
    EXPECT_FALSE(fs::exists(card.videos / kStagingFolder)) << kill_at;
    const auto files = card.stored_files();
    const auto on_disk = card.count("SELECT COUNT(*) FROM recording_chapters WHERE on_disk = 1");
    for (const fs::path& file : files) {
      EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE library_path = ?1", file.string()), 1)
          << "kill point " << kill_at << ": " << file;
    }
    // The reattached chapter is marked on disk before and after; every other row has its file.
    EXPECT_EQ(static_cast<std::int64_t>(files.size()) + (fs::exists(reattached) ? 0 : 1), on_disk)
        << kill_at;
    EXPECT_EQ(card.count("SELECT COUNT(*) FROM recordings r WHERE (SELECT COUNT(*) FROM recording_chapters c "
                         "WHERE c.recording_id = r.id) <> (CASE WHEN r.file_number = 42 AND r.camera_serial = ?1 "
                         "THEN 2 ELSE 1 END)",
                         kCameraA),
              0)
        << kill_at;
    if (finished) {
      EXPECT_EQ(card.count("SELECT COUNT(*) FROM recordings"), 3);
    }
  }
}

// The volume that an import asks the person to connect is named by the mount that holds it.
TEST(VideoImport, AVolumeIsNamedByTheMountThatHoldsIt) {
  EXPECT_EQ(platform::mounted_volume_name("/proc/self"), "proc");
  EXPECT_EQ(platform::mounted_volume_name("/"), std::nullopt);
  EXPECT_EQ(platform::mounted_volume_name("/no/such/folder"), std::nullopt);
}

// The import and the replace wait for their task on the blocking pool; a task that ends by an
// exception answers why it did not finish, not the dispatcher's unexpected failure.
TEST(VideoCommands, ATaskThatEndsWithoutAResultAnswersWhyItDidNotFinish) {
  for (const auto& [died, answer] : {std::pair{commands::kImportTaskDied, "the import task did not finish: worker gone"},
                                     std::pair{commands::kReplaceTaskDied, "the replace task did not finish: worker gone"}}) {
    std::promise<answers::Result<int>> task;
    task.set_exception(std::make_exception_ptr(std::runtime_error("worker gone")));
    EXPECT_EQ(commands::finished_task(task.get_future(), died), answers::Result<int>(std::unexpected(std::string(answer))));
  }
  std::promise<answers::Result<int>> refused;
  refused.set_value(std::unexpected(std::string("The library is not available.")));
  EXPECT_EQ(commands::finished_task(refused.get_future(), commands::kImportTaskDied).error(),
            "The library is not available.");
}

// The import and the replace refuse before any file is read while the video folder is missing; the
// import names the drive by the folder's path, else by the mount that holds it.
TEST(VideoCommands, RefuseWhileTheVideoFolderIsMissing) {
  testing::Harness h;
  ASSERT_EQ(h.start(), 0);
  auto paths = h.app->state<LibraryPaths>();
  const auto use_video_folder = [&](const fs::path& folder) {
    LibraryPathsSnapshot snapshot = paths->snapshot();
    snapshot.video_dir = folder;
    paths->replace(snapshot);
  };
  const fs::path gone = h.root / "gone";
  use_video_folder(gone);
  EXPECT_EQ(h.app->invoke("replace_video", R"({"recordingId":"r1","paths":[]})").get().error(),
            "The video folder " + gone.string() + " is not reachable. Connect the drive or choose another video folder.");
  const std::vector<std::pair<fs::path, std::string>> imports{
      {"/media/ana/KART/videos", "Connect KART to import video."},
      {"/proc/no-such-folder", "Connect proc to import video."},
  };
  for (const auto& [folder, refusal] : imports) {
    use_video_folder(folder);
    EXPECT_EQ(h.app->invoke("import_video", R"({"pathsIn":[]})").get().error(), refusal) << folder;
  }
}

// A named pipe named like a chapter (no writer: a blocking open would wait for ever), a link to a
// device and a socket, inside the picked card folder, and the first two picked themselves: the
// plan, the import and the replace end at once. Found in the folder or picked, each is skipped with
// the reader's sentence (a named pipe without a video file's name is passed over, as any such
// file); afterwards the library lock is free and a video-folder move may start.
TEST(VideoCommands, WhatIsNotAFileOnTheCardEndsEveryRunAtOnce) {
  testing::Harness h;
  ASSERT_EQ(h.start(), 0);
  auto paths = h.app->state<LibraryPaths>();
  LibraryPathsSnapshot snapshot = paths->snapshot();
  snapshot.video_dir = h.root / "videos";
  fs::create_directories(*snapshot.video_dir);
  paths->replace(snapshot);
  const fs::path card = h.root / "card" / "100GOPRO";
  fs::create_directories(card);
  testkit::write_bytes(card / "GX010042.MP4", testkit::card_file_mp4({.serial_byte = 0xAA, .payload_bytes = 2'000}));
  const fs::path pipe = card / "GX010046.MP4";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path device = card / "GX010047.MP4";
  fs::create_symlink("/dev/zero", device);
  ASSERT_EQ(::mkfifo((card / "notes.fifo").c_str(), 0600), 0);
  const fs::path socket_file = card / "GX010048.MP4";
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_file.native().size(), sizeof(address.sun_path));
  std::copy(socket_file.native().begin(), socket_file.native().end(), address.sun_path);
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  ::close(socket_fd);
  auto library = h.app->state<LibraryConnection>();
  auto first = run_video_import(*library, {(card / "GX010042.MP4").string()}, std::nullopt, {},
                                snapshot.video_dir_in_use(), StopFlag{}, [](const VideoImportProgress&) {},
                                free_bytes(kPlenty));
  ASSERT_TRUE(first && first->size() == 1u && (*first)[0].recording_id);
  const std::string recording_id = *(*first)[0].recording_id;

  const auto invoke = [&](const std::string& name, const std::string& args) {
    shell::CommandAnswer answer;
    EXPECT_TRUE(testkit::returns_within(std::chrono::seconds(20), [&] { answer = h.app->invoke(name, args).get(); },
                                        {pipe}))
        << name << " waited on the named pipe";
    return answer;
  };
  const std::string picked =
      "[\"" + card.parent_path().string() + "\",\"" + pipe.string() + "\",\"" + device.string() + "\"]";
  const auto planned = invoke("plan_video_import", R"({"pathsIn":)" + picked + "}");
  ASSERT_TRUE(planned) << planned.error();
  const auto plan = corvale_core::json::parse<answers::VideoImportPlan>(*planned);
  ASSERT_TRUE(plan) << *planned;
  EXPECT_EQ(plan->recordings.size(), 1u);
  const answers::SkippedFile pipe_skipped{pipe.string(), "This is a named pipe, not a file, so it cannot be imported."};
  const answers::SkippedFile device_skipped{device.string(), "This is a device, not a file, so it cannot be imported."};
  EXPECT_EQ(plan->skipped,
            (std::vector<answers::SkippedFile>{
                pipe_skipped, device_skipped,
                {socket_file.string(), "This is a socket, not a file, so it cannot be imported."},
                pipe_skipped, device_skipped}));

  const auto imported = invoke("import_video", R"({"pathsIn":)" + picked + "}");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, R"([{"key":")" + kCameraA + R"(/42","outcome":"already_here","recording_id":")" + recording_id +
                           R"(","error":null,"linked_session_ids":[]}])");

  const auto replaced = invoke("replace_video", R"({"recordingId":")" + recording_id + R"(","paths":[")" +
                                                    pipe.string() + "\",\"" + device.string() + "\"]}");
  EXPECT_EQ(replaced, std::unexpected(std::string("The card's files could not be read, so nothing was replaced.")));

  EXPECT_TRUE(testkit::returns_within(std::chrono::seconds(5), [&] {
    EXPECT_TRUE(library->with([](corvale_core::db::Connection&) { return true; }).has_value());
  }, {pipe})) << "the library lock is still held";
  EXPECT_TRUE(commands::mark_video_move_running(*h.app->state<LibraryActivity>()).has_value());
}

// ---- Replacing a recording's files from the card ----

struct ReplaceCard : Card {
  std::string a42;  // the library recording of camera A's recording 42
  fs::path folder;

  ReplaceCard() {
    auto imported = run({card.string()});
    EXPECT_TRUE(imported && imported->size() == 3u);
    a42 = *(*imported)[0].recording_id;
    folder = videos / a42;
  }

  std::vector<std::string> a42_paths() {
    return {(card / "100GOPRO" / "GX010042.MP4").string(), (card / "100GOPRO" / "GX020042.MP4").string()};
  }

  std::expected<answers::VideoImportResult, std::string> replace(
      const std::string& id, const std::vector<std::string>& paths,
      const ProgressSink& sink = [](const VideoImportProgress&) {}, std::uint64_t free = kPlenty) {
    return run_video_replace(*library, id, paths, stop, sink, free_bytes(free));
  }
};

TEST(VideoReplace, WritesTheChaptersAgainFromTheCard) {
  ReplaceCard card;
  const std::string original = read_all(card.folder / "GX010042.MP4");
  testkit::write_bytes(card.folder / "GX010042.MP4", testkit::Bytes(original.size(), 0));  // damaged in the library
  fs::remove(card.folder / "GX020042.MP4");                                                 // gone from the library
  std::vector<VideoImportProgress> events;
  card.stop.request_stop();  // from before the run: does not count
  auto result = card.replace(card.a42, card.a42_paths(), [&](const VideoImportProgress& p) { events.push_back(p); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (answers::VideoImportResult{key_a42, replaced, card.a42, std::nullopt, {}}));
  EXPECT_EQ(read_all(card.folder / "GX010042.MP4"), original);
  EXPECT_EQ(read_all(card.folder / "GX020042.MP4"), read_all(card.card / "100GOPRO" / "GX020042.MP4"));
  EXPECT_EQ(card.count("SELECT COUNT(*) FROM recording_chapters WHERE recording_id = ?1 AND on_disk = 1", card.a42), 2);
  EXPECT_EQ(card.stored_files().size(), 4u);  // no part file left
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().phase, VideoImportPhase::done);
  EXPECT_EQ(events.back().chapter_no, 2);
  EXPECT_EQ(events.back().bytes_done, events.back().bytes_total);
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.phase == VideoImportPhase::checking; }));
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.phase == VideoImportPhase::copying; }));
}

// From the whole card folder, which holds other recordings too, only this recording's files are
// taken: camera A's recording 42, not camera B's recording of the same number.
TEST(VideoReplace, AWholeCardFolderPutsBackOnlyThisRecording) {
  ReplaceCard card;
  fs::remove(card.folder / "GX010042.MP4");
  fs::remove(card.folder / "GX020042.MP4");
  auto result = card.replace(card.a42, {card.card.string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (answers::VideoImportResult{key_a42, replaced, card.a42, std::nullopt, {}}));
  EXPECT_EQ(read_all(card.folder / "GX010042.MP4"), read_all(card.card / "100GOPRO" / "GX010042.MP4"));
  EXPECT_EQ(read_all(card.folder / "GX020042.MP4"), read_all(card.card / "100GOPRO" / "GX020042.MP4"));
  EXPECT_EQ(card.stored_files().size(), 4u);
}

// A recording whose file name carries no number is found in the whole card folder by the stored
// hashes of its chapters; another recording of the same size is read and passed over.
TEST(VideoReplace, AWholeCardFolderFindsARecordingWithoutAFileNumberByItsHashes) {
  Card card;
  card.write("100GOPRO/clip.MP4", {.serial_byte = 0xBB, .payload_bytes = 15'000, .fill = 7});
  ASSERT_EQ(fs::file_size(card.card / "100GOPRO" / "clip.MP4"), fs::file_size(card.card / "101GOPRO" / "GX010042.MP4"));
  auto imported = card.run({(card.card / "100GOPRO" / "clip.MP4").string()});
  ASSERT_TRUE(imported && imported->size() == 1u && (*imported)[0].recording_id) << (imported ? "" : imported.error());
  const std::string clip = *(*imported)[0].recording_id;
  const fs::path stored = *card.library->with([&](corvale_core::db::Connection& c) {
    return *c.query_row("SELECT library_path FROM recording_chapters WHERE recording_id = ?1", {clip},
                        [](const corvale_core::db::Row& r) { return r.text(0); });
  });
  fs::remove(stored);
  auto result = run_video_replace(*card.library, clip, {card.card.string()}, card.stop,
                                  [](const VideoImportProgress&) {}, free_bytes(kPlenty));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->outcome, replaced);
  EXPECT_EQ(result->recording_id, clip);
  EXPECT_EQ(read_all(stored), read_all(card.card / "100GOPRO" / "clip.MP4"));
}

// Copies of several days hold another recording of camera A with the same file number (the camera
// numbered its files again after a reset): the recording's files are found by their hashes over the
// whole card, and a card that holds only some of them says how many.
TEST(VideoReplace, AWholeCardFolderFindsTheRecordingAmongAnotherOfTheSameCameraAndNumber) {
  ReplaceCard card;
  fs::create_directories(card.card / "day2" / "100GOPRO");
  card.write("day2/100GOPRO/GX010042.MP4", {.serial_byte = 0xAA, .creation = 3'787'000'000, .payload_bytes = 20'000, .fill = 8});
  fs::remove(card.folder / "GX010042.MP4");
  fs::remove(card.folder / "GX020042.MP4");
  auto result = card.replace(card.a42, {card.card.string()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->outcome, replaced);
  EXPECT_EQ(result->recording_id, card.a42);
  EXPECT_EQ(read_all(card.folder / "GX010042.MP4"), read_all(card.card / "100GOPRO" / "GX010042.MP4"));
  EXPECT_EQ(read_all(card.folder / "GX020042.MP4"), read_all(card.card / "100GOPRO" / "GX020042.MP4"));

  fs::remove(card.folder / "GX020042.MP4");
  fs::remove(card.card / "100GOPRO" / "GX020042.MP4");
  EXPECT_EQ(card.replace(card.a42, {card.card.string()}),
            std::unexpected(std::string(
                "The card has 1 file of this recording and the library has 2 files, so nothing was replaced.")));
  EXPECT_FALSE(fs::exists(card.folder / "GX020042.MP4"));
}

TEST(VideoReplace, RefusesBeforeAnyFileIsChanged) {
  ReplaceCard card;
  const fs::path dir = card.card / "100GOPRO";
  const std::string a43 = *card.library->with([](corvale_core::db::Connection& c) {
    return *c.query_row("SELECT id FROM recordings WHERE file_number = 43", {},
                        [](const corvale_core::db::Row& r) { return r.text(0); });
  });
  const std::string first_size = format_size_mib_gib(fs::file_size(dir / "GX010042.MP4"));
  struct Case {
    std::string recording;
    std::vector<std::string> paths;
    std::uint64_t free;
    std::string error;
  };
  const std::vector<Case> cases{
      {"no-such-id", card.a42_paths(), kPlenty, "This recording is not in the library, so nothing was replaced."},
      {card.a42, {(dir / "GX010043.MP4").string(), (card.card / "101GOPRO" / "GX010042.MP4").string()}, kPlenty,
       "None of the card's recordings is this recording, so nothing was replaced."},
      {card.a42, {(dir / "GX010050.MP4").string()}, kPlenty,
       "The card's files could not be read, so nothing was replaced."},
      {card.a42, {(dir / "GX010042.MP4").string()}, kPlenty,
       "The card has 1 file of this recording and the library has 2 files, so nothing was replaced."},
      {a43, card.a42_paths(), kPlenty,
       "The card has 2 files of this recording and the library has 1 file, so nothing was replaced."},
      {a43, {(card.card / "101GOPRO" / "GX010042.MP4").string()}, kPlenty,
       "The card's files are not the same recording as the library's copy, so nothing was replaced."},
      {card.a42, card.a42_paths(), 10'000'000'000,
       "The drive has 9.3 GiB free and the copy needs " + first_size +
           ". The application keeps 18.6 GiB free, so nothing was replaced."},
  };
  fs::remove(card.folder / "GX020042.MP4");
  for (const Case& c : cases) {
    auto result = card.replace(c.recording, c.paths, [](const VideoImportProgress&) {}, c.free);
    EXPECT_EQ(result, std::unexpected(c.error)) << c.error;
  }
  EXPECT_FALSE(fs::exists(card.folder / "GX020042.MP4"));
  EXPECT_EQ(card.stored_files().size(), 3u);
}

TEST(VideoReplace, AStopKeepsTheChaptersAlreadyReplaced) {
  ReplaceCard card;
  const std::string original = read_all(card.folder / "GX010042.MP4");
  testkit::write_bytes(card.folder / "GX010042.MP4", testkit::Bytes(original.size(), 0));
  fs::remove(card.folder / "GX020042.MP4");
  bool copying = false;
  auto result = card.replace(card.a42, card.a42_paths(), [&](const VideoImportProgress& p) {
    copying = copying || p.phase == VideoImportPhase::copying;
    if (copying && p.phase == VideoImportPhase::done && p.chapter_no == 1) card.stop.request_stop();
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (answers::VideoImportResult{key_a42, stopped, std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(read_all(card.folder / "GX010042.MP4"), original);
  EXPECT_FALSE(fs::exists(card.folder / "GX020042.MP4"));
  EXPECT_FALSE(fs::exists(card.folder / "GX020042.part"));
}

}  // namespace
}  // namespace corvale_desktop::video
