// The set-based reads of the recording screens on generated libraries: the coverage of the video
// each session shows, read for many sessions at once, answers what the per-session reads answer;
// the candidate sessions read near a recording's time rank exactly as when every live session is
// read; and neither the video statuses nor the recording detail run more statements when the
// library holds more sessions.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "base/time_text.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"
#include "library/video.hpp"
#include "library/video_listings.hpp"
#include "video/candidates.hpp"
#include "video/detail.hpp"
#include "video/listings.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video::recording_tests {
namespace {

namespace lib = corvale_core::library;
using corvale_core::alignment::Coverage;

std::string numbered(std::string_view prefix, int n) { return std::string(prefix) + std::to_string(n); }

std::string utc_at(std::int64_t unix_s) {
  return *corvale_core::format_rfc3339(*corvale_core::from_unix_ms(unix_s * 1000));
}

// How many statements the read starts.
int statements_of(Connection& c, const std::function<void()>& read) {
  int count = 0;
  sqlite3_trace_v2(
      c.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void*) {
        ++*static_cast<int*>(context);
        return 0;
      },
      &count);
  read();
  sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
  return count;
}

// Sessions with and without racing laps, recordings with chapters on disk, off disk or none, with
// and without trims, and per session two alignments: confirmed or not, with sync points or not, and
// in some sessions confirmed at the same instant (the later change shows).
void seed_coverage_library(VideoLibrary& lib, int sessions) {
  for (int i = 0; i < sessions; ++i) {
    const std::string session = numbered("s", i);
    if (i == 7) {
      lib.session(session, {{"deleted_at", "2024-06-01T00:00:00Z"}});
    } else {
      lib.session(session);
    }
    if (i % 5 != 0) {
      lib.lap(session, 1, 30'000, "out_lap");
      for (int n = 0; n <= i % 3; ++n) lib.lap(session, n + 2, 60'000 + 1'000 * i);
      lib.lap(session, 3 + i % 3, 30'000, "in_lap");
    }
    const std::string a = session + "-a";
    const std::string b = session + "-b";
    lib.recording(a, {{"duration_s", 100.0 + 20.0 * i}});
    lib.recording(b, {{"duration_s", 400.0}});
    lib.chapter(a, 1, 0.0, 100.0 + 20.0 * i);
    if (i % 4 == 1) lib.chapter(b, 1, 0.0, 400.0, false);
    if (i % 4 >= 2) lib.chapter(b, 1, 0.0, 400.0);
    if (i % 3 == 0) lib.sql("INSERT INTO trims (recording_id, trim_start_s, trim_end_s) VALUES ('" + a + "', 10, 90)");
    const std::string elapsed = std::to_string((i % 4) * 20);
    const std::string anchors = R"([{"elapsed_s":)" + elapsed + R"(.0,"video_s":0.0}])";
    lib.link(a, session, {.anchors = anchors, .method = "gps",
                          .confirmed_at = i % 2 == 0 ? std::optional<std::string>("2024-06-01T10:00:00.000Z")
                                                     : std::nullopt,
                          .updated_at = "2024-06-01T10:00:00.000Z"});
    const bool tie = i % 6 == 0;
    lib.link(b, session, {.anchors = i % 7 == 3 ? "[]" : R"([{"elapsed_s":0.0,"video_s":5.0}])", .method = "gps",
                          .confirmed_at = i % 3 == 2   ? std::nullopt
                                          : tie        ? std::optional<std::string>("2024-06-01T10:00:00.000Z")
                                                       : std::optional<std::string>("2024-06-02T10:00:00.000Z"),
                          .updated_at = tie ? "2024-06-03T10:00:00.000Z" : "2024-06-02T10:00:00.000Z"});
  }
}

TEST(VideoCoverages, OneReadForManySessionsAnswersThePerSessionReads) {
  VideoLibrary lib;
  constexpr int kSessions = 24;
  seed_coverage_library(lib, kSessions);

  lib.on([&](Connection& c) {
    auto statuses = query_session_video_statuses(c);
    EXPECT_TRUE(statuses) << statuses.error();
    std::vector<std::string> ids;
    for (int i = 0; i < kSessions; ++i) ids.push_back(numbered("s", i));
    auto coverages = lib::read_confirmed_video_coverages(c, ids);
    EXPECT_TRUE(coverages);
    std::set<std::optional<Coverage>> seen;
    for (const answers::SessionVideoStatus& status : *statuses) {
      if (status.kind != answers::VideoStatusKind::synced) continue;
      // The coverage that a status shows, read alone for its alignment.
      auto alone = lib::alignment_coverage(c, status.session_id, status.recording_id);
      EXPECT_TRUE(alone);
      EXPECT_EQ(status.coverage, *alone) << status.session_id;
      seen.insert(status.coverage);
      // The session's own confirmed video, as the session pickers read it: the same one, but where
      // two were confirmed at the same instant (the single read takes either then).
      const int i = std::stoi(status.session_id.substr(1));
      const auto found = coverages->find(status.session_id);
      if (found == coverages->end()) {
        ADD_FAILURE() << "no coverage read for " << status.session_id;
        continue;
      }
      EXPECT_EQ(found->second, *alone) << status.session_id;
      if (i % 6 == 0) {
        EXPECT_EQ(status.recording_id, status.session_id + "-b") << "the later change shows";
        continue;
      }
      auto session_video = lib::session_video_coverage(c, status.session_id);
      EXPECT_TRUE(session_video);
      EXPECT_EQ(found->second.value_or(Coverage::None), *session_video) << status.session_id;
    }
    EXPECT_FALSE(coverages->contains("s5")) << "nothing confirmed";
    EXPECT_EQ(seen, (std::set<std::optional<Coverage>>{std::nullopt, Coverage::None, Coverage::Partial,
                                                        Coverage::Full}))
        << "the generated library shows every coverage";
    auto live = lib::read_confirmed_video_coverages(c, std::nullopt);
    EXPECT_TRUE(live);
    EXPECT_FALSE(live->contains("s7")) << "in the trash";
    EXPECT_TRUE(coverages->contains("s7"));
    return 0;
  });
}

// A recording and sessions around it: started by the GPS clock (some moved by a clock offset from
// far away), by the logger's local day and time only, with a GPS start that does not read, without
// any start, lasting days, tied with another, in the trash, and far from the recording.
void seed_candidate_library(VideoLibrary& lib, std::int64_t around) {
  lib.track("milan");
  struct Generated {
    double offset_h;
    std::int64_t length_s;
    std::string kind;
  };
  const std::vector<Generated> generated{
      {-240, 600, "gps"},   {-49, 600, "gps"},     {-30, 600, "gps"},      {-25, 3'600, "gps"},
      {-2, 600, "gps"},     {-1, 7'200, "gps"},    {-0.25, 1'200, "gps"},  {-0.25, 1'200, "gps"},
      {0, 300, "gps"},      {0.1, 300, "wall"},    {0.5, 900, "wall"},     {-3, 600, "wall"},
      {1, 600, "bad-gps"},  {3, 600, "none"},      {20, 600, "gps"},       {26, 600, "wall"},
      {50, 600, "gps"},     {200, 600, "wall"},    {-60, 600, "offset"},   {60, 600, "offset"},
      {-72, 4 * 86'400, "gps"}, {-0.5, 900, "binned"}, {0.2, 0, "gps"},
  };
  int n = 0;
  for (const Generated& g : generated) {
    const std::string id = numbered("c", n);
    const std::int64_t start = around + static_cast<std::int64_t>(g.offset_h * 3600);
    const std::string gps = utc_at(start);
    const std::string day = gps.substr(0, 10);
    const std::string metadata = R"({"time":")" + gps.substr(11, 8) + R"("})";
    // A clock offset of a day and a half brings the stored start that far from the true one.
    const std::string moved = utc_at(start - (g.offset_h < 0 ? -1 : 1) * 129'600);
    const std::string pilot = n % 3 == 0 ? "Ana Lima" : "Bo Ek";
    lib.on([&](Connection& c) {
      if (g.kind == "gps" || g.kind == "binned") {
        const corvale_core::db::Param binned =
            g.kind == "binned" ? corvale_core::db::Param("2024-06-01T00:00:00Z") : corvale_core::db::Param(nullptr);
        testkit::seed_session(c, id, {{"track_id", "milan"}, {"session_date", day}, {"pilot", pilot},
                                      {"gps_start_utc", gps}, {"time_sync_fidelity", "gps"}, {"deleted_at", binned}});
      } else if (g.kind == "offset") {
        testkit::seed_session(c, id, {{"session_date", day}, {"pilot", pilot}, {"gps_start_utc", moved},
                                      {"sync_offset_ms", (g.offset_h < 0 ? -1 : 1) * 129'600'000LL}});
      } else if (g.kind == "wall") {
        testkit::seed_session(c, id, {{"session_date", day}, {"pilot", pilot}, {"metadata", metadata}});
      } else if (g.kind == "bad-gps") {
        testkit::seed_session(c, id, {{"session_date", day}, {"gps_start_utc", "at ten"}, {"metadata", metadata}});
      } else {
        testkit::seed_session(c, id, {{"session_date", day}, {"pilot", pilot}});
      }
      return 0;
    });
    // Laps of a minute at most, the last one shorter; a session of length 0 has none.
    for (std::int64_t left = g.length_s, lap = 1; left > 0; ++lap) {
      const std::int64_t time_s = std::min<std::int64_t>(left, g.length_s > 86'400 ? 86'400 : 60);
      lib.lap(id, static_cast<int>(lap), time_s * 1000);
      left -= time_s;
    }
    ++n;
  }
}

TEST(CandidateSessions, ReadNearTheRecordingRankAsEveryLiveSession) {
  VideoLibrary lib;
  const std::int64_t around = 1'714'557'900;  // 2024-05-01T10:05:00Z
  seed_candidate_library(lib, around);
  struct Recording {
    std::int64_t start;
    double length_s;
  };
  const std::vector<Recording> recordings{{around, 600.0},         {around - 1'800, 3'600.0}, {around + 5 * 3600, 0.0},
                                          {around + 50 * 3600, 900.0}, {around - 100 * 3600, 600.0}};
  lib.on([&](Connection& c) {
    auto every = load_session_match_entries(c, std::nullopt);
    EXPECT_TRUE(every);
    auto list = lib::query_session_list(c);
    EXPECT_TRUE(list);
    std::map<std::string, lib::SessionListEntry> listed;
    for (lib::SessionListEntry& entry : *list) listed.emplace(entry.id, std::move(entry));
    for (const Recording& r : recordings) {
      const DateTime start = *corvale_core::from_unix_ms(r.start * 1000);
      auto near = load_session_match_entries(c, corvale_core::video_library::TimeWindow{start, r.length_s});
      EXPECT_TRUE(near);
      EXPECT_LT(near->size(), every->size()) << "only the sessions near the recording are read";
      const auto ranked = rank_candidate_sessions(*near, start, r.length_s, "Ana");
      EXPECT_EQ(ranked, rank_candidate_sessions(*every, start, r.length_s, "Ana")) << r.start;
      if (r.start == around) {
        EXPECT_GT(ranked.size(), 10u);
      }
      // Each candidate's row is the session list's.
      for (const answers::RecordingCandidate& candidate : ranked) {
        const answers::LocalSessionRow& row = candidate.session;
        const lib::SessionListEntry& entry = listed.at(row.id);
        EXPECT_EQ(row, (answers::LocalSessionRow{entry.id, entry.name, entry.session_date,
                                                  lib::read_session_metadata_json(entry.metadata).time,
                                                  entry.track_name, entry.track_short_name, entry.pilot,
                                                  entry.lap_count, entry.best_lap_ms, entry.sync_state,
                                                  entry.cloud_id, entry.device_id, Coverage::None}));
      }
    }
    return 0;
  });
}

// Each way a session can lie near a recording, beside sessions just outside: the sessions read near
// it are exactly those that its window's days, moved GPS starts, unreadable GPS starts and lengths
// take, written here as plain conditions over every session, in the same order.
TEST(CandidateSessions, ReadNearTheRecordingAreEverySessionItsWindowTakes) {
  using corvale_core::db::Param;
  VideoLibrary lib;
  // The recording starts at 2024-05-01T10:05:00Z and lasts ten minutes: its window runs from
  // 2024-04-27T10:05:00Z (four days before) to 2024-05-04T10:15:00Z (three days after its end).
  const std::int64_t start_s = 1'714'557'900;
  const double length_s = 600.0;
  struct Case {
    std::string_view what;
    std::string day;
    Param gps = nullptr;
    Param offset_ms = nullptr;
    std::int64_t laps_ms = 60'000;
    bool binned = false;
    bool near = true;
  };
  constexpr std::int64_t kThreeWeeksMs = 21LL * 86'400'000;
  const Param none = nullptr;
  const std::vector<Case> cases{
      {"the recording's day, no GPS start", "2024-05-01"},
      {"the window's first day", "2024-04-27"},
      {"the day the window ends, which it leaves out", "2024-05-04", none, none, 60'000, false, false},
      {"a week before, no GPS start", "2024-04-20", none, none, 60'000, false, false},
      {"a GPS start in the window on another day", "2024-04-10", "2024-05-02T08:00:00.000Z"},
      {"a GPS start at the window's first instant", "2024-04-10", "2024-04-27T10:05:00.000Z"},
      {"a GPS start just after the window", "2024-04-10", "2024-05-04T10:16:00Z", none, 60'000, false, false},
      {"a GPS start moved into the window by the clock offset", "2024-04-10", "2024-04-10T08:00:00Z", kThreeWeeksMs},
      {"a GPS start moved out of the window by the clock offset", "2024-04-10", "2024-05-01T08:00:00Z",
       -kThreeWeeksMs, 60'000, false, false},
      {"a clock offset past the start keys' range", "2024-04-10", "1041-12-21T10:00:00Z", 358'800 * 86'400'000LL},
      {"a GPS start with a zone", "2024-04-10", "2024-05-01T12:00:00+02:00"},
      {"a GPS start with a zone, outside", "2024-04-10", "2024-05-10T12:00:00+02:00", none, 60'000, false, false},
      {"a GPS start written with a space", "2024-04-10", "2024-05-01 10:00:00"},
      {"a GPS start as a Julian day", "2024-04-10", "2460432.0"},
      {"a GPS start on a day that does not exist", "2024-04-10", "2024-04-31T10:00:00Z"},
      {"a GPS start at hour 24", "2024-04-10", "2024-05-01T24:00:00Z"},
      {"a GPS start that does not read, far away", "2023-01-01", "at ten"},
      {"ten days long, begun before the window", "2024-04-01", "2024-04-01T10:00:00Z", none, 864'000'000},
      {"exactly a day long, before the window", "2024-04-01", "2024-04-01T10:00:00Z", none, 86'400'000, false, false},
      {"in the trash, on the recording's day", "2024-05-01", none, none, 60'000, true, false},
      {"in the trash, ten days long", "2024-04-01", "2024-04-01T10:00:00Z", none, 864'000'000, true, false},
  };
  std::set<std::string> near;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& one = cases[i];
    const std::string id = numbered("w", static_cast<int>(i));
    lib.session(id, {{"session_date", one.day}, {"gps_start_utc", one.gps}, {"sync_offset_ms", one.offset_ms},
                     {"deleted_at", one.binned ? Param("2024-06-01T00:00:00Z") : Param(nullptr)}});
    lib.lap(id, 1, one.laps_ms);
    if (one.near) near.insert(id);
  }
  lib.on([&](Connection& c) {
    const DateTime start = *corvale_core::from_unix_ms(start_s * 1000);
    auto read = load_session_match_entries(c, corvale_core::video_library::TimeWindow{start, length_s});
    if (!read) {
      ADD_FAILURE() << read.error();
      return 0;
    }
    std::vector<std::string> ids;
    for (const SessionMatchEntry& entry : *read) ids.push_back(entry.match.id);
    const auto julian_day = [](double unix_s) { return unix_s / 86'400.0 + 2'440'587.5; };
    const double from_s = static_cast<double>(start_s) - 4 * 86'400.0;
    const double to_s = static_cast<double>(start_s) + length_s + 3 * 86'400.0;
    auto plain = c.prepare(
        "SELECT id FROM sessions WHERE deleted_at IS NULL AND ((session_date >= ?1 AND session_date < ?2) OR "
        "julianday(gps_start_utc) + COALESCE(sync_offset_ms, 0) / 86400000.0 BETWEEN ?3 AND ?4 OR (gps_start_utc "
        "IS NOT NULL AND julianday(gps_start_utc) IS NULL) OR id IN (SELECT session_id FROM laps GROUP BY "
        "session_id HAVING SUM(lap_time_ms) > 86400000)) ORDER BY session_date DESC, created_at DESC, rowid");
    EXPECT_TRUE(plain);
    const Param bounds[] = {"2024-04-27", "2024-05-04", julian_day(from_s), julian_day(to_s)};
    auto expected = plain->query(corvale_core::db::Params(bounds), [](const corvale_core::db::Row& row) {
      return row.text(0);
    });
    EXPECT_TRUE(expected);
    EXPECT_EQ(ids, *expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string id = numbered("w", static_cast<int>(i));
      EXPECT_EQ(std::ranges::find(ids, id) != ids.end(), near.contains(id)) << cases[i].what;
    }
    return 0;
  });
}

TEST(RecordingReads, StatementsDoNotGrowWithTheSessions) {
  // Every session of the day is a candidate of the recording and has a confirmed video.
  const auto statements = [](int sessions) {
    VideoLibrary lib;
    lib.recording("r", {{"recorded_at", "2024-05-01T10:05:00Z"}, {"duration_s", 600.0}, {"camera_serial", "C1"}});
    lib.chapter("r", 1, 0.0, 600.0);
    for (int i = 0; i < sessions; ++i) {
      const std::string session = numbered("s", i);
      const std::string video = numbered("v", i);
      lib.session(session, {{"gps_start_utc", "2024-05-01T10:00:00Z"}});
      lib.lap(session, 1, 60'000);
      lib.recording(video, {{"duration_s", 100.0}});
      lib.chapter(video, 1, 0.0, 100.0);
      lib.link(video, session, {.anchors = R"([{"elapsed_s":0.0,"video_s":0.0}])", .method = "gps",
                                .confirmed_at = "2024-06-01T10:00:00.000Z"});
    }
    return lib.on([](Connection& c) {
      int detail_candidates = 0;
      const int statuses = statements_of(c, [&] { EXPECT_TRUE(query_session_video_statuses(c)); });
      const int detail = statements_of(c, [&] {
        auto read = build_recording_detail(c, "r");
        EXPECT_TRUE(read) << read.error();
        for (const auto& candidate : read->candidates) detail_candidates += candidate.session.video == Coverage::Full;
      });
      return std::tuple{statuses, detail, detail_candidates};
    });
  };
  const auto [statuses_few, detail_few, covered_few] = statements(2);
  const auto [statuses_many, detail_many, covered_many] = statements(6);
  EXPECT_EQ(covered_few, 2);
  EXPECT_EQ(covered_many, 6);
  EXPECT_EQ(statuses_many, statuses_few);
  EXPECT_EQ(detail_many, detail_few);
}

}  // namespace
}  // namespace corvale_desktop::video::recording_tests
