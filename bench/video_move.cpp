// Moving a video folder of 2,000 files against `cp -r` of the same tree, in the same run and on
// the same volume:
//
//   BM_VideoFolderMoveRun   run_video_folder_move, copying every file (no hard links): each file
//                           into its part file, the copies of recordings hashed back, the volume
//                           flushed, every part file renamed and the volume flushed again
//   BM_CopyRecursive        `cp -r` of the same tree (no flush, no check)
//   BM_CopyRecursiveSynced  `cp -r` followed by `sync`, so that the copy too is on the disk
//   BM_VideoFolderMoveAgainstCopySynced
//                           both in each iteration, one after the other, with the disk flushed
//                           before each (outside the timing): "move_ms", its reference
//                           "cp_sync_ms" and "ratio" (target: at most 1.5)
//
// Both report bytes per second. The tree's total size is given by `--total-mb=N` (default 400): 2,000
// files in 40 recording folders, four of every hundred files ten times the size of the others, the
// rest nested one folder deeper. The copies are removed between iterations, outside the timing.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "base/runtime/sync.hpp"
#include "library/video_move.hpp"
#include "testkit/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace library = corvale_core::library;

constexpr int kFiles = 2000;
constexpr int kRecordings = 40;
std::uint64_t total_bytes = 400ull * 1000 * 1000;

struct Tree {
  testkit::TempDir root{"corvale-bench-video-move"};
  fs::path videos = root / "Videos";
  std::vector<library::ChapterPathRow> chapters;
  std::vector<std::string> recordings;
  std::uint64_t bytes = 0;
};

void write_file(const fs::path& file, std::uint64_t size, std::uint32_t seed) {
  fs::create_directories(file.parent_path());
  std::vector<std::uint32_t> block(16 * 1024);
  for (std::uint32_t& word : block) word = seed = seed * 1664525u + 1013904223u;
  std::ofstream out(file, std::ios::binary);
  for (std::uint64_t done = 0; done < size; done += block.size() * 4) {
    block[0] = static_cast<std::uint32_t>(done);
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 4, size - done)));
  }
}

// 2,000 files in 40 recordings: per hundred files, four ten times as large as the other 96.
void fill(Tree& t) {
  const std::uint64_t unit = total_bytes / (96 + 4 * 10) / (kFiles / 100);
  for (int i = 0; i < kFiles; ++i) {
    const std::string recording = "rec" + std::to_string(i % kRecordings);
    if (i < kRecordings) t.recordings.push_back(recording);
    const std::uint64_t size = i % 25 == 0 ? unit * 10 : unit;
    const fs::path relative = fs::path(recording) / (i % 2 ? "day" : "") / ("GX" + std::to_string(i) + ".MP4");
    const fs::path file = t.videos / relative.lexically_normal();
    write_file(file, size, static_cast<std::uint32_t>(i + 1));
    t.bytes += size;
    t.chapters.push_back({"ch" + std::to_string(i), recording, file.string(),
                          corvale_core::sha256_file_hex(file).value_or("")});
  }
}

// Made once per run; removed with its folder when the program ends.
const Tree& tree() {
  static Tree made;
  static const bool filled = (fill(made), true);
  (void)filled;
  return made;
}

void remove_copy(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void BM_VideoFolderMoveRun(benchmark::State& state) {
  const Tree& t = tree();
  const fs::path target = t.root / "Moved";
  const corvale_core::runtime::StopFlag stop;
  for (auto _ : state) {
    auto plan = library::plan_video_move_files(t.chapters, t.recordings, t.videos, target, false);
    if (!plan) return state.SkipWithError(library::to_string(plan.error()).c_str());
    auto copies = library::run_video_folder_move(*plan, true, stop, {});
    if (!copies) return state.SkipWithError(library::to_string(copies.error()).c_str());
    state.PauseTiming();
    remove_copy(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["files"] = kFiles;
}

// Runs the program with its arguments (no shell); whether it ended with 0.
bool run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  int status = 0;
  return ::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0 &&
         ::waitpid(child, &status, 0) >= 0 && status == 0;
}

void copy_recursive(benchmark::State& state, bool synced) {
  const Tree& t = tree();
  const fs::path target = t.root / "Copied";
  for (auto _ : state) {
    if (!run_program({"cp", "-r", t.videos.string(), target.string()})) return state.SkipWithError("cp -r failed");
    if (synced && !run_program({"sync"})) return state.SkipWithError("sync failed");
    state.PauseTiming();
    remove_copy(target);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * t.bytes));
  state.counters["files"] = kFiles;
}

void BM_CopyRecursive(benchmark::State& state) { copy_recursive(state, false); }

using BenchClock = std::chrono::steady_clock;

double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

void BM_VideoFolderMoveAgainstCopySynced(benchmark::State& state) {
  const Tree& t = tree();
  const fs::path moved = t.root / "Moved";
  const fs::path copied = t.root / "Copied";
  const corvale_core::runtime::StopFlag stop;
  double move_ms = 0;
  double reference_ms = 0;
  for (auto _ : state) {
    if (!run_program({"sync"})) return state.SkipWithError("sync failed");
    auto start = BenchClock::now();
    if (!run_program({"cp", "-r", t.videos.string(), copied.string()}) || !run_program({"sync"})) {
      return state.SkipWithError("cp -r and sync failed");
    }
    reference_ms += ms_since(start);
    remove_copy(copied);
    if (!run_program({"sync"})) return state.SkipWithError("sync failed");

    start = BenchClock::now();
    auto plan = library::plan_video_move_files(t.chapters, t.recordings, t.videos, moved, false);
    if (!plan) return state.SkipWithError(library::to_string(plan.error()).c_str());
    auto copies = library::run_video_folder_move(*plan, true, stop, {});
    if (!copies) return state.SkipWithError(library::to_string(copies.error()).c_str());
    const double took = ms_since(start);
    move_ms += took;
    state.SetIterationTime(took / 1000.0);
    remove_copy(moved);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["move_ms"] = move_ms / n;
  state.counters["cp_sync_ms"] = reference_ms / n;
  state.counters["ratio"] = move_ms / reference_ms;
  state.counters["files"] = kFiles;
}
void BM_CopyRecursiveSynced(benchmark::State& state) { copy_recursive(state, true); }

BENCHMARK(BM_VideoFolderMoveRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyRecursive)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CopyRecursiveSynced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VideoFolderMoveAgainstCopySynced)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    constexpr std::string_view kTotal = "--total-mb=";
    if (std::string_view(argv[i]).starts_with(kTotal)) {
      total_bytes = std::stoull(argv[i] + kTotal.size()) * 1000 * 1000;
    } else {
      kept.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(kept.size());
  benchmark::Initialize(&count, kept.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
