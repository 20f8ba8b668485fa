// Arms of the router that check their input before the library, the track view preference, the
// anchors of the session video answer and the answer itself on a library holding one recording.

#include "seam/router.hpp"
#include "seam/session_video.hpp"

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "library/video.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"
#include "video/media.hpp"

namespace {

using namespace corvale_desktop::seam;
using corvale_core::db::Connection;
using corvale_desktop::seam_test::SeamLibrary;
namespace json = corvale_core::json;

// Sends a request straight to route_api_request on a connection the caller already holds, so no
// handler, library wait or second lock takes part. The body is viewed as bytes without a copy, so
// its text must live until the call returns. Without the last two arguments the request has an
// empty query and an empty body.
SeamAnswer ask(Connection& c, std::string_view method, std::string_view path, std::string_view query = "",
               std::string_view body = "") {
  return route_api_request(c, method, path, query,
                           std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

// Runs on a new library with nothing seeded, which makes the status tell how far a request got. A
// 400 comes from a check of the input, a 404 shows that the input passed and the lookup found
// nothing, and a 501 on the session PATCH shows that the body was accepted before the edit was
// declined.
TEST(RouteArms, RefuseBadQueriesAndBodiesBeforeTheLibrary) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    // The members are views, so any text built at run time must be a named local that outlives the
    // table, as the three long queries below are.
    struct Case {
      std::string_view method, path, query, body;
      std::uint16_t status;
      std::string_view error;
    };
    // One text covers a bound that is missing, negative, not finite or out of order. A bound that
    // is no number at all gets its own text naming the field, and that check comes first:
    // "from_s=x" reports from_s although to_s is missing too.
    const std::string_view window = "from_s and to_s must both be present, finite, and 0 <= from_s < to_s";
    // About 5e394, not finite as a double; and a number that is the double 0.
    const std::string huge_from = "from_s=4" + std::string(399, '9') + "e-5&to_s=5";
    // The same overflow on the upper bound: 400 digits make about 5e399, and e-5 brings that to
    // 5e394, still far above the largest double of about 1.8e308.
    const std::string huge_to = "from_s=0&to_s=4" + std::string(399, '9') + "e-5";
    // The value is 1e-100001, which rounds to 0 as a double. Since 0 <= 0 < 5 holds, the window is
    // valid and the request goes on to the lookup, hence the 404 in its row.
    const std::string tiny_from = "from_s=0." + std::string(100'000, '0') + "1&to_s=5";
    // Some rows fix which check wins. Query keys are compared after decoding, so "lap%5Fids"
    // counts as a second lap_ids. Repeated points are reported before the missing lap_ids. An
    // empty lap_ids is a bad UUID, while an absent one is a wrong number of laps. In JSON bodies a
    // repeated member is refused, and so is an unknown one in a GPS shift.
    const Case cases[] = {
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=0&to_s=0", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=-1&to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=inf&to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", huge_from, "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", huge_to, "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", tiny_from, "", 404, "Session not found"},
        {"GET", "/api/v1/sessions/s/telemetry", "to_s=5", "", 400, window},
        {"GET", "/api/v1/sessions/s/telemetry", "from_s=x", "", 400, "Invalid query value for from_s."},
        {"GET", "/api/v1/laps/l/telemetry", "downsample=1.5", "", 400, "Invalid query value for downsample."},
        {"GET", "/api/v1/sessions", "sort_dir=up", "", 400, "Invalid query value for sort_dir."},
        {"GET", "/api/v1/tracks", "limit=abc", "", 400, "Invalid query value for limit."},
        {"GET", "/api/v1/compare/delta", "lap_ids=a&lap_ids=b", "", 400, "Duplicate comparison query field."},
        {"GET", "/api/v1/compare/delta", "lap%5Fids=a&lap_ids=b", "", 400, "Duplicate comparison query field."},
        {"GET", "/api/v1/compare/delta", "lap_ids=6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", "", 400,
         "Invalid reference: must be a valid UUID"},
        {"GET", "/api/v1/compare/telemetry", "lap_ids=", "", 400, "Invalid lap IDs: must be UUIDs"},
        {"GET", "/api/v1/compare/telemetry", "", "", 400, "Provide 1-10 lap IDs"},
        {"GET", "/api/v1/compare/telemetry", "lap_ids=6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8&points=some", "", 400,
         "Invalid points: must be none"},
        {"GET", "/api/v1/compare/telemetry", "points=none&points=none", "", 400, "Duplicate comparison query field."},
        {"GET", "/api/v1/compare/pair", "reference=a", "", 400, "Provide a reference lap and a comparison lap."},
        {"GET", "/api/v1/compare/sessions", "track_id=x", "", 400, "Invalid track_id: must be a valid UUID"},
        {"GET", "/api/v1/compare/context", "sessions=x", "", 400, "Invalid session IDs: must be UUIDs"},
        {"GET", "/api/v1/compare/context", "sessions=6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8", "", 404,
         "Session not found"},
        {"PATCH", "/api/v1/sessions/s", "", "{nope", 400, "The adjustment could not be read."},
        {"PATCH", "/api/v1/sessions/s", "", "", 501, "Editing is not available on this computer yet."},
        {"PATCH", "/api/v1/sessions/s", "", R"({"name":"x"})", 501, "Editing is not available on this computer yet."},
        {"PATCH", "/api/v1/sessions/s/laps/l/gps-shift", "", "nope", 400, "The adjustment could not be read."},
        {"PATCH", "/api/v1/sessions/s/laps/l/gps-shift", "", R"({"gps_offset_lat":1,"gps_offset_lon":0})", 400,
         "a GPS shift must be at most 0.01 degrees in each direction"},
        {"PATCH", "/api/v1/sessions/s/laps/l/gps-shift", "", R"({"gps_offset_lat":0,"gps_offset_lon":0,"note":1})", 400,
         "The adjustment could not be read."},
        {"PATCH", "/api/v1/sessions/s", "", R"({"racer":null,"weather":5})", 501,
         "Editing is not available on this computer yet."},
        {"PUT", "/api/v1/tracks/t/view-prefs", "", R"({"rotation_deg":"x"})", 400, "The rotation value could not be read."},
        {"PUT", "/api/v1/tracks/t/view-prefs", "", R"({"rotation_deg":1,"rotation_deg":1})", 400,
         "The rotation value could not be read."},
        {"PUT", "/api/v1/tracks/t/view-prefs", "", "[]", 400, "The rotation value could not be read."},
        {"PUT", "/api/v1/tracks/t/view-prefs", "", "", 400, "The rotation value could not be read."},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the streamed
    // path and query tell which row failed.
    for (const auto& k : cases) {
      const auto answer = ask(c, k.method, k.path, k.query, k.body);
      EXPECT_EQ(answer.status, k.status) << k.path << "?" << k.query << " " << k.body;
      EXPECT_EQ(seam_answer_error_text(answer.text()), k.error) << k.path << "?" << k.query;
    }
  });
}

// The steps depend on each other, because each GET reads what the PUT before it stored. The track
// t1 is never seeded, so a preference can be kept for an id that has no track row.
TEST(RouteArms, TrackViewRotationRoundTrip) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":null})");
    // The unknown member "other" is ignored and does not come back in the answer, unlike the
    // unknown member in a GPS shift, which is refused.
    const auto put = ask(c, "PUT", "/api/v1/tracks/t1/view-prefs", "", R"({"rotation_deg":12.5,"other":1})");
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.text(), R"({"rotation_deg":12.5})");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":12.5})");
    // An array is read by position, so [90] sets the rotation, and the whole number comes back as
    // the float 90.0. The empty array in the refusal table fails because that position is missing.
    EXPECT_EQ(ask(c, "PUT", "/api/v1/tracks/t1/view-prefs", "", "[90]").text(), R"({"rotation_deg":90.0})");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":90.0})");
    // A missing rotation_deg counts as null and clears the stored 90.0. An empty object is
    // therefore a valid reset, while an empty body is refused.
    EXPECT_EQ(ask(c, "PUT", "/api/v1/tracks/t1/view-prefs", "", "{}").text(), R"({"rotation_deg":null})");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/t1/view-prefs").text(), R"({"rotation_deg":null})");
  });
}

// Reading one track by an unknown id is a 404, but the two list reads answer an empty array with
// nothing to show.
TEST(RouteArms, TrackReadsOfAnUnknownTrack) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    const auto info = ask(c, "GET", "/api/v1/tracks/nope/corners");
    EXPECT_EQ(info.status, 404);
    // The apostrophe is the typographic U+2019, so a plain ' in the message would fail this
    // comparison.
    EXPECT_EQ(seam_answer_error_text(info.text()), "Track not found in this computer\u2019s cache");
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks/mine").text(), "[]");
    // A negative limit is accepted here, whereas "limit=abc" is refused as unreadable.
    EXPECT_EQ(ask(c, "GET", "/api/v1/tracks", "q=ab&limit=-5").text(), "[]");
  });
}

TEST(SessionVideoAnchors, PlaceEachSyncPointOnTheClock) {
  const auto start = corvale_core::parse_rfc3339("2024-05-12T09:30:00Z").value();
  // 125.5 s after 09:30:00 is 09:32:05.5. The video position 30.25 is passed through and plays no
  // part in the clock time.
  EXPECT_EQ(json::write_value(session_video_anchor("s1", start, {125.5, 30.25}).value()),
            R"({"elapsed_s":125.5,"session_id":"s1","utc":"2024-05-12T09:32:05.5Z","video_s":30.25})");
  // A sync point may lie before the session start: -1 s gives 09:29:59.
  EXPECT_EQ(*session_video_anchor("s1", start, {-1.0, 0.0}).value().as_object()->find("utc"),
            json::JsonValue("2024-05-12T09:29:59Z"));
  // Without a start time the anchor is still built, and utc is present as null rather than left
  // out.
  EXPECT_TRUE(session_video_anchor("s1", std::nullopt, {1.0, 2.0}).value().as_object()->find("utc")->is_null());
  // An elapsed time too large to place on the clock fails the whole anchor instead of giving a
  // null or wrapped utc.
  EXPECT_FALSE(session_video_anchor("s1", start, {1e300, 0.0}));
}

// Walks one library through its states in order: no recording, one chapter missing, all chapters
// present, sync points out of order, session deleted. Each step builds on the rows left by the one
// before.
TEST(SessionVideo, AnswersTheConfirmedRecordingWithItsChaptersAndAnchors) {
  SeamLibrary lib;
  constexpr std::string_view session = "00000000-0000-4000-8000-000000000001";
  constexpr std::string_view recording = "00000000-0000-4000-8000-0000000000f1";
  const std::string path = std::string("/api/v1/sessions/") + std::string(session) + "/video";
  lib.with([&](Connection& c) {
    namespace library = corvale_core::library;
    testkit::seed_session(c, session, {{"gps_start_utc", "2024-05-12T09:30:00Z"}});
    EXPECT_EQ(seam_answer_error_text(ask(c, "GET", path).text()), "Not available on this computer");

    testkit::seed_recording(c, recording, {{"width", 3840}, {"height", 2160}, {"frame_rate", 59.94}});
    // Chapter n starts at (n - 1) * 30 s, so the two cover 0 to 30 and 30 to 60. Only the first is
    // marked as on disk.
    for (int n = 1; n <= 2; ++n) {
      testkit::insert_row(c, "recording_chapters",
                          {{"id", "ch" + std::to_string(n)}, {"recording_id", recording}, {"chapter_no", n},
                           {"file_hash", "h" + std::to_string(n)}, {"original_filename", "GX0" + std::to_string(n)},
                           {"library_path", "/videos/run " + std::to_string(n) + ".mp4"},
                           {"offset_s", (n - 1) * 30.0}, {"duration_s", 30.0}, {"size_bytes", 10},
                           {"on_disk", n == 1 ? 1 : 0}});
    }
    const std::vector<corvale_core::Anchor> anchors = {{125.5, 30.25}, {130.0, 34.75}};
    // Both calls are ASSERTs because the answers below need a saved and confirmed alignment.
    ASSERT_TRUE(library::save_alignment(c, recording, session, anchors, "manual", std::nullopt, std::nullopt));
    ASSERT_TRUE(library::confirm_alignment_row(c, recording, session, "desktop"));

    // One absent chapter is enough to refuse the whole video; the chapter that is on disk is not
    // offered alone.
    const auto missing = ask(c, "GET", path);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.text(),
              R"({"error":"The video of this session is not on this computer.","reason":"not_on_computer"})");

    testkit::run_sql(c, "UPDATE recording_chapters SET on_disk = 1");
    const auto found = ask(c, "GET", path);
    ASSERT_EQ(found.status, 200) << found.text();
    const std::string first = corvale_desktop::media_url_for_path("/videos/run 1.mp4");
    // Pins the URL as a literal, so the long comparison below, which reuses this value, does not
    // rest only on the function that made it.
    EXPECT_EQ(first, "media://localhost/videos/run%201.mp4");
    // Compares the whole text, so member order and float forms count too. The second anchor is 130
    // s after the start, 09:32:10, and video_url repeats the URL of the first chapter.
    EXPECT_EQ(found.text(),
              std::string(R"({"anchors":[{"elapsed_s":125.5,"session_id":")") + std::string(session) +
                  R"(","utc":"2024-05-12T09:32:05.5Z","video_s":30.25},{"elapsed_s":130.0,"session_id":")" +
                  std::string(session) +
                  R"(","utc":"2024-05-12T09:32:10Z","video_s":34.75}],"local_chapters":[{"duration_s":30.0,)"
                  R"("start_s":0.0,"url":")" + first + R"("},{"duration_s":30.0,"start_s":30.0,"url":")" +
                  corvale_desktop::media_url_for_path("/videos/run 2.mp4") +
                  R"("}],"local_frame_rate":59.94,"local_height":2160,"local_recording_id":")" +
                  std::string(recording) + R"(","local_width":3840,"scope":"session","video_id":"","video_url":")" +
                  first + R"("})");

    // Elapsed time falls from 125.5 to 120 while video time rises from 30.25 to 34.75. Saving and
    // confirming accept this; the order is judged when the answer is built, which gives the 409.
    const std::vector<corvale_core::Anchor> backwards = {{125.5, 30.25}, {120.0, 34.75}};
    ASSERT_TRUE(library::save_alignment(c, recording, session, backwards, "manual", std::nullopt, std::nullopt));
    ASSERT_TRUE(library::confirm_alignment_row(c, recording, session, "desktop"));
    const auto disordered = ask(c, "GET", path);
    EXPECT_EQ(disordered.status, 409);
    // The std::string on the right makes this a comparison of characters rather than of two
    // pointers.
    EXPECT_EQ(json::parse_json_value(disordered.text()).value().as_object()->find("reason")->as_string()->c_str(),
              std::string("sync_points_out_of_order"));

    // Recording, chapters and alignment stay in place, yet a deleted session answers with the same
    // text as one that has no recording.
    testkit::run_sql(c, "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00.000Z'");
    EXPECT_EQ(seam_answer_error_text(ask(c, "GET", path).text()), "Not available on this computer");
  });
  // These checks need no library and stand outside the lambda, so they run even if an ASSERT above
  // has left it. Backslashes become slashes, and ':' and '#' are escaped, since a bare '#' would
  // start a URL fragment.
  EXPECT_EQ(corvale_desktop::media_url_for_path("C:\\a b\\c#d.mp4"), "media://localhost/C%3A/a%20b/c%23d.mp4");
  // Escaping works on UTF-8 bytes: the single character U+00FC is the two bytes C3 BC and becomes
  // %C3%BC.
  EXPECT_EQ(corvale_desktop::media_url_for_path("/v/\u00fc.mp4"), "media://localhost/v/%C3%BC.mp4");
}

}  // namespace
