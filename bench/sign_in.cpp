// A cloud sign-in end to end against the fake cloud on loopback (login, credential store,
// settings, status), and the delay from a sign-in to the first gated read, which waits for the
// release check of the new server.

#include <benchmark/benchmark.h>

#include <future>
#include <memory>

#include "cloud/server_check.hpp"
#include "cloud/sign_in.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_desktop;
namespace library = corvale_core::library;

constexpr std::string_view kLogin =
    R"({"access_token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2ln","user":{"id":"u1","email":"ana@example.com","name":"Ana"}})";

struct Bench {
  testkit::TempDir dir;
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud::SignInStates states;

  Bench()
      : states{std::make_shared<library::LibraryConnection>(
                   testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion)),
               std::make_shared<cloud::CloudState>(),
               std::make_shared<cloud::SignInStore>(std::make_shared<platform::MemoryCredentialStore>(), "bench"), &compat} {
    cloud.on("POST", "/api/v1/auth/login", testkit::FakeReply::json(200, std::string(kLogin)));
    cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"2.18.0"})"));
    cloud.on("GET", "/api/v1/setup-fields", testkit::FakeReply::json(200, "[]"));
    compat.start_release_check_base(std::nullopt);
  }
};

void BM_SignInEndToEnd(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto status = cloud::run_cloud_sign_in(bench.states, bench.cloud.base_url(), "ana@example.com", "password");
    if (!status) state.SkipWithError(status.error().c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_SignInEndToEnd)->Unit(benchmark::kMillisecond);

// The sign-in, then a gated read that waits for the check the sign-in started (run here by a
// thread standing in for the check task).
void BM_SignInToFirstGatedRead(benchmark::State& state) {
  Bench bench;
  for (auto _ : state) {
    auto status = cloud::run_cloud_sign_in(bench.states, bench.cloud.base_url(), "ana@example.com", "password");
    if (!status) state.SkipWithError(status.error().c_str());
    auto check = std::async(std::launch::async, [&] {
      bench.compat.wait_for_recheck(std::chrono::seconds(10));
      cloud::fetch_server_health(bench.compat);
    });
    const auto client = cloud::build_cloud_client(bench.cloud.base_url(), "t", "u1", cloud::kPassTimeouts);
    auto read = cloud::send_gated_cloud_request(bench.compat, client.http,
                                         cloud::cloud_request(client, "GET", "/setup-fields", cloud::RequestFamily::catalogue));
    if (!read) state.SkipWithError("the gated read failed");
    check.wait();
  }
}
BENCHMARK(BM_SignInToFirstGatedRead)->Unit(benchmark::kMillisecond);

}  // namespace
