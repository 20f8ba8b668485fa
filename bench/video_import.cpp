// Video import. "HashCopy" copies one large camera chapter into a new file with its SHA-256 taken
// from the very bytes copied, in 8 MiB pieces, and flushes the copy, as the import stages a card
// file; "SystemCp" runs the system's cp on the same file and flushes its copy the same way, so the
// two rates ("MBps", "best_MBps") compare in one run on one disk. The chapter's size is given with
// --chapter-bytes=N (default 1,000,000,000); the file is written once before the runs, so both read
// it from the page cache. "PlanLockHold" is how long the import plan holds the library lock while it
// reads the video-track facts of 100 chapter files (25 recordings of 4 chapters) against a library
// that already holds 100 recordings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "library/connection.hpp"
#include "library/video.hpp"
#include "testkit/mp4_writer.hpp"
#include "testkit/temp_dir.hpp"
#include "video/import.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
using namespace corvale_desktop;

std::uint64_t g_chapter_bytes = 1'000'000'000;

const testkit::TempDir& folder() {
  static const testkit::TempDir dir("corvale-bench-video-import");
  return dir;
}

// The large chapter: a camera file's head, then pseudo-random bytes up to the size.
const fs::path& chapter() {
  static const fs::path path = [] {
    const fs::path file = folder() / "GX010001.MP4";
    std::ofstream out(file, std::ios::binary);
    const auto head = testkit::card_file_mp4({});
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    std::vector<std::uint64_t> block(1 << 17);
    std::mt19937_64 random(42);
    for (std::uint64_t written = head.size(); written < g_chapter_bytes;) {
      for (auto& word : block) word = random();
      const auto n = std::min<std::uint64_t>(block.size() * sizeof(std::uint64_t), g_chapter_bytes - written);
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      written += n;
    }
    return file;
  }();
  return path;
}

bool flush(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool flushed = ::fdatasync(fd) == 0;
  ::close(fd);
  return flushed;
}

bool system_cp(const fs::path& from, const fs::path& to) {
  std::vector<std::string> args{"cp", "--", from.string(), to.string()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "cp", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename Copy>
void measure_copy(benchmark::State& state, Copy copy) {
  const fs::path& source = chapter();
  const fs::path target = folder() / "copy.part";
  double fastest = 1e9;
  for (auto _ : state) {
    fs::remove(target);
    const auto start = std::chrono::steady_clock::now();
    if (auto failure = copy(source, target)) {
      state.SkipWithError(failure->c_str());
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    fastest = std::min(fastest, seconds);
  }
  fs::remove(target);
  const auto bytes = static_cast<double>(fs::file_size(source));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["chapter_MB"] = bytes / 1e6;
  state.counters["best_MBps"] = bytes / 1e6 / fastest;
}

void HashCopy(benchmark::State& state) {
  const corvale_core::runtime::StopFlag stop;
  const video::ProgressSink sink = [](const answers::VideoImportProgress&) {};
  const std::string key = "bench";
  measure_copy(state, [&](const fs::path& from, const fs::path& to) -> std::optional<std::string> {
    auto copy = video::copy_card_file_hashed(from, to, stop, {sink, key, 1, 0, g_chapter_bytes});
    if (!copy) return copy.error().error;
    benchmark::DoNotOptimize(copy);
    return std::nullopt;
  });
}
BENCHMARK(HashCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void SystemCp(benchmark::State& state) {
  measure_copy(state, [](const fs::path& from, const fs::path& to) -> std::optional<std::string> {
    if (!system_cp(from, to) || !flush(to)) return "cp failed";
    return std::nullopt;
  });
}
BENCHMARK(SystemCp)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A card of 25 recordings of 4 chapters, and a library of 100 other recordings.
struct PlanScene {
  testkit::TempDir dir{"corvale-bench-video-plan"};
  fs::path card = dir / "card";
  std::shared_ptr<lib::LibraryConnection> library;

  PlanScene() {
    fs::create_directories(card / "100GOPRO");
    for (int recording = 1; recording <= 25; ++recording) {
      for (int part = 1; part <= 4; ++part) {
        char name[32];
        std::snprintf(name, sizeof name, "GX%02d%04d.MP4", part, recording);
        testkit::write_bytes(card / "100GOPRO" / name,
                             testkit::card_file_mp4({.payload_bytes = 40'000, .fill = static_cast<std::uint8_t>(part)}));
      }
    }
    auto opened = lib::open_library(dir / "library.sqlite");
    if (!opened) throw std::runtime_error(opened.error().to_string());
    library = std::make_shared<lib::LibraryConnection>(std::move(*opened));
    auto stored = library->with([&](corvale_core::db::Connection& c) -> std::expected<void, lib::LibraryError> {
      for (int i = 0; i < 100; ++i) {
        lib::Recording row;
        row.id = "held-" + std::to_string(i);
        row.camera_serial = std::string(32, 'c');
        row.file_number = 1000 + i;
        row.codec = "hvc1";
        row.width = 1920;
        row.height = 1080;
        row.frame_rate = 29.97;
        row.duration_s = 10.0;
        row.size_bytes = 1000;
        char hash[65];
        std::snprintf(hash, sizeof hash, "%064x", i);
        const std::vector<lib::RecordingChapter> chapters{
            {row.id + "-1", row.id, 1, hash, "GX011000.MP4", (dir / row.id).string(), 0.0, 10.0, 1000, true}};
        if (auto done = lib::insert_recording(c, row, chapters); !done) return done;
      }
      return {};
    });
    if (!stored) throw std::runtime_error("the library could not be seeded");
  }
};

void PlanLockHold(benchmark::State& state) {
  PlanScene scene;
  const auto free = [](const fs::path&) -> std::expected<std::uint64_t, std::error_code> { return 1'000'000'000'000; };
  std::size_t recordings = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto plan = scene.library->with([&](corvale_core::db::Connection& c) {
      return video::build_video_import_plan(c, {scene.card.string()}, scene.dir / "videos", free);
    });
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!plan || !*plan) {
      state.SkipWithError("the plan failed");
      return;
    }
    recordings = (*plan)->recordings.size();
  }
  state.counters["recordings"] = static_cast<double>(recordings);
}
BENCHMARK(PlanLockHold)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Takes --chapter-bytes=N from the arguments and hands the rest to the benchmark library.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kFlag = "--chapter-bytes=";
    if (std::string_view(argv[i]).starts_with(kFlag)) {
      g_chapter_bytes = std::stoull(std::string(argv[i] + kFlag.size()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
