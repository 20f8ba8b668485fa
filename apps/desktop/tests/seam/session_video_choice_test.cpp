// The session detail's "video_offered" on libraries holding camera recordings in each state that
// matters to the session's video panel: it says true exactly when the two recording lists the panel
// reads (the recordings tied to the session, and those that could still be tied to it) are not
// both empty.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "seam_imported.hpp"
#include "video/listings.hpp"

namespace corvale_desktop::seam_test {
namespace {

// This second session is seeded in each case, even when the library holds no recording, so the
// alignment of the other_session case has a session row to name.
constexpr char kOtherSession[] = "00000000-0000-4000-8000-0000000000b2";
constexpr char kRecording[] = "00000000-0000-4000-8000-0000000000e1";

enum class Tie { none, this_session, other_session };

struct Case {
  const char* what;
  bool recorded = true;         // whether the library holds the recording at all
  std::vector<bool> chapters;   // each chapter's file on this computer or not
  Tie tie = Tie::none;
  bool offered = false;
};

// The last column follows from the two lists. A recording tied to the session counts as tied even
// with its file gone, so the sum is 1 and the answer true. With one of its two files gone and no
// tie it falls in neither list, 0 + 0, so the answer is false. A new row has to be worked out the
// same way, because both the route and the lists are checked against it.
const Case kCases[] = {
    {"no recording", false, {}, Tie::none, false},
    {"a recording here, tied to no session", true, {true}, Tie::none, true},
    {"a recording here, tied to the session", true, {true}, Tie::this_session, true},
    {"a recording here, tied to another session", true, {true, true}, Tie::other_session, true},
    {"a recording whose file is gone, tied to the session", true, {false}, Tie::this_session, true},
    {"a recording whose file is gone, tied to another session", true, {false}, Tie::other_session, false},
    {"a recording with one of its two files gone", true, {true, false}, Tie::none, false},
    {"a recording without chapters", true, {}, Tie::none, false},
};

void seed_case(corvale_core::db::Connection& c, const Case& test, const std::string& session_id) {
  testkit::seed_session(c, kOtherSession);
  if (!test.recorded) return;
  testkit::seed_recording(c, kRecording, {{"recorded_at", "2024-05-01T10:00:00Z"}});
  for (std::size_t i = 0; i < test.chapters.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    // Chapters are numbered from 1 and laid end to end, 60 seconds each. For i = 1 the row gets an
    // id ending in "-ch2", the file name GX020001.MP4 and an offset of 60.0. Only on_disk differs
    // by case; without chapters the loop writes nothing and the recording row stands alone.
    testkit::insert_row(c, "recording_chapters",
                        {{"id", std::string(kRecording) + "-ch" + number},
                         {"recording_id", kRecording},
                         {"chapter_no", static_cast<std::int64_t>(i + 1)},
                         {"file_hash", "hash-" + number},
                         {"original_filename", "GX0" + number + "0001.MP4"},
                         {"library_path", "/videos/GX0" + number + "0001.MP4"},
                         {"offset_s", 60.0 * static_cast<double>(i)},
                         {"duration_s", 60.0},
                         {"size_bytes", 1000},
                         {"on_disk", test.chapters[i]}});
  }
  if (test.tie == Tie::none) return;
  testkit::insert_row(c, "alignments",
                      {{"id", "alignment-1"},
                       {"recording_id", kRecording},
                       {"session_id", test.tie == Tie::this_session ? session_id : std::string(kOtherSession)},
                       {"anchors", "[]"},
                       {"method", "manual"}});
}

TEST(SessionVideoChoice, TheDetailSaysWhetherThePanelsListsOfferARecording) {
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.what);
    // A fresh library for each case, since all cases reuse the same fixed ids for the recording,
    // its chapters and the alignment.
    ImportedLibrary lib;
    const auto [tied, others] = lib.lib.with([&](corvale_core::db::Connection& c) {
      seed_case(c, test, lib.session_id);
      auto linked = video::list_session_recordings(c, lib.session_id);
      auto ranked = video::rank_recordings_for_session(c, lib.session_id);
      // A list that fails is reported here and then counted as 0, so the lambda can still return
      // its two numbers.
      EXPECT_TRUE(linked && ranked);
      return std::pair{linked ? linked->size() : 0, ranked ? ranked->size() : 0};
    });
    const Answer detail = lib.ask("GET", "/sessions/" + lib.session_id);
    ASSERT_EQ(detail.status, 200) << detail.body;
    const corvale_core::json::JsonValue value = detail.json();
    const auto* offered = value.as_object()->find("video_offered");
    ASSERT_NE(offered, nullptr) << detail.body;
    // Compared as an optional, so a member that gives no boolean fails even in the cases that
    // expect false.
    EXPECT_EQ(offered->as_bool(), std::optional<bool>(test.offered)) << detail.body.substr(0, 200);
    // Ties the table to the lists themselves: if the rules of the listings change, this line fails
    // along with the route or in its place, and the printed counts tell which list moved.
    EXPECT_EQ(test.offered, tied + others > 0) << tied << " tied, " << others << " that could be";
  }
}

}  // namespace
}  // namespace corvale_desktop::seam_test
