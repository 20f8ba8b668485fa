// Download-and-import against the fake logger on 127.0.0.1, into a real library file and folder.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commands/device_commands.hpp"
#include "commands/device_download.hpp"
#include "context/events.hpp"
#include "library/schema.hpp"
#include "platform/folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "testkit/fake_logger.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

using namespace std::chrono_literals;
namespace core = corvale_core;
namespace fs = std::filesystem;
using testkit::Bytes;

// A logger recording of a few laps as the logger stores it: zlib at `level` (0 stores it as it is,
// so the file is as large as the recording).
Bytes session_file(const testkit::LapXrkSpec& spec, int level = 6) {
  return testkit::zlib_compress(testkit::lap_xrk(spec), level);
}

// Answers 1 PiB for every path, so the result of a test does not depend on how full the machine's
// disk is.
FreeSpaceQuery plenty_of_space() {
  return [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return 1ull << 50; };
}

// A library file and folder, a headless shell that records the events, and a download control.
struct Desk {
  // Declared first because the initialisers of library and paths read it. Members are destroyed in
  // reverse order, so it also outlives the open database connection.
  testkit::TempDir dir;
  std::shared_ptr<LibraryConnection> library = std::make_shared<LibraryConnection>(
      testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));
  LibraryPaths paths{{.database = dir / "library.sqlite",
                      .library_dir = dir / "library",
                      .sessions_dir = dir / "library" / "sessions",
                      .library_dir_chosen = true}};
  shell::headless::HeadlessShell app{"io.r7q.corvale.test",
                                     std::make_shared<platform::XdgFolders>(platform::fixed_environment({}))};
  std::shared_ptr<DownloadControl> control = std::make_shared<DownloadControl>();

  // Creates only the library folder itself. The sessions and .staging folders are left out, so a
  // download also has to cope with their absence.
  Desk() { fs::create_directories(dir / "library"); }

  // Runs a download of `file` as the driver "Ada", taking the port from the fake logger. The
  // defaults suit a run that should succeed; tests that provoke a time-out pass a shorter one.
  Result<ImportFileResult> download(const testkit::FakeLogger& logger, const testkit::FakeLoggerFile& file,
                                    std::uint64_t timeout_ms = 5000,
                                    const FreeSpaceQuery& space = plenty_of_space()) {
    // A listed_size set by a test wins over the true length, which is how a request can claim a
    // size that the data does not have.
    DeviceDownloadRequest request{"127.0.0.1", "1:/mem/" + file.name, file.name,
                                  file.listed_size.value_or(file.data.size()), timeout_ms, "Ada"};
    return download_and_import_at(app, library, paths, *control, std::move(request), logger.tcp_endpoint().port(),
                                  space);
  }

  std::int64_t sessions() {
    // Counts every row, including sessions marked as deleted. The result is dereferenced without a
    // check, so call this only while the library lock is not poisoned.
    return *library->with([](core::db::Connection& c) { return testkit::query_int(c, "SELECT count(*) FROM sessions"); });
  }

  // What lies under ".staging" (the folder itself may not exist).
  std::size_t staged_entries() const {
    const fs::path staging = dir / "library" / ".staging";
    if (!fs::exists(staging)) return 0;
    // The walk is recursive and counts folders as well as files, so an empty folder left behind by
    // a download is noticed too.
    return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(staging), {}));
  }

  // Tells whether a run got as far as announcing the import. The failure tests use it to show that
  // the download ended before that phase.
  bool sent_importing() const {
    for (const std::string& payload : progress_events()) {
      if (payload.contains(R"("phase":"importing")")) return true;
    }
    return false;
  }

  // Keeps the payloads in the order in which the shell recorded them, which the checks on the
  // first and last events rely on.
  std::vector<std::string> progress_events() const {
    std::vector<std::string> payloads;
    for (const auto& [event, payload] : app.emitted()) {
      if (event == events::kDeviceDownloadProgress) payloads.push_back(payload);
    }
    return payloads;
  }
};

// Builds the expected payload by hand, so field order and spacing are compared as well. Nothing is
// escaped: `path` must not contain quotes or backslashes.
std::string progress(std::string_view path, std::string_view phase, std::uint64_t received, std::uint64_t expected) {
  return R"({"path":")" + std::string(path) + R"(","phase":")" + std::string(phase) + R"(","received":)" +
         std::to_string(received) + R"(,"expected":)" + std::to_string(expected) + "}";
}

TEST(DeviceDownload, SeveralMegabyteSessionIsDownloadedInBlocksAndImported) {
  testkit::FakeLoggerOptions options;
  // Level 0 leaves the recording uncompressed, which is what brings the file above the 3,000,000
  // bytes asserted below.
  options.files.push_back(
      {"big_0007.xrz", session_file({.laps = 10, .lap_s = 60.0, .rate_hz = 50.0, .channels = 20}, 0)});
  options.pacing = testkit::FakeLoggerPacing::quick();
  const testkit::FakeLoggerFile& file = options.files.front();
  ASSERT_GT(file.data.size(), 3'000'000u);
  testkit::FakeLogger logger(options);
  Desk desk;
  // The stop flag is already raised when the download starts, so the download has to reset it or
  // it would end at once.
  run_cancel_download(desk.control);  // an earlier stop does not reach the next download

  const auto answer = desk.download(logger, file);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->outcome, "imported") << answer->error.value_or("");
  EXPECT_EQ(answer->path, "1:/mem/big_0007.xrz");
  EXPECT_GE(answer->lap_count, 10u);
  EXPECT_EQ(desk.sessions(), 1);
  EXPECT_EQ(desk.staged_entries(), 0u);
  // Blocks hold 8192 bytes and every block but the last is acknowledged. A file of 8192 bytes
  // would give 0 and one of 8193 would give 1; subtracting 1 first keeps exact multiples right.
  EXPECT_EQ(logger.acknowledgements().size(), (file.data.size() - 1) / 8192);

  // Thinned "downloading" events from 0 to the whole size, then one "importing" event.
  const auto events = desk.progress_events();
  const std::uint64_t size = file.data.size();
  ASSERT_GE(events.size(), 3u);
  // Fewer events than acknowledgements proves that progress is not sent for each block.
  EXPECT_LT(events.size(), logger.acknowledgements().size());
  EXPECT_EQ(events.front(), progress(answer->path, "downloading", 0, size));
  // The full size must be reported as downloaded even though events are thinned; otherwise a
  // progress bar could stop short of the end.
  EXPECT_EQ(events[events.size() - 2], progress(answer->path, "downloading", size, size));
  EXPECT_EQ(events.back(), progress(answer->path, "importing", size, size));

  // The listing now knows the file; a second download is answered as a duplicate.
  const auto listed = list_device_sessions_at(*desk.library, logger.tcp_endpoint(), 5000);
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_TRUE(listed->front().already_in_library);
  const auto again = desk.download(logger, file);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->outcome, "duplicate");
  // The duplicate answer points to the session that the first download created, and the count
  // below stays at 1.
  EXPECT_EQ(again->session_id, answer->session_id);
  EXPECT_EQ(desk.sessions(), 1);
}

TEST(DeviceDownload, RealLoggerPacingIsImported) {
  // The fake's own pacing is the real logger's: echoes before every answer, data only after the
  // go-ahead, headers in their own segments and the rest 45 to 135 ms later, with a pause of 134 ms
  // inside larger frames.
  testkit::FakeLoggerOptions options;
  options.files.push_back({"real_0001.xrz", session_file({.laps = 3, .lap_s = 30.0, .rate_hz = 10.0})});
  // Between 16,384 and 40,960 bytes: enough for several blocks, yet few enough that the slow
  // default pacing does not make the test long.
  ASSERT_GT(options.files.front().data.size(), 2u * 8192);
  ASSERT_LT(options.files.front().data.size(), 5u * 8192);
  testkit::FakeLogger logger(options);
  Desk desk;
  const auto answer = desk.download(logger, options.files.front());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->outcome, "imported") << answer->error.value_or("");
  EXPECT_EQ(desk.sessions(), 1);
  EXPECT_EQ(logger.cut_frames(), 0u);
}

// Each case spoils one thing in the options and expects its own error, with no session, no staged
// file and no "importing" event. Errors are compared by their beginning, since one of them goes on
// with an offset that depends on the data.
TEST(DeviceDownload, MisbehavingLoggerLeavesNoFileAndNoSession) {
  struct Case {
    std::string name;
    std::function<void(testkit::FakeLoggerOptions&)> script;
    std::string error;
  };
  const std::string unreadable =
      "This recording could not be read. It is either damaged or in a format that is not supported yet. Uploading "
      "the same file again will give the same result.";
  // Listing 10 bytes too few makes data arrive beyond the announced end. Listing 10 too many
  // leaves the download waiting for bytes that do not come, so it ends in the same time-out as the
  // slow block.
  const std::vector<Case> cases = {
      {"bad checksum", [](auto& o) { o.script.bad_checksum_block = 1; },
       "MyChron frame codec error: AiM frame checksum mismatch"},
      {"noise and a close in a block", [](auto& o) { o.script.noise_frames = 3, o.script.close_in_block = 2; },
       "MyChron inventory response was not received"},
      {"slow block", [](auto& o) { o.script.slow_block = 1, o.script.slow_delay = 2500ms; },
       "timed out during MyChron TCP file download response"},
      {"listed too small", [](auto& o) { o.files[0].listed_size = o.files[0].data.size() - 10; },
       "MyChron file data is outside expected file length: offset "},
      {"listed too large", [](auto& o) { o.files[0].listed_size = o.files[0].data.size() + 10; },
       "timed out during MyChron TCP file download response"},
      {"not a logger file", [](auto& o) { o.files[0].data = testkit::zlib_compress(Bytes(30'000, 7), 0); },
       unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FakeLoggerOptions options;
    options.files.push_back({"bad_0001.xrz", session_file({.laps = 3, .rate_hz = 20.0}, 0)});
    options.pacing = testkit::FakeLoggerPacing::quick();
    // Has to run before the logger is built from the options. The download below reads the same
    // options, so a changed listed_size reaches the request as well.
    c.script(options);
    testkit::FakeLogger logger(options);
    Desk desk;
    // The time-out of 1000 ms is well below the 2500 ms delay of the slow block, which makes that
    // case fail and keeps the waiting cases short.
    const auto answer = desk.download(logger, options.files.front(), 1000);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
    EXPECT_EQ(desk.sessions(), 0);
    EXPECT_EQ(desk.staged_entries(), 0u);
    // This also holds for the file that arrives complete but is no recording: it is refused before
    // the import is announced.
    EXPECT_FALSE(desk.sent_importing());
  }
}

TEST(DeviceDownload, StopInTheMiddleLeavesNothingBehind) {
  testkit::FakeLoggerOptions options;
  options.files.push_back({"stop_0001.xrz", session_file({.laps = 3, .rate_hz = 20.0}, 0)});
  options.pacing = testkit::FakeLoggerPacing::quick();
  options.script.slow_block = 2;
  // Holds the transfer open for the stop to arrive in, yet stays far below the default time-out of
  // 5000 ms, so the run cannot end as a time-out instead.
  options.script.slow_delay = 300ms;
  testkit::FakeLogger logger(options);
  Desk desk;
  // Waits for the first acknowledgement, because a stop raised before the download starts would be
  // reset and lost. If the download fails before any acknowledgement, the jthread's destructor
  // requests a stop, which ends the loop and lets the join return.
  std::jthread stopper([&](std::stop_token token) {
    while (!token.stop_requested() && logger.acknowledgements().empty()) std::this_thread::sleep_for(2ms);
    run_cancel_download(desk.control);
  });
  const auto answer = desk.download(logger, options.files.front());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The download was stopped.");
  EXPECT_EQ(desk.sessions(), 0);
  EXPECT_EQ(desk.staged_entries(), 0u);
  EXPECT_FALSE(desk.sent_importing());
}

TEST(DeviceDownload, PoisonedLibraryLockIsAnsweredAfterTheDownload) {
  testkit::FakeLoggerOptions options;
  options.files.push_back({"lock_0001.xrz", session_file({.laps = 2})});
  options.pacing = testkit::FakeLoggerPacing::quick();
  testkit::FakeLogger logger(options);
  Desk desk;
  // Poisons the lock on purpose. The download itself does not need the database, so the error is
  // expected only once the import asks for it.
  EXPECT_THROW(desk.library->with([](core::db::Connection&) { throw std::runtime_error("step failed"); }),
               std::runtime_error);
  const auto answer = desk.download(logger, options.files.front());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "library lock");
  EXPECT_EQ(logger.connections(), 2u);  // the download ran to its end
  // The downloaded bytes are dropped when the lock is refused; nothing waits in the staging folder
  // for a later try.
  EXPECT_EQ(desk.staged_entries(), 0u);
}

TEST(DeviceDownload, RefusedBeforeTheLoggerIsContacted) {
  testkit::FakeLoggerOptions options;
  options.files.push_back({"a_0001.xrz", session_file({.laps = 2})});
  testkit::FakeLogger logger(options);
  // 512 x 2^20 bytes is 512 MiB, half of the 1 GiB that has to stay free, so any size is refused
  // on this volume.
  const auto tiny_volume = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> {
    return 512ull << 20;
  };
  struct Case {
    std::string filename;
    std::string ip;
    FreeSpaceQuery space;
    std::string error;
  };
  // Both kinds of slash and the colon are refused whatever the platform running the test. In the
  // last case the 3000 bytes of the request are about 0.003 MiB, which the message rounds to 0.0.
  const std::vector<Case> cases = {
      {"", "127.0.0.1", plenty_of_space(), "the device gave an empty filename"},
      {"..", "127.0.0.1", plenty_of_space(), "the device gave an unsafe filename: .."},
      {"a/b.xrz", "127.0.0.1", plenty_of_space(), "the device gave a filename with a path separator: a/b.xrz"},
      {"a\\b.xrz", "127.0.0.1", plenty_of_space(), "the device gave a filename with a path separator: a\\b.xrz"},
      {"C:x.xrz", "127.0.0.1", plenty_of_space(), "the device gave a filename with a colon: C:x.xrz"},
      {"a_0001.xrz", "192.168.1.300", plenty_of_space(), "not an IPv4 address: 192.168.1.300"},
      {"a_0001.xrz", "127.0.0.1", tiny_volume,
       "the volume has 512.0 MiB free; importing this 0.0 MiB file would leave less than the 1 GiB reserve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filename + " " + c.ip);
    Desk desk;
    // Built by hand because Desk::download fixes the address and takes the name from a logger
    // file, and these cases vary both. The names do not have to exist on the logger, since it is
    // not asked.
    DeviceDownloadRequest request{c.ip, "1:/mem/" + c.filename, c.filename, 3000, 5000, std::nullopt};
    const auto answer = download_and_import_at(desk.app, desk.library, desk.paths, *desk.control, request,
                                               logger.tcp_endpoint().port(), c.space);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.error);
  }
  // An inventory that gave no size: the refusal says what is known.
  Desk desk;
  // A size of 0 stands for "not known", so the message leaves out the file size instead of
  // speaking of an empty file.
  DeviceDownloadRequest unknown_size{"127.0.0.1", "1:/mem/a_0001.xrz", "a_0001.xrz", 0, 5000, std::nullopt};
  const auto refused = download_and_import_at(desk.app, desk.library, desk.paths, *desk.control, unknown_size,
                                              logger.tcp_endpoint().port(), tiny_volume);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "the volume has 512.0 MiB free, less than the 1 GiB reserve; the download's size is not known");
  Desk unreachable;
  // The database file lies beside this folder and not in it, so only the recordings' folder is
  // missing and the connection still works.
  fs::remove_all(unreachable.dir / "library");
  const auto answer = unreachable.download(logger, options.files.front());
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The library folder " + (unreachable.dir / "library").string() +
                                " is not reachable. Connect the drive or choose another folder.");
  // One logger serves all the cases above, so a single count of 0 covers every refusal.
  EXPECT_EQ(logger.connections(), 0u);
}

TEST(DeviceDownload, StagingFailuresAndRefusedImportsLeaveNothing) {
  Desk desk;
  const fs::path root = desk.dir / "library" / ".staging";
  // A staging root that cannot hold a folder: the system's text, nothing imported.
  fs::create_directories(root.parent_path());
  { std::ofstream(root) << "x"; }
  // The result is nested: the outer one tells whether the lock was obtained, the inner one whether
  // staging and import worked. Only the inner one is expected to fail here.
  auto blocked = core::library::with_library_lock(*desk.library, [&](core::db::Connection& c) {
    return stage_and_import_download(c, {desk.dir / "library" / "sessions", root, "a.xrz", {1, 2, 3}, std::nullopt},
                                     plenty_of_space());
  });
  ASSERT_FALSE(blocked->has_value());
  EXPECT_EQ(blocked->error(), std::make_error_code(std::errc::not_a_directory).message());
  // Clears the way for the second half, which needs to create a real staging folder under the same
  // path.
  fs::remove(root);
  // Bytes the import refuses: a "failed" result, and the staged file is gone.
  auto refused = run_device_import_task(
      *desk.library, {desk.dir / "library" / "sessions", root, "a.xrz", {1, 2, 3}, std::nullopt}, plenty_of_space());
  // A recording that the import turns down is a normal answer with the outcome "failed", not an
  // error as in the blocked case above.
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(refused->outcome, "failed");
  EXPECT_EQ(desk.staged_entries(), 0u);
  EXPECT_EQ(desk.sessions(), 0);
}

TEST(DeviceDownload, DeadlineGrowsWithTheTimeOutAndTheSize) {
  struct Case {
    std::uint64_t timeout_ms;
    std::uint64_t size_bytes;
    std::chrono::milliseconds deadline;
  };
  // The longest of three times counts: 120 s, four time-outs, or the time for the size at about
  // 256,000 bytes per second (200,000,000 bytes give 781 s). The result is capped at 1800 s.
  // UINT64_MAX / 4 + 1 times four would wrap to 0 in 64 bits, so it must reach the cap and not the
  // minimum. 4 x 30,001 ms lies just 4 ms above the minimum.
  const Case cases[] = {
      {5000, 1'000'000, 120s},   {40'000, 1'000'000, 160s}, {5000, 200'000'000, 781s},
      {1'000'000, 1000, 1800s},  {UINT64_MAX, 1000, 1800s}, {UINT64_MAX / 4 + 1, 1000, 1800s},
      {30'001, 0, 120'004ms},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_download_deadline(c.timeout_ms, c.size_bytes), c.deadline) << c.timeout_ms << " " << c.size_bytes;
  }
}

}  // namespace
}  // namespace corvale_desktop::commands
