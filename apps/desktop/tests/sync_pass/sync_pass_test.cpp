// One sync pass against the small journal server: the journal push and the change-feed pull are
// real, the stages other modules carry (weather, uploads, line proposals) are stubs that count
// their calls. The pass result's keys hold what the cloud took and answered; a flag ends the pass
// after the stage that raised it; a poisoned library lock keeps what the pass had gathered.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "bench.hpp"
#include "cloud/server_check.hpp"
#include "library/journal/session_values.hpp"
#include "sync/pass.hpp"
#include "sync/session_upload.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::sync {
namespace {

namespace db = corvale_core::db;
namespace journal = corvale_core::library::journal;
namespace library = corvale_core::library;
using corvale_core::SyncState;
using cloud::sessions::UploadOutcome;
using testkit::FakeReply;


// The outcome of an upload the cloud answered. The session id in the update is empty, yet the
// tests find the new state in the right row: the pass stores it under the session it was
// uploading.
UploadOutcome recorded(SyncState state, std::optional<std::string> cloud_id = {}, std::optional<std::string> error = {}) {
  return {UploadOutcome::Recorded{library::SessionSyncUpdate{"", std::move(cloud_id), std::move(error), {}, state}}};
}

// A library with two synced sessions (s1, s2 on the journal server as c-1, c-2) and three
// waiting for upload (p1 to p3, oldest first), signed in, with stub stages that note their calls.
struct PassBench {
  // All the set-up is in a constructor, so a plain object is ready for use without a test fixture
  // around it.
  PassBench() {
    observe_fitting_release(cloud_, compat_);
    const auto seeded = dir_ / "seeded.sqlite";
    testkit::seed_library_file(seeded, [](db::Connection& c) {
      testkit::seed_session(c, "s1", {{"cloud_id", "c-1"}, {"sync_state", "uploaded"}});
      testkit::seed_session(c, "s2", {{"cloud_id", "c-2"}, {"sync_state", "uploaded"}});
      for (const char* id : {"p1", "p2", "p3"}) {
        // The digit of the id becomes the day, so p2 was created on 2024-05-02. The uploads follow
        // this order. The string outlives the view of it in the call below.
        const std::string created = std::string("2024-05-0") + id[1] + "T10:00:00.000Z";
        testkit::seed_session(c, id, {{"created_at", std::string_view(created)}});
      }
    });
    // Both synced sessions must be known to the server under their cloud ids; they are the two
    // records a pull counts.
    journal_.add_session("c-1");
    journal_.add_session("c-2");
    library_.emplace(testkit::open_library_copy(seeded, dir_ / "library.sqlite"));
    cloud::set_signed_in_state(state_, sign_in_, false);
    stages_.pull_weather_feed = [this](const SyncPassInputs&) {
      calls_.push_back("weather");
      const bool free = sync_pass_lock().try_lock();
      if (free) sync_pass_lock().unlock();
      EXPECT_FALSE(free) << "a pass holds the process's pass lock throughout";
      return weather_;
    };
    stages_.upload_session_file = [this](const cloud::CloudClient&, const library::PendingUploadRow& session, bool confirm) {
      // A pass uploads without confirmation, so the flag must be false for each session.
      EXPECT_FALSE(confirm);
      calls_.push_back("upload:" + session.id);
      // The hook runs before the outcome is returned, so what it changes happens while the upload
      // is under way: after the first push and before the result is stored.
      if (before_upload_) before_upload_(session.id);
      // A session without an outcome of its own is uploaded but gets no cloud id, and so does not
      // bring a second push.
      return uploads_.contains(session.id) ? uploads_.at(session.id) : recorded(SyncState::uploaded);
    };
    stages_.deliver_line_proposals = [this](const SyncPassInputs&) {
      calls_.push_back("proposals");
      return proposals_;
    };
  }

  // Writes through the real journal, so the edit waits to be pushed as one made in the program
  // would. The time is an offset in milliseconds from kStart.
  void edit(std::string_view session, std::string_view label, std::int64_t at_ms) {
    corvale_core::TimeEvidence when{kStart + at_ms, std::nullopt, std::nullopt, std::nullopt};
    auto edited = library_->with([&](db::Connection& c) {
      return journal::edit_session_group(c, session, "label", corvale_core::json::JsonValue(std::string(label)), when);
    });
    ASSERT_TRUE(edited.has_value());
  }

  SyncPassResult pass() {
    // The pass asks this between its steps. It turns false as soon as the state holds another
    // sign-in than the one the pass began with.
    const sync::KeepGoing same = [this] { return cloud::is_same_sign_in(state_, sign_in_); };
    return run_sync_pass(SyncPassInputs{*library_, client_, same, state_, sign_in_, compat_, clock_}, stages_);
  }

  std::string text(std::string_view sql) {
    return library_->with([&](db::Connection& c) { return testkit::query_text(c, sql); }).value();
  }
  // The states of the three waiting sessions in one text, such as "p1:uploaded p2:pending
  // p3:pending". The inner SELECT sorts the rows before they are joined.
  std::string states() {
    return text("SELECT group_concat(id || ':' || sync_state, ' ') FROM (SELECT * FROM sessions WHERE id LIKE 'p%' "
                "ORDER BY id)");
  }
  std::string joined_calls() const {
    std::string joined;
    for (const auto& call : calls_) joined += (joined.empty() ? "" : " ") + call;
    return joined;
  }
  // Counts requests and not edits, since one push can carry several.
  std::size_t pushes() const { return cloud_.requests_to("POST", "/api/v1/sync/push").size(); }

  // The journal server, the sign-in and the client are made from cloud_ and must come after it.
  // The client has the same address, token and user id as the sign-in, and library_ closes before
  // dir_ is removed.
  testkit::TempDir dir_;
  testkit::FakeCloud cloud_;
  testkit::JournalCloud journal_{cloud_};
  cloud::ServerCompatState compat_;
  corvale_core::runtime::ManualClock clock_{kStart, 1'000, "boot"};
  cloud::CloudState state_;
  const cloud::CloudSignIn sign_in_{cloud_.base_url(), "ana@example.com", "Ana", "user-1", "token", std::nullopt};
  const cloud::CloudClient client_ = cloud::build_cloud_client(cloud_.base_url(), "token", "user-1", cloud::kPassTimeouts);
  std::optional<library::LibraryConnection> library_;
  SyncPassStages stages_;
  std::vector<std::string> calls_;
  // The numbers differ from the two records of a pull, so a count put in the wrong place of the
  // result would show.
  WeatherPullCounts weather_{4, {}};
  LineProposalCounts proposals_{2, 1, 1, {}};
  std::map<std::string, UploadOutcome> uploads_;
  // Empty unless a test sets it; it gets the id of the session being uploaded.
  std::function<void(const std::string&)> before_upload_;
};

// The bench is a separate struct so that the table of stops can make a new one for each case,
// while these tests inherit its members.
class SyncPass : public ::testing::Test, protected PassBench {};

TEST_F(SyncPass, EveryStageIsCountedAsTheCloudTookAndAnsweredIt) {
  edit("s1", "First", 1'000);
  // One session for each way an answered upload can end: taken with a cloud id, held for review,
  // and failed with an error.
  uploads_.emplace("p1", recorded(SyncState::uploaded, "c-9"));
  uploads_.emplace("p2", recorded(SyncState::needs_review));
  uploads_.emplace("p3", recorded(SyncState::failed, std::nullopt, "upload failed with status 413 Payload Too Large: big"));
  // An upload that gives a session its cloud id leaves an edit for the second push.
  before_upload_ = [this](const std::string& id) {
    // The first push is over when p1 is uploaded, so only a second one can carry this edit. That
    // is why the result counts two edits sent and applied.
    if (id == "p1") edit("s2", "Second", 2'000);
  };

  const SyncPassResult result = pass();

  // The whole text is compared, which fixes the names of the keys and their order as well as the
  // values. A missing cloud id or error is written as null and not left out.
  EXPECT_EQ(
      corvale_core::json::to_json(result).value(),
      R"({"results":[{"session_id":"p1","result":"uploaded","cloud_id":"c-9","error":null},)"
      R"({"session_id":"p2","result":"needs_review","cloud_id":null,"error":null},)"
      R"({"session_id":"p3","result":"failed","cloud_id":null,)"
      R"("error":"upload failed with status 413 Payload Too Large: big"}],)"
      R"("class_sent":0,"class_failed":0,"edits_sent":2,"edits_applied":2,"edits_lost":0,"edits_refused":0,)"
      R"("edits_waiting":0,"conflicts":0,"pulled":2,"purged":0,"weather_pulled":4,"proposal_sent":2,)"
      R"("proposal_held":1,"proposal_failed":1,"unauthorized":false,"stopped":false,"offline":false,)"
      R"("pull_failed":false})");
  EXPECT_EQ(pushes(), 2u) << "the cloud id of p1 brought the second push";
  // The result's count is checked against the server's own, so edits that were only sent cannot
  // pass as applied.
  EXPECT_EQ(journal_.edits_taken(), result.edits_applied);
  EXPECT_EQ(journal_.session_values("c-2"), R"({"label":"Second"})");
  EXPECT_EQ(joined_calls(), "weather upload:p1 upload:p2 upload:p3 proposals");
  EXPECT_EQ(states(), "p1:uploaded p2:needs_review p3:failed");
  // The new cloud id has to reach the library too, not just the result.
  EXPECT_EQ(text("SELECT cloud_id FROM sessions WHERE id = 'p1'"), "c-9");
}

// The pass's requests, its uploads (each a file streamed in a multipart form) included, all go on
// the one connection the pass's client keeps to the cloud.
TEST_F(SyncPass, ThePushPullAndUploadsShareOneConnection) {
  edit("s1", "First", 1'000);
  for (const char* id : {"p1", "p2", "p3"}) {
    const auto file = dir_ / (std::string(id) + ".xrk");
    // The files hold 200,000 bytes each, of the digit in the session's id, so no two are alike.
    std::ofstream(file, std::ios::binary) << std::string(200'000, id[1]);
    library_->with([&](db::Connection& c) {
      testkit::run_sql(c, "UPDATE sessions SET file_path = '" + file.string() + "' WHERE id = '" + id + "'");
    }).value();
  }
  cloud_.on("POST", "/api/v1/sessions/upload", FakeReply::json(201, R"({"session_id":"c-new"})"));
  // Replaces the stub by the real upload, so the multipart requests go through the client of the
  // pass.
  stages_.upload_session_file = session_file_upload(compat_);

  const SyncPassResult result = pass();

  ASSERT_EQ(result.results.size(), 3u);
  for (const auto& item : result.results) EXPECT_EQ(item.result, SyncState::uploaded) << item.session_id;
  EXPECT_EQ(cloud_.requests_to("POST", "/api/v1/sessions/upload").size(), 3u);
  // A lower bound only, because the cloud ids the uploads bring can lead to a second push.
  EXPECT_GE(pushes(), 1u);
  // The release check's health request is the program's own, on a client of its own.
  std::set<int> ports;
  std::string seen;
  for (const auto& request : cloud_.requests()) {
    seen += request.method + " " + request.target + " on port " + std::to_string(request.client_port) + "\n";
    // A connection keeps its client port for as long as it lives, so one port for all these
    // requests means one connection. The health request is left out here.
    if (request.path != "/api/v1/health") ports.insert(request.client_port);
  }
  EXPECT_EQ(ports.size(), 1u) << seen;
  // One connection for the health request and one for the whole pass. Opening another for an
  // upload would raise this number.
  EXPECT_EQ(cloud_.connections(), 2u) << seen;
}

TEST_F(SyncPass, AChangeFeedThatCannotBeReadIsInTheResultAndThePassGoesOn) {
  // A 500 is still an answer, so the cloud counts as reached: pull_failed is set and offline is
  // not, and no later stage is skipped.
  cloud_.respond("GET", "/api/v1/sync/changes", [](const testkit::ReceivedRequest&) {
    return FakeReply::json(500, R"({"detail":"feed down"})");
  });
  edit("s1", "First", 1'000);

  const SyncPassResult result = pass();

  EXPECT_TRUE(result.pull_failed);
  EXPECT_EQ(result.pulled, 0u);
  EXPECT_FALSE(result.unauthorized || result.stopped || result.offline);
  // The push goes before the pull, so its count must survive the pull's failure.
  EXPECT_EQ(result.edits_applied, 1u) << "the push before the pull was counted";
  EXPECT_EQ(joined_calls(), "weather upload:p1 upload:p2 upload:p3 proposals")
      << "the stages after the pull ran";
  EXPECT_TRUE(
      corvale_core::json::to_json(result).value().ends_with(R"("offline":false,"pull_failed":true})"));
}

TEST(SyncPassStops, AFlagEndsThePassAfterTheStageThatRaisedIt) {
  struct Case {
    std::string name;
    std::function<void(PassBench&)> arrange;
    std::string calls;
    std::string flags;  // unauthorized stopped offline, as u/s/o or -
    // One push is the first of the pass; two would mean that the pass went on to push again after
    // the uploads.
    std::size_t pushes;
    std::string states;
  };
  // An upload without an answer or with a refused sign-in leaves the session pending, so a later
  // pass can try it again.
  const std::string untouched = "p1:pending p2:pending p3:pending";
  const std::vector<Case> cases{
      {"the push gets no answer", [](PassBench& b) { b.journal_.drop_next("push"); }, "", "--o", 1, untouched},
      {"the weather pull finds the sign-in changed", [](PassBench& b) { b.weather_.flags.stopped = true; }, "weather", "-s-", 1,
       untouched},
      {"the second upload gets no answer",
       [](PassBench& b) {
         // A cloud id for p1 would normally bring a second push, but the missing answer for p2
         // ends the pass before it, so the count stays at 1.
         b.uploads_.emplace("p1", recorded(SyncState::uploaded, "c-9"));
         b.uploads_.emplace("p2", UploadOutcome{UploadOutcome::NoAnswer{"connection refused"}});
       },
       "weather upload:p1 upload:p2", "--o", 1, "p1:uploaded p2:pending p3:pending"},
      {"an upload is refused", [](PassBench& b) { b.uploads_.emplace("p1", UploadOutcome{UploadOutcome::Unauthorized{}}); },
       "weather upload:p1", "u--", 1, untouched},
      {"the sign-in is replaced between two uploads",
       [](PassBench& b) {
         b.before_upload_ = [&b](const std::string&) {
           // Same user, newer token, set while p1 is being uploaded. The outcome of p1 is still
           // stored, as the cloud has taken the file; the change is noticed before p2 is sent.
           cloud::set_signed_in_state(b.state_, cloud::CloudSignIn{b.sign_in_.base_url, "", "", "user-1", "newer", std::nullopt},
                               false);
         };
       },
       "weather upload:p1", "-s-", 1, "p1:uploaded p2:pending p3:pending"},
      {"every upload fails without a cloud id: no second push, proposals still go",
       [](PassBench& b) {
         // The failures are stored and raise no flag. A failed upload is no reason to end a pass,
         // unlike a missing answer or a refused sign-in.
         for (const char* id : {"p1", "p2", "p3"}) b.uploads_.emplace(id, recorded(SyncState::failed, {}, "no"));
       },
       "weather upload:p1 upload:p2 upload:p3 proposals", "---", 1, "p1:failed p2:failed p3:failed"},
      {"the proposals are refused", [](PassBench& b) { b.proposals_.flags.unauthorized = true; },
       "weather upload:p1 upload:p2 upload:p3 proposals", "u--", 1, "p1:uploaded p2:uploaded p3:uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new library, cloud and sign-in for each case, because a case can replace the sign-in or
    // drop a request.
    PassBench b;
    b.edit("s1", "First", 1'000);
    // Removes the health request made while the bench was set up, so the requests counted are
    // those of the pass.
    b.cloud_.clear_requests();
    c.arrange(b);
    const SyncPassResult result = b.pass();
    EXPECT_EQ(b.joined_calls(), c.calls);
    // One character per flag in a fixed order: a pass that was only stopped reads "-s-".
    EXPECT_EQ(std::string({result.unauthorized ? 'u' : '-', result.stopped ? 's' : '-', result.offline ? 'o' : '-'}),
              c.flags);
    EXPECT_EQ(b.pushes(), c.pushes);
    EXPECT_EQ(b.states(), c.states);
    // The pull comes before the weather and is not among the noted calls, so an empty list does
    // not show that it was skipped. The requests do.
    if (c.calls.empty()) {
      EXPECT_TRUE(b.cloud_.requests_to("GET", "/api/v1/sync/changes").empty()) << "no pull after the flag";
    }
  }
}

TEST_F(SyncPass, APoisonedLibraryLockAtTheUploadsKeepsTheCountsGathered) {
  corvale_core::log::Capture log;
  edit("s1", "First", 1'000);
  stages_.pull_weather_feed = [this](const SyncPassInputs&) {
    // The lock is poisoned after the push and the pull and before the uploads, so the pass first
    // meets it when it looks for the sessions waiting.
    EXPECT_ANY_THROW(library_->with([](db::Connection&) -> int { throw std::runtime_error("fault"); }));
    return WeatherPullCounts{3, {}};
  };
  const SyncPassResult result = pass();
  // These counts were gathered before the fault, and the pass must return them although it cannot
  // go on.
  EXPECT_EQ(result.edits_sent, 1u);
  EXPECT_EQ(result.edits_applied, 1u);
  EXPECT_EQ(result.pulled, 2u);
  EXPECT_EQ(result.weather_pulled, 3u);
  EXPECT_TRUE(result.results.empty());
  // A poisoned lock is a local fault and sets none of the flags that speak of the cloud or the
  // sign-in; the log line below is what tells of it.
  EXPECT_FALSE(result.unauthorized || result.stopped || result.offline);
  EXPECT_EQ(joined_calls(), "") << "neither uploads nor proposals";
  EXPECT_EQ(log.with_message("the library lock was poisoned; skipping this upload pass").size(), 1u);
}

TEST_F(SyncPass, AnOutcomeThatCannotBeStoredIsReportedFailedAndTheUploadsGoOn) {
  corvale_core::log::Capture log;
  (void)library_->with([](db::Connection& c) {
    // The trigger aborts an update of the state of p2 and lets the other two through, so a single
    // outcome cannot be saved while the library itself goes on working.
    testkit::run_sql(c, "CREATE TRIGGER keep_p2 BEFORE UPDATE OF sync_state ON sessions WHEN NEW.id = 'p2' "
                        "BEGIN SELECT RAISE(ABORT, 'p2 is read-only'); END");
  });
  const SyncPassResult result = pass();
  ASSERT_EQ(result.results.size(), 3u);
  // The upload stub answered "uploaded", but the result says failed, as the library has no record
  // of it.
  EXPECT_EQ(result.results[1].result, SyncState::failed);
  EXPECT_TRUE(result.results[1].error.value_or("").starts_with("upload result could not be saved: sqlite: "))
      << result.results[1].error.value_or("");
  EXPECT_EQ(result.results[2].result, SyncState::uploaded);
  // The aborted update leaves p2 as it was, still waiting, and p3 is uploaded and saved after it.
  EXPECT_EQ(states(), "p1:uploaded p2:pending p3:uploaded");
  EXPECT_EQ(joined_calls(), "weather upload:p1 upload:p2 upload:p3 proposals");
  EXPECT_EQ(log.with_message("could not save this session's upload outcome; reporting it as failed").size(), 1u);
}

}  // namespace
}  // namespace corvale_desktop::sync
