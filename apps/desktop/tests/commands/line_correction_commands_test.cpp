// The line-correction commands end to end through the dispatcher, on a session driven round an oval
// and a recording of it: marks to a measured line to a queued proposal, the draft checks at their
// limits, a stale preview refused with nothing stored, and the proposal's state per sign-in.

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../shell/harness.hpp"
#include "commands/line_correction.hpp"
#include "library/connection.hpp"
#include "library/read.hpp"
#include "library/schema.hpp"
#include "library/video.hpp"
#include "testkit/gps_laps.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/telemetry_laps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

namespace core = corvale_core;
using core::db::Connection;
using testkit::query_int;
using testkit::query_text;

// The track and both sessions use UUID texts. kSession has driven laps; kBare belongs to the same
// track but has no GPS telemetry.
constexpr std::string_view kOvalTrack = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kSession = "00000000-0000-4000-8000-0000000000b1";
constexpr std::string_view kBare = "00000000-0000-4000-8000-0000000000b2";
constexpr double kOffsetS = 5.0;  // session time minus video time

// SetUp stores a track, two sessions and one recording. The helpers then follow the path of a
// correction: draft() makes marks from stored GPS points, preview() has them measured, and
// submit() sends the same draft together with the preview that was shown.
class LineCorrectionCommands : public ::testing::Test {
 protected:
  // Unwraps the result, so an unavailable library ends the test with an exception instead of
  // giving a wrong value.
  template <class F>
  auto with(F&& step) {
    return h_.app->state<core::library::LibraryConnection>()->with(std::forward<F>(step)).value();
  }
  void SetUp() override {
    ASSERT_EQ(h_.start(), 0);
    // The current start line is taken from the oval itself, which gives the tests a known line to
    // compare the measured one with.
    const testkit::TrackOutline oval = testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0);
    const auto line = oval.geo_at(0.0);
    with([&](Connection& c) {
      testkit::seed_track(c, kOvalTrack, {{"lat", 45.46}, {"lon", 10.48}, {"start_finish_lat", line.lat},
                                      {"start_finish_lon", line.lon}, {"start_finish_heading_deg", 90.0},
                                      {"start_finish_width_m", 12.0}});
      testkit::StoredLapSpec each;
      // The landmark positions in draft() depend on this rate: point 50 at a quarter of a lap and
      // point 120 at three fifths both mean 200 points a lap, which is 20 s at 10 Hz. Another rate
      // would move them.
      each.rate_hz = 10.0;
      testkit::seed_driven_session(c, kSession, oval, 5, each, 1, {{"track_id", kOvalTrack}});
      testkit::seed_session(c, kBare, {{"track_id", kOvalTrack}});
      // The recording and its one chapter both last 120 s, the limit the trim checks below are
      // measured against.
      const core::library::Recording recording{"r1", std::nullopt, "HERO11", std::nullopt, 42, std::nullopt, "h264",
                                               1920, 1080, 59.94, 120.0, 3'000'000, ""};
      const core::library::RecordingChapter chapter{"r1-c1", "r1", 1, "h1", "GX010042.MP4", std::nullopt, 0.0,
                                                    120.0, 3'000'000, true};
      // Inside the lambda a failed ASSERT returns only from the lambda, but the fatal failure is
      // recorded and the test body is still skipped.
      ASSERT_TRUE(core::library::insert_recording(c, recording, std::vector{chapter}));
      // The result has two layers: whether the read worked, and whether the session has a track of
      // points at all.
      auto track = core::library::read_session_track_points(c, kSession);
      ASSERT_TRUE(track && *track);
      points_ = (*track)->points;
    });
  }

  shell::CommandAnswer invoke(std::string name, std::string args) { return h_.app->invoke(name, args).get(); }

  // The n-th GPS point of a lap.
  const core::gps_track::GpsTrackAnswerPoint& point(std::uint32_t lap, std::size_t n) const {
    for (std::size_t i = 0; i < points_.size(); ++i) {
      if (points_[i].lap_number == lap) return points_[i + n];
    }
    throw std::runtime_error("no such lap");
  }
  // Landmarks a quarter and three fifths into laps 2 and 4; the painted line crossed at the start of
  // laps 2, 3 and 4; all seen kOffsetS earlier in the video.
  CorrectionDraft draft() const {
    CorrectionDraft d;
    for (const auto& [lap, n] : {std::pair{2u, 50u}, std::pair{4u, 120u}}) {
      const auto& p = point(lap, n);
      // The landmark takes the exact position of the GPS point, and its video time is the session
      // time less 5 s: a point at 30 s is marked at 25 s. Both landmarks therefore agree on one
      // offset.
      d.landmarks.push_back({static_cast<std::int32_t>(lap), p.elapsed_s - kOffsetS, p.lat, p.lon});
    }
    // Point 0 is the first sample of the lap, taken as the moment the car crosses the line.
    for (std::uint32_t lap : {2u, 3u, 4u})
      d.line_marks.push_back({static_cast<std::int32_t>(lap), point(lap, 0).elapsed_s - kOffsetS});
    return d;
  }
  // Extra members are pasted in directly after the draft, so the text has to begin with a comma.
  std::string args(std::string_view session, const CorrectionDraft& d, std::string_view more = "") const {
    return R"({"recordingId":"r1","sessionId":")" + std::string(session) + R"(","draft":)" + json::to_json(d).value() +
           std::string(more) + "}";
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. After a failure the
  // caller gets an empty preview, which its own checks on sync or measurement then catch.
  LineCorrectionPreview preview(std::string_view session, const CorrectionDraft& d) {
    auto answer = invoke("preview_line_correction", args(session, d));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? json::parse<LineCorrectionPreview>(*answer).value() : LineCorrectionPreview{};
  }
  // Always submits for kSession. The preview goes back as expectedPreview, which the command
  // compares with what it measures now; the trim is a whole member with its leading comma, or
  // empty.
  shell::CommandAnswer submit(const CorrectionDraft& d, const LineCorrectionPreview& shown, std::string trim = "") {
    return invoke("submit_line_correction",
                  args(kSession, d, R"(,"expectedPreview":)" + json::to_json(shown).value() + trim));
  }
  std::int64_t count(std::string_view table) {
    return with([&](Connection& c) { return query_int(c, "SELECT count(*) FROM " + std::string(table)); });
  }

  testing::Harness h_;
  std::vector<core::gps_track::GpsTrackAnswerPoint> points_;
};

// Follows one correction from the empty state to a proposal of a signed-in account. The order
// matters: the second submit must find the proposal that the first one stored while signed out.
TEST_F(LineCorrectionCommands, MarksGiveALineAndAQueuedProposal) {
  // Nothing saved yet: the empty draft, its preview and no proposal.
  auto empty = invoke("get_line_correction", R"({"recordingId":"r1","sessionId":")" + std::string(kSession) + R"("})");
  ASSERT_TRUE(empty) << empty.error();
  // Too few landmarks are no refusal here. The command answers, and the reason stands in
  // sync_error while sync and measurement are null.
  EXPECT_EQ(*empty, R"({"draft":{"landmarks":[],"line_marks":[],"rotation_deg":0.0},"preview":{"track_id":")" +
                        std::string(kOvalTrack) +
                        R"(","sync":null,"measurement":null,"sync_error":"Choose between 2 and 20 independent )"
                        R"(landmark references.","line_error":null},"proposal":null})");

  const CorrectionDraft d = draft();
  const LineCorrectionPreview shown = preview(kSession, d);
  ASSERT_TRUE(shown.sync) << shown.sync_error.value_or("");
  ASSERT_TRUE(shown.measurement) << shown.line_error.value_or("");
  // Every mark was shifted by exactly 5 s, so only rounding may separate the result from kOffsetS.
  EXPECT_NEAR(shown.sync->offset_s, kOffsetS, 1e-9);
  EXPECT_EQ(shown.measurement->marks.size(), 3u);
  // With no rotation in the draft, the measured line should have the heading of the stored one, 90
  // degrees, and lie where it lies. The tolerances of one degree and half a metre leave room for
  // sampled GPS points.
  EXPECT_NEAR(shown.measurement->line.heading_deg, 90.0, 1.0);
  EXPECT_NEAR(*shown.measurement->distance_from_current_m, 0.0, 0.5);
  EXPECT_EQ(count("line_correction_drafts"), 0);  // a preview stores nothing

  // Signed out: stored awaiting a sign-in, with the draft, the trim (its end cut to the recording)
  // and the confirmed landmark alignment.
  auto receipt = submit(d, shown, R"(,"trim":{"start_s":1,"end_s":120.0000005})");
  ASSERT_TRUE(receipt) << receipt.error();
  const auto first = json::parse<LineProposalReceipt>(*receipt).value();
  EXPECT_EQ(first.state, "awaiting_sign_in");
  // The trim's end lay half a microsecond past the recording and is stored as 120.0, not refused.
  // The spread is 0.0 because both landmarks give the same offset.
  EXPECT_EQ(with([](Connection& c) {
              return query_text(c, "SELECT trim_start_s || ' ' || trim_end_s FROM trims") + " / " +
                     query_text(c, "SELECT method || ' ' || confirmed_by_device || ' ' || reliability FROM alignments");
            }),
            R"(1.0 120.0 / landmark desktop {"offset_s":5.0,"spread_s":0.0})");
  // The draft was never saved by itself; submitting stored it along with the proposal.
  EXPECT_EQ(count("line_correction_drafts"), 1);

  // Signed in: the same evidence again is the same proposal, now pending for that account.
  {
    auto cloud = h_.app->state<cloud::CloudState>();
    std::lock_guard lock(cloud->mutex);
    // The address ends in two slashes, and the proposal must store it without them.
    cloud->sign_in = cloud::CloudSignIn{"https://cloud.example/api/v1//", "a@example.com", "A", "user-1", "token", {}};
    // Even an expired sign-in names an account, so the proposal moves from awaiting a sign-in to
    // pending for user-1.
    cloud->auth_state = cloud::AuthState::expired;
  }
  auto again = submit(d, shown);
  ASSERT_TRUE(again) << again.error();
  // The proposal is recognised by its evidence, so submitting again updates the stored one and
  // does not add another.
  EXPECT_EQ(json::parse<LineProposalReceipt>(*again).value().proposal_id, first.proposal_id);
  EXPECT_EQ(with([](Connection& c) {
              return query_text(c, "SELECT sync_state || ' ' || submitted_user_id || ' ' || submitted_base_url FROM "
                                   "line_proposals");
            }),
            "pending user-1 https://cloud.example/api/v1");

  // Saving the same draft again leaves the proposal in place, and the answer carries its state.
  auto state = invoke("save_line_correction", args(kSession, d));
  ASSERT_TRUE(state) << state.error();
  const auto read = json::parse_json_value(*state).value();
  EXPECT_EQ(*read.as_object()->find("proposal"),
            json::parse_json_value(R"({"id":")" + core::to_string(first.proposal_id) +
                                   R"(","state":"pending","error":null,"remote_state":null})")
                .value());
}

// The final counts prove something only if each accepted step is undone, so drafts saved on the
// way are deleted and the changed line width is put back.
TEST_F(LineCorrectionCommands, RefusalsStoreNothing) {
  const CorrectionDraft d = draft();
  const LineCorrectionPreview shown = preview(kSession, d);
  ASSERT_TRUE(shown.measurement);

  // The draft checks at their limits.
  CorrectionDraft many = d;
  // Grows the list from two to twenty with copies of the first landmark. Saving accepts them, so
  // at this point only the number is checked, not whether they differ; the 21st is refused.
  many.landmarks.resize(20, d.landmarks[0]);
  EXPECT_TRUE(invoke("save_line_correction", args(kSession, many)));
  many.landmarks.push_back(d.landmarks[0]);
  EXPECT_EQ(invoke("save_line_correction", args(kSession, many)),
            std::unexpected(std::string("Keep at most 20 independent landmark references.")));
  CorrectionDraft turned = d;
  // The limit includes 30 itself, and the refusal of -30.1 shows that it holds in both directions.
  turned.rotation_deg = 30.0;
  EXPECT_TRUE(invoke("save_line_correction", args(kSession, turned)));
  turned.rotation_deg = -30.1;
  EXPECT_EQ(invoke("save_line_correction", args(kSession, turned)),
            std::unexpected(std::string("Turn the line at most 30° from square to the driving direction.")));
  // The accepted saves above stored a draft, which would spoil the zero counts at the end.
  with([](Connection& c) { testkit::run_sql(c, "DELETE FROM line_correction_drafts"); });

  // A preview that no longer matches the library's facts.
  LineCorrectionPreview stale = shown;
  // One centimetre in the spread is enough: the preview sent must match the one measured at the
  // time of submitting.
  stale.measurement->spread_m += 0.01;
  EXPECT_EQ(submit(d, stale), std::unexpected(std::string(kPreviewChanged)));
  // Here the marks and the sent preview are unchanged, but the track's line is not, so the new
  // measurement differs from what was shown.
  with([](Connection& c) { testkit::run_sql(c, "UPDATE tracks SET start_finish_width_m = 14"); });
  EXPECT_EQ(submit(d, shown), std::unexpected(std::string(kPreviewChanged)));
  // Puts the old width back so that the trim check below is reached with a preview that matches
  // again.
  with([](Connection& c) { testkit::run_sql(c, "UPDATE tracks SET start_finish_width_m = 12"); });

  // A trim past the recording's end; a session without GPS; a session without a track.
  EXPECT_EQ(submit(d, shown, R"(,"trim":[0,120.001])"),
            std::unexpected(std::string("The trim must start at or after the beginning, end after it starts, and end at "
                                        "or before the end of the recording.")));
  // A preview of a session without GPS still answers and gives the reason in sync_error;
  // submitting that same preview is refused with the same text.
  const LineCorrectionPreview bare = preview(kBare, d);
  EXPECT_EQ(bare.sync_error, "Correction unavailable: this session has no local GPS telemetry.");
  EXPECT_EQ(invoke("submit_line_correction",
                   args(kBare, d, R"(,"expectedPreview":)" + json::to_json(bare).value())),
            std::unexpected(std::string("Correction unavailable: this session has no local GPS telemetry.")));
  // The GPS points stay, so the line can still be measured without a track; only submitting needs
  // one.
  with([](Connection& c) { testkit::run_sql(c, "UPDATE sessions SET track_id = NULL"); });
  const LineCorrectionPreview trackless = preview(kSession, d);
  EXPECT_FALSE(trackless.track_id);
  ASSERT_TRUE(trackless.measurement);
  EXPECT_EQ(trackless.measurement->line.width_m, 25.0);  // no current line to keep
  EXPECT_EQ(submit(d, trackless),
            std::unexpected(std::string("Assign this session to a track before submitting a correction.")));

  // The draft is in array form without its rotation and still reads. Neither the recording nor the
  // session exists, and the missing recording is what gets reported.
  EXPECT_EQ(invoke("preview_line_correction", R"({"recordingId":"r9","sessionId":"s","draft":[[],[]]})"),
            std::unexpected(std::string("This recording is not in the library.")));
  // Drafts are counted as well, so a refused submit must not keep even the marks it was sent.
  for (std::string_view table : {"line_correction_drafts", "line_proposals", "alignments", "trims"})
    EXPECT_EQ(count(table), 0) << table;
}

TEST(LineCorrectionBodies, APoisonedLibraryAnswersLibraryLock) {
  testkit::TempDir dir;
  auto library = std::make_shared<core::library::LibraryConnection>(
      testkit::library_at_version(dir / "library.sqlite", core::library::kSchemaVersion));
  // The exception reaches the caller and leaves the connection unusable for the calls below.
  EXPECT_THROW(library->with([](Connection&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  // The library is empty and so are the draft and the preview, yet each command reports the lock,
  // so it meets the unusable library before it looks for the recording or judges the marks.
  const CorrectionDraft draft;
  EXPECT_EQ(get_line_correction_body(library, "r1", "s1").error(), "library lock");
  EXPECT_EQ(save_line_correction_body(library, "r1", "s1", draft).error(), "library lock");
  EXPECT_EQ(preview_line_correction_body(library, "r1", "s1", draft).error(), "library lock");
  EXPECT_EQ(submit_line_correction_body(library, std::make_shared<cloud::CloudState>(), "r1", "s1", draft, {}, std::nullopt)
                .error(),
            "library lock");
}

}  // namespace
}  // namespace corvale_desktop::commands
