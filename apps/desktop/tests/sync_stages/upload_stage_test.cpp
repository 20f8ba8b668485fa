// The sync pass's upload stage on a real library against the fake cloud: sessions uploaded oldest
// first and their outcomes stored, the stage ending at the first refusal, missing answer or stop,
// an interrupted upload retried by the next pass and held once by the cloud, and the duplicate
// review's keep-both decision uploading through the same upload.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "cloud/sessions/review.hpp"
#include "stages_fixture.hpp"
#include "sync/session_upload.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace upload_stage_test {

using testkit::FakeReply;
using testkit::ReceivedRequest;

constexpr std::string_view kUpload = "/api/v1/sessions/upload";

// "session:result:cloud id" per item.
std::vector<std::string> items(const sync::UploadStageResult& result) {
  // The results keep the order of the uploads, so comparing the list checks the order as well as
  // the outcomes.
  std::vector<std::string> out;
  for (const auto& item : result.results) {
    out.push_back(item.session_id + ":" + std::string(corvale_core::to_text(item.result)) + ":" +
                  item.cloud_id.value_or("-"));
  }
  return out;
}

std::string flags(const sync::UploadStageResult& result) {
  // Each flag ends with a space, which is why the expected texts read "offline " and not
  // "offline". An empty text means that the stage ran to its end.
  return std::string(result.unauthorized ? "unauthorized " : "") + (result.stopped ? "stopped " : "") +
         (result.offline ? "offline " : "") + (result.lock_poisoned ? "poisoned " : "");
}

TEST(UploadStage, UploadsOldestFirstAndEndsAtTheFirstRefusalMissingAnswerOrStop) {
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    int go_on_for;  // how many times keep_going says yes
    std::vector<std::string> items;
    std::string flags;
    std::vector<std::string> still_pending;
  };
  // A 201 answer that gives the session this cloud id. The text goes into the JSON unescaped.
  const auto created = [](std::string id) { return FakeReply::json(201, R"({"session_id":")" + id + "\"}"); };
  // A duplicate is stored and the stage goes on to c. The 401 and the cut answer end it at b,
  // which gets no item and stays pending just like c, which was not tried. In "stop" the first
  // question is answered yes and a is uploaded; the second is answered no, so b is not sent. Nine
  // is more often than three sessions need asking.
  const std::vector<Case> cases{
      {"all",
       {created("c-a"),
        FakeReply::json(
            409, R"({"match_type":"exact","existing_session_id":"eeeeeeee-0000-4000-8000-000000000001"})"),
        FakeReply::text(500, "busy")},
       9,
       {"a:uploaded:c-a", "b:duplicate:eeeeeeee-0000-4000-8000-000000000001", "c:failed:-"},
       "",
       {}},
      {"401", {created("c-a"), FakeReply::status(401)}, 9, {"a:uploaded:c-a"}, "unauthorized ", {"b", "c"}},
      {"no answer",
       {created("c-a"), created("c-b").cut_in_the_middle()},
       9,
       {"a:uploaded:c-a"},
       "offline ",
       {"b", "c"}},
      {"stop", {created("c-a")}, 1, {"a:uploaded:c-a"}, "stopped ", {"b", "c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagesFixture f;
    // Seeded in the order c, a, b, so an upload in the order of insertion would fail: the dates
    // alone ask for a, b, c.
    f.seed_pending("c", f.write_file("c.xrk", "ccc"), "2024-05-03T00:00:00.000Z");
    f.seed_pending("a", f.write_file("a.xrk", "aaa"), "2024-05-01T00:00:00.000Z");
    f.seed_pending("b", f.write_file("b.xrk", "bbb"), "2024-05-02T00:00:00.000Z");
    // The first answer is set for the route and the others are queued behind it, one for each
    // further upload.
    f.cloud.on("POST", kUpload, c.replies.front());
    for (std::size_t i = 1; i < c.replies.size(); ++i) f.cloud.then("POST", kUpload, c.replies[i]);
    int asked = 0;
    // Counts every question and says yes to the first go_on_for of them.
    const auto result = sync::upload_pending_sessions(f.library, f.client(), [&] { return asked++ < c.go_on_for; }, sync::session_file_upload(f.compat));
    EXPECT_EQ(items(result), c.items);
    EXPECT_EQ(flags(result), c.flags);
    // All four columns are checked: a session whose upload was refused or lost its answer keeps no
    // error text either, so the next pass finds it as it was.
    for (const auto& id : c.still_pending) EXPECT_EQ(f.state_of(id), "pending|-|-|-") << id;
    EXPECT_EQ(f.state_of("a"), "uploaded|c-a|-|-");
  }
}

TEST(UploadStage, APoisonedLibraryLockSkipsTheStage) {
  StagesFixture f;
  f.seed_pending("a", f.write_file("a.xrk", "aaa"), "2024-05-01T00:00:00.000Z");
  // An exception that leaves the callback while the library is locked poisons the lock; with()
  // still passes the exception on to the caller.
  EXPECT_THROW((void)f.library.with([](corvale_core::db::Connection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The session is pending and keep_going says yes, so only the poisoned lock can keep the stage
  // from uploading. It is reported as a flag, not thrown.
  const auto result = sync::upload_pending_sessions(f.library, f.client(), kAlwaysGoOn, sync::session_file_upload(f.compat));
  EXPECT_EQ(flags(result), "poisoned ");
  EXPECT_TRUE(result.results.empty());
  EXPECT_TRUE(f.cloud.requests_to("POST", kUpload).empty());
}

// A cloud that keeps each file once: a file it already holds is answered as an exact duplicate.
struct StoringCloud {
  std::mutex mutex;
  std::map<std::string, std::string> stored;  // file digest -> cloud id
  bool lose_next_answer = false;

  FakeReply operator()(const ReceivedRequest& request) {
    // Held for the whole call, so looking up a digest and storing it are one step: two requests
    // with the same file cannot both be answered as new.
    std::lock_guard lock(mutex);
    // The first part of the form is the file; at() throws if a request has no parts.
    const std::string& digest = request.parts.at(0).sha256;
    if (auto found = stored.find(digest); found != stored.end()) {
      return FakeReply::json(409, R"({"match_type":"exact","existing_session_id":")" + found->second + "\"}");
    }
    // The number of files held so far gives the last digit, so the first file gets ...001. The id
    // keeps the length of a UUID up to the ninth file.
    const std::string id = "cccccccc-0000-4000-8000-00000000000" + std::to_string(stored.size() + 1);
    stored.emplace(digest, id);
    FakeReply reply = FakeReply::json(201, R"({"session_id":")" + id + "\"}");
    // The file is stored by now, so losing the answer leaves the cloud with a file of which the
    // client knows nothing.
    if (lose_next_answer) reply.cut_in_the_middle();
    // Only one answer is lost; the retry gets a whole one.
    lose_next_answer = false;
    return reply;
  }
};

TEST(UploadStage, AnInterruptedUploadIsRetriedByTheNextPassAndStoredOnce) {
  struct Case {
    std::string name;
    bool cut_while_sending;  // else the cloud stores the file and its answer is cut
    std::size_t stored_after_first;
    std::string final_state;
  };
  // Cut while sending, the cloud has stored nothing, and the retry is a first upload. With the
  // answer lost, the cloud already has the file, so the retry is told of an exact duplicate and
  // the session takes over the id from the first attempt.
  const std::vector<Case> cases{
      {"cut while sending", true, 0, "uploaded|cccccccc-0000-4000-8000-000000000001|-|-"},
      {"answer lost", false, 1, "duplicate|cccccccc-0000-4000-8000-000000000001|-|-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StagesFixture f;
    // 1 MiB, well over the 200,000 bytes after which the relay cuts; a file smaller than that
    // could pass whole.
    f.seed_pending("a", f.write_file("a.xrk", std::string(1 << 20, 'k')), "2024-05-01T00:00:00.000Z");
    // Shared because the route's handler and the checks below use the same store, and its mutex
    // means it cannot be copied.
    auto store = std::make_shared<StoringCloud>();
    store->lose_next_answer = !c.cut_while_sending;
    f.cloud.respond("POST", kUpload, [store](const ReceivedRequest& request) { return (*store)(request); });
    // In the second case the limit is so high that the relay never cuts, and the answer is lost by
    // the cloud itself.
    testkit::CuttingRelay relay(f.cloud.port(), c.cut_while_sending ? 200'000 : UINT64_MAX);
    cloud::CloudClient client = f.client();
    // The client talks to the relay, which stands between it and the fake cloud; f.cloud still
    // records what comes through.
    client.base_url = "http://127.0.0.1:" + std::to_string(relay.port()) + "/api/v1";

    const auto first = sync::upload_pending_sessions(f.library, client, kAlwaysGoOn, sync::session_file_upload(f.compat));
    // Both kinds of interruption look the same to the client: offline, no item, and a session
    // still pending without an error.
    EXPECT_EQ(flags(first), "offline ");
    EXPECT_TRUE(first.results.empty());
    EXPECT_EQ(f.state_of("a"), "pending|-|-|-");
    // Makes sure the interruption was the intended one: by the relay in the first case, by the
    // cloud in the second.
    EXPECT_EQ(relay.cut(), c.cut_while_sending);
    EXPECT_EQ(store->stored.size(), c.stored_after_first);

    // Goes through the same relay, which this time has to let the whole upload pass.
    const auto second = sync::upload_pending_sessions(f.library, client, kAlwaysGoOn, sync::session_file_upload(f.compat));
    EXPECT_EQ(flags(second), "");
    EXPECT_EQ(f.state_of("a"), c.final_state);
    EXPECT_EQ(store->stored.size(), 1U);
    const auto received = f.cloud.requests_to("POST", kUpload);
    // One request for each pass, the interrupted one included.
    ASSERT_EQ(received.size(), 2U);
    // The cut request can be recorded after the retry: the cloud sees its end only when the relay closes.
    const auto complete = std::ranges::count_if(received, [](const ReceivedRequest& r) { return r.complete; });
    // When sending was cut, only the retry arrived whole. When the answer was lost, both requests
    // did.
    EXPECT_EQ(complete, c.cut_while_sending ? 1 : 2);
    // Uploaded and duplicate are both final: a third pass finds nothing left to send.
    EXPECT_EQ(sync::upload_pending_sessions(f.library, client, kAlwaysGoOn, sync::session_file_upload(f.compat)).results.size(), 0U);
  }
}

TEST(UploadStage, KeepBothUploadsAgainWithTheConfirmation) {
  StagesFixture f;
  const auto path = f.write_file("r.xrk", "review bytes");
  f.with([&](corvale_core::db::Connection& c) {
    // A session as an earlier semantic match leaves it: not pending, with the cloud's answer kept
    // as payload.
    testkit::seed_session(c, "r1", {{"file_path", std::string_view(path)}, {"sync_state", "needs_review"},
                                    {"sync_payload", R"({"match_type":"semantic"})"}});
  });
  f.cloud.on("POST", kUpload, FakeReply::json(201, R"({"session_id":"c-7"})"));
  // The decision uses the same upload function as the stage, so the form and the handling of
  // answers are the same.
  auto item = cloud::sessions::resolve_review(f.library, *f.state, "r1", "keep_both", sync::session_file_upload(f.compat));
  // item is read through -> below, so an error has to end the test here.
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->result, corvale_core::SyncState::uploaded);
  EXPECT_EQ(item->cloud_id, "c-7");
  // The payload of the review is gone: the new answer replaces all the sync columns, and this one
  // holds nothing to keep.
  EXPECT_EQ(f.state_of("r1"), "uploaded|c-7|-|-");
  const auto received = f.cloud.requests_to("POST", kUpload);
  ASSERT_EQ(received.size(), 1U);
  // The third part is the confirmation. Without it the cloud could report the same match again.
  ASSERT_EQ(received[0].parts.size(), 3U);
  EXPECT_EQ(received[0].parts[0].sha256, corvale_core::sha256_hex(std::string_view("review bytes")));
  EXPECT_EQ(received[0].parts[2].text, "true");
}

}  // namespace upload_stage_test
}  // namespace corvale_desktop::testing
