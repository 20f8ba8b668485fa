// The XRK reader on synthesised long sessions of about 50 MB: two with 20 channels and 10 Hz GPS,
// and a car logger's with 60 float32 channels in group records; and on a 3.5 MB file shaped like a
// real car logger's (81 channels in 14 groups at unrelated rates). Targets on the last: the parse
// within 15 times the in-memory pass and 3 times the file in peak memory.
//
// Parse time is reported against one plain pass over the same bytes (reading the file and summing
// its bytes), both with the file read from the page cache and with the bytes already in memory.
// Parse times are given in wall time and in the thread's CPU time, since the machine may be shared.
// Peak memory is the growth of the process's resident size while parsing plus the file's own
// bytes, which the caller holds, against the file size: once in this process and once in a fresh
// process that only reads the file and parses it. (The large columns are mapped apart from the
// heap, so the resident size is the figure that counts all of them.) A fresh process's figure also
// holds the program's code and read-only data that the parse meets for the first time; `code_x_file`
// gives that share apart.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "testkit/process_status.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testkit::Bytes;

// The shapes of the synthesised sessions, by benchmark argument.
enum class Shape { single = 0, multiple = 1, car = 2, car_like = 3 };

// 20 channels: 7 at 50 Hz, 3 at 20 Hz, 2 at 10 Hz and 8 slow ones at 1 Hz, GPS at 10 Hz, and a lap
// mark every 60 s (one lap a minute around a 400 m circle). With `grouped`, the 50 Hz channels are
// written as "(M" records of 5 values (about 7 bytes a value over the whole file, a session of
// 4.4 hours); otherwise every value is its own "(S" record (about 12.6 bytes a value, 2.5 hours).
testkit::Bytes synthesise_session(bool grouped) {
  const std::uint32_t duration_s = grouped ? 15'800 : 9'000;
  testkit::XrkWriter writer;
  writer.begin_container();
  const char* fast[] = {"RPM", "Lateral Acc", "Inline Acc", "Vertical Acc", "Gyro X", "Gyro Y", "Gyro Z"};
  const char* medium[] = {"Throttle Pos", "Brake Pressure", "Steering Angle"};
  const char* ten[] = {"Front Speed", "Rear Speed"};
  const char* slow[] = {"Water Temp", "Oil Temp", "Exhaust Temp", "Cylinder Head Temp",
                        "Battery",    "Internal Temp", "Luminosity", "Ext Voltage"};
  std::uint16_t number = 1;
  for (const char* name : fast) writer.channel({.number = number++, .short_name = "F", .long_name = name, .period_us = 20'000});
  for (const char* name : medium) writer.channel({.number = number++, .short_name = "M", .long_name = name, .period_us = 50'000});
  for (const char* name : ten) writer.channel({.number = number++, .short_name = "T", .long_name = name, .period_us = 100'000});
  for (const char* name : slow) writer.channel({.number = number++, .short_name = "S", .long_name = name, .period_us = 1'000'000});
  writer.chunk("TRK", testkit::xrk_track_payload("Lonato", std::pair{45.0, 10.0}))
      .text("TMD", "2024-03-07")
      .text("TMT", "09:00:00")
      .text("RCR", "Endurance")
      .end_container();

  std::vector<std::int64_t> block(5);
  for (std::uint32_t ms = 0; ms < duration_s * 1000; ms += 100) {
    const double t = ms / 1000.0;
    for (std::uint16_t c = 0; c < 7; ++c) {
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::int64_t>(1000 * std::sin(t + c + i * 0.02));
      if (grouped) {
        writer.samples(static_cast<std::uint16_t>(1 + c), ms, block);
      } else {
        for (std::size_t i = 0; i < block.size(); ++i) {
          writer.sample(static_cast<std::uint16_t>(1 + c), ms + static_cast<std::uint32_t>(20 * i), block[i]);
        }
      }
    }
    for (std::uint32_t sub = 0; sub < 100; sub += 50) {
      for (std::uint16_t c = 0; c < 3; ++c) writer.sample(static_cast<std::uint16_t>(8 + c), ms + sub, (ms / 50 + c) % 1000);
    }
    for (std::uint16_t c = 0; c < 2; ++c) writer.sample(static_cast<std::uint16_t>(11 + c), ms, (ms / 100) % 120);
    if (ms % 1000 == 0) {
      for (std::uint16_t c = 0; c < 8; ++c) writer.sample(static_cast<std::uint16_t>(13 + c), ms, 60 + c);
    }
    testkit::xrk_circle_gps(writer, ms, false);
    if (ms > 0 && ms % 60'000 == 0) writer.lap(60'000, ms, ms == 60'000 ? 'W' : 'L');
  }
  return writer.bytes();
}

// A car logger's session of 45 minutes (about 41 MB): 60 float32 channels in ten groups of 4 to 8
// members at 10 to 100 Hz, each group's values in "(G" records, GPS in "GPS1" chunks at 10 Hz and
// a lap mark every 60 s. The logger writes a second of records at a time, group after group, with
// neighbouring records swapped, so no channel's records are in time order.
testkit::Bytes synthesise_car_session() {
  constexpr std::uint32_t kDurationS = 2'700;  // 7.4 million values, under MAX_PARSE_SAMPLES
  struct GroupShape {
    std::uint16_t members;
    std::uint32_t rate_hz;
  };
  constexpr GroupShape kGroups[] = {{8, 100}, {8, 100}, {7, 50}, {6, 50}, {6, 20},
                                    {6, 20},  {5, 20},  {5, 10}, {5, 10}, {4, 10}};
  const char* names[] = {"Engine RPM",      "Throttle Pos",    "Brake Pressure",  "Steering Angle",
                         "Lateral Acc",     "Longitudinal Acc", "Water Temp",     "Oil Temp",
                         "Exhaust Temp",    "Wheel Speed FL",  "Wheel Speed FR",  "Wheel Speed RL",
                         "Wheel Speed RR",  "Oil Pressure",    "Fuel Pressure",   "Gear"};
  testkit::XrkWriter writer;
  writer.begin_container();
  std::uint16_t number = 1;
  for (std::uint16_t g = 0; g < std::size(kGroups); ++g) {
    std::vector<std::uint16_t> members;
    for (std::uint16_t m = 0; m < kGroups[g].members; ++m, ++number) {
      const std::string name = number <= std::size(names) ? names[number - 1] : "Sensor " + std::to_string(number);
      writer.channel({.number = number, .value_kind = testkit::xrk_kind::float32, .short_name = "C",
                      .long_name = name, .period_us = 1'000'000 / kGroups[g].rate_hz, .width_code = 4});
      members.push_back(number);
    }
    writer.group(static_cast<std::uint16_t>(100 + g), members);
  }
  writer.chunk("TRK", testkit::xrk_track_payload("Lonato", std::pair{45.0, 10.0}))
      .text("TMD", "2024-03-07")
      .text("TMT", "09:00:00")
      .text("RCR", "Endurance")
      .end_container();

  Bytes values;
  for (std::uint32_t second = 0; second < kDurationS; ++second) {
    for (std::uint16_t g = 0; g < std::size(kGroups); ++g) {
      const std::uint32_t step_ms = 1000 / kGroups[g].rate_hz;
      for (std::uint32_t i = 0; i < kGroups[g].rate_hz; ++i) {
        const std::uint32_t ms = second * 1000 + (i ^ 1) * step_ms;  // neighbours swapped
        values.clear();
        for (std::uint16_t m = 0; m < kGroups[g].members; ++m) {
          testkit::put_f32(values, static_cast<float>(1000.0 * std::sin(ms / 1000.0 + g + m * 0.1)));
        }
        writer.group_record(static_cast<std::uint16_t>(100 + g), ms, values);
      }
    }
    for (std::uint32_t ms = second * 1000; ms < (second + 1) * 1000; ms += 100) {
      testkit::xrk_circle_gps(writer, ms, true);
      if (ms > 0 && ms % 60'000 == 0) writer.lap(60'000, ms, ms == 60'000 ? 'W' : 'L');
    }
  }
  return writer.text("VEH", "GT3 Cup", false).text("CMP", "Club Cup").text("VTY", "Q1").bytes();
}

struct Fixture {
  testkit::TempDir folder{"corvale-bench-xrk"};
  std::string path;
  Bytes bytes;

  explicit Fixture(Shape shape) {
    switch (shape) {
      case Shape::car: bytes = synthesise_car_session(); break;
      case Shape::car_like: bytes = testkit::xrk_car_like_session(); break;
      default: bytes = synthesise_session(shape == Shape::multiple);
    }
    path = (folder / "session.xrk").string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }
};

// The fixture of a benchmark: argument 0 for single records, 1 for "(M" records, 2 for a car
// logger's group records, 3 for the file shaped like a real car logger's.
Fixture& fixture(const benchmark::State& state) {
  switch (static_cast<Shape>(state.range(0))) {
    case Shape::multiple: {
      static Fixture multiple(Shape::multiple);
      return multiple;
    }
    case Shape::car: {
      static Fixture car(Shape::car);
      return car;
    }
    case Shape::car_like: {
      static Fixture car_like(Shape::car_like);
      return car_like;
    }
    default: {
      static Fixture single(Shape::single);
      return single;
    }
  }
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::uint64_t sum_bytes(const Bytes& bytes) { return std::accumulate(bytes.begin(), bytes.end(), std::uint64_t{0}); }

void reset_peak_rss() {
  malloc_trim(0);
  testkit::reset_peak_resident_size();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The thread's CPU time in seconds: the machine is shared, so wall time alone says little.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

corvale_core::ParsedSession parse_checked(const Bytes& bytes) {
  auto session = corvale_core::parse_xrk_file(bytes);
  if (!session) {
    std::fprintf(stderr, "parse failed: %s\n", corvale_core::to_string(session.error()).c_str());
    std::abort();
  }
  return std::move(*session);
}

// Timings are taken by hand so that freeing a pass's result (or the file's buffer) is not counted.
void BM_PlainPassMemory(benchmark::State& state) {
  const Bytes& bytes = fixture(state).bytes;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(sum_bytes(bytes));
    state.SetIterationTime(seconds_since(start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_PlainPassFile(benchmark::State& state) {
  const std::string& path = fixture(state).path;
  for (auto _ : state) {
    const auto start = Clock::now();
    const Bytes bytes = read_file(path);
    benchmark::DoNotOptimize(sum_bytes(bytes));
    state.SetIterationTime(seconds_since(start));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture(state).bytes.size()));
}

// The best wall and CPU times of a step run `times` times.
struct BestTimes {
  double wall = 1e9;
  double cpu = 1e9;

  template <typename Step>
  void take(Step&& step) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    step();
    cpu = std::min(cpu, cpu_seconds() - cpu_start);
    wall = std::min(wall, seconds_since(start));
  }
};

// The best of ten plain passes over the same bytes (from memory, or reading the file first).
BestTimes best_plain_pass(const Fixture& f, bool from_file) {
  BestTimes best;
  for (int i = 0; i < 10; ++i) {
    best.take([&] {
      if (from_file) {
        const Bytes bytes = read_file(f.path);
        benchmark::DoNotOptimize(sum_bytes(bytes));
      } else {
        benchmark::DoNotOptimize(sum_bytes(f.bytes));
      }
    });
  }
  return best;
}

// x_plain: the best parse against the best plain pass, in wall time; x_plain_cpu the same in CPU
// time of the thread.
void parse_benchmark(benchmark::State& state, bool from_file) {
  const Fixture& f = fixture(state);
  const BestTimes plain = best_plain_pass(f, from_file);
  BestTimes best;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double cpu_start = cpu_seconds();
    const Bytes bytes = from_file ? read_file(f.path) : Bytes{};
    const auto session = parse_checked(from_file ? bytes : f.bytes);
    const double elapsed = seconds_since(start);
    best.cpu = std::min(best.cpu, cpu_seconds() - cpu_start);
    best.wall = std::min(best.wall, elapsed);
    state.SetIterationTime(elapsed);
    benchmark::DoNotOptimize(session.laps.size());
  }
  state.counters["plain_ms"] = plain.wall * 1e3;
  state.counters["x_plain"] = best.wall / plain.wall;
  state.counters["parse_cpu_ms"] = best.cpu * 1e3;
  state.counters["x_plain_cpu"] = best.cpu / plain.cpu;
  state.counters["file_MB"] = static_cast<double>(f.bytes.size()) / 1e6;
}

void BM_ParseMemory(benchmark::State& state) { parse_benchmark(state, false); }
void BM_ParseFile(benchmark::State& state) { parse_benchmark(state, true); }

// The parse of a file in a process of its own: the child reads the file, parses it once and
// prints its resident growth over the start (file bytes included) in bytes, the parse's wall and
// CPU milliseconds, and the growth of its file-backed resident pages (code and read-only data) in
// bytes. The resident size is highest at the end, where the session is whole. The benchmark program runs itself as the child with CORVALE_BENCH_PARSE set.
constexpr const char* kChildVariable = "CORVALE_BENCH_PARSE";

int parse_in_child(const char* path) {
  corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  const double start = testkit::process_status_bytes("VmRSS");
  const double start_file_pages = testkit::process_status_bytes("RssFile");
  const Bytes bytes = read_file(path);
  const auto parse_start = Clock::now();
  const double cpu_start = cpu_seconds();
  const auto session = parse_checked(bytes);
  const double cpu = cpu_seconds() - cpu_start;
  const double elapsed = seconds_since(parse_start);
  benchmark::DoNotOptimize(session.laps.size());
  std::printf("%lld %f %f %lld\n", static_cast<long long>(testkit::process_status_bytes("VmHWM") - start),
              elapsed * 1e3, cpu * 1e3,
              static_cast<long long>(testkit::process_status_bytes("RssFile") - start_file_pages));
  return 0;
}

const bool kChild = [] {
  if (const char* path = std::getenv(kChildVariable)) std::exit(parse_in_child(path));
  return false;
}();

void BM_ParsePeakMemoryFreshProcess(benchmark::State& state) {
  const Fixture& f = fixture(state);
  const double size = static_cast<double>(f.bytes.size());
  for (auto _ : state) {
    const std::string command =
        std::string(kChildVariable) + "='" + f.path + "' '" + std::filesystem::read_symlink("/proc/self/exe").string() + "'";
    FILE* child = popen(command.c_str(), "r");
    long long rss = 0;
    double parse_ms = 0.0;
    double parse_cpu_ms = 0.0;
    long long code = 0;
    if (child == nullptr || std::fscanf(child, "%lld %lf %lf %lld", &rss, &parse_ms, &parse_cpu_ms, &code) != 4) {
      std::abort();
    }
    pclose(child);
    state.counters["rss_peak_x_file"] = static_cast<double>(rss) / size;
    state.counters["code_x_file"] = static_cast<double>(code) / size;
    state.counters["parse_ms"] = parse_ms;
    state.counters["parse_cpu_ms"] = parse_cpu_ms;
  }
}

// One parse with the resident high-water mark reset before it.
void BM_ParsePeakMemory(benchmark::State& state) {
  const Bytes& bytes = fixture(state).bytes;
  const double size = static_cast<double>(bytes.size());
  double rss_x = 0.0;
  for (auto _ : state) {
    reset_peak_rss();
    const double before = testkit::process_status_bytes("VmRSS");
    const auto session = parse_checked(bytes);
    // The resident growth while parsing, plus the file's own bytes, which the caller holds.
    rss_x = (testkit::process_status_bytes("VmHWM") - before + size) / size;
  }
  state.counters["rss_peak_x_file"] = rss_x;
}

const bool kQuiet = [] {
  corvale_core::log::configure({.default_level = corvale_core::log::Level::off, .to_stdout = false});
  return true;
}();

}  // namespace

BENCHMARK(BM_PlainPassMemory)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPassFile)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMemory)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseFile)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParsePeakMemory)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ParsePeakMemoryFreshProcess)->Arg(1)->Arg(0)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1);
