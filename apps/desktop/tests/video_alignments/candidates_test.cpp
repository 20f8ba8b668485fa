// Candidate sessions of a recording: sessions generated at known offsets from a recording answer
// those offsets and overlaps, ranked by overlap, driver and nearness; the session's start comes
// from its GPS clock or, failing that, from the logger's local day and time.

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/time_text.hpp"
#include "commands/recordings.hpp"
#include "library/device_assignments.hpp"
#include "video/candidates.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video::recording_tests {
namespace {

std::string utc_text(std::int64_t unix_s) {
  return *corvale_core::format_rfc3339(*corvale_core::from_unix_ms(unix_s * 1000));
}

TEST(SessionStart, FromTheGpsClockElseTheLocalDayAndTime) {
  const std::optional<std::string> gps = "2024-05-04T10:00:00Z";
  struct Case {
    std::optional<std::string> gps_start;
    std::optional<std::int64_t> sync_offset_ms;
    std::optional<std::string> fidelity;
    std::optional<std::string> start_utc;
    bool known;
  };
  const std::vector<Case> cases{
      {gps, 1500, std::nullopt, "2024-05-04T10:00:01.5Z", true},
      {gps, std::nullopt, "gps", "2024-05-04T10:00:00Z", true},
      {gps, std::nullopt, "none", "2024-05-04T10:00:00Z", false},
      {gps, std::nullopt, "GPS", "2024-05-04T10:00:00Z", false},
  };
  for (const Case& c : cases) {
    const SessionStart start = resolve_session_start_instant("2024-05-04", "09:15:00", c.gps_start, c.sync_offset_ms,
                                                             c.fidelity);
    ASSERT_TRUE(start.start);
    EXPECT_EQ(corvale_core::compare_instants(*start.start, *corvale_core::parse_rfc3339(*c.start_utc)),
              std::strong_ordering::equal)
        << *c.start_utc;
    EXPECT_EQ(start.start_known, c.known) << *c.start_utc;
  }
  EXPECT_EQ(gps_start_with_offset(gps, 1500).and_then([](const DateTime& t) {
    return std::optional(*corvale_core::format_rfc3339(t));
  }),
            "2024-05-04T10:00:01.5Z");
  EXPECT_EQ(gps_start_with_offset("not a time", 0), std::nullopt);

  // Without GPS time: the logger's wall clock in this computer's zone, never known.
  const SessionStart local = resolve_session_start_instant("2024-05-04", "09:15:00", std::nullopt, 5000, "gps");
  ASSERT_TRUE(local.start);
  EXPECT_FALSE(local.start_known);
  DateTime wall = *local.start;
  wall.utc += std::chrono::seconds(wall.offset_seconds);
  wall.offset_seconds = 0;
  EXPECT_EQ(corvale_core::format_rfc3339(wall), "2024-05-04T09:15:00Z");
  EXPECT_FALSE(resolve_session_start_instant("2024-05-04", std::nullopt, std::nullopt, std::nullopt, std::nullopt)
                   .start);
}

// A recording at 10:05 UTC of 600 s and sessions generated around it, each at a known offset
// (session start minus recording start) and with a known length.
struct GeneratedSession {
  std::string id;
  std::int64_t offset_s;
  std::int64_t length_s;
  std::optional<std::string> pilot;
  double overlap_s;  // what the generator puts in
};

TEST(CandidateSessions, GeneratedOffsetsComeBackRanked) {
  VideoLibrary lib;
  const std::int64_t recording_start = 1'714'557'900;  // 2024-05-01T10:05:00Z
  lib.track("milan");
  lib.recording("r1", {{"recorded_at", utc_text(recording_start)}, {"duration_s", 600.0},
                       {"camera_serial", "CAM-1"}});
  lib.on([](Connection& c) {
    using namespace std::chrono;
    return corvale_core::library::assign_device(c, "camera", "CAM-1", "Ana", std::nullopt,
                                                year_month_day{year{2024}, January, day{1}})
        .has_value();
  });
  const std::vector<GeneratedSession> generated{
      {"whole", -300, 1200, "Bo Ek", 600.0},      // covers the whole recording
      {"late", 400, 300, "Bo Ek", 200.0},         // starts inside, runs past the end
      {"own-short", 500, 100, "ana lima", 100.0},  // the driver's own: first despite the least overlap
      {"near", 300, 200, "Bo Ek", 200.0},         // as much overlap as "late", nearer the start
      {"after", 1200, 300, std::nullopt, 0.0},     // the same day, no overlap
      {"other-day", 86'400, 300, std::nullopt, -1}, // left out
  };
  for (const GeneratedSession& g : generated) {
    const std::int64_t start = recording_start + g.offset_s;
    lib.session(g.id, {{"track_id", "milan"},
                       {"session_date", utc_text(start).substr(0, 10)},
                       {"gps_start_utc", utc_text(start)},
                       {"time_sync_fidelity", "gps"},
                       {"pilot", g.pilot}});
    lib.lap(g.id, 1, g.length_s * 1000);
  }
  lib.session("no-start", {{"session_date", "2024-05-01"}});  // no GPS start, no time: kept last
  // Another camera's confirmed video covers the whole of "whole".
  lib.recording("cam2", {{"duration_s", 1300.0}});
  lib.chapter("cam2", 1, 0.0, 1300.0);
  lib.link("cam2", "whole", {.anchors = R"([{"elapsed_s":0.0,"video_s":0.0}])", .method = "gps",
                             .confirmed_at = "2024-06-01T00:00:00.000Z"});
  lib.session("binned", {{"gps_start_utc", utc_text(recording_start)}, {"deleted_at", "2024-06-01T00:00:00Z"}});

  auto candidates = commands::find_candidate_sessions(lib.library, "r1");
  ASSERT_TRUE(candidates) << candidates.error();
  std::vector<std::string> order;
  for (const auto& c : *candidates) order.push_back(c.session.id);
  EXPECT_EQ(order, (std::vector<std::string>{"own-short", "whole", "near", "late", "after", "no-start"}));
  for (const auto& candidate : *candidates) {
    const auto g = std::ranges::find(generated, candidate.session.id, &GeneratedSession::id);
    if (g == generated.end()) {
      EXPECT_EQ(candidate.offset_s, std::nullopt);
      EXPECT_EQ(candidate.overlap_s, 0.0);
      continue;
    }
    EXPECT_EQ(candidate.offset_s, static_cast<double>(g->offset_s)) << g->id;
    EXPECT_EQ(candidate.overlap_s, g->overlap_s) << g->id;
    EXPECT_EQ(candidate.length_s, static_cast<double>(g->length_s)) << g->id;
    EXPECT_EQ(candidate.same_driver, g->id == "own-short") << g->id;
    EXPECT_TRUE(candidate.start_known) << g->id;
    EXPECT_EQ(candidate.zone, "Europe/Rome") << g->id;
    EXPECT_EQ(candidate.start_utc, utc_text(recording_start + g->offset_s)) << g->id;
    EXPECT_EQ(candidate.driver, g->pilot) << g->id;
    EXPECT_EQ(candidate.session.video, g->id == "whole" ? corvale_core::alignment::Coverage::Full
                                                        : corvale_core::alignment::Coverage::None)
        << g->id;
  }

  // The detail carries the same list and the camera's driver on the recording's day.
  auto detail = commands::read_recording_detail(lib.library, "r1");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->candidates, *candidates);
  EXPECT_EQ(detail->driver_name, "Ana");
}

// A kart session timed only by the logger's wall clock (4:44 PM at a track in France) and a camera
// recording of the same minutes: the wall clock is read in the zone the session's track lies in,
// so the library gives the same match both ways under any zone of this computer.
TEST(CandidateSessions, ALoggersWallClockIsReadInTheSessionsOwnZone) {
  VideoLibrary lib;
  lib.track("grenoble", {{"lat", 45.19}, {"lon", 5.72}});
  lib.session("wall", {{"track_id", "grenoble"}, {"session_date", "2019-11-18"}, {"metadata", R"({"time":"16:44:00"})"}});
  lib.lap("wall", 1, 600'000);
  lib.recording("r1", {{"recorded_at", "2019-11-18T15:45:32Z"}, {"duration_s", 600.0}});
  lib.chapter("r1", 1, 0.0, 600.0);
  // Another session of that wall clock at a place without a zone (the open sea): this computer's zone.
  lib.track("at-sea", {{"lat", 0.0}, {"lon", -30.0}});
  lib.session("at-sea", {{"track_id", "at-sea"}, {"session_date", "2019-11-18"}, {"metadata", R"({"time":"16:44:00"})"}});
  lib.lap("at-sea", 1, 600'000);

  const char* saved = std::getenv("TZ");
  const std::string saved_tz = saved ? saved : "";
  for (const std::string zone : {"Europe/Madrid", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    ::setenv("TZ", zone.c_str(), 1);
    auto candidates = commands::find_candidate_sessions(lib.library, "r1");
    ASSERT_TRUE(candidates) << candidates.error();
    const auto wall = std::ranges::find(*candidates, std::string("wall"), [](const auto& c) { return c.session.id; });
    ASSERT_NE(wall, candidates->end()) << zone;
    EXPECT_EQ(wall->offset_s, -92.0) << zone;  // 15:44:00 UTC, 92 s before the recording
    EXPECT_EQ(wall->overlap_s, 508.0) << zone;
    EXPECT_EQ(wall->zone, "Europe/Paris") << zone;
    EXPECT_FALSE(wall->start_known) << zone;
    // The session's recordings: the same recording at the same offset, turned round.
    auto recordings = commands::read_recordings_for_session(lib.library, "wall");
    ASSERT_TRUE(recordings) << recordings.error();
    ASSERT_EQ(recordings->size(), 1u) << zone;
    EXPECT_EQ(recordings->front().recording.id, "r1") << zone;
    EXPECT_EQ(recordings->front().offset_s, 92.0) << zone;
    // Without a zone of its own the session's wall clock stays this computer's: 16:44 in Madrid is
    // the same minutes, in the other two zones it is hours away from the recording.
    const bool at_sea = std::ranges::any_of(*candidates, [](const auto& c) {
      return c.session.id == "at-sea" && c.offset_s == -92.0 && c.zone == std::nullopt;
    });
    EXPECT_EQ(at_sea, zone == "Europe/Madrid") << zone;
  }
  if (saved) {
    ::setenv("TZ", saved_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}

TEST(CandidateSessions, NoneWithoutARecordingTime) {
  VideoLibrary lib;
  lib.session("s1", {{"gps_start_utc", "2024-05-01T10:00:00Z"}});
  for (const char* recorded_at : {"", "yesterday"}) {
    const std::string id = std::string("r-") + recorded_at;
    if (*recorded_at) {
      lib.recording(id, {{"recorded_at", recorded_at}});
    } else {
      lib.recording(id);
    }
    auto candidates = commands::find_candidate_sessions(lib.library, id);
    ASSERT_TRUE(candidates) << candidates.error();
    EXPECT_TRUE(candidates->empty()) << recorded_at;
  }
}

}  // namespace
}  // namespace corvale_desktop::video::recording_tests
