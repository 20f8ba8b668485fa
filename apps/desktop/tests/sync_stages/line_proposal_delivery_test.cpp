// Line-proposal delivery against the fake cloud: what the cloud receives, each kind of answer
// stored on the proposal with its count, the proposals that wait for their account or their
// source session, and the stage's end at a refused sign-in or a stop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/line_proposals.hpp"
#include "stages_fixture.hpp"
#include "sync/line_proposals.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace line_proposal_delivery_test {

namespace library = corvale_core::library;
using corvale_core::parse_uuid;
using testkit::FakeReply;

// Only kTrack is seeded by the fixture. kOtherTrack appears solely inside one answer of the cloud.
constexpr std::string_view kTrack = "00000000-0000-4000-8000-0000000000a1";
constexpr std::string_view kOtherTrack = "00000000-0000-4000-8000-0000000000a2";
constexpr std::string_view kCloudSession = "00000000-0000-4000-8000-0000000000c1";
// Every proposal in these tests is queued for kTrack, so this one path receives all of them.
const std::string kRoute = "/api/v1/tracks/" + std::string(kTrack) + "/line-proposals";

corvale_core::LineProposalEvidence evidence(std::string_view id) {
  corvale_core::LineProposalEvidence e;
  e.id = parse_uuid(id).value();
  e.created_at = "2024-05-01T10:00:00Z";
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

struct ProposalFixture : StagesFixture {
  // Seeds what each proposal refers to, the track and the recording r1, so it has to run before
  // the first queue().
  ProposalFixture() {
    with([](corvale_core::db::Connection& c) {
      testkit::seed_track(c, kTrack);
      testkit::seed_recording(c, "r1");
    });
  }

  // A pending proposal of the session (created with the given cloud id) under `user`.
  std::string queue(std::string_view id, std::string_view session, std::optional<std::string_view> cloud_id,
                    std::string user = "user-1") {
    with([&](corvale_core::db::Connection& c) {
      // Seeds a new session on each call, so two calls in one test need different session names. A
      // nullopt cloud id leaves the session as one the cloud does not know yet.
      testkit::seed_session(c, session, {{"track_id", kTrack}, {"cloud_id", cloud_id}});
      // The submitter is the pair of user and cloud address. With the default user and an
      // unchanged f.client() both match the delivering account; a test that changes either one
      // gets a proposal of another account.
      auto row = library::queue_line_proposal(c, "r1", session, parse_uuid(kTrack).value(), std::nullopt,
                                              evidence(id), library::Submitter{user, cloud.base_url()});
      EXPECT_TRUE(row) << row.error().to_string();
    });
    return std::string(id);
  }

  // NULL columns are read as "-", because joining a NULL with || would make the whole text NULL.
  // "submitted|open|-" is thus a delivered proposal with the cloud's state and no error.
  std::string proposal(std::string_view id) {
    return text("SELECT sync_state || '|' || coalesce(remote_state, '-') || '|' || coalesce(sync_error, '-') "
                "FROM line_proposals WHERE id = '" + std::string(id) + "'");
  }
};

// A flag is added only when it is set, so comparing the whole text also proves that no other flag
// was raised.
std::string counts(const sync::ProposalDeliveryResult& r) {
  return "sent=" + std::to_string(r.proposal_sent) + " held=" + std::to_string(r.proposal_held) +
         " failed=" + std::to_string(r.proposal_failed) + (r.unauthorized ? " unauthorized" : "") +
         (r.stopped ? " stopped" : "") + (r.offline ? " offline" : "");
}

TEST(LineProposalDelivery, EachAnswerIsStoredOnTheProposal) {
  constexpr std::string_view kId = "00000000-0000-4000-8000-0000000000e1";
  // An unfinished JSON object with the right id: each case that uses it supplies the state and the
  // closing brace.
  const std::string ack = R"({"id":")" + std::string(kId) + R"(","state":)";
  const std::string long_prefix = "proposal delivery failed with status 503 Service Unavailable: ";
  struct Case {
    FakeReply reply;
    std::string stored;
    std::string counts;
  };
  // A 2xx answer counts as sent only if it names the same proposal and a known state in its exact
  // case; a differing track_id is ignored. The two 409 answers part by their code:
  // source_session_pending waits, line_taken fails. The 500, the 503 and the 401 wait, the 400
  // fails. For the 503 the limit covers prefix and body together: the prefix has 62 bytes, so 1938
  // of the 5000 z are kept and "..." follows.
  const std::vector<Case> cases{
      {FakeReply::json(200, ack + R"("open","track_id":")" + std::string(kOtherTrack) + "\"}"), "submitted|open|-",
       "sent=1 held=0 failed=0"},
      {FakeReply::json(201, ack + R"("Applied"})"),
       "failed|-|the cloud acknowledged an invalid proposal state: Applied", "sent=0 held=0 failed=1"},
      {FakeReply::json(200, R"({"id":"00000000-0000-4000-8000-0000000000e9","state":"open"})"),
       "failed|-|the cloud acknowledged a different line proposal", "sent=0 held=0 failed=1"},
      {FakeReply::json(409, R"({"error":"x","code":"source_session_pending"})"), "pending|-|x", "sent=0 held=1 failed=0"},
      {FakeReply::json(409, R"({"error":"x","code":"line_taken"})"), "failed|-|x", "sent=0 held=0 failed=1"},
      {FakeReply::text(500, "oops"), "pending|-|proposal delivery failed with status 500 Internal Server Error: oops",
       "sent=0 held=1 failed=0"},
      {FakeReply::text(503, std::string(5000, 'z')),
       "pending|-|" + (long_prefix + std::string(2000, 'z')).substr(0, 2000) + "...", "sent=0 held=1 failed=0"},
      {FakeReply::json(400, R"({"error":"bad line"})"), "failed|-|bad line", "sent=0 held=0 failed=1"},
      {FakeReply::status(401), "pending|-|The cloud sign-in expired.", "sent=0 held=1 failed=0 unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    // A new fixture for each case, as the same proposal id and session are queued again.
    ProposalFixture f;
    f.queue(kId, "s1", kCloudSession);
    f.cloud.on("POST", kRoute, c.reply);
    EXPECT_EQ(counts(sync::deliver_line_proposals(f.library, f.compat, f.client(), kAlwaysGoOn)), c.counts);
    EXPECT_EQ(f.proposal(kId), c.stored);
  }
}

TEST(LineProposalDelivery, TheCloudReceivesTheEvidenceWithTheSourceSessionsCloudId) {
  ProposalFixture f;
  // Each of the two has exactly one reason to wait: this one belongs to the client's account but
  // its session has no cloud id.
  const auto mine = f.queue("00000000-0000-4000-8000-0000000000e1", "s1", std::nullopt);
  // Here the session has a cloud id, but the proposal belongs to user-2 while the client signs in
  // as user-1.
  const auto other = f.queue("00000000-0000-4000-8000-0000000000e2", "s2", kCloudSession, "user-2");
  f.cloud.on("POST", kRoute, FakeReply::json(200, R"({"id":")" + mine + R"(","state":"applied"})"));
  // Both are held by what the library already says, with the reason stored on each and no request
  // made.
  EXPECT_EQ(counts(sync::deliver_line_proposals(f.library, f.compat, f.client(), kAlwaysGoOn)), "sent=0 held=2 failed=0");
  EXPECT_EQ(f.proposal(mine), "pending|-|" + std::string(sync::kProposalSourcePending));
  EXPECT_EQ(f.proposal(other), "pending|-|" + std::string(sync::kProposalOtherAccount));
  EXPECT_TRUE(f.cloud.requests_to("POST", kRoute).empty());

  // The session gains its cloud id (as an upload in the same pass gives it): sent at once.
  f.with([](corvale_core::db::Connection& c) {
    testkit::run_sql(c, "UPDATE sessions SET cloud_id = '" + std::string(kCloudSession) + "' WHERE id = 's1'");
  });
  // A held proposal stays pending, so a plain second call picks it up. The one of user-2 is held
  // again.
  EXPECT_EQ(counts(sync::deliver_line_proposals(f.library, f.compat, f.client(), kAlwaysGoOn)), "sent=1 held=1 failed=0");
  EXPECT_EQ(f.proposal(mine), "submitted|applied|-");
  const auto received = f.cloud.requests_to("POST", kRoute);
  // The first call sent nothing, so the single request comes from the second one. It has to be an
  // assertion that stops the test, since received[0] is read below.
  ASSERT_EQ(received.size(), 1U);
  EXPECT_EQ(received[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(received[0].header("X-Corvale-App-Version"), std::nullopt);
  // Compared as text, so the order of the first keys counts too. session_id has to be the cloud's
  // id and not the local name "s1".
  EXPECT_TRUE(received[0].body.starts_with(R"({"id":")" + mine + R"(","session_id":")" + std::string(kCloudSession) +
                                           R"(","created_at":)"))
      << received[0].body;
  // Values the evidence does not hold are left out of the body altogether, key included.
  EXPECT_EQ(received[0].body.find("rotation_deg"), std::string::npos);
  EXPECT_EQ(received[0].body.find("gps_shift"), std::string::npos);
}

TEST(LineProposalDelivery, AStopOrNoAnswerEndsTheStage) {
  ProposalFixture f;
  const auto first = f.queue("00000000-0000-4000-8000-0000000000e1", "s1", kCloudSession);
  const auto second = f.queue("00000000-0000-4000-8000-0000000000e2", "s2", kCloudSession);
  // The stop is asked about before the first proposal, so neither is counted, not even as held.
  EXPECT_EQ(counts(sync::deliver_line_proposals(f.library, f.compat, f.client(), [] { return false; })),
            "sent=0 held=0 failed=0 stopped");
  cloud::CloudClient refused = f.client();
  // Nothing listens on this port, so the connection is refused at once and the test needs no
  // timeout.
  refused.base_url = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/v1";
  // The proposals name the fake's address as their account: move them to the refused one.
  f.with([&](corvale_core::db::Connection& c) {
    testkit::run_sql(c, "UPDATE line_proposals SET submitted_base_url = '" + refused.base_url + "'");
  });
  // Two proposals are pending but held is 1: the first missing answer ends the stage, and the
  // second is not tried.
  EXPECT_EQ(counts(sync::deliver_line_proposals(f.library, f.compat, refused, kAlwaysGoOn)),
            "sent=0 held=1 failed=0 offline");
  EXPECT_EQ(f.proposal(first), "pending|-|the connection was refused");
  // Without an error text, the second is shown to be untouched by both calls, the stopped one and
  // the offline one.
  EXPECT_EQ(f.proposal(second), "pending|-|-");
}

}  // namespace line_proposal_delivery_test
}  // namespace corvale_desktop::testing
