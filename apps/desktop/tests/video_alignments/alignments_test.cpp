// Storing, confirming and unlinking alignments and storing trims through the command bodies, on a
// real library file: each check refuses before anything is written, what is stored reads back in
// the recording detail, and confirmation follows every store.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "commands/recordings.hpp"
#include "video/media.hpp"
#include "video_library.hpp"

namespace corvale_desktop::video::recording_tests {
namespace {

namespace json = corvale_core::json;
using answers::RecordingDetail;
using corvale_core::Anchor;

// NaN compares false with everything, so a range check that only asks whether a time is too small
// or too large would let it through. It needs a case of its own beside infinity.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The parse result is dereferenced unchecked, so the text has to be valid JSON. Use it for
// literals written in the tests only.
json::JsonValue parsed(std::string_view text) { return *json::parse_json_value(text); }

// A recording of two chapters (600 s at 0, 300.5 s at 600), two sessions of the library and one in
// the trash.
struct AlignmentsTest : ::testing::Test {
  VideoLibrary lib;
  // Each command gets this same object through the shared pointer, so a test can change its
  // contents between two calls and the next command sees the change.
  std::shared_ptr<VideoPicturesFolder> pictures = std::make_shared<VideoPicturesFolder>();

  // Rows that others refer to go in first: the track before its sessions, the recording before its
  // chapters. The second chapter starts at 600 s and lasts 300.5 s, so the recording ends at 900.5
  // s, the limit the trim and detail tests rely on.
  AlignmentsTest() {
    lib.track("t1");
    lib.session("s1", {{"track_id", "t1"}});
    lib.session("s2", {{"track_id", "t1"}});
    lib.recording("r1", {{"recorded_at", "2024-05-01T10:00:00Z"}});
    lib.chapter("r1", 1, 0.0, 600.0);
    lib.chapter("r1", 2, 600.0, 300.5);
  }

  // Stores through the command body with the fixture's library and pictures folder. The defaults
  // describe the plain case, no reliability on "r1", so a test spells out only what it varies.
  answers::Result<RecordingDetail> set(std::string_view session, std::vector<Anchor> anchors,
                                        std::optional<std::string> method,
                                        std::optional<json::JsonValue> reliability = std::nullopt,
                                        std::string recording = "r1") {
    return commands::store_alignment(pictures, lib.library, recording, std::string(session), anchors, method,
                                     reliability);
  }
  // Reads one column of the stored row for "r1" and the given session. The cast to text lets
  // numbers, ids and missing values be compared as strings, with a missing value reading as
  // "NULL". The name is pasted into the SQL, so it must be a column name or expression written in
  // the test.
  std::string column(std::string_view name, std::string_view session = "s1") {
    return lib.text("SELECT CAST(" + std::string(name) + " AS TEXT) FROM alignments WHERE recording_id = 'r1' AND session_id = '" +
                    std::string(session) + "'");
  }
};

TEST_F(AlignmentsTest, RefusalsComeInTheirOrderAndWriteNothing) {
  const std::vector<Anchor> one{{10.0, 2.0}};
  struct Case {
    std::string recording;
    std::vector<Anchor> anchors;
    std::optional<std::string> method;
    std::optional<json::JsonValue> reliability;
    std::string error;
  };
  // Where a case has two faults, the expected message shows which check runs first: a missing
  // method beats an unknown recording, and an empty list of sync points beats an unknown method.
  // Method names match exactly, so neither "GPS" nor " gps" is accepted. In the pair of points the
  // first time stays at 10 while the second moves from 2 to 5, which is enough to refuse it.
  const std::vector<Case> cases{
      {"nope", one, std::nullopt, std::nullopt, "The sync method is required."},
      {"nope", one, "gps", std::nullopt, "no such recording"},
      {"r1", {}, "GPS", std::nullopt, "An alignment needs at least one sync point."},
      {"r1", one, "GPS", std::nullopt, "Unknown sync method."},
      {"r1", one, " gps", std::nullopt, "Unknown sync method."},
      {"r1", {{10.0, 2.0}, {10.0, 5.0}}, "gps", std::nullopt,
       "each sync point must move forward in both the video and the session"},
      {"r1", {{10.0, kNaN}}, "gps", std::nullopt, "each sync point must be a finite time"},
      {"r1", one, "manual", parsed(R"({"motion":{"peak_ratio":3}})"),
       "A manual alignment cannot carry a reliability score."},
  };
  for (const Case& c : cases) {
    auto answer = set("s1", c.anchors, c.method, c.reliability, c.recording);
    ASSERT_FALSE(answer) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Counted once after the whole loop, so a row left behind by any of the refused cases would show
  // here.
  EXPECT_EQ(lib.text("SELECT CAST(COUNT(*) AS TEXT) FROM alignments"), "0");

  // A session that is not in the library fails through the table's key.
  auto missing = set("nope", one, "gps");
  ASSERT_FALSE(missing);
  // Only the prefix is compared, because the rest of the message is the database's own wording.
  // This input passes the command's checks and fails at the write itself.
  EXPECT_TRUE(missing.error().starts_with("sqlite: ")) << missing.error();
}

TEST_F(AlignmentsTest, MotionReliabilityGivesTheConfidence) {
  struct Case {
    std::string method;
    std::optional<std::string> reliability;
    std::string confidence;
  };
  // A confidence comes only from a numeric or "unbounded" peak ratio under "motion", and only when
  // the method is motion too. The number 3 is stored as a real and reads back as "3.0", while the
  // string "3", a "gps" object, an array or no reliability at all give none.
  const std::vector<Case> cases{
      {"motion", R"({"motion":{"peak_ratio":"unbounded"}})", "Inf"},
      {"motion", R"({"motion":{"peak_ratio":3}})", "3.0"},
      {"motion", R"({"motion":{"peak_ratio":"3"}})", "NULL"},
      {"motion", R"({"gps":{"offset_s":1.5}})", "NULL"},
      {"motion", R"([1])", "NULL"},
      {"motion", std::nullopt, "NULL"},
      {"gps", R"({"motion":{"peak_ratio":3}})", "NULL"},
      {"manual", std::nullopt, "NULL"},
  };
  // Each pass stores over the same pair, so the order matters: the third case expects NULL right
  // after the second stored 3.0, which proves an old confidence is cleared and not kept.
  for (const Case& c : cases) {
    std::optional<json::JsonValue> reliability;
    if (c.reliability) reliability = parsed(*c.reliability);
    auto answer = set("s1", {{10.0, 2.0}, {70.0, 62.0}}, c.method, reliability);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(column("confidence"), c.confidence) << c.method << " " << c.reliability.value_or("none");
    // The reliability is kept as given even when it yields no confidence. The column is compared
    // with the literal character by character, so the literals must stay in compact form, without
    // spaces.
    EXPECT_EQ(column("reliability"), c.reliability.value_or("NULL"));
    ASSERT_EQ(answer->alignments.size(), 1u);
    EXPECT_EQ(answer->alignments[0].method, c.method);
    // A store without reliability answers a JSON null, which is what a default JsonValue stands
    // for here.
    EXPECT_EQ(answer->alignments[0].reliability, reliability.value_or(json::JsonValue()));
  }
}

TEST_F(AlignmentsTest, ConfirmingStampsUntilTheNextStoreAndUnlinkingAnswersTheDetail) {
  ASSERT_TRUE(set("s1", {{10.0, 2.0}}, "manual"));
  // Kept to show further down that storing again updates this row instead of replacing it with a
  // new one.
  const std::string id = column("id");
  auto confirmed = commands::confirm_recording_alignment(lib.library, "r1", "s1");
  ASSERT_TRUE(confirmed) << confirmed.error();
  ASSERT_EQ(confirmed->alignments.size(), 1u);
  EXPECT_TRUE(confirmed->alignments[0].confirmed_at);
  EXPECT_EQ(column("confirmed_by_device"), lib.text("SELECT value FROM settings WHERE key = 'device_id'"));
  // Both conditions sit in one assertion so that the size is tested before the first element is
  // read.
  ASSERT_TRUE(confirmed->recording.linked_sessions.size() == 1 && confirmed->recording.linked_sessions[0].confirmed);

  // Confirming a pair that is already confirmed is accepted and adds no second row.
  auto again = commands::confirm_recording_alignment(lib.library, "r1", "s1");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(lib.text("SELECT CAST(COUNT(*) AS TEXT) FROM alignments"), "1");

  // The same sync points stored again: unconfirmed, same row.
  auto stored = set("s1", {{10.0, 2.0}}, "manual");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->alignments[0].confirmed_at);
  EXPECT_EQ(column("confirmed_by_device"), "NULL");
  EXPECT_EQ(column("id"), id);

  // A link without sync points cannot be confirmed; nor can a pair without an alignment.
  lib.link("r1", "s2");
  auto bare = commands::confirm_recording_alignment(lib.library, "r1", "s2");
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error(), "An alignment needs at least one sync point.");
  // The session is created first, so the refusal can only come from the missing alignment and not
  // from an unknown session.
  lib.session("s3");
  auto none = commands::confirm_recording_alignment(lib.library, "r1", "s3");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "schema: no alignment to confirm");

  ASSERT_TRUE(commands::store_trim(lib.library, "r1", 5.0, 50.0));
  // The second pass unlinks a pair that is no longer linked. That is not an error: it answers the
  // same detail, with only the link to "s2" left.
  for (int time = 0; time < 2; ++time) {
    auto unlinked = commands::remove_alignment_link(pictures, lib.library, "r1", "s1");
    ASSERT_TRUE(unlinked) << unlinked.error();
    ASSERT_EQ(unlinked->alignments.size(), 1u);
    EXPECT_EQ(unlinked->alignments[0].session_id, "s2");
    EXPECT_EQ(unlinked->trim_end_s, 50.0);  // the trim stays
  }
  auto unknown = commands::remove_alignment_link(pictures, lib.library, "nope", "s1");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no such recording");
}

TEST_F(AlignmentsTest, StoringOrUnlinkingDropsThatSessionsPictureOnly) {
  namespace fs = std::filesystem;
  const fs::path folder = lib.dir / "pictures";
  // Pictures lie in a folder per recording and are named after the session id, so the id becomes
  // part of a path.
  const auto picture = [&](const std::string& name) { return folder / "r1" / (name + ".jpg"); };
  // "beginning" belongs to no session and must outlive every store and unlink below.
  for (const std::string name : {"beginning", "s1", "s2"}) {
    fs::create_directories(folder / "r1");
    std::ofstream(picture(name)) << name;
  }
  // This file sits one level above the recording's folder, exactly where the id "../outside" would
  // lead from there.
  std::ofstream(folder / "outside.jpg") << "outside";
  *pictures = {folder, true};
  corvale_core::log::Capture logs;

  ASSERT_FALSE(set("s2", {}, "manual"));  // refused: nothing removed
  EXPECT_TRUE(fs::exists(picture("s2")));

  ASSERT_TRUE(set("s1", {{10.0, 2.0}}, "manual"));
  EXPECT_FALSE(fs::exists(picture("s1")));
  // The store above removed the picture, so it is written again to give the confirmation something
  // it could wrongly delete.
  std::ofstream(picture("s1")) << "saved again";
  ASSERT_TRUE(commands::confirm_recording_alignment(lib.library, "r1", "s1"));
  EXPECT_TRUE(fs::exists(picture("s1")));  // confirming keeps it
  // Clears the path, because a directory of the same name is created there later.
  fs::remove(picture("s1"));
  lib.link("r1", "s2");
  ASSERT_TRUE(commands::remove_alignment_link(pictures, lib.library, "r1", "s2"));
  EXPECT_FALSE(fs::exists(picture("s2")));
  EXPECT_TRUE(fs::exists(picture("beginning")));
  EXPECT_TRUE(logs.with_message("the start-finish picture was not removed").empty());

  // An id that cannot name a picture reaches no file; a picture that cannot be removed is only
  // logged. Both commands still answer the detail.
  struct Case {
    std::string session;
    std::string error;
  };
  // A directory that is not empty takes the picture's name, so removing it as a file fails.
  fs::create_directories(picture("s1") / "inside");
  // An empty error means the text is not compared, since it comes from the system and not from the
  // command.
  const std::vector<Case> cases{{"../outside", "not a session id"}, {"s1", ""}};
  for (const Case& c : cases) {
    // A fresh capture in each pass makes the count of one apply to that session alone.
    corvale_core::log::Capture failed;
    ASSERT_TRUE(commands::remove_alignment_link(pictures, lib.library, "r1", c.session)) << c.session;
    const auto warned = failed.with_message("the start-finish picture was not removed");
    ASSERT_EQ(warned.size(), 1u) << c.session;
    EXPECT_EQ(warned[0].field("recording"), "r1");
    EXPECT_EQ(warned[0].field("session"), c.session);
    if (!c.error.empty()) {
      EXPECT_EQ(warned[0].field("error"), c.error);
    }
  }
  EXPECT_TRUE(fs::exists(folder / "outside.jpg"));
  EXPECT_TRUE(fs::is_directory(picture("s1") / "inside"));

  // Without a pictures folder nothing is tried.
  pictures->usable = false;
  // The picture is put back after the earlier unlink removed it, so its survival shows that the
  // store left the folder alone.
  std::ofstream(picture("s2")) << "s2";
  ASSERT_TRUE(set("s2", {{10.0, 2.0}}, "manual"));
  EXPECT_TRUE(fs::exists(picture("s2")));
}

TEST_F(AlignmentsTest, TrimsStayInsideTheRecording) {
  // This recording has no chapters, so the end of its trim can only be checked against its stored
  // duration.
  lib.recording("bare", {{"duration_s", 120.0}});
  struct Case {
    std::string recording;
    double start;
    double end;
    std::optional<std::pair<double, double>> stored;  // none: refused
  };
  // An end slightly past the recording is pulled back to it: 900.5000005 is half a microsecond
  // over and is stored as 900.5, while 900.502 is 2 ms over and is refused. A trim of no length,
  // such as 10 to 10, is refused as well.
  const std::vector<Case> cases{
      {"r1", 0.0, 900.5, std::pair{0.0, 900.5}},
      {"r1", 0.0, 900.5000005, std::pair{0.0, 900.5}},
      {"r1", 1.25, 2.5, std::pair{1.25, 2.5}},
      {"r1", 0.0, 900.502, std::nullopt},
      {"r1", -0.1, 10.0, std::nullopt},
      {"r1", 10.0, 10.0, std::nullopt},
      {"r1", kNaN, 10.0, std::nullopt},
      {"r1", 0.0, kInf, std::nullopt},
      {"bare", 0.0, 120.0, std::pair{0.0, 120.0}},
  };
  for (const Case& c : cases) {
    auto answer = commands::store_trim(lib.library, c.recording, c.start, c.end);
    const std::string label = c.recording + " " + std::to_string(c.start) + " " + std::to_string(c.end);
    if (!c.stored) {
      ASSERT_FALSE(answer) << label;
      EXPECT_EQ(answer.error(),
                "The trim must start at or after the beginning, end after it starts, and end at or before the end of "
                "the recording.");
      continue;
    }
    ASSERT_TRUE(answer) << label << ": " << answer.error();
    EXPECT_EQ(answer->trim_start_s, c.stored->first) << label;
    EXPECT_EQ(answer->trim_end_s, c.stored->second) << label;
  }
  auto unknown = commands::store_trim(lib.library, "nope", 0.0, 1.0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no such recording");
}

TEST_F(AlignmentsTest, DetailShowsChaptersTrimAndAlignments) {
  // With no trim stored, the detail answers the whole recording, here 0 to 75 s.
  lib.recording("r2", {{"duration_s", 75.0}});
  auto bare = commands::read_recording_detail(lib.library, "r2");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->chapters.empty());
  EXPECT_EQ(bare->trim_start_s, 0.0);
  EXPECT_EQ(bare->trim_end_s, 75.0);
  EXPECT_TRUE(bare->candidates.empty());  // no recording time
  EXPECT_EQ(bare->driver_name, std::nullopt);

  // A chapter whose file is gone stays in the list with its start and still counts towards the
  // 900.5 s end. It only loses its url, and the recording as a whole no longer counts as on disk.
  lib.sql("UPDATE recording_chapters SET on_disk = 0 WHERE chapter_no = 2");
  ASSERT_TRUE(set("s1", {{10.0, 2.0}, {20.0, 12.0}}, "gps", parsed(R"({"gps":{"offset_s":8}})")));
  auto detail = commands::read_recording_detail(lib.library, "r1");
  ASSERT_TRUE(detail) << detail.error();
  EXPECT_EQ(detail->frame_rate, 59.94);
  ASSERT_EQ(detail->chapters.size(), 2u);
  EXPECT_EQ(detail->chapters[0].url, media_url_for_path(lib.dir / "videos" / "r1" / "GX010042.MP4"));
  EXPECT_EQ(detail->chapters[1].url, std::nullopt);
  EXPECT_FALSE(detail->chapters[1].on_disk);
  EXPECT_EQ(detail->chapters[1].start_s, 600.0);
  EXPECT_EQ(detail->trim_end_s, 900.5);
  ASSERT_EQ(detail->alignments.size(), 1u);
  EXPECT_EQ(detail->alignments[0].anchors, (std::vector<Anchor>{{10.0, 2.0}, {20.0, 12.0}}));
  EXPECT_FALSE(detail->recording.on_disk);
  EXPECT_EQ(detail->recording.sessions, std::vector<std::string>{"s1"});

  const std::string written = json::to_json(*detail).value();
  // The text is compared as well as the values, because it pins the field names, their order and
  // that whole numbers keep a decimal, as in 0.0.
  EXPECT_TRUE(written.starts_with(R"({"recording":{"id":"r1",)")) << written;
  EXPECT_NE(written.find(R"("trim_start_s":0.0,"trim_end_s":900.5,"alignments":[{"session_id":"s1")"),
            std::string::npos)
      << written;

  auto unknown = commands::find_candidate_sessions(lib.library, "nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no such recording");
}

}  // namespace
}  // namespace corvale_desktop::video::recording_tests
