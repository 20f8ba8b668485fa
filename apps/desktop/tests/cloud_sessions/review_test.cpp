// The review of sessions the cloud answered as possible duplicates: the candidates beside the
// cloud's stored answer, the matched session's card (its id sent in canonical form), and the two
// decisions with the refusals that change nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/sessions/review.hpp"
#include "cloud_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

namespace down = cloud::sessions;
namespace library = corvale_core::library;
using corvale_core::SyncState;
using corvale_core::db::Connection;
using testkit::FakeReply;

// The canonical form, lower case with hyphens, that other spellings of the id must be turned into.
// `kPayload` repeats this id and has to stay in step with it.
constexpr std::string_view kExisting = "eeeeeeee-0000-4000-8000-000000000001";
// A stored answer with a value for each field the candidate shows. The new session's `lap_count`
// is a fraction on purpose, to be refused as a count.
const std::string kPayload = R"({"match_type":"semantic","existing_session_id":"eeeeeeee-0000-4000-8000-000000000001",
  "existing_session_name":"Heat 2","confidence":0.8,"existing_summary":{"device_id":"D9","lap_count":12},
  "new_summary":{"lap_count":1.5}})";

// Adds a session with a stored cloud answer, waiting for review unless another state is given. Its
// metadata supplies the time and duration that candidates show, so `10:30:00` ends up in
// `device_start` and 95.5 in `duration_secs`.
void seed_review(CloudFixture& f, std::string_view id, std::optional<std::string_view> payload,
                 std::string_view state = "needs_review") {
  f.with([&](Connection& c) {
    testkit::seed_session(c, id, {{"sync_state", state}, {"sync_payload", payload}, {"metadata", R"({"time":"10:30:00","duration":95.5})"}});
  });
}

// The state decides what is a candidate, not the payload: `u1` has the same answer as `r1` but is
// already uploaded, so two of three sessions are returned. A payload that cannot be parsed does
// not drop its session; `r2` is listed with the cloud's fields empty.
TEST(DuplicateReview, CandidatesShowTheCloudsAnswerBesideTheSession) {
  CloudFixture f;
  seed_review(f, "r1", kPayload);
  seed_review(f, "r2", std::string_view(kPayload).substr(0, 40));  // cut: not JSON any more
  seed_review(f, "u1", kPayload, "uploaded");
  auto candidates = down::review_candidates_body(f.library);
  ASSERT_TRUE(candidates) << candidates.error();
  ASSERT_EQ(candidates->size(), 2U);
  const auto& first = (*candidates)[0];
  EXPECT_EQ(first.session_id, "r1");
  EXPECT_EQ(first.existing_session_id, std::string(kExisting));
  EXPECT_EQ(first.existing_session_name, "Heat 2");
  EXPECT_EQ(first.existing_device_id, "D9");
  EXPECT_EQ(first.existing_lap_count, 12);
  EXPECT_EQ(first.confidence, 0.8);
  EXPECT_EQ(first.lap_count, std::nullopt);  // a fraction is no count
  EXPECT_EQ(first.device_start, "2024-05-01T10:30:00");
  EXPECT_EQ(first.duration_secs, 95.5);
  const auto& cut = (*candidates)[1];
  EXPECT_EQ(cut.existing_session_id, std::nullopt);
  EXPECT_EQ(cut.confidence, std::nullopt);
}

// The id is normalised before it goes into the request path. The fake cloud has an answer only
// under the canonical path, so each spelling must lead there.
TEST(DuplicateReview, TheCardAsksForTheCanonicalIdWhateverFormThePageGave) {
  CloudFixture f;
  f.cloud.on("GET", f.route("/sessions/" + std::string(kExisting)),
             FakeReply::json(200, R"({"racer":"R","session_date":"2024-05-01","session_time":"09:05:00",
               "best_lap_id":"l2","laps":[{"id":"l1","lap_time_ms":61000},{"id":"l2","lap_time_ms":59000}]})"));
  // Braces with upper case, the URN prefix, and no hyphens with spaces around it: three spellings
  // of `kExisting`.
  for (const std::string form : {"{EEEEEEEE-0000-4000-8000-000000000001}", "urn:uuid:eeeeeeee-0000-4000-8000-000000000001",
                                 " eeeeeeee000040008000000000000001 "}) {
    SCOPED_TRACE(form);
    // Each spelling must cause exactly one request, so those of the previous round are dropped
    // before counting.
    f.cloud.clear_requests();
    auto card = down::review_cloud_session(f.library, *f.state, form, f.compat);
    ASSERT_TRUE(card) << card.error();
    EXPECT_EQ(card->driver, "R");
    EXPECT_EQ(card->device_start, "2024-05-01T09:05:00");
    // The answer has no lap count, so the 2 comes from the length of `laps`. The best time is that
    // of `l2`, the lap named by `best_lap_id`.
    EXPECT_EQ(card->lap_count, 2);
    EXPECT_EQ(card->best_lap_ms, 59000);
    EXPECT_EQ(f.cloud.requests_to("GET", f.route("/sessions/" + std::string(kExisting))).size(), 1U);
  }
  struct Case {
    std::string id;
    FakeReply reply;
    std::string error;
  };
  // The cases share one fixture, so the 401 has to stay last: it expires the sign-in, and a later
  // case would be refused for that instead. An id that is no UUID fails whatever the cloud would
  // say. A 200 whose object holds no session is reported like a server error.
  const std::vector<Case> cases{
      {"abc", FakeReply::status(200), "The cloud session id is not valid."},
      {std::string(kExisting), FakeReply::json(404, "{}"), "The cloud no longer holds that session."},
      {std::string(kExisting), FakeReply::json(500, "{}"), "The cloud answered with an error. Try again later."},
      {std::string(kExisting), FakeReply::json(200, "{}"), "The cloud answered with an error. Try again later."},
      {std::string(kExisting), FakeReply::json(401, "{}"), "Your sign-in expired. Sign in again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Replaces the previous answer for this path, including the good one used by the loop above.
    f.cloud.on("GET", f.route("/sessions/" + std::string(kExisting)), c.reply);
    auto card = down::review_cloud_session(f.library, *f.state, c.id, f.compat);
    ASSERT_FALSE(card);
    EXPECT_EQ(card.error(), c.error);
  }
  EXPECT_EQ(down::review_cloud_session(f.library, *f.state, std::string(kExisting), f.compat).error(),
            "Sign in to the cloud first.");  // the 401 expired the sign-in
}

// Runs the refusals first and checks the database after them, then lets the accepted decisions
// change it. `same_session` links to the id in the stored answer without uploading anything.
TEST(DuplicateReview, SameSessionLinksAndRefusalsChangeNothing) {
  CloudFixture f;
  seed_review(f, "r1", kPayload);
  // Two answers that name no usable match: here the id is a number, and in `r3` it is text that is
  // not a UUID. Neither may end up as a `cloud_id`.
  seed_review(f, "r2", R"({"existing_session_id":7})");
  seed_review(f, "r3", R"({"match_type":"semantic","existing_session_id":"../../admin/users"})");
  seed_review(f, "r4",
              R"({"match_type":"semantic","existing_session_id":"EEEEEEEE000040008000000000000001"})");
  seed_review(f, "u1", kPayload, "uploaded");
  // Fails the test if it is called. It still has to return an outcome to fit the hook's type, and
  // that value is not meant to be used.
  const down::UploadSessionFile no_upload = [](const cloud::CloudClient&, const library::PendingUploadRow&, bool) {
    ADD_FAILURE() << "no upload for these decisions";
    return down::UploadOutcome{down::UploadOutcome::NoAnswer{"x"}};
  };
  struct Case {
    std::string session;
    std::string decision;
    std::string error;
  };
  // The decision is compared exactly, so another letter case or a leading space is refused. An
  // unknown session gets the same text as one in the wrong state.
  const std::vector<Case> refusals{
      {"r1", "Same_session", "The decision must be keep_both or same_session."},
      {"r1", " keep_both", "The decision must be keep_both or same_session."},
      {"u1", "same_session", "This session does not need a review."},
      {"nobody", "keep_both", "This session does not need a review."},
      {"r2", "same_session", "The cloud did not name the matching session."},
      {"r3", "same_session", "The cloud did not name the matching session."},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.session + " " + c.decision);
    auto decided = down::resolve_review(f.library, *f.state, c.session, c.decision, no_upload);
    ASSERT_FALSE(decided);
    EXPECT_EQ(decided.error(), c.error);
  }
  // `r1` to `r4` still wait for review; `u1` was seeded as uploaded and is not counted.
  EXPECT_EQ(f.number("SELECT count(*) FROM sessions WHERE sync_state = 'needs_review'"), 4);
  EXPECT_EQ(f.number("SELECT count(*) FROM sessions WHERE cloud_id IS NOT NULL"), 0);

  auto same = down::resolve_review(f.library, *f.state, "r1", "same_session", no_upload);
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(*same, (answers::SessionSyncItem{"r1", SyncState::duplicate, std::string(kExisting), std::nullopt}));
  // Linking also clears the stored answer, shown by the trailing 1. In SQL, joining with a null
  // gives null, so a missing `cloud_id` would fail the comparison as well.
  EXPECT_EQ(f.text("SELECT sync_state || '|' || cloud_id || '|' || (sync_payload IS NULL) FROM sessions WHERE id = 'r1'"),
            "duplicate|" + std::string(kExisting) + "|1");
  // An id in another form of a UUID is stored in the canonical one.
  auto other_form = down::resolve_review(f.library, *f.state, "r4", "same_session", no_upload);
  ASSERT_TRUE(other_form) << other_form.error();
  EXPECT_EQ(f.text("SELECT cloud_id FROM sessions WHERE id = 'r4'"), std::string(kExisting));
}

// The hook stands in for the upload, so each outcome can be set directly. A recorded outcome is
// stored with its state and cloud id and counts as success even if the cloud again says duplicate.
// Without a recorded outcome the session stays in review with no cloud id, and the user can decide
// again.
TEST(DuplicateReview, KeepBothUploadsAgainAndStoresWhatTheUploadReports) {
  struct Case {
    down::UploadOutcome outcome;
    std::optional<std::string> error;
    std::string stored;  // sync_state|cloud_id of the session after the decision
  };
  const std::vector<Case> cases{
      {{down::UploadOutcome::Recorded{{"", "ffffffff-0000-4000-8000-000000000009", std::nullopt, std::nullopt, SyncState::uploaded}}},
       std::nullopt, "uploaded|ffffffff-0000-4000-8000-000000000009"},
      {{down::UploadOutcome::Recorded{{"", std::string(kExisting), std::nullopt, std::nullopt, SyncState::duplicate}}},
       std::nullopt, "duplicate|" + std::string(kExisting)},
      {{down::UploadOutcome::NoAnswer{"refused"}}, "This computer cannot reach the cloud. Try again when it is online.",
       "needs_review|"},
      {{down::UploadOutcome::Unauthorized{}}, "Your sign-in expired. Sign in again.", "needs_review|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    CloudFixture f;
    seed_review(f, "r1", kPayload);
    // Set only inside the hook, so the check below proves both that the upload was asked for and
    // that it was told the session is confirmed as unique. That holds for the failing outcomes
    // too.
    bool confirmed = false;
    auto decided = down::resolve_review(
        f.library, *f.state, "r1", "keep_both",
        [&](const cloud::CloudClient& client, const library::PendingUploadRow& row, bool confirm_unique) {
          EXPECT_EQ(row.id, "r1");
          EXPECT_EQ(client.access_token, "token-1");
          confirmed = confirm_unique;
          return c.outcome;
        });
    EXPECT_TRUE(confirmed);
    if (c.error) {
      ASSERT_FALSE(decided);
      EXPECT_EQ(decided.error(), *c.error);
    } else {
      ASSERT_TRUE(decided) << decided.error();
      EXPECT_EQ(decided->session_id, "r1");
    }
    // `coalesce` keeps the text readable when there is no cloud id: the result is `needs_review|`
    // rather than null.
    EXPECT_EQ(f.text("SELECT sync_state || '|' || coalesce(cloud_id, '') FROM sessions WHERE id = 'r1'"), c.stored);
  }
  // With the sign-in cleared, `keep_both` is refused with the sign-in text, not the one for an
  // unreachable cloud.
  CloudFixture signed_out;
  seed_review(signed_out, "r1", kPayload);
  cloud::clear_sign_in_state(*signed_out.state);
  EXPECT_EQ(down::resolve_review(signed_out.library, *signed_out.state, "r1", "keep_both", down::review_upload_hook()).error(),
            "Sign in to the cloud first.");
}

}  // namespace
}  // namespace corvale_desktop::testing
