// The import of a batch of 200 small logger files (five laps of 40 s at 5 Hz, about 20 kB each) into
// a new library, as the `import_paths` command runs it, against the parse of the same files in the
// same run:
//
//   BM_ImportBatchAgainstParse   each iteration first reads and parses the 200 files as the import
//                                does before it stores them (the reference, "parse_ms"), then
//                                imports them into a library of their own ("import_ms"); "ratio" is
//                                the one over the other (target: at most 4). "flushes_per_file"
//                                counts every fsync, fdatasync and syncfs of the import (the
//                                library's copy of its write-ahead log included) over the files
//                                (target: at most 3), "fsync_per_file" and "fdatasync_per_file" the
//                                two kinds apart.
//
// The flushes are counted by this program's own fsync, fdatasync and syncfs, which stand in front
// of the C library's for the whole process (SQLite's included) and make the same system calls.

#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/library_files.hpp"
#include "app/paths.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "testkit/import_files.hpp"
#include "testkit/temp_dir.hpp"

namespace {

std::atomic<long> fsync_calls{0};
std::atomic<long> fdatasync_calls{0};

}  // namespace

extern "C" int fsync(int fd) {
  fsync_calls.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  fdatasync_calls.fetch_add(1);
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd) {
  fsync_calls.fetch_add(1);
  return static_cast<int>(::syscall(SYS_syncfs, fd));
}

namespace {

namespace fs = std::filesystem;
namespace import = corvale_core::library::import;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFiles = 200;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The 200 files, each a recording of its own (its own clock and driver), written once.
const std::vector<fs::path>& picked_files() {
  static testkit::TempDir dir{"corvale-bench-import-flushes-files"};
  static const std::vector<fs::path> files = [] {
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < kFiles; ++i) {
      char date[32];
      char time[32];
      std::snprintf(date, sizeof date, "2025-%02zu-%02zu", 1 + i / 24 % 12, 1 + i % 25);
      std::snprintf(time, sizeof time, "%02zu:%02zu:00", 8 + i % 12, i % 60);
      const testkit::Bytes bytes = testkit::lap_xrk(
          {.laps = 5, .lap_s = 40.0, .rate_hz = 5.0, .date = date, .time = time, .racer = "Driver " + std::to_string(i)});
      out.push_back(dir / ("picked_" + std::to_string(i) + ".xrk"));
      std::ofstream(out.back(), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return out;
  }();
  return files;
}

// Reads and parses every file as the import does before it takes the library lock.
std::optional<std::string> parse_files(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto read = import::read_import_file(bytes, {file.filename().string(), "/sessions/" + file.filename().string()});
    if (!read) return import::to_string(read.error());
    benchmark::DoNotOptimize(read);
  }
  return std::nullopt;
}

// A new library with its folders, as the program holds it.
struct NewLibrary {
  testkit::TempDir dir{"corvale-bench-import-flushes-run"};
  corvale_core::library::LibraryConnection connection{std::move(*corvale_core::library::open_library(dir / "library.sqlite"))};
  corvale_desktop::LibraryPaths paths{
      corvale_desktop::LibraryPathsSnapshot{dir / "library.sqlite", dir.path(), dir / "sessions", std::nullopt, false}};
};

std::optional<std::string> import_files(const NewLibrary& library, const std::vector<fs::path>& files) {
  std::vector<std::string> texts;
  for (const fs::path& file : files) texts.push_back(file.string());
  auto results = corvale_desktop::import_logger_files(library.connection, library.paths, texts, std::nullopt);
  if (!results) return results.error();
  for (const auto& result : *results) {
    if (result.outcome != "imported") return result.outcome + ": " + result.error.value_or("?");
  }
  return std::nullopt;
}

void BM_ImportBatchAgainstParse(benchmark::State& state) {
  const auto& files = picked_files();
  double parse_ms = 0.0;
  double import_ms = 0.0;
  long fsyncs = 0;
  long fdatasyncs = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    if (auto failed = parse_files(files)) return state.SkipWithError(failed->c_str());
    parse_ms += ms_since(start);

    auto library = std::make_unique<NewLibrary>();
    const long fsyncs_before = fsync_calls.load();
    const long fdatasyncs_before = fdatasync_calls.load();
    start = Clock::now();
    const auto failed = import_files(*library, files);
    const double took = ms_since(start);
    library.reset();  // the library's last copy of its log counts with the import
    fsyncs += fsync_calls.load() - fsyncs_before;
    fdatasyncs += fdatasync_calls.load() - fdatasyncs_before;
    if (failed) return state.SkipWithError(failed->c_str());
    import_ms += took;
    state.SetIterationTime(took / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  const double per_file = n * static_cast<double>(kFiles);
  state.counters["import_ms"] = import_ms / n;
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["ratio"] = import_ms / parse_ms;
  state.counters["flushes_per_file"] = static_cast<double>(fsyncs + fdatasyncs) / per_file;
  state.counters["fsync_per_file"] = static_cast<double>(fsyncs) / per_file;
  state.counters["fdatasync_per_file"] = static_cast<double>(fdatasyncs) / per_file;
}
BENCHMARK(BM_ImportBatchAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
