// The Cloud screen's read of the last pass (`last_sync_pass`: the kept pass read and written as the
// answer) after a pass in which 50,000 sessions failed for one reason (their files on a drive that
// is not plugged in), beside the same read after a pass that moved nothing, its reference; and the
// keeping of such a pass at its end. Reports the kept pass's size: a group per reason, whatever the
// count of sessions.

#include <benchmark/benchmark.h>

#include <string>

#include "base/json/json.hpp"
#include "cloud/state.hpp"
#include "library/settings.hpp"
#include "sync/pass_result.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace {

using namespace corvale_desktop;
using answers::SyncPassResult;
namespace db = corvale_core::db;

constexpr int kFailed = 50'000;

SyncPassResult failed_pass(int sessions) {
  SyncPassResult pass;
  for (int i = 0; i < sessions; ++i) {
    pass.results.push_back({"gone-" + std::to_string(i), corvale_core::SyncState::failed, std::nullopt,
                            "could not read the session's file: No such file or directory"});
  }
  return pass;
}

struct Library {
  testkit::TempDir dir;
  corvale_core::library::LibraryConnection library = open();
  cloud::CloudState state;
  cloud::CloudSignIn sign_in{"http://127.0.0.1:9/api/v1", "ana@example.com", "Ana", "u1", "tok", std::nullopt};

  corvale_core::library::LibraryConnection open() {
    testkit::seed_library_file(dir / "seeded.sqlite", [](db::Connection& c) {
      for (int i = 0; i < 3; ++i) testkit::seed_session(c, "gone-" + std::to_string(i), {{"sync_state", "failed"}});
    });
    return testkit::open_library_copy(dir / "seeded.sqlite", dir / "library.sqlite");
  }
  void keep(const SyncPassResult& pass) {
    cloud::set_signed_in_state(state, sign_in, false);
    sync::record_sync_pass_end(library, state, sign_in, pass, "2026-12-18T07:00:00.5Z");
  }
  std::size_t kept_bytes() {
    auto kept = library.with([](db::Connection& c) { return corvale_core::library::get_setting(c, "sync_last_pass"); });
    return kept && *kept ? (*kept)->size() : 0;
  }
};

// The command's work, once a round: the kept pass read under the library lock and written as the
// answer.
void read_rounds(benchmark::State& state, Library& lib) {
  for (auto _ : state) {
    auto read = lib.library.with([](db::Connection& c) { return sync::read_last_sync_pass(c); });
    if (!read || !*read || !**read) {
      state.SkipWithError("the last pass did not read");
      break;
    }
    benchmark::DoNotOptimize(corvale_core::json::write_value(***read));
  }
  state.counters["kept_bytes"] = static_cast<double>(lib.kept_bytes());
}

void BM_LastPassRead(benchmark::State& state) {
  Library lib;
  lib.keep(failed_pass(static_cast<int>(state.range(0))));
  read_rounds(state, lib);
}
BENCHMARK(BM_LastPassRead)->ArgName("failed")->Arg(0)->Arg(kFailed)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The same read of such a pass kept by an older release, with every session's outcome in it: the
// cost the Cloud screen had (the read groups it each time, as it does not write it back).
void BM_LastPassReadOlder(benchmark::State& state) {
  Library lib;
  SyncPassResult pass = failed_pass(kFailed);
  (void)lib.library.with([&](db::Connection& c) {
    return corvale_core::library::set_setting(
        c, "sync_last_pass", corvale_core::json::to_json(answers::LastSyncPass{"2026-12-18T07:00:00.5Z", pass}).value());
  });
  read_rounds(state, lib);
}
BENCHMARK(BM_LastPassReadOlder)->Unit(benchmark::kMillisecond)->Repetitions(5);

// The end of such a pass: grouped, named and kept.
void BM_LastPassKeep(benchmark::State& state) {
  Library lib;
  const SyncPassResult pass = failed_pass(static_cast<int>(state.range(0)));
  for (auto _ : state) lib.keep(pass);
  state.counters["kept_bytes"] = static_cast<double>(lib.kept_bytes());
}
BENCHMARK(BM_LastPassKeep)->ArgName("failed")->Arg(0)->Arg(kFailed)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace
