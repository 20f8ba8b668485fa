// The library commands around the import: the size texts and the free-space reserve, the stored
// copy, the file rule, the reachability of a chosen library folder, the library information, the
// session picker list and the pilot.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../shell/harness.hpp"
#include "base/hash.hpp"
#include "commands/library.hpp"
#include "library/schema.hpp"
#include "library/connection.hpp"
#include "library/file_rule.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;

TEST(LibraryCommands, SizeTextsAndTheReserve) {
  const std::vector<std::pair<std::uint64_t, std::string>> sizes{{0, "0.0 MiB"},
                                                                 {1'572'864, "1.5 MiB"},
                                                                 {1'073'741'823, "1024.0 MiB"},
                                                                 {1'073'741'824, "1.0 GiB"},
                                                                 {5'905'580'032, "5.5 GiB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(format_size_mib_gib(bytes), text) << bytes;

  const std::uint64_t size = 1'572'864;
  // Builds a query that ignores the path and answers with a fixed number, so the limits below
  // don't depend on the disk the test runs on.
  const auto free_bytes = [](std::uint64_t free) {
    return FreeSpaceQuery([free](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return free; });
  };
  testkit::TempDir dir;
  // No value means no refusal. Leaving exactly the reserve is still allowed, and a target folder
  // that doesn't exist yet is no reason to refuse.
  EXPECT_EQ(check_free_space_for_copy(dir / "not" / "yet", size, free_bytes(size + kImportReserveBytes)), std::nullopt);
  // One byte short of the limit is refused. The free space here is 1'572'864 + 1'073'741'824 - 1 =
  // 1'075'314'687 bytes, which the text rounds to 1.0 GiB.
  EXPECT_EQ(check_free_space_for_copy(dir.path(), size, free_bytes(size + kImportReserveBytes - 1)),
            "the volume has 1.0 GiB free; importing this 1.5 MiB file would leave less than the 1 GiB reserve");
  EXPECT_EQ(check_free_space_for_copy(dir.path(), UINT64_MAX, free_bytes(UINT64_MAX)), std::nullopt);
}

TEST(LibraryCommands, TheStoredCopyIsKeptOnlyWithTheSameContent) {
  testkit::TempDir dir;
  const fs::path sessions = dir / "sessions";
  const fs::path stored = sessions / "abc_run.xrk";
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  const std::string hash = core::sha256_hex(bytes);
  auto connection = testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion);
  // As the program opens the library: every commit flushed.
  ASSERT_TRUE(connection.execute_batch("PRAGMA synchronous = FULL"));
  constexpr std::int64_t kFull = 2;
  // Runs both steps of a store: the bytes go to a part file in the sessions folder first, then
  // that part is placed under its final name. The part is tested before it is dereferenced, so a
  // failed write gives false instead of reaching the second step.
  const auto write_and_place = [&] {
    auto part = write_part_copy(sessions, hash, bytes);
    return part && place_stored_copy(connection, *part, stored, bytes).has_value();
  };
  ASSERT_TRUE(write_and_place());
  EXPECT_EQ(fs::file_size(stored), 3u);
  // The single entry is the stored copy itself, so placing must leave nothing of the part behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(sessions), fs::directory_iterator()), 1) << "no part file stays";
  // The copy is noted as being placed until it is settled; the note's commits leave the library's
  // flush setting as it was.
  const auto noted = [&] {
    // Gives 1 while the note's value contains the stored file's name, and 0 once the row is gone
    // or no longer names it.
    return testkit::query_int(connection, "SELECT count(*) FROM settings WHERE key = 'import_copies_placing' AND "
                                          "value LIKE '%abc_run.xrk%'");
  };
  EXPECT_EQ(noted(), 1);
  EXPECT_EQ(testkit::query_int(connection, "PRAGMA synchronous"), kFull);
  // Settling goes by the stored path, so it has to be the same path that was given when the copy
  // was placed.
  settle_import_copy(connection, stored);
  EXPECT_EQ(noted(), 0);
  EXPECT_EQ(testkit::query_int(connection, "PRAGMA synchronous"), kFull);
  // Another file under the stored name is replaced; the same content is kept as it is.
  std::ofstream(stored) << "something else";
  // The stream above is a temporary, closed at the end of its statement, so its 14 bytes are on
  // disk before this call. A size of 3 afterwards shows that the content was compared, not just
  // the name.
  ASSERT_TRUE(write_and_place());
  EXPECT_EQ(fs::file_size(stored), 3u);
  // The size can't tell a kept file from one rewritten with equal bytes, so the write time is
  // compared across the third store.
  const auto written_at = fs::last_write_time(stored);
  ASSERT_TRUE(write_and_place());
  EXPECT_EQ(fs::last_write_time(stored), written_at);
  EXPECT_EQ(std::distance(fs::directory_iterator(sessions), fs::directory_iterator()), 1) << "no part file stays";
  // A file in the way of the sessions folder is the system's refusal.
  std::ofstream(dir / "blocked") << "x";
  // The folder path names a regular file here, so no part file can be created under it and the
  // result must test false.
  EXPECT_FALSE(write_part_copy(dir / "blocked", hash, bytes));
}

TEST(LibraryCommands, AChosenLibraryFolderMustBeReachable) {
  testkit::TempDir dir;
  // Nothing creates the "gone" folder. The last value is library_dir_chosen, which makes a missing
  // folder an error.
  LibraryPathsSnapshot paths{dir / "library.sqlite", dir / "gone", dir / "gone" / "sessions", std::nullopt, true};
  EXPECT_EQ(ensure_library_folder_reachable(paths),
            "The library folder " + (dir / "gone").string() + " is not reachable. Connect the drive or choose another folder.");
  LibraryPaths shared(paths);
  // The refusal is the error of the whole call, not an outcome of one file. The import must give
  // the same text as the check itself, although "a.xrk" doesn't exist either.
  EXPECT_EQ(import_logger_files(core::library::LibraryConnection(testkit::library_at_version(
                                    dir / "library.sqlite", core::library::kSchemaVersion)),
                                shared, {"a.xrk"}, std::nullopt)
                .error(),
            *ensure_library_folder_reachable(paths));
  paths.library_dir_chosen = false;  // the default folder is made when needed
  EXPECT_EQ(ensure_library_folder_reachable(paths), std::nullopt);
}

TEST(LibraryCommands, ADevelopmentBuildImportsOnlyIntoItsOwnFolders) {
  testkit::TempDir dir;
  // The picked file lies outside the own folders in both imports below. The second one succeeds,
  // so the rule is tested here on the library folder and not on the source.
  const fs::path picked = dir / "picked" / "run.xrk";
  fs::create_directories(picked.parent_path());
  const auto bytes = testkit::lap_xrk({});
  std::ofstream(picked, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const fs::path library_dir = dir / "library";
  LibraryPaths paths(LibraryPathsSnapshot{dir / "library.sqlite", library_dir, library_dir / "sessions", std::nullopt,
                                          false});
  core::library::LibraryConnection library(
      testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));

  const fs::path own[] = {dir / "dev"};
  core::library::install_own_folders(own);
  EXPECT_EQ(import_logger_files(library, paths, {picked.string()}, std::nullopt).error(),
            core::library::kFileRuleRefusal);
  // The refusal has to come before any file work, so not even the sessions folder may appear.
  EXPECT_FALSE(fs::exists(library_dir / "sessions"));

  // Adding the library folder also covers the sessions folder beneath it, so the same import now
  // goes through.
  ASSERT_TRUE(core::library::add_own_folder(library_dir));
  auto results = import_logger_files(library, paths, {picked.string()}, std::nullopt);
  ASSERT_TRUE(results.has_value()) << results.error();
  EXPECT_EQ(results->front().outcome, "imported") << results->front().error.value_or("");
}

// Live sessions are s1, s2, s5 and s6, which gives 4. Their tracks are t1, t1 and t3, which gives
// 2, with s6 seeded without a track_id. Counting t1 twice would give 3, and so would counting t2,
// whose only session is deleted. t3 still counts because s5 is live beside the deleted s4.
TEST(LibraryCommands, TheTrackCountTakesEachTrackOfTheLiveSessionsOnce) {
  testing::Harness h;
  ASSERT_EQ(h.start(), 0);
  auto library = h.app->state<core::library::LibraryConnection>();
  ASSERT_TRUE(library->with([](core::db::Connection& c) {
    for (const char* track : {"t1", "t2", "t3"}) testkit::seed_track(c, track);
    testkit::seed_session(c, "s1", {{"track_id", "t1"}});
    testkit::seed_session(c, "s2", {{"track_id", "t1"}});
    testkit::seed_session(c, "s3", {{"track_id", "t2"}, {"deleted_at", "2026-01-01T00:00:00.000Z"}});
    testkit::seed_session(c, "s4", {{"track_id", "t3"}, {"deleted_at", "2026-01-01T00:00:00.000Z"}});
    testkit::seed_session(c, "s5", {{"track_id", "t3"}});
    testkit::seed_session(c, "s6");
  }));
  auto info = h.app->invoke("library_info").get();
  ASSERT_TRUE(info.has_value()) << info.error();
  auto read = json::parse<LibraryInfo>(*info);
  ASSERT_TRUE(read.has_value()) << *info;
  EXPECT_EQ(read->session_count, 4);
  EXPECT_EQ(read->track_count, 2);
}

TEST(LibraryCommands, InformationAndPilotThroughTheCommands) {
  testing::Harness h;
  ASSERT_EQ(h.start(), 0);
  auto library = h.app->state<core::library::LibraryConnection>();
  ASSERT_TRUE(library->with([](core::db::Connection& c) {
    testkit::seed_session(c, "s1");
    testkit::seed_session(c, "s2", {{"deleted_at", "2026-01-01T00:00:00.000Z"}});
  }));
  auto info = h.app->invoke("library_info").get();
  ASSERT_TRUE(info.has_value()) << info.error();
  auto read = json::parse<LibraryInfo>(*info);
  ASSERT_TRUE(read.has_value()) << *info;
  EXPECT_EQ(read->session_count, 1);
  EXPECT_TRUE(read->reachable);
  EXPECT_EQ(read->reserve_bytes, 1'073'741'824u);
  EXPECT_EQ(read->floor_bytes, 20'000'000'000u);
  // The volume's size depends on the machine, so only a nonzero value can be expected.
  EXPECT_GT(read->total_bytes, 0u);
  EXPECT_EQ(read->video_dir, h.app->state<LibraryPaths>()->snapshot().video_dir_in_use().string());

  // The picker lists live sessions only, newest first (on one date the later created first).
  ASSERT_TRUE(library->with([](core::db::Connection& c) {
    // s3 and s1 share the session date 2024-05-01, so the later created_at is what puts s3 first.
    // The "time" in its metadata is the source of session_time in the list.
    testkit::seed_session(c, "s3", {{"created_at", "2030-01-01T00:00:00.000Z"}, {"metadata", R"({"time":"14:05:00"})"}});
    // This lap gives s3 a lap_count of 1 and a best time of 61000, while s1 without laps must show
    // 0 and null.
    testkit::seed_lap(c, "l1", "s3", 1, {{"is_best_lap", 1}, {"lap_time_ms", 61'000}});
  }));
  auto listed = h.app->invoke("list_sessions").get();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // The whole JSON text is compared, so field names, their order and the explicit nulls are all
  // fixed. The adjacent raw strings join into one text, and s2 is absent because it is deleted.
  EXPECT_EQ(*listed,
            R"([{"id":"s3","name":"Session","session_date":"2024-05-01","session_time":"14:05:00","track_name":"Test )"
            R"(Circuit","track_short_name":null,"pilot":null,"lap_count":1,"best_lap_time_ms":61000,"sync_state":)"
            R"("pending","cloud_id":null,"device_id":null,"video":"none"},{"id":"s1","name":"Session","session_date":)"
            R"("2024-05-01","session_time":null,"track_name":"Test Circuit","track_short_name":null,"pilot":null,)"
            R"("lap_count":0,"best_lap_time_ms":null,"sync_state":"pending","cloud_id":null,"device_id":null,"video":)"
            R"("none"}])");

  // The command has no value to return and answers with JSON null. The spaces around the name are
  // trimmed before it is stored.
  EXPECT_EQ(h.app->invoke("set_session_pilot", R"({"sessionId":"s1","driverName":"  Ada Lovelace "})").get(), "null");
  EXPECT_EQ(library->with([](core::db::Connection& c) {
    return testkit::query_text(c, "SELECT pilot || '/' || pilot_source FROM sessions WHERE id = 's1'");
  }).value(), "Ada Lovelace/mapping");
  // A name of spaces only is empty after trimming and is refused.
  EXPECT_EQ(h.app->invoke("set_session_pilot", R"({"sessionId":"s1","driverName":"  "})").get().error(),
            "the driver name is empty");
  // The row of s2 still exists, but a deleted session counts as not found here.
  EXPECT_EQ(h.app->invoke("set_session_pilot", R"({"sessionId":"s2","driverName":"Bo"})").get().error(),
            "no such session");
}

}  // namespace
}  // namespace corvale_desktop::commands
