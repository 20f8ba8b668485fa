// The sync-now command, the closing step of every pass, and the pull after a download, against the
// fake cloud (the journal routes from the small journal server, other stages as stubs).

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "bench.hpp"
#include "cloud/server_check.hpp"
#include "commands/sync_now.hpp"
#include "library/settings.hpp"
#include "preferences/formats.hpp"
#include "sync/pass.hpp"
#include "sync/pull_after_download.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::sync {
namespace {

namespace db = corvale_core::db;
namespace library = corvale_core::library;
using corvale_core::runtime::ManualClock;
using testkit::FakeReply;


// A library with one session whose upload failed and one synced session, an account on the fake
// cloud with the journal routes, and stub stages that note their calls beside the events.
class CloudWork : public ::testing::Test {
 protected:
  // The order matters: the library is seeded as a file before it is opened, and the sign-in is set
  // before a test can start a pass. The stubs capture the fixture and read its members when they
  // are called, so a test can change an answer between two passes.
  void SetUp() override {
    observe_fitting_release(cloud_, compat_);
    const auto seeded = dir_ / "seeded.sqlite";
    testkit::seed_library_file(seeded, [](db::Connection& c) {
      testkit::seed_session(c, "s1", {{"cloud_id", "c-1"}, {"sync_state", "uploaded"}});
      // The failed session is not waiting for upload, so it reaches the upload stub only if the
      // command first puts it back in the queue.
      testkit::seed_session(c, "f1", {{"sync_state", "failed"}, {"sync_error", "upload failed with status 500"}});
    });
    // The journal server must know the cloud id of s1; this one session is the single record the
    // pulls below count.
    journal_.add_session("c-1");
    library_.emplace(testkit::open_library_copy(seeded, dir_ / "library.sqlite"));
    cloud::set_signed_in_state(state_, sign_in_, false);
    stages_.people_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                                 const cloud::CloudSignIn&) { note("people"); };
    // The stub changes both the language and the formats while it runs. The command can then find
    // a difference between the preferences before and after the passes, and that difference is
    // what the two change events report.
    stages_.language_pass = [this](const library::LibraryConnection&, const cloud::CloudClient&, cloud::CloudState&,
                                   const cloud::CloudSignIn&, bool read_needed, bool send_allowed) {
      note(std::string("language ") + (read_needed ? "read" : "-") + (send_allowed ? " send" : " -"));
      preferences_.language = "es";
      preferences_.formats.pressure_unit.reset();
      // The run carries a default outcome and a follow-up function that does nothing here.
      return LanguagePassRun{PassOutcome{}, [] {}};
    };
    preferences_.formats.pressure_unit = PressureUnit::psi;
    // The lambda returns a copy, so preferences read before the language pass are not altered by
    // it.
    stages_.read_preferences = [this] { return preferences_; };
    stages_.pull_weather_feed = [this](const SyncPassInputs&) {
      note("weather");
      // The attempt must fail, since the pass is holding the lock. If it does succeed, the lock is
      // given back at once, so that a failed expectation does not also block the passes that
      // follow.
      const bool free = sync_pass_lock().try_lock();
      if (free) sync_pass_lock().unlock();
      EXPECT_FALSE(free) << "the pass lock is held";
      return WeatherPullCounts{weather_rows_, {weather_refused_, false, false}};
    };
    // The cloud id is made from the session's own id, so f1 must come back as c-f1. The session id
    // in the update is left empty: the result is still reported under f1.
    stages_.upload_session_file = [this](const cloud::CloudClient&, const library::PendingUploadRow& session, bool) {
      note("upload " + session.id);
      return cloud::sessions::UploadOutcome{cloud::sessions::UploadOutcome::Recorded{
          library::SessionSyncUpdate{"", "c-" + session.id, {}, {}, corvale_core::SyncState::uploaded}}};
    };
    // These lookups are answered 404. Only their place among the steps matters, and the pass must
    // go on without what they would have brought.
    for (const char* route : {"/tracks/mine", "/setup-fields", "/tire-makes"}) {
      cloud_.respond("GET", std::string("/api/v1") + route, [this, route](const testkit::ReceivedRequest&) {
        note(std::string("GET ") + route);
        return FakeReply::status(404);
      });
    }
  }

  // Steps arrive from the stubs, the events and the fake cloud's handlers alike, which is why the
  // record behind this takes a lock.
  void note(std::string step) { steps_.note(std::move(step)); }
  std::string take_steps() { return steps_.take(); }
  EmitEvent emit() {
    return [this](std::string_view event, std::string payload) { note("event " + std::string(event) + " " + payload); };
  }
  // value() throws if the library cannot be read, so this and the helpers after it are of no use
  // once a test has poisoned the lock.
  std::string text(std::string_view sql) {
    return library_->with([&](db::Connection& c) { return testkit::query_text(c, sql); }).value();
  }
  std::optional<std::string> setting(std::string_view key) {
    return library_->with([&](db::Connection& c) { return library::get_setting(c, key); }).value();
  }
  std::string session_name(std::string_view id) {
    return text("SELECT name FROM sessions WHERE id = '" + std::string(id) + "'");
  }
  std::string session_day(std::string_view id) {
    return text("SELECT session_date FROM sessions WHERE id = '" + std::string(id) + "'");
  }
  answers::Result<SyncPassResult> sync_now() {
    return commands::sync_now_body(*library_, state_, emit(), clock_, stages_, compat_);
  }

  // The order of the members is needed: journal_ and sign_in_ are built from cloud_, and library_
  // is destroyed before dir_ takes its files away.
  testkit::TempDir dir_;
  testkit::FakeCloud cloud_;
  testkit::JournalCloud journal_{cloud_};
  cloud::ServerCompatState compat_;
  ManualClock clock_{kStart, 1'000, "boot"};
  cloud::CloudState state_;
  const cloud::CloudSignIn sign_in_{cloud_.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
  // Optional because the library can be opened only after SetUp has seeded its file.
  std::optional<library::LibraryConnection> library_;
  SyncPassStages stages_;
  cloud::AccountPreferences preferences_;
  // What the weather stub answers: the rows it counts, and whether the cloud refused the sign-in.
  std::uint64_t weather_rows_ = 3;
  bool weather_refused_ = false;
  NotedSteps steps_;
};

TEST_F(CloudWork, SyncNowRunsEveryPassThenThePassThenTellsThePage) {
  const auto answer = sync_now();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The journal push and pull leave no step here, as only the stubs, the three lookup routes and
  // the events are noted. The change events come after the end of the pass. In formats-changed
  // each key is null, the pressure unit because the language stub reset it from psi.
  EXPECT_EQ(take_steps(),
            "GET /tracks/mine | people | GET /setup-fields | GET /tire-makes | language read send | weather | "
            "upload f1 | event sync-pass-ended null | event language-changed \"es\" | "
            "event formats-changed {\"date_format\":null,\"time_format\":null,\"pressure_unit\":null}");
  ASSERT_EQ(answer->results.size(), 1u) << "the failed upload was tried again";
  // The item holds the id of the library's session and the new cloud id, with no error left from
  // the failed try before.
  EXPECT_EQ(answer->results[0], (answers::SessionSyncItem{"f1", corvale_core::SyncState::uploaded, "c-f1", {}}));
  EXPECT_EQ(answer->pulled, 1u);
  EXPECT_EQ(answer->weather_pulled, 3u);
  EXPECT_TRUE(setting("last_sync_at").has_value());
}

TEST_F(CloudWork, SyncNowSignedOutOrWithAPoisonedLockSendsNothingButStillEndsThePass) {
  // Signed out, the command still answers with an empty result instead of an error, and it still
  // sends the ended event, so a page that waits for it is not left waiting.
  cloud::clear_sign_in_state(state_);
  cloud_.clear_requests();
  const auto signed_out = sync_now();
  ASSERT_TRUE(signed_out.has_value());
  EXPECT_EQ(*signed_out, SyncPassResult{});
  // The failed upload is queued again even though nothing could be sent, so it is ready for a pass
  // after the next sign-in.
  EXPECT_EQ(text("SELECT sync_state FROM sessions WHERE id = 'f1'"), "pending");
  EXPECT_EQ(take_steps(), "event sync-pass-ended null");
  EXPECT_TRUE(cloud_.requests().empty());

  (void)library_->with([](db::Connection& c) { testkit::run_sql(c, "UPDATE sessions SET sync_state = 'failed'"); });
  // Signed in again, so that the lock is the only thing that can stop the second half of the test.
  cloud::set_signed_in_state(state_, sign_in_, false);
  // An exception that leaves the function given to with() poisons the library lock, and later uses
  // of the library get the error "library lock" instead of a connection.
  EXPECT_ANY_THROW(library_->with([](db::Connection&) -> int { throw std::runtime_error("fault"); }));
  EXPECT_EQ(sync_now(), answers::Result<SyncPassResult>(std::unexpected(std::string("library lock"))));
  EXPECT_EQ(take_steps(), "event sync-pass-ended null");
  EXPECT_TRUE(cloud_.requests().empty());
}

// A pass that was offline, stopped or refused must not move last_sync_at, or the library would
// seem up to date when it is not. The result itself is kept in every case.
TEST_F(CloudWork, ThePassEndRecordsTheTimeOnlyAfterACompletePass) {
  struct Case {
    std::string name;
    SyncPassResult result;
    // Whether the account signed in anew after the pass began, so that the pass ends with a
    // sign-in that is no longer the current one.
    bool sign_in_replaced;
    bool last_sync_at;
    cloud::AuthState after;
  };
  SyncPassResult offline, stopped, refused;
  offline.offline = true;
  stopped.stopped = true;
  refused.unauthorized = true;
  const std::vector<Case> cases{
      {"complete", {}, false, true, cloud::AuthState::signed_in},
      {"offline", offline, false, false, cloud::AuthState::signed_in},
      {"stopped", stopped, false, false, cloud::AuthState::signed_in},
      {"refused", refused, false, false, cloud::AuthState::expired},
      {"complete, but another sign-in by now", {}, true, false, cloud::AuthState::signed_in},
      {"refused, but another sign-in by now", refused, true, false, cloud::AuthState::signed_in},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)library_->with([](db::Connection& c) { testkit::run_sql(c, "DELETE FROM settings"); });
    // The refused case leaves the state expired and the complete one leaves a time in the
    // settings, so both are put back before each case.
    cloud::set_signed_in_state(state_, sign_in_, false);
    if (c.sign_in_replaced) {
      // The same cloud and user with a newer token. The end of the old pass must neither record
      // its time nor expire this sign-in: a refusal of "tok" says nothing about "newer".
      cloud::set_signed_in_state(state_, cloud::CloudSignIn{sign_in_.base_url, "", "", "u1", "newer", std::nullopt}, false);
    }
    record_sync_pass_end(*library_, state_, sign_in_, c.result, "2026-12-18T07:00:00.5Z");
    EXPECT_EQ(setting("last_sync_at"), c.last_sync_at ? std::optional<std::string>("2026-12-18T07:00:00.5Z")
                                                      : std::nullopt);
    EXPECT_EQ(cloud::cloud_state_snapshot(state_).auth_state, c.after);
    // Every pass, however it ended, is the last pass the Cloud screen reads, with its end.
    auto kept = library_->with([](db::Connection& c) { return read_last_sync_pass(c); });
    ASSERT_TRUE(kept.has_value() && kept->has_value() && (*kept)->has_value());
    // What is kept is read back as a JSON value, so the expected pass is turned into one for the
    // comparison.
    EXPECT_EQ(***kept, corvale_core::json::to_value(answers::LastSyncPass{"2026-12-18T07:00:00.5Z", c.result}).value());
  }
  // The cases above use a fixed time; this checks that the text made from the real clock is RFC
  // 3339 in UTC.
  const std::string now = utc_now_text();
  EXPECT_TRUE(now.ends_with("Z") && corvale_core::parse_rfc3339(now).has_value()) << now;
}

// A pass in which every session of a missing drive failed keeps a group per reason, each with its
// count and its first sessions by name, and logs a line per reason: not one per session.
TEST_F(CloudWork, APassOfManyFailedSessionsIsKeptAndLoggedByReason) {
  // The capture must exist before the pass is ended, as it is the log of that call that is counted
  // below.
  corvale_core::log::Capture log;
  const std::string missing = "could not read the session's file: No such file or directory";
  SyncPassResult pass;
  pass.results.push_back({"s1", corvale_core::SyncState::uploaded, "c-1", std::nullopt});
  // One reason shared by 50,000 sessions. Only the first, f1, is in the library; the others run
  // from gone-1 to gone-49999.
  for (int i = 0; i < 50'000; ++i) {
    pass.results.push_back({i == 0 ? "f1" : "gone-" + std::to_string(i), corvale_core::SyncState::failed,
                            std::nullopt, missing});
  }
  pass.results.push_back({"f2", corvale_core::SyncState::failed, std::nullopt, "upload failed with status 500"});
  record_sync_pass_end(*library_, state_, sign_in_, pass, "2026-12-18T07:00:00.5Z");

  const std::string kept = setting("sync_last_pass").value_or("");
  // The reason is 60 characters long, so kept once per session it would take 3 million characters
  // by itself. The bound can hold only if it is kept per group.
  EXPECT_LT(kept.size(), 2'000u) << kept;
  // The kept pass has the counts and flags but an empty list of results; the groups stand in for
  // the list.
  SyncPassResult counts = pass;
  counts.results.clear();
  // A group is one state with one reason, in the order in which they first appear. It counts all
  // its sessions but names at most the first three, so the group of 50,000 lists f1, gone-1 and
  // gone-2.
  const answers::LastSyncPass expected{
      "2026-12-18T07:00:00.5Z", counts,
      {{corvale_core::SyncState::uploaded, std::nullopt, 1, {{"s1", session_name("s1"), session_day("s1")}}},
       {corvale_core::SyncState::failed, missing, 50'000,
        // A session no longer in the library keeps its id alone.
        {{"f1", session_name("f1"), session_day("f1")}, {"gone-1", "", ""}, {"gone-2", "", ""}}},
       {corvale_core::SyncState::failed, "upload failed with status 500", 1, {{"f2", "", ""}}}}};
  const auto expected_value = corvale_core::json::to_value(expected).value();
  auto read = library_->with([](db::Connection& c) { return read_last_sync_pass(c); });
  ASSERT_TRUE(read.has_value() && read->has_value() && (*read)->has_value());
  EXPECT_EQ(corvale_core::json::write_value(***read), corvale_core::json::write_value(expected_value));

  const auto lines = log.with_message("uploads failed");
  // The uploaded group brings no line; the two reasons for failure bring one each.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].field("sessions"), "50000");
  EXPECT_EQ(lines[0].field("first_session_id"), "f1");

  // A pass an older release kept, with every session's outcome, reads grouped.
  (void)library_->with([&](db::Connection& c) {
    // The stored value is replaced by one with the full list and no groups. Reading it must give
    // the same JSON as the value grouped on writing.
    return library::set_setting(c, "sync_last_pass",
                                corvale_core::json::to_json(answers::LastSyncPass{"2026-12-18T07:00:00.5Z", pass}).value());
  });
  auto old = library_->with([](db::Connection& c) { return read_last_sync_pass(c); });
  ASSERT_TRUE(old.has_value() && old->has_value() && (*old)->has_value());
  EXPECT_EQ(corvale_core::json::write_value(***old), corvale_core::json::write_value(expected_value));
}

TEST_F(CloudWork, ThePullAfterADownloadReadsTheFeedAndTheWeatherOrEndsQuietly) {
  corvale_core::log::Capture log;
  // Reads the capture anew at each call, so after log.clear() it sees only the lines of the latest
  // pull.
  const auto lines = [&] { return log.with_message("pulled the change feed after a download"); };

  pull_after_download(*library_, state_, sign_in_, clock_, stages_, compat_);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].field("records"), "1");
  EXPECT_EQ(lines()[0].field("offline"), "false");
  EXPECT_EQ(lines()[0].field("weather_rows"), "3");
  // Neither lookups, uploads nor events take place, only the weather. Its stub also checks that
  // this pull holds the pass lock, just as a full pass does.
  EXPECT_EQ(take_steps(), "weather");

  log.clear();
  // The next request for changes gets no answer, which counts as offline. The line is still
  // logged, with no weather rows because that stage was skipped.
  journal_.drop_next("changes");
  pull_after_download(*library_, state_, sign_in_, clock_, stages_, compat_);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].field("offline"), "true");
  EXPECT_EQ(lines()[0].field("weather_rows"), "0");
  EXPECT_EQ(take_steps(), "") << "no weather after a pull without an answer";

  log.clear();
  // The feed is read, but the weather stage reports a refused sign-in. The sign-in expires and the
  // line is not logged.
  weather_refused_ = true;
  pull_after_download(*library_, state_, sign_in_, clock_, stages_, compat_);
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(cloud::cloud_state_snapshot(state_).auth_state, cloud::AuthState::expired);

  cloud_.clear_requests();
  // The old sign-in is passed in once more, but the state no longer holds it, so the pull ends
  // before its first request.
  pull_after_download(*library_, state_, sign_in_, clock_, stages_, compat_);
  EXPECT_TRUE(cloud_.requests().empty()) << "the sign-in is gone: nothing is asked";
  EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace corvale_desktop::sync
