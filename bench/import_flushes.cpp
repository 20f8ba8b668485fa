// The import of a batch of 200 small logger files (five laps of 40 s at 5 Hz, about 20 kB each) into
// a new library, as the `import_paths` command runs it, against the parse of the same files in the
// same run:
//
//   BM_ImportBatchAgainstParse   each iteration first reads and parses the 200 files as the import
//                                does before it stores them, their laps prepared for the store (the
//                                reference, "parse_ms"), then imports them into a library of their
//                                own ("import_ms"); "ratio" is the one over the other (target: at
//                                most 4). "reader_ms" is the readers alone (the file read and its
//                                kind's reader, without the quick facts and the lap preparation),
//                                "ratio_reader" the import over it. "flushes_per_file" counts every
//                                fsync, fdatasync and syncfs of the import (the library's copy of its
//                                write-ahead log and the flush that ends the batch included) over the
//                                files (target: at most 3), "fsync_per_file" and "fdatasync_per_file"
//                                the two kinds apart; "flush_ms" is the time spent inside them, on
//                                every thread (the part file's flush runs beside the parse, the
//                                sessions folder's beside the store, the log's copy beside both, so
//                                the sum can pass the time they hold the import up).
//
// The flushes are counted by this program's own fsync, fdatasync and syncfs, which stand in front
// of the C library's for the whole process (SQLite's included) and make the same system calls.
// Each iteration's library stays until the run ends: removing one run's 200 files just before the
// next creates its own makes the file system search its inode table longer for every new file
// (ext4 without a journal skips recently freed inodes), which the import would pay for a removal
// it did not make. The folder is TMPDIR's, /tmp by default.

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

#include "context/library_files.hpp"
#include "context/paths.hpp"
#include "library/connection.hpp"
#include "library/import/import.hpp"
#include "testkit/import_files.hpp"
#include "testkit/temp_dir.hpp"
#include "xrk_parser.hpp"

namespace {

std::atomic<long> fsync_calls{0};
std::atomic<long> fdatasync_calls{0};
std::atomic<long> flush_ns{0};

// Adds the time from its making to its end to flush_ns.
struct FlushTime {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ~FlushTime() {
    flush_ns.fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
  }
};

}  // namespace

extern "C" int fsync(int fd) {
  fsync_calls.fetch_add(1);
  const FlushTime time;
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  fdatasync_calls.fetch_add(1);
  const FlushTime time;
  return static_cast<int>(::syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd) {
  fsync_calls.fetch_add(1);
  const FlushTime time;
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

// Reads every file and parses it with its kind's reader alone.
std::optional<std::string> read_files(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = corvale_core::parse_xrk_file(bytes);
    if (!parsed) return corvale_core::to_string(parsed.error());
    benchmark::DoNotOptimize(parsed);
  }
  return std::nullopt;
}

// A new library with its folders, as the program holds it.
struct NewLibrary {
  testkit::TempDir dir{"corvale-bench-import-flushes-run"};
  // Closed once the import is measured: its last copy of the log counts with the import.
  std::optional<corvale_core::library::LibraryConnection> connection{
      corvale_core::library::LibraryConnection{std::move(*corvale_core::library::open_library(dir / "library.sqlite"))}};
  corvale_desktop::LibraryPaths paths{
      corvale_desktop::LibraryPathsSnapshot{dir / "library.sqlite", dir.path(), dir / "sessions", std::nullopt, false}};
};

std::optional<std::string> import_files(const NewLibrary& library, const std::vector<fs::path>& files) {
  std::vector<std::string> texts;
  for (const fs::path& file : files) texts.push_back(file.string());
  auto results = corvale_desktop::import_logger_files(*library.connection, library.paths, texts, std::nullopt);
  if (!results) return results.error();
  for (const auto& result : *results) {
    if (result.outcome != "imported") return result.outcome + ": " + result.error.value_or("?");
  }
  return std::nullopt;
}

void BM_ImportBatchAgainstParse(benchmark::State& state) {
  const auto& files = picked_files();
  double reader_ms = 0.0;
  double parse_ms = 0.0;
  double import_ms = 0.0;
  double flush_ms = 0.0;
  long fsyncs = 0;
  long fdatasyncs = 0;
  std::vector<std::unique_ptr<NewLibrary>> done;  // removed when the run ends
  for (auto _ : state) {
    auto start = Clock::now();
    if (auto failed = read_files(files)) return state.SkipWithError(failed->c_str());
    reader_ms += ms_since(start);
    start = Clock::now();
    if (auto failed = parse_files(files)) return state.SkipWithError(failed->c_str());
    parse_ms += ms_since(start);

    auto library = std::make_unique<NewLibrary>();
    const long fsyncs_before = fsync_calls.load();
    const long fdatasyncs_before = fdatasync_calls.load();
    const long flush_ns_before = flush_ns.load();
    start = Clock::now();
    const auto failed = import_files(*library, files);
    const double took = ms_since(start);
    library->connection.reset();
    fsyncs += fsync_calls.load() - fsyncs_before;
    fdatasyncs += fdatasync_calls.load() - fdatasyncs_before;
    flush_ms += static_cast<double>(flush_ns.load() - flush_ns_before) / 1e6;
    done.push_back(std::move(library));
    if (failed) return state.SkipWithError(failed->c_str());
    import_ms += took;
    state.SetIterationTime(took / 1000.0);
  }
  const double n = static_cast<double>(state.iterations());
  const double per_file = n * static_cast<double>(kFiles);
  state.counters["import_ms"] = import_ms / n;
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["ratio"] = import_ms / parse_ms;
  state.counters["reader_ms"] = reader_ms / n;
  state.counters["ratio_reader"] = import_ms / reader_ms;
  state.counters["flush_ms"] = flush_ms / n;
  state.counters["flushes_per_file"] = static_cast<double>(fsyncs + fdatasyncs) / per_file;
  state.counters["fsync_per_file"] = static_cast<double>(fsyncs) / per_file;
  state.counters["fdatasync_per_file"] = static_cast<double>(fdatasyncs) / per_file;
}
BENCHMARK(BM_ImportBatchAgainstParse)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
