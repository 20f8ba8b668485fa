// The recording screens on a library of 10,000 sessions (an hour apart, five laps each) and 1,000
// recordings (two chapters each, every one linked to three sessions and recorded while the first of
// them ran): the list of every recording, the video status of every session, the recordings that
// could belong to one session, and the recording detail answered after an alignment edit. The
// listings and the video statuses read a fixed number of statements whatever the number of
// recordings or sessions; the detail reads only the sessions near the recording's time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "library/connection.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"
#include "video/alignments.hpp"
#include "video/listings.hpp"

namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;
namespace video = corvale_desktop::video;

constexpr std::int64_t kSessions = 10'000;
constexpr std::int64_t kRecordings = 1'000;

std::string numbered(std::string_view prefix, std::int64_t n) {
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012lld", static_cast<long long>(n));
  return std::string(prefix) + digits;
}
std::string session_id(std::int64_t n) { return numbered("5e55105e-0000-4000-8000-", n); }
std::string recording_id(std::int64_t n) { return numbered("7ec07ec0-0000-4000-8000-", n); }

struct VideoLibrary {
  testkit::TempDir dir;
  std::optional<db::Connection> connection;

  VideoLibrary() {
    auto opened = library::open_library(dir / "library.sqlite");
    if (!opened) std::abort();
    connection.emplace(std::move(*opened));
    db::Connection& c = *connection;
    testkit::seed_logged_sessions(c, {.sessions = kSessions});
    testkit::run_sql(c, "BEGIN");
    for (std::int64_t r = 0; r < kRecordings; ++r) {
      const std::string id = recording_id(r);
      const std::int64_t first = r * (kSessions / kRecordings);
      // Session i starts i hours after the first one; the recording starts ten minutes into it.
      const std::string recorded_at = testkit::query_text(
          c, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', gps_start_utc, '+10 minutes') FROM sessions WHERE id = '" +
                 session_id(first) + "'");
      testkit::seed_recording(c, id, {{"recorded_at", recorded_at}, {"duration_s", 900.0},
                                      {"camera_serial", "CAM-" + std::to_string(r % 10)}});
      for (int n = 1; n <= 2; ++n) {
        testkit::insert_row(c, "recording_chapters",
                            {{"id", id + "-" + std::to_string(n)}, {"recording_id", id}, {"chapter_no", n},
                             {"file_hash", id + "-hash-" + std::to_string(n)}, {"original_filename", "GX010042.MP4"},
                             {"library_path", (dir / "videos" / id / std::to_string(n)).string()},
                             {"offset_s", 450.0 * (n - 1)}, {"duration_s", 450.0}, {"size_bytes", 1'000'000},
                             {"on_disk", true}});
      }
      for (std::int64_t k = 0; k < 3; ++k) {
        testkit::insert_row(c, "alignments",
                            {{"id", id + "-a" + std::to_string(k)}, {"recording_id", id},
                             {"session_id", session_id(first + k)},
                             {"anchors", R"([{"elapsed_s":10.0,"video_s":0.0},{"elapsed_s":310.0,"video_s":300.0}])"},
                             {"method", "gps"},
                             {"confirmed_at", k == 0 ? db::Param("2024-06-01T00:00:00.000Z") : db::Param(nullptr)}});
      }
    }
    testkit::run_sql(c, "COMMIT");
  }
};

db::Connection& connection() {
  static VideoLibrary library;
  return *library.connection;
}

template <typename Read>
void measure(benchmark::State& state, Read read) {
  db::Connection& c = connection();
  for (auto _ : state) {
    auto result = read(c);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_ListAllRecordings(benchmark::State& state) { measure(state, video::list_recording_summaries); }
BENCHMARK(BM_ListAllRecordings)->Unit(benchmark::kMillisecond);

void BM_SessionVideoStatuses(benchmark::State& state) { measure(state, video::query_session_video_statuses); }
BENCHMARK(BM_SessionVideoStatuses)->Unit(benchmark::kMillisecond);

void BM_RecordingsForSession(benchmark::State& state) {
  measure(state, [](db::Connection& c) { return video::rank_recordings_for_session(c, session_id(5'000)); });
}
BENCHMARK(BM_RecordingsForSession)->Unit(benchmark::kMillisecond);

void BM_SessionRecordings(benchmark::State& state) {
  measure(state, [](db::Connection& c) { return video::list_session_recordings(c, session_id(5'000)); });
}
BENCHMARK(BM_SessionRecordings)->Unit(benchmark::kMillisecond);

// An alignment stored again (the edit) and the detail it answers, candidates included.
void BM_DetailAfterAlignmentEdit(benchmark::State& state) {
  const std::vector<corvale_core::Anchor> anchors{{12.0, 0.0}, {312.0, 300.0}};
  measure(state, [&](db::Connection& c) {
    return video::write_alignment(c, recording_id(500), session_id(5'000), anchors, "manual", std::nullopt);
  });
}
BENCHMARK(BM_DetailAfterAlignmentEdit)->Unit(benchmark::kMillisecond);

}  // namespace
