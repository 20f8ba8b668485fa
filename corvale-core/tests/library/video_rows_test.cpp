/*
 * Checks the stored rows behind session videos: recordings with their chapters, trims, the
 * alignments that tie a recording to a session, and what is derived from them, such as coverage of
 * the racing laps and the folders that hold the files. A recording is inserted first, since
 * chapters, trims and alignments refer to it; an alignment counts for coverage only after it is
 * confirmed. Several tests make a write fail and then check that nothing of it remains and that
 * earlier rows still read.
 */
#include "library/video.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/json.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "library/video_move.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/numbers.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::kInf;
using testkit::kNaN;

namespace fs = std::filesystem;
using testkit::query_int;
using testkit::run_sql;

// Every test starts with session s1 and its three laps, and adds the recordings it needs.
class VideoRows : public ::testing::Test {
 protected:
  void SetUp() override {
    c_.emplace(testkit::library_at_version(dir_ / "library.sqlite", kSchemaVersion));
    testkit::seed_session(c(), "s1");
    // Three laps of 60 s: out lap, racing, racing.
    testkit::seed_lap(c(), "l1", "s1", 1, {{"lap_type", "out_lap"}});
    testkit::seed_lap(c(), "l2", "s1", 2);
    testkit::seed_lap(c(), "l3", "s1", 3);
  }
  db::Connection& c() { return *c_; }

  // Only the id and the recording time vary. The length is fixed at 180 s, on which the coverage
  // figures below rest.
  Recording recording(std::string id, std::optional<std::string> recorded_at) {
    return Recording{std::move(id), "C3441", "HERO11", "v2.1", 42, std::move(recorded_at), "h264", 1920, 1080,
                     59.94, 180.0, 3'000'000, ""};
  }
  // Derives id, names and path from the recording and the chapter number. Chapters last 90 s and
  // start at 90 * (no - 1), so chapter 2 starts at 90 s and two chapters fill a recording of 180
  // s.
  RecordingChapter chapter(std::string recording_id, std::int64_t no, std::string hash, bool on_disk = true) {
    return RecordingChapter{recording_id + "-c" + std::to_string(no), recording_id, no, std::move(hash),
                            "GX0" + std::to_string(no) + "0042.MP4",
                            "/v/lib/" + recording_id + "/GX0" + std::to_string(no) + ".MP4", 90.0 * double(no - 1),
                            90.0, 1'500'000, on_disk};
  }

  testkit::TempDir dir_;
  std::optional<db::Connection> c_;
};

TEST_F(VideoRows, RecordingsWithChaptersAlignmentsAndTrimsRoundTrip) {
  const Recording r = recording("r1", "2024-06-01T10:00:00Z");
  const std::vector<RecordingChapter> chapters{chapter("r1", 1, "h1"), chapter("r1", 2, "h2")};
  ASSERT_TRUE(insert_recording(c(), r, chapters));
  ASSERT_TRUE(insert_recording(c(), recording("r0", std::nullopt), {}));
  ASSERT_TRUE(insert_recording(c(), recording("r2", "2024-07-01T10:00:00Z"), {}));

  auto read = read_recording(c(), "r1");
  ASSERT_TRUE(read && *read);
  Recording expected = r;
  // The creation time is set at the insert and cannot be known beforehand, so it is copied from
  // the row; below only its length is checked, the 24 characters of a form like
  // 2024-05-01T00:00:00.000Z.
  expected.created_at = (*read)->created_at;
  EXPECT_EQ(**read, expected);
  EXPECT_EQ((*read)->created_at.size(), 24u);
  std::vector<std::string> order;
  const auto listed = list_recordings(c());
  ASSERT_TRUE(listed);
  for (const Recording& each : *listed) order.push_back(each.id);
  // Newest recording time first, and a recording without one comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"r2", "r1", "r0"}));
  EXPECT_EQ(*list_recording_chapters(c(), "r1"), chapters);
  EXPECT_EQ(**find_chapter_by_hash(c(), "h2"), chapters[1]);
  ASSERT_TRUE(update_chapter_location(c(), "r1-c2", false, std::nullopt));
  // An update of an unknown chapter changes nothing and still succeeds.
  ASSERT_TRUE(update_chapter_location(c(), "no-such-chapter", true, "/x"));
  EXPECT_FALSE((*list_recording_chapters(c(), "r1"))[1].on_disk);

  ASSERT_TRUE(save_trim(c(), "r1", 5.0, 170.0));
  ASSERT_TRUE(save_trim(c(), "r1", 6.5, 171.0));
  // A recording has one trim: the second save replaced the first.
  EXPECT_EQ(**read_trim(c(), "r1"), (Trim{"r1", 6.5, 171.0}));

  // Each anchor pairs a session second with a video second. Both pairs here differ by 8 s, so the
  // two clocks run at the same rate.
  const std::vector<Anchor> anchors{{10.0, 2.0}, {130.0, 122.0}};
  const auto reliability = json::parse_json_value(R"({"score":0.9,"why":["gps"]})");
  auto saved = save_alignment(c(), "r1", "s1", anchors, "gps", 0.75, *reliability);
  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(saved->anchors, anchors);
  EXPECT_EQ(saved->reliability, *reliability);
  auto confirmed = confirm_alignment_row(c(), "r1", "s1", "device-9");
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(confirmed->confirmed_at);
  EXPECT_EQ(confirmed->confirmed_by_device, "device-9");
  // Saving again keeps the id, replaces the values and drops the confirmation.
  auto again = save_alignment(c(), "r1", "s1", {{{0.0, 1.0}}}, "manual", std::nullopt, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, saved->id);
  EXPECT_EQ(again->method, "manual");
  EXPECT_FALSE(again->confidence);
  EXPECT_FALSE(again->confirmed_at);
  EXPECT_FALSE(again->confirmed_by_device);
  EXPECT_EQ(list_session_videos(c(), "s1")->size(), 1u);

  // Recording r2 exists but was never aligned with s1, and confirming does not create an
  // alignment.
  EXPECT_EQ(confirm_alignment_row(c(), "r2", "s1", "d").error().to_string(), "schema: no alignment to confirm");
  // These three differ from accepted calls in one respect each: an unknown method, a session that
  // is not stored, a recording that is not stored.
  EXPECT_FALSE(save_alignment(c(), "r1", "s1", anchors, "gps_speed", std::nullopt, std::nullopt));
  EXPECT_FALSE(save_alignment(c(), "r1", "no-session", anchors, "gps", std::nullopt, std::nullopt));
  EXPECT_FALSE(save_trim(c(), "no-recording", 0.0, 1.0));

  EXPECT_EQ(*delete_recording(c(), "nope"), false);
  EXPECT_EQ(*delete_recording(c(), "r1"), true);
  // Only r1 had alignments, trims or chapters, so those tables must now be empty altogether.
  EXPECT_EQ(query_int(c(), "SELECT (SELECT count(*) FROM alignments) + (SELECT count(*) FROM trims) + (SELECT "
                           "count(*) FROM recording_chapters) + (SELECT count(*) FROM recordings WHERE id = 'r1')"),
            0);
}

TEST_F(VideoRows, ARecordingWhoseChapterIsAlreadyStoredLeavesNothing) {
  ASSERT_TRUE(insert_recording(c(), recording("r1", std::nullopt), std::vector{chapter("r1", 1, "h1")}));
  // The first chapter is new and goes in; the second repeats the hash h1 and is refused. The
  // recording and its first chapter then have to go again.
  auto failed = insert_recording(c(), recording("r2", std::nullopt), std::vector{chapter("r2", 1, "h9"), chapter("r2", 2, "h1")});
  ASSERT_FALSE(failed);
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM recordings"), 1);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM recording_chapters"), 1);
}

TEST_F(VideoRows, ARefusedCommitRollsBackAndLeavesNoTransactionOpen) {
  // Moves the foreign key check from the insert to the commit, so the orphan chapter is accepted
  // at first and the commit itself fails.
  run_sql(c(), "PRAGMA defer_foreign_keys = ON");
  const RecordingChapter orphan = chapter("not-stored", 1, "h1");  // its recording is another one
  auto failed = insert_recording(c(), recording("r1", std::nullopt), std::vector{orphan});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "sqlite: FOREIGN KEY constraint failed");
  EXPECT_FALSE(c().in_transaction());
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM recordings"), 0);
}

// A value that is not finite is refused when saved, so the rows already stored stay readable.
TEST_F(VideoRows, NumbersThatAreNotFiniteAreRefusedAtSave) {
  ASSERT_TRUE(insert_recording(c(), recording("r1", std::nullopt), std::vector{chapter("r1", 1, "h1")}));
  ASSERT_TRUE(save_alignment(c(), "r1", "s1", {{{1.0, 1.0}}}, "gps", 0.5, std::nullopt));

  // The first anchor is valid, so the error has to name the second, index 1, and the field at
  // fault.
  auto bad_anchor = save_alignment(c(), "r1", "s1", {{{1.0, 1.0}, {kNaN, 5.0}}}, "gps", 0.5, std::nullopt);
  ASSERT_FALSE(bad_anchor);
  EXPECT_EQ(bad_anchor.error().to_string(),
            "schema: anchors: a number that is not finite cannot be stored: `[1].elapsed_s`");
  EXPECT_FALSE(save_alignment(c(), "r1", "s1", {{{1.0, 1.0}}}, "gps", kNaN, std::nullopt));
  // Negative infinity is refused like NaN; of the values that are not finite, a confidence may
  // only be positive infinity.
  EXPECT_FALSE(save_alignment(c(), "r1", "s1", {{{1.0, 1.0}}}, "gps", -kInf, std::nullopt));
  // A motion peak without a second peak: an unbounded confidence is kept and reads back.
  auto unbounded = save_alignment(c(), "r1", "s1", {{{1.0, 1.0}}}, "motion", kInf, std::nullopt);
  ASSERT_TRUE(unbounded) << unbounded.error().to_string();
  EXPECT_EQ(unbounded->confidence, kInf);
  EXPECT_FALSE(save_trim(c(), "r1", 0.0, kInf));
  Recording nan_rate = recording("r2", std::nullopt);
  nan_rate.frame_rate = kNaN;
  EXPECT_FALSE(insert_recording(c(), nan_rate, {}));
  RecordingChapter inf_offset = chapter("r3", 1, "h3");
  inf_offset.offset_s = -kInf;
  // One bad chapter refuses the whole insert: the count further down shows that recording r3 was
  // not stored either.
  EXPECT_FALSE(insert_recording(c(), recording("r3", std::nullopt), std::vector{inf_offset}));

  auto kept = list_session_videos(c(), "s1");
  ASSERT_TRUE(kept) << kept.error().to_string();
  ASSERT_EQ(kept->size(), 1u);
  // The refused saves have left the last accepted alignment in place, still as the only row.
  EXPECT_EQ(kept->front().first.anchors, (std::vector<Anchor>{{1.0, 1.0}}));
  EXPECT_FALSE(read_trim(c(), "r1").value());
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM recordings"), 1);

  // A row written by other means that does not read fails the read, naming its column.
  run_sql(c(), "UPDATE alignments SET anchors = '[{\"elapsed_s\":null,\"video_s\":1.0}]'");
  auto unreadable = list_session_videos(c(), "s1");
  ASSERT_FALSE(unreadable);
  // Index 3 is the place of the anchors among the columns read, so reordering that query also
  // changes this check.
  EXPECT_NE(unreadable.error().to_string().find("index 3"), std::string::npos) << unreadable.error().to_string();
}

TEST_F(VideoRows, CoverageOfTheRacingLaps) {
  ASSERT_TRUE(insert_recording(c(), recording("r1", std::nullopt), std::vector{chapter("r1", 1, "h1")}));
  // Video second 0 is session second 50: the recording (180 s) covers 50..230 of a 180 s session.
  ASSERT_TRUE(save_alignment(c(), "r1", "s1", {{{50.0, 0.0}}}, "gps", std::nullopt, std::nullopt));
  EXPECT_EQ(*alignment_coverage(c(), "s1", "r1"), std::nullopt) << "not confirmed";
  // For a single alignment, nullopt says that it does not count. For the session as a whole the
  // same state reads as None.
  EXPECT_EQ(*session_video_coverage(c(), "s1"), VideoCoverage::None);
  ASSERT_TRUE(confirm_alignment_row(c(), "r1", "s1", "d"));
  EXPECT_EQ(*alignment_coverage(c(), "s1", "r1"), VideoCoverage::Full) << "racing laps 60..180 inside 50..180";
  // With 50 s added, video 20..100 becomes session 70..150, which cuts into both racing laps,
  // 60..120 and 120..180.
  ASSERT_TRUE(save_trim(c(), "r1", 20.0, 100.0));  // session 70..150
  EXPECT_EQ(*session_video_coverage(c(), "s1"), VideoCoverage::Partial);
  // With no racing lap left there is nothing to cover, so the result is None although the video
  // still overlaps the session.
  run_sql(c(), "UPDATE laps SET lap_type = 'in_lap'");
  EXPECT_EQ(*session_video_coverage(c(), "s1"), VideoCoverage::None);
  ASSERT_TRUE(update_chapter_location(c(), "r1-c1", false, std::nullopt));
  EXPECT_EQ(*alignment_coverage(c(), "s1", "r1"), std::nullopt) << "a chapter not on disk";
}

TEST_F(VideoRows, ChapterRootsLieThreeFoldersAboveTheFiles) {
  ASSERT_TRUE(insert_recording(c(), recording("r1", std::nullopt), {}));
  // From /v/a/b/c.mp4 the third folder up is /v, and h2 leads to the same one, which is listed
  // once. For h3 the third folder up is the file system root, which is left out, as are the
  // relative path and the missing one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> files{
      {"h1", "/v/a/b/c.mp4"}, {"h2", "/v/a/x/y.mp4"}, {"h3", "/a/b/c.mp4"}, {"h4", "b/c.mp4"}, {"h5", std::nullopt},
      {"h6", "/w/lib/r1/GX01.MP4"}};
  std::int64_t no = 0;
  for (const auto& [hash, path] : files) {
    RecordingChapter ch = chapter("r1", ++no, hash);
    ch.library_path = path;
    // Each file gets a recording of its own, so recording and chapter ids are rewritten from the
    // hash before the insert.
    ASSERT_TRUE(insert_recording(c(), recording("rr" + hash, std::nullopt), std::vector{[&] {
                                   ch.recording_id = "rr" + hash;
                                   ch.id = "c" + hash;
                                   return ch;
                                 }()}));
  }
  auto roots = list_chapter_roots(c());
  ASSERT_TRUE(roots);
  std::sort(roots->begin(), roots->end());
  EXPECT_EQ(*roots, (std::vector<fs::path>{"/v", "/w"}));
}

TEST_F(VideoRows, TheVideoMoveReadsChapterPathsRecordingIdsAndItsRecord) {
  // Stored before r1 on purpose: both lists below must come back ordered by id, not by insertion.
  ASSERT_TRUE(insert_recording(c(), recording("r2", std::nullopt), std::vector{chapter("r2", 1, "h3")}));
  ASSERT_TRUE(
      insert_recording(c(), recording("r1", std::nullopt), std::vector{chapter("r1", 1, "h1"), chapter("r1", 2, "h2")}));
  ASSERT_TRUE(insert_recording(c(), recording("r0", std::nullopt), {}));
  ASSERT_TRUE(update_chapter_location(c(), "r1-c2", false, std::nullopt));  // no library path: not listed
  EXPECT_EQ(list_chapter_library_paths(c()).value(),
            (std::vector<ChapterPathRow>{{"r1-c1", "r1", "/v/lib/r1/GX01.MP4", "h1"},
                                         {"r2-c1", "r2", "/v/lib/r2/GX01.MP4", "h3"}}));
  // Includes r0, which has no chapters and therefore no entry in the path list above.
  EXPECT_EQ(list_recording_ids(c()).value(), (std::vector<std::string>{"r0", "r1", "r2"}));

  // Pairs the text stored under `video_move` with the record expected from it; nullopt as the text
  // means the setting is absent.
  const struct {
    std::optional<std::string_view> stored;
    std::optional<MoveRecord> expected;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {R"({"from":"/old","to":"/new","phase":"committed"})", MoveRecord{"/old", "/new", "committed"}},
      {R"({"from":"/old"})", std::nullopt},  // not a whole record
      {"not json", std::nullopt},
  };
  for (const auto& test : cases) {
    if (test.stored) {
      ASSERT_TRUE(set_setting(c(), "video_move", *test.stored));
    } else {
      ASSERT_TRUE(delete_setting(c(), "video_move"));
    }
    // Text that does not give a whole record reads as no record, and the read itself still
    // succeeds.
    EXPECT_EQ(read_video_move_record(c()).value(), test.expected) << test.stored.value_or("(not stored)");
  }
}

}  // namespace
}  // namespace corvale_core::library
