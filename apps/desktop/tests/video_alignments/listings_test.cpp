// The recording listings on a real library file: the linked sessions of a recording in driving
// order with their zones, the summaries of every recording, the recordings tied to a session and
// those that could be, and the video status of each session.

#include <gtest/gtest.h>

#include "commands/recordings.hpp"
#include "library/device_assignments.hpp"
#include "video/linked_sessions.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video::recording_tests {
namespace {

using answers::LinkedSession;

// Reduces the rows to their ids, so that a whole order can be compared in one expectation.
std::vector<std::string> ids_of(const std::vector<LinkedSession>& sessions) {
  std::vector<std::string> ids;
  for (const LinkedSession& s : sessions) ids.push_back(s.session_id);
  return ids;
}

// Everything hangs on one recording, r1, so a single listing shows the order, the choice of zone
// and the handling of rows with missing or unreadable data.
TEST(LinkedSessions, InDrivingOrderWithTheirZones) {
  VideoLibrary lib;
  lib.track("milan");                                                  // 45, 9
  lib.track("at-sea", {{"lat", 0.0}, {"lon", -30.0}});                 // in no zone
  lib.session("afternoon", {{"track_id", "milan"}, {"metadata", R"({"time":"14:05:00"})"}});
  lib.session("morning", {{"track_id", "milan"}, {"metadata", R"({"time":"09:30:00"})"}});
  // Shares its date and time with morning, but has both a track in no zone and a device position,
  // so the zone has to come from the second source.
  lib.session("morning-gps", {{"track_id", "at-sea"}, {"metadata", R"({"time":"09:30:00"})"},
                              {"gps_start_utc", "2024-05-01T07:30:00Z"},
                              {"device_start_lat", 38.72}, {"device_start_lon", -9.14}});
  lib.session("untimed", {{"metadata", "not json"},
                          {"device_start_lat", 38.72}, {"device_start_lon", -9.14}});
  lib.session("day-before", {{"session_date", "2024-04-30"}, {"metadata", R"({"time":"23:00:00"})"}});
  lib.session("binned", {{"session_date", "2024-05-02"}, {"deleted_at", "2024-06-01T00:00:00Z"}});
  lib.session("gone");
  lib.recording("r1");
  // The links are made out of driving order, and morning is linked last, so the expected order
  // cannot come from the order of linking.
  for (const char* id : {"afternoon", "untimed", "morning-gps", "binned", "day-before", "gone"}) lib.link("r1", id);
  lib.link("r1", "morning", {.anchors = R"([{"elapsed_s":1.0,"video_s":2.0}])", .method = "gps",
                             .confirmed_at = "2024-06-01T10:00:00.000Z", .updated_at = "2024-06-02T00:00:00.000Z"});
  // With foreign keys enforced, the delete would be refused or would take the link along. Switched
  // off, it leaves a link whose session no longer exists, and the listing has to drop that row
  // without failing.
  lib.sql("PRAGMA foreign_keys = OFF; DELETE FROM sessions WHERE id = 'gone'; PRAGMA foreign_keys = ON;");

  auto linked = lib.on([](Connection& c) { return list_linked_sessions(c, "r1"); });
  ASSERT_TRUE(linked) << linked.error();
  // The date decides before the time: day-before leads despite its 23:00:00, and binned, dated
  // 2024-05-02, comes last. Being in the trash does not take a linked session off this list. On a
  // shared day, a session without a time follows the timed ones.
  EXPECT_EQ(ids_of(*linked), (std::vector<std::string>{"day-before", "morning", "morning-gps", "afternoon", "untimed",
                                                        "binned"}));
  // The search result is dereferenced directly, so the id must be one of those expected above.
  const auto find = [&](std::string_view id) {
    return *std::ranges::find(*linked, id, &LinkedSession::session_id);
  };
  EXPECT_EQ(find("morning").zone, "Europe/Rome");
  EXPECT_EQ(find("morning-gps").zone, "Europe/Lisbon");  // the track's position names no zone
  EXPECT_EQ(find("untimed").zone, "Europe/Lisbon");      // no track
  EXPECT_EQ(find("day-before").zone, std::nullopt);      // neither
  // Metadata that is not JSON costs the session only its time; the row itself is still listed.
  EXPECT_EQ(find("untimed").session_time, std::nullopt);
  EXPECT_EQ(find("morning").session_time, "09:30:00");
  EXPECT_TRUE(find("morning").confirmed);
  // Counts the entries of the anchors array given with the link, here one.
  EXPECT_EQ(find("morning").anchors, 1u);
  EXPECT_FALSE(find("afternoon").confirmed);
  EXPECT_EQ(find("afternoon").anchors, 0u);
  EXPECT_EQ(find("afternoon").track_city, std::nullopt);

  // An unknown recording is answered with an empty list, not an error.
  auto none = lib.on([](Connection& c) { return list_linked_sessions(c, "no-such"); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(RecordingListings, SummariesOfEveryRecordingNewestFirst) {
  VideoLibrary lib;
  lib.session("s1");
  lib.recording("old", {{"recorded_at", "2024-05-01T10:00:00Z"}, {"camera_model", "HERO12 Black"},
                        {"camera_serial", "C3441"}});
  lib.recording("new", {{"recorded_at", "2024-05-02T10:00:00Z"}});
  lib.recording("undated");
  // Chapter 2 is stored before chapter 1, so the names expected below, GX010042.MP4 first, show
  // that chapters are listed by their number and not as inserted.
  lib.chapter("old", 2, 600.0, 60.0);
  lib.chapter("old", 1, 0.0, 600.0);
  lib.link("old", "s1");

  auto listed = commands::read_all_recordings(lib.library);
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].id, "new");
  EXPECT_EQ((*listed)[0].camera_model, "camera");
  // Having no chapter missing is not enough: a recording with zero chapters must not count as on
  // disk.
  EXPECT_FALSE((*listed)[0].on_disk);  // no chapters
  EXPECT_EQ((*listed)[0].chapter_count, 0u);
  EXPECT_EQ((*listed)[1].id, "old");
  EXPECT_EQ((*listed)[1].camera_model, "HERO12 Black");
  EXPECT_TRUE((*listed)[1].on_disk);
  EXPECT_EQ((*listed)[1].chapter_names, (std::vector<std::string>{"GX010042.MP4", "GX020042.MP4"}));
  EXPECT_EQ((*listed)[1].sessions, std::vector<std::string>{"s1"});
  ASSERT_EQ((*listed)[1].linked_sessions.size(), 1u);
  // Without a recorded_at there is nothing to sort by, and such a recording goes after the dated
  // ones.
  EXPECT_EQ((*listed)[2].id, "undated");
}

TEST(RecordingListings, SessionVideoStatusesPickOneAlignmentPerLiveSession) {
  VideoLibrary lib;
  lib.session("s1");
  // The two laps make s1 120 s long, the length its video has to span for full coverage.
  lib.lap("s1", 1, 60'000);
  lib.lap("s1", 2, 60'000);
  lib.session("s2");
  lib.session("binned", {{"deleted_at", "2024-06-01T00:00:00Z"}});
  for (const char* id : {"r1", "r2", "r3", "r4"}) lib.recording(id, {{"duration_s", 200.0}});
  lib.chapter("r1", 1, 0.0, 200.0);
  lib.chapter("r3", 1, 0.0, 200.0);
  lib.link("r1", "s1", {.anchors = R"([{"elapsed_s":0.0,"video_s":0.0}])", .confirmed_at = "2024-06-01T10:00:00.000Z",
                        .updated_at = "2024-06-01T10:00:00.000Z"});
  // Changed a day later than the link of r1 but never confirmed: a confirmed alignment wins over a
  // newer unconfirmed one.
  lib.link("r2", "s1", {.updated_at = "2024-06-02T10:00:00.000Z"});
  lib.link("r3", "s2", {.updated_at = "2024-06-01T10:00:00.000Z"});
  // Neither link of s2 is confirmed, so the later updated_at decides, and r4 wins although only r3
  // has a chapter.
  lib.link("r4", "s2", {.updated_at = "2024-06-02T10:00:00.000Z"});
  lib.link("r1", "binned");

  auto statuses = commands::read_session_video_statuses(lib.library);
  ASSERT_TRUE(statuses) << statuses.error();
  using answers::SessionVideoStatus;
  using answers::VideoStatusKind;
  using corvale_core::alignment::Coverage;
  // The anchor puts session second 0 at video second 0, so the 200 s of r1 span all 120 s of s1:
  // full coverage. An attached video has no coverage value at all, and the binned session gets no
  // row.
  EXPECT_EQ(*statuses, (std::vector<SessionVideoStatus>{{"s1", VideoStatusKind::synced, "r1", true, 1, Coverage::Full},
                                                        {"s2", VideoStatusKind::attached, "r4", false, 0, std::nullopt}}));

  VideoLibrary empty;
  auto none = commands::read_session_video_statuses(empty.library);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A session from 10:00 UTC for 600 s, driven by Ana Lima, and recordings around it.
struct RecordingsForSession : ::testing::Test {
  VideoLibrary lib;

  RecordingsForSession() {
    // The two laps of 300 s below give this session its end, 10:10:00 UTC.
    lib.session("s1", {{"gps_start_utc", "2024-05-01T10:00:00Z"}, {"pilot", "Ana Lima"}});
    lib.lap("s1", 1, 300'000);
    lib.lap("s1", 2, 300'000);
    lib.session("untimed", {{"session_date", "2024-05-01"}, {"pilot", "Ana"}});
    // Gives each recording one chapter as long as the recording itself, so that none of these is
    // left out for missing video.
    const auto recording = [&](const char* id, std::optional<std::string> at, double duration,
                               std::optional<std::string> serial = std::nullopt) {
      lib.recording(id, {{"recorded_at", at}, {"duration_s", duration}, {"camera_serial", serial}});
      lib.chapter(id, 1, 0.0, duration);
    };
    recording("overlapping", "2024-05-01T10:05:00Z", 600.0);
    recording("before", "2024-05-01T09:50:00Z", 300.0);
    recording("undated", std::nullopt, 100.0);
    recording("anas", "2024-05-01T10:08:00Z", 600.0, "CAM-1");
    recording("tied", "2024-05-01T10:00:00Z", 600.0);
    recording("partly-here", "2024-05-01T10:00:00Z", 600.0);
    // The second chapter is marked as not on disk, which alone must keep this recording out of the
    // rankings.
    lib.chapter("partly-here", 2, 600.0, 10.0, false);
    lib.recording("no-chapters", {{"recorded_at", "2024-05-01T10:00:00Z"}});
    lib.link("tied", "s1");
    // Ties the camera to the driver ana from January 2024 on. Only the recording with serial CAM-1
    // can then match a pilot, and it must match both "Ana Lima" and "Ana".
    lib.on([](Connection& c) {
      using namespace std::chrono;
      return corvale_core::library::assign_device(c, "camera", "CAM-1", "ana", std::nullopt,
                                                  year_month_day{year{2024}, January, day{1}})
          .has_value();
    });
  }
};

TEST_F(RecordingsForSession, RankedByOverlapAndDriverLeavingOutTiedAndPartlyMissing) {
  auto ranked = commands::read_recordings_for_session(lib.library, "s1");
  ASSERT_TRUE(ranked) << ranked.error();
  struct Row {
    std::string id;
    double overlap_s;
    std::optional<double> offset_s;
    bool same_driver;
  };
  // The session runs from 10:00 to 10:10. The recording anas starts at 10:08, so its offset is 480
  // s and 120 s overlap; overlapping starts at 10:05 and shares 300 s. The same driver therefore
  // ranks above a longer overlap. A recording that starts earlier has a negative offset, -600 s
  // for before.
  const std::vector<Row> expected{{"anas", 120.0, 480.0, true},
                                  {"overlapping", 300.0, 300.0, false},
                                  {"before", 0.0, -600.0, false},
                                  {"undated", 0.0, std::nullopt, false}};
  // Stops the test on a different count, since the loop indexes both lists by the same i.
  ASSERT_EQ(ranked->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*ranked)[i].recording.id, expected[i].id) << i;
    EXPECT_EQ((*ranked)[i].overlap_s, expected[i].overlap_s) << expected[i].id;
    EXPECT_EQ((*ranked)[i].offset_s, expected[i].offset_s) << expected[i].id;
    EXPECT_EQ((*ranked)[i].same_driver, expected[i].same_driver) << expected[i].id;
  }

  // Without a start: newest first, no offsets; the driver still compared.
  auto untimed = commands::read_recordings_for_session(lib.library, "untimed");
  ASSERT_TRUE(untimed) << untimed.error();
  std::vector<std::string> ids;
  for (const auto& item : *untimed) {
    ids.push_back(item.recording.id);
    EXPECT_EQ(item.offset_s, std::nullopt);
    EXPECT_EQ(item.overlap_s, 0.0);
    EXPECT_EQ(item.same_driver, item.recording.id == "anas") << item.recording.id;
  }
  // Here tied is offered, because its link is to s1: a recording is left out only for the session
  // it is already tied to.
  EXPECT_EQ(ids, (std::vector<std::string>{"anas", "overlapping", "tied", "before", "undated"}));

  // A session in the trash is refused with the same message as one that never existed.
  lib.sql("UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z' WHERE id = 'untimed'");
  for (const char* id : {"untimed", "no-such"}) {
    auto refused = commands::read_recordings_for_session(lib.library, id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error(), "Session not found");
  }
}

TEST_F(RecordingsForSession, SessionRecordingsAreItsAlignments) {
  // Joins the link of tied made in the fixture, so s1 now has one confirmed and one unconfirmed
  // alignment.
  lib.link("overlapping", "s1", {.anchors = R"([{"elapsed_s":1.0,"video_s":2.0},{"elapsed_s":3.0,"video_s":4.0}])",
                                 .method = "gps", .confirmed_at = "2024-06-03T00:00:00.000Z",
                                 .updated_at = "2024-06-03T00:00:00.000Z"});
  auto tied = commands::read_session_recordings(lib.library, "s1");
  ASSERT_TRUE(tied) << tied.error();
  ASSERT_EQ(tied->size(), 2u);
  // The unconfirmed alignment comes first, so confirmation does not lead the order here as it does
  // when a status picks its video.
  EXPECT_EQ((*tied)[0].recording.id, "tied");
  EXPECT_FALSE((*tied)[0].confirmed);
  EXPECT_EQ((*tied)[0].anchors, 0u);
  EXPECT_EQ((*tied)[1].recording.id, "overlapping");
  EXPECT_TRUE((*tied)[1].confirmed);
  EXPECT_EQ((*tied)[1].anchors, 2u);
  EXPECT_EQ((*tied)[1].recording.sessions, std::vector<std::string>{"s1"});

  // This session has recordings it could be tied to, but no links, and only links count here.
  auto none = commands::read_session_recordings(lib.library, "untimed");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace corvale_desktop::video::recording_tests
