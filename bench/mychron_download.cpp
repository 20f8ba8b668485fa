// The logger download on 127.0.0.1: a file of about 50 MB from the fake logger with no pauses, in
// blocks of 8192 bytes, each acknowledged, then checked by inflating it whole and stored under a
// partial name renamed into place. Reports the throughput in MB/s (10^6 bytes per second),
// preparation connection and whole-file check included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "mychron_client.hpp"
#include "testkit/fake_logger.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/xrk_writer.hpp"

namespace {

std::vector<std::uint8_t> logger_file(std::size_t compressed_target) {
  std::vector<std::uint8_t> raw = {'<', 'h', 'C', 'N', 'F'};
  std::uint64_t state = 88172645463325252ull;
  while (raw.size() < compressed_target) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    raw.push_back(static_cast<std::uint8_t>(state));
  }
  return testkit::zlib_compress(raw, 1);
}

void BM_DownloadFromFakeLogger(benchmark::State& state) {
  testkit::FakeLoggerOptions options;
  options.files.push_back({"big_0001.xrz", logger_file(50'000'000)});
  options.pacing.rest_delays = {std::chrono::milliseconds(0)};
  testkit::FakeLogger logger(options);
  testkit::TempDir folder;
  const auto& file = options.files.front();
  const corvale_core::MyChronDownloadTimes times{.timeout = std::chrono::seconds(15)};
  for (auto _ : state) {
    auto downloaded = corvale_core::download_mychron_file(logger.tcp_endpoint(), times, "1:/mem/" + file.name,
                                                          [](std::uint64_t, std::uint64_t) {}, {}, file.data.size());
    if (!downloaded) {
      state.SkipWithError(corvale_core::to_string(downloaded.error()).c_str());
      return;
    }
    if (!corvale_core::store_mychron_download(downloaded->data, folder / file.name)) {
      state.SkipWithError("store failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.data.size()));
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(state.iterations() * file.data.size()) / 1e6,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DownloadFromFakeLogger)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
