// Correction drafts and the line-proposal queue on a real library: one draft per recording and
// session, one proposal per session and evidence key, and the state changes of queueing again and
// of the sync pass's outcomes.

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "library/line_proposals.hpp"
#include "../library_helpers/library_fixture.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;

constexpr std::string_view kTrack = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kSession = "00000000-0000-4000-8000-0000000000b1";
constexpr std::string_view kCloudSession = "00000000-0000-4000-8000-0000000000c1";
const Submitter kAlice{"alice", "https://cloud.example"};
const Submitter kBob{"bob", "https://cloud.example"};

LineProposalEvidence evidence(std::string_view id, std::string created_at) {
  LineProposalEvidence e;
  e.id = parse_uuid(id).value();
  e.created_at = std::move(created_at);
  e.filenames = {"GX010042.MP4"};
  e.duration_s = 600.0;
  e.line = {45.5, 9.25, 90.0, 12.0};
  e.method = "landmark";
  e.reliability.anchors = {{10.0, 7.0}, {40.0, 37.0}};
  e.reliability.offset_s = 3.0;
  e.marks = {{2, 7.0, 10.0, 45.5, 9.25, 90.0}};
  e.spread_m = 0.5;
  return e;
}

class LineProposalsTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    testkit::seed_track(c(), kTrack);
    testkit::seed_session(c(), kSession, {{"track_id", kTrack}});
    testkit::seed_recording(c(), "r1");
    testkit::seed_recording(c(), "r2");
  }
  LineProposalRow queue(const LineProposalEvidence& e, const std::optional<Submitter>& who,
                        std::optional<std::string_view> cloud_id = std::nullopt, std::string_view recording = "r1") {
    std::optional<Uuid> cloud;
    if (cloud_id) cloud = parse_uuid(*cloud_id).value();
    auto row = queue_line_proposal(c(), recording, kSession, parse_uuid(kTrack).value(), cloud, e, who);
    EXPECT_TRUE(row) << row.error().to_string();
    return row ? *row : LineProposalRow{};
  }
  std::string state() { return query_text(c(), "SELECT sync_state FROM line_proposals"); }
};

TEST_F(LineProposalsTest, DraftsOnePerRecordingAndSession) {
  EXPECT_EQ(read_line_correction_draft(c(), "r1", kSession).value(), std::nullopt);
  ASSERT_TRUE(save_line_correction_draft(c(), "r1", kSession, CorrectionDraft{}));
  EXPECT_EQ(query_text(c(), "SELECT draft FROM line_correction_drafts"),
            R"({"landmarks":[],"line_marks":[],"rotation_deg":0.0})");
  run_sql(c(), "UPDATE line_correction_drafts SET updated_at = '2020-01-01T00:00:00.000Z'");
  const CorrectionDraft second{{{3, 12.5, 45.5, 9.25}}, {{2, 7.0}}, -4.5};
  ASSERT_TRUE(save_line_correction_draft(c(), "r1", kSession, second));
  EXPECT_EQ(read_line_correction_draft(c(), "r1", kSession).value(), second);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM line_correction_drafts"), 1);
  EXPECT_NE(query_text(c(), "SELECT updated_at FROM line_correction_drafts"), "2020-01-01T00:00:00.000Z");

  // Not stored: a recording the library does not hold, and a draft that cannot be written.
  EXPECT_FALSE(save_line_correction_draft(c(), "r9", kSession, second));
  CorrectionDraft broken = second;
  broken.rotation_deg = std::numeric_limits<double>::infinity();
  auto refused = save_line_correction_draft(c(), "r1", kSession, broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("schema: correction draft: ")) << refused.error().to_string();
  run_sql(c(), "UPDATE line_correction_drafts SET draft = '{\"landmarks\":[]}'");
  EXPECT_TRUE(read_line_correction_draft(c(), "r1", kSession)
                  .error()
                  .to_string()
                  .starts_with("schema: correction draft: missing field `line_marks`"));
}

TEST_F(LineProposalsTest, QueueingAgainFollowsTheRowsState) {
  const auto first = evidence("00000000-0000-4000-8000-000000000001", "2026-05-01T10:00:00Z");
  // Another id, time and GPS shift: the same evidence.
  auto same = evidence("00000000-0000-4000-8000-000000000002", "2026-05-02T10:00:00Z");
  same.gps_shift = GpsShift{0.0001, 0.0};

  const LineProposalRow queued = queue(first, std::nullopt);
  EXPECT_EQ(queued.sync_state, "awaiting_sign_in");
  EXPECT_EQ(queued.evidence, first);
  EXPECT_EQ(queued.submitted_user_id, std::nullopt);

  // awaiting_sign_in + any account: pending, with that account and the cloud id.
  const LineProposalRow signed_in = queue(same, kAlice, kCloudSession);
  EXPECT_EQ(signed_in.id, queued.id);
  EXPECT_EQ(signed_in.sync_state, "pending");
  EXPECT_EQ(signed_in.submitted_user_id, "alice");
  EXPECT_EQ(to_string(*signed_in.source_session_cloud_id), kCloudSession);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM line_proposals"), 1);

  // pending + another account: keeps its account.
  EXPECT_EQ(queue(same, kBob).submitted_user_id, "alice");

  // failed: another account leaves it failed; the same account re-queues it with the error cleared.
  const Uuid id = queued.id;
  ASSERT_TRUE(mark_line_proposal_failed(c(), id, "The cloud refused it.").value());
  EXPECT_EQ(queue(same, kBob).sync_state, "failed");
  const LineProposalRow again = queue(same, kAlice);
  EXPECT_EQ(again.sync_state, "pending");
  EXPECT_EQ(again.sync_error, std::nullopt);

  // submitted is final: queueing again changes nothing, not even a missing cloud id.
  run_sql(c(), "UPDATE line_proposals SET source_session_cloud_id = NULL");
  ASSERT_TRUE(mark_line_proposal_submitted(c(), id, "open", std::nullopt).value());
  const LineProposalRow done = queue(same, kAlice, kCloudSession);
  EXPECT_EQ(done.sync_state, "submitted");
  EXPECT_EQ(done.source_session_cloud_id, std::nullopt);

  // A turned line is other evidence.
  auto turned = evidence("00000000-0000-4000-8000-000000000003", "2026-05-01T10:00:00Z");
  turned.rotation_deg = 0.5;
  EXPECT_NE(queue(turned, kAlice).id, id);
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM line_proposals"), 2);
}

TEST_F(LineProposalsTest, PendingRowsCompleteOnlyOnce) {
  const auto e = evidence("00000000-0000-4000-8000-000000000001", "2026-05-01T10:00:00Z");
  const Uuid id = queue(e, kAlice).id;
  EXPECT_EQ(pending_line_proposals(c()).value().size(), 1u);

  // A session that gains a cloud id gives it to its pending proposal.
  EXPECT_EQ(fill_line_proposal_cloud_ids(c()).value(), 0);
  run_sql(c(), "UPDATE sessions SET cloud_id = '" + std::string(kCloudSession) + "'");
  EXPECT_EQ(fill_line_proposal_cloud_ids(c()).value(), 1);
  EXPECT_EQ(query_text(c(), "SELECT source_session_cloud_id FROM line_proposals"), kCloudSession);

  ASSERT_TRUE(note_line_proposal_error(c(), id, "Offline.").value());
  EXPECT_EQ(state(), "pending");
  auto refused = mark_line_proposal_submitted(c(), id, "closed", std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "schema: invalid remote line proposal state: closed");
  EXPECT_EQ(state(), "pending");
  const Uuid cloud_track = parse_uuid("00000000-0000-4000-8000-0000000000d1").value();
  EXPECT_TRUE(mark_line_proposal_submitted(c(), id, "applied", cloud_track).value());
  EXPECT_EQ(query_text(c(), "SELECT remote_state || ' ' || cloud_track_id || ' ' || coalesce(sync_error, '-') FROM "
                            "line_proposals"),
            "applied 00000000-0000-4000-8000-0000000000d1 -");
  // Late outcomes change nothing.
  EXPECT_FALSE(mark_line_proposal_failed(c(), id, "late").value());
  EXPECT_FALSE(note_line_proposal_error(c(), id, "late").value());
  EXPECT_FALSE(mark_line_proposal_submitted(c(), id, "open", std::nullopt).value());
  EXPECT_TRUE(pending_line_proposals(c()).value().empty());

  // The evidence columns never change.
  EXPECT_FALSE(c().execute("UPDATE line_proposals SET proposal_json = '{}'"));
}

TEST_F(LineProposalsTest, LatestProposalOfTheSessionOrRecording) {
  EXPECT_EQ(latest_line_proposal(c(), std::nullopt, kSession).value(), std::nullopt);
  auto e = [](int n, std::string created_at) {
    auto out = evidence("00000000-0000-4000-8000-00000000000" + std::to_string(n), std::move(created_at));
    out.spread_m = n;  // each its own key
    return out;
  };
  queue(e(1, "2026-05-01T10:00:00Z"), kAlice, std::nullopt, "r1");
  queue(e(2, "2026-05-03T10:00:00Z"), kAlice, std::nullopt, "r2");
  queue(e(3, "2026-05-02T10:00:00Z"), kAlice, std::nullopt, "r1");
  queue(e(4, "2026-05-02T10:00:00Z"), kAlice, std::nullopt, "r1");
  auto latest = [&](std::optional<std::string> recording) {
    return to_string(latest_line_proposal(c(), recording, kSession).value()->id).back();
  };
  EXPECT_EQ(latest(std::nullopt), '2');
  EXPECT_EQ(latest("r1"), '4');  // equal times: the later queued
  // A proposal whose recording was removed counts for every recording.
  run_sql(c(), "DELETE FROM recordings WHERE id = 'r2'");
  EXPECT_EQ(latest("r1"), '2');

  // A stored row that does not read fails the list that holds it.
  run_sql(c(), "UPDATE line_proposals SET sync_state = 'pending'");
  run_sql(c(), "DROP TRIGGER line_proposals_immutable_evidence");
  run_sql(c(), "UPDATE line_proposals SET proposal_json = '[]' WHERE created_at LIKE '2026-05-01%'");
  auto failed = pending_line_proposals(c());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().starts_with("schema: line proposal evidence: invalid length 0"))
      << failed.error().to_string();
}

}  // namespace
}  // namespace corvale_core::library
