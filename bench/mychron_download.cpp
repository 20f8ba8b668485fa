// Download-and-import of a session of about 50 MB from the fake logger on 127.0.0.1 with no pauses:
// the preparation connection, the transfer in blocks of 8192 bytes, each acknowledged, the whole-file
// check, the staging and the import into a fresh library. Reports the throughput in MB/s (10^6
// bytes per second, the whole command) and the lock hold: the longest wait of a library step that
// another task runs meanwhile, which is how long the command keeps the library from everyone else.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "commands/device_download.hpp"
#include "library/schema.hpp"
#include "platform/folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "testkit/fake_logger.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

namespace commands = corvale_desktop::commands;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A recording of about 50 MB, stored in its zlib stream without compression so the file is as
// large as the recording.
const testkit::FakeLoggerFile& session_file() {
  static const testkit::FakeLoggerFile file{
      "big_0001.xrz",
      testkit::zlib_compress(testkit::lap_xrk({.laps = 120, .lap_s = 60.0, .rate_hz = 50.0, .channels = 20}), 0)};
  return file;
}

// Takes the library lock over and over until stopped; the longest wait for it.
class LockProbe {
 public:
  explicit LockProbe(const corvale_core::library::LibraryConnection& library)
      : thread_([this, &library] {
          while (!stop_) {
            const auto asked = Clock::now();
            (void)library.with([](corvale_core::db::Connection&) {});
            longest_ = std::max(longest_.load(), Clock::now() - asked);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~LockProbe() { finish(); }
  Clock::duration finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return longest_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<Clock::duration> longest_{Clock::duration::zero()};
  std::thread thread_;
};

void BM_DownloadAndImportFromFakeLogger(benchmark::State& state) {
  const testkit::FakeLoggerFile& file = session_file();
  testkit::FakeLoggerOptions options;
  options.files.push_back(file);
  options.pacing = testkit::FakeLoggerPacing::quick();
  options.pacing.rest_delays = {std::chrono::milliseconds(0)};
  testkit::FakeLogger logger(options);
  corvale_desktop::shell::headless::HeadlessShell app(
      "io.r7q.corvale.bench",
      std::make_shared<corvale_desktop::platform::XdgFolders>(corvale_desktop::platform::fixed_environment({})));
  corvale_desktop::DownloadControl control;
  const auto space = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return 1ull << 50; };
  Clock::duration longest_hold{};
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<testkit::TempDir>();
    auto library = std::make_shared<corvale_core::library::LibraryConnection>(
        testkit::library_at_version(*dir / "library.sqlite", corvale_core::library::kSchemaVersion));
    corvale_desktop::LibraryPaths paths({.database = *dir / "library.sqlite",
                                         .library_dir = *dir / "library",
                                         .sessions_dir = *dir / "library" / "sessions"});
    fs::create_directories(*dir / "library");
    state.ResumeTiming();

    LockProbe probe(*library);
    auto answer = commands::download_and_import_at(
        app, library, paths, control,
        {"127.0.0.1", "1:/mem/" + file.name, file.name, file.data.size(), 15'000, std::nullopt},
        logger.tcp_endpoint().port(), space);
    longest_hold = std::max(longest_hold, probe.finish());
    if (!answer || answer->outcome != "imported") {
      state.SkipWithError(answer ? answer->error.value_or(answer->outcome).c_str() : answer.error().c_str());
      return;
    }
    state.PauseTiming();
    library.reset();
    dir.reset();
    state.ResumeTiming();
  }
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(file.data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
  state.counters["file_MB"] = static_cast<double>(file.data.size()) / 1e6;
  state.counters["lock_hold_ms"] = std::chrono::duration<double, std::milli>(longest_hold).count();
}
BENCHMARK(BM_DownloadAndImportFromFakeLogger)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
