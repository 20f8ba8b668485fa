// One cloud session file of 200 MB downloaded from the fake cloud on loopback: streamed to its
// part file, hashed on the way, checked and renamed. Reports the throughput and how far the
// process's resident memory rose above where it stood before the transfer (the body is never
// held whole, so this stays flat whatever the file's size).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/hash.hpp"
#include "cloud/server_check.hpp"
#include "cloud/sessions/file_download.hpp"
#include "library/connection.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_desktop;
namespace fs = std::filesystem;
namespace down = corvale_desktop::cloud::sessions;

constexpr std::uint64_t kFileBytes = 200ULL * 1024 * 1024;
constexpr std::string_view kId = "aaaaaaaa-1111-4111-8111-000000000001";

// Resident and peak resident memory (kB); writing "5" to clear_refs starts the peak afresh.
std::uint64_t status_kb(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size() + 1));
  }
  return 0;
}

std::string body_hash() {
  corvale_core::Sha256 hasher;
  for (std::uint64_t at = 0; at < kFileBytes; at += 1 << 20) hasher.update(testkit::generated_body_bytes(at, 1 << 20));
  return corvale_core::to_hex(hasher.finish());
}

void BM_CloudFileDownload200MB(benchmark::State& state) {
  testkit::TempDir dir;
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  compat.start_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
  const bool with_length = state.range(0) != 0;
  testkit::FakeReply reply = testkit::FakeReply::status(200).generated(kFileBytes, with_length);
  reply.header("Content-Disposition", "attachment; filename=\"big.xrk\"").header("X-File-Hash", body_hash());
  cloud.on("GET", "/api/v1/sessions/" + std::string(kId) + "/file", reply);
  corvale_core::library::LibraryConnection library(testkit::new_library(dir / "library.sqlite"));
  fs::create_directories(dir / "sessions");
  const down::DownloadPlace place{dir / "sessions", dir / ".staging", system_free_space()};
  const cloud::CloudClient client = cloud::build_cloud_client(cloud.base_url(), "token", "user", cloud::kPassTimeouts);
  corvale_core::runtime::StopFlag cancel;
  std::uint64_t rise_kb = 0;
  for (auto _ : state) {
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::uint64_t before = status_kb("VmRSS:");
    auto got = down::download_cloud_session_file(client, kId, [](auto, auto) {}, library, place, cancel, compat);
    rise_kb = std::max(rise_kb, status_kb("VmHWM:") - before);
    const auto* done = std::get_if<down::CloudFileDownload::Downloaded>(&got.kind);
    if (!done) {
      state.SkipWithError("the download did not complete");
      break;
    }
    fs::remove_all(done->folder);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
  state.counters["peak_rise_MiB"] = static_cast<double>(rise_kb) / 1024.0;
}
BENCHMARK(BM_CloudFileDownload200MB)->Arg(1)->Arg(0)->ArgName("with_length")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

