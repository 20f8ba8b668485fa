// The account pages in the real window against the fake cloud: a person signs in on the account
// page by typing the server, e-mail and password, sees the account, syncs and reads the pass's
// result (a double click on "Sync now" runs one pass), dismisses one conflict and restores another;
// the settings page shows the formats the account brought and takes a new choice; the dashboard
// shows the account's sync state and the cloud's tiles; signing out leaves the account page signed
// out. Each start of the program keeps the sign-in of the one before (the token in the desktop
// session's keyring).

#include "driver_page.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/journal_cloud.hpp"
#include "testkit/library_seed.hpp"

#include <gmock/gmock.h>

namespace {

namespace fs = std::filesystem;
using e2e::json;
using testing::Contains;
using testing::HasSubstr;
using testkit::FakeReply;

constexpr std::string_view kPassword = "k4rt s3cret";

class CloudAccountPages : public e2e::DriverPageTest {
 protected:
  void SetUp() override {
    cloud_.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    cloud_.on("POST", "/api/v1/auth/login",
              FakeReply::json(200, R"({"access_token":")" + std::string(e2e::kSignInToken) +
                                       R"(","user":{"id":"u1","email":"ana@example.com","name":"Ana Ruiz",)"
                                       R"("date_format":"mdy","time_format":"h12","password_change_required":false}})"));
    cloud_.on("GET", "/api/v1/dashboard", FakeReply::json(200, R"({
      "track_weather": {"track": "North Loop", "temperature_c": 21},
      "bands": {"fleet_health": [{"kart": "Kart 7", "engine_hours": 12.5}],
                "attention": {"alert_lines": [{"text": "Chain worn", "newest_session_id": "c-1"}],
                              "open_anomalies": [], "sessions_needing_grouping": 2}},
      "engine_temp_curves": []})"));
    journal_.add_session("c-1");
    seed_library();
  }

  // One synced session with two open conflicts on it: a label change the cloud refused, and a
  // label that the web app replaced.
  void seed_library() {
    fs::create_directories(database().parent_path());
    auto library = testkit::new_library(database());
    testkit::seed_session(library, "s-1", {{"cloud_id", "c-1"}, {"sync_state", "uploaded"}, {"label", "Heat 2"}});
    testkit::insert_row(library, "sync_conflicts",
                        {{"id", "k-refused"}, {"session_id", "s-1"}, {"group_name", "label"}, {"kind", "refused"},
                         {"replaced_value", R"("Final")"}, {"replaced_source", "this_mac"},
                         {"reason", "The web app keeps its own label."}});
    testkit::insert_row(library, "sync_conflicts",
                        {{"id", "k-replaced"}, {"session_id", "s-1"}, {"group_name", "label"}, {"kind", "replaced"},
                         {"kept_value", R"("Heat 2")"}, {"kept_source", "web"}, {"replaced_value", R"("Pre-final")"},
                         {"replaced_source", "this_mac"}});
  }

  json step(const std::string& query, const std::string& screenshot) {
    return check(query, screenshot, "account");
  }

  testkit::FakeCloud cloud_;
  testkit::JournalCloud journal_{cloud_};
};

TEST_F(CloudAccountPages, SignInSyncReviewFormatsDashboardSignOut) {
  const json account = step("step=sign-in&server=" + cloud_.base_url() + "&email=ana@example.com&password=" +
                                std::string("k4rt%20s3cret"),
                            "account");
  EXPECT_EQ(account["before"]["state"], "signed_out") << account.dump();
  EXPECT_EQ(account["before"]["legal"], json::array({"terms", "notice", "privacy"})) << account.dump();
  EXPECT_FALSE(account["before"]["server"].get<std::string>().empty()) << "the server field is prefilled";
  ASSERT_EQ(account["signedIn"]["state"], "signed_in") << account.dump();
  EXPECT_FALSE(account["signedIn"]["passwordShown"].get<bool>());
  const json& facts = account["signedIn"]["facts"];
  EXPECT_EQ(facts["email"], "ana@example.com") << facts.dump();
  EXPECT_EQ(facts["name"], "Ana Ruiz") << facts.dump();
  EXPECT_EQ(facts["base-url"], cloud_.base_url()) << facts.dump();
  EXPECT_EQ(facts["reach"], "Online") << facts.dump();
  EXPECT_EQ(account["signedIn"]["statusBar"], "online") << account.dump();
  ASSERT_EQ(cloud_.requests_to("POST", "/api/v1/auth/login").size(), 1u);
  EXPECT_THAT(cloud_.requests_to("POST", "/api/v1/auth/login")[0].body, HasSubstr(R"("password":"k4rt s3cret")"));

  // The pass took the cloud's change feed in and said so in words.
  EXPECT_EQ(account["sync"]["state"], "done") << account.dump();
  EXPECT_THAT(account["sync"]["sentences"], Contains("1 change taken from the cloud.")) << account.dump();
  EXPECT_FALSE(cloud_.requests_to("GET", "/api/v1/sync/changes").empty());

  ASSERT_EQ(account["listed"].size(), 2u) << account.dump();
  EXPECT_EQ(account["dismissed"], "k-refused") << account.dump();
  EXPECT_EQ(account["restored"], "k-replaced") << account.dump();
  ASSERT_EQ(account["after"].size(), 1u) << account.dump();
  EXPECT_EQ(account["after"][0]["id"], "k-replaced");
  EXPECT_TRUE(account["after"][0]["restoring"].get<bool>()) << account.dump();
  EXPECT_EQ(account["errors"], json::array()) << account.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT id FROM sync_conflicts WHERE resolved_at IS NOT NULL"),
            std::vector<std::string>{"k-refused"});

  // The formats came with the account at the sign-in; a new choice is stored and shown.
  const json settings = step("step=settings&dateFormat=ymd", "settings");
  EXPECT_EQ(settings["before"]["date-format"], "mdy") << settings.dump();
  EXPECT_EQ(settings["before"]["time-format"], "h12") << settings.dump();
  EXPECT_EQ(settings["after"]["date-format"], "ymd") << settings.dump();
  EXPECT_EQ(settings["answer"], "Saved") << settings.dump();
  EXPECT_EQ(settings["news"], "Your account\u2019s formats changed.") << settings.dump();
  EXPECT_EQ(settings["notices"], json::array()) << settings.dump();
  EXPECT_EQ(e2e::column(database(), "SELECT value FROM settings WHERE key = 'date_format'"),
            std::vector<std::string>{"ymd"});

  const json dashboard = step("step=dashboard", "dashboard");
  EXPECT_EQ(dashboard["accountLabel"], "Signed in") << dashboard.dump();
  EXPECT_EQ(dashboard["figures"]["account"], "ana@example.com") << dashboard.dump();
  EXPECT_EQ(dashboard["figures"]["sync-failed"], "0") << dashboard.dump();
  EXPECT_EQ(dashboard["tiles"]["track-weather"], json::array({"Temperature: 21 \u00b0C, Track: North Loop"})) << dashboard.dump();
  EXPECT_EQ(dashboard["tiles"]["fleet-health"], json::array({"Engine hours: 12.5, Kart: Kart 7"})) << dashboard.dump();
  EXPECT_EQ(dashboard["tiles"]["alerts"], json::array({"Chain worn"})) << dashboard.dump();
  EXPECT_EQ(dashboard["alertLinks"], json::array({"#/session/s-1"})) << dashboard.dump();
  EXPECT_EQ(dashboard["notices"], json::array()) << dashboard.dump();

  const json signed_out = step("step=sign-out", "signed-out");
  EXPECT_EQ(signed_out["before"]["state"], "signed_in") << signed_out.dump();
  EXPECT_EQ(signed_out["state"], "signed_out") << signed_out.dump();
  EXPECT_EQ(signed_out["statusBar"], "signed_out") << signed_out.dump();
  EXPECT_FALSE(signed_out["syncShown"].get<bool>());
  // The restored label went to the cloud with a later start's sync, which settled its conflict.
  EXPECT_THAT(journal_.session_values("c-1"), HasSubstr("Pre-final"));
  EXPECT_EQ(signed_out["conflicts"], json::array()) << signed_out.dump();
}

// A pass of the program's own that ends while the Cloud screen shows the answer of "Sync now" takes
// its place with its time and its own sentences, read from the program; the account part and the
// last pass stay when the screen is opened again.
TEST_F(CloudAccountPages, ProgramPassAfterSyncNowKeepsTheScreen) {
  const json shown = step("step=program-pass&server=" + cloud_.base_url() + "&email=ana@example.com&password=" +
                              std::string("k4rt%20s3cret"),
                          "program-pass");
  ASSERT_TRUE(shown.contains("reopened")) << shown.dump();
  ASSERT_EQ(shown["signedIn"]["state"], "signed_in") << shown.dump();
  EXPECT_THAT(shown["afterSyncNow"]["sentences"], Contains("1 change taken from the cloud.")) << shown.dump();
  const auto last_pass = testing::MatchesRegex("Last pass, [0-9]{1,2}:[0-9]{2}:[0-9]{2}( [AP]M)?");
  for (const char* moment : {"afterProgramPass", "reopened"}) {
    const json& page = shown[moment];
    EXPECT_EQ(page["state"], "signed_in") << moment << ": " << shown.dump();
    EXPECT_EQ(page["facts"]["auth-state"], "Signed in") << moment << ": " << shown.dump();
    EXPECT_EQ(page["facts"]["email"], "ana@example.com") << moment << ": " << shown.dump();
    EXPECT_TRUE(page["signOut"].get<bool>()) << moment << ": " << shown.dump();
    EXPECT_THAT(page["lastPass"].get<std::string>(), last_pass) << moment << ": " << shown.dump();
    // The program's pass in its own words, as the program kept it.
    EXPECT_NE(page["lastPass"], shown["afterSyncNow"]["lastPass"]) << moment << ": " << shown.dump();
    EXPECT_FALSE(page["sentences"].empty()) << moment << ": " << shown.dump();
    EXPECT_THAT(page["sentences"].dump(), testing::Not(HasSubstr("synced on its own"))) << moment << ": " << shown.dump();
    EXPECT_EQ(page["notices"], json::array()) << moment << ": " << shown.dump();
  }
  EXPECT_EQ(shown["reopened"]["lastPass"], shown["afterProgramPass"]["lastPass"]) << shown.dump();
  EXPECT_EQ(shown["reopened"]["sentences"], shown["afterProgramPass"]["sentences"]) << shown.dump();
}

// A double click on "Sync now" runs one pass: the cloud's change feed is read once, and the pass
// shown is the one that took the cloud's change.
TEST_F(CloudAccountPages, ADoubleClickOnSyncNowRunsOnePass) {
  const json shown = step("step=sync-double-click&server=" + cloud_.base_url() + "&email=ana@example.com&password=" +
                              std::string("k4rt%20s3cret"),
                          "sync-double-click");
  ASSERT_EQ(shown["signedIn"]["state"], "signed_in") << shown.dump();
  EXPECT_EQ(shown["pass"], "done") << shown.dump();
  EXPECT_THAT(shown["sentences"], Contains("1 change taken from the cloud.")) << shown.dump();
  EXPECT_EQ(cloud_.requests_to("GET", "/api/v1/sync/changes").size(), 1u);
}

// A pass in which every session on a drive that is not plugged in failed reads as one sentence for
// its reason, with the count and the first sessions named, and the failed uploads a page at a time.
TEST_F(CloudAccountPages, APassOfManyFailedSessionsReadsByReason) {
  constexpr int kGone = 2'000;
  {
    auto library = testkit::open_bare_library(database());
    testkit::run_sql(library,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(kGone) +
                         ") INSERT INTO sessions (id, name, track_name, session_date, file_path, file_type, file_hash, "
                         "created_at, sync_state) SELECT printf('gone-%05d', i), printf('Gone %d', i), 'Test Circuit', "
                         "printf('2024-05-%02d', 1 + i % 28), printf('/media/unplugged/%d.xrk', i), 'xrk', "
                         "printf('hash-gone-%d', i), '2024-06-01T10:00:00Z', 'pending' FROM n");
  }
  const json shown = step("step=failed-pass&server=" + cloud_.base_url() + "&email=ana@example.com&password=" +
                              std::string("k4rt%20s3cret"),
                          "failed-pass");
  ASSERT_EQ(shown["signedIn"]["state"], "signed_in") << shown.dump();
  const auto reason = testing::MatchesRegex(
      "2,000 sessions failed: the session\u2019s file could not be read \\(No such file or directory\\), among them "
      "Gone [0-9]+, [^;]+; Gone [0-9]+, [^;]+; Gone [0-9]+, [^;]+ and 1,997 more\\.");
  for (const char* moment : {"first", "reopened"}) {
    const json& page = shown[moment];
    EXPECT_THAT(page["sentences"].get<std::vector<std::string>>(), Contains(reason)) << moment << ": " << shown.dump();
    EXPECT_EQ(page["failed"]["pager"], "Failed uploads 1\u201320 of 2,000") << moment << ": " << shown.dump();
    EXPECT_EQ(page["failed"]["sessions"].size(), 20u) << moment << ": " << shown.dump();
    EXPECT_EQ(page["failed"]["reasons"],
              json::array({"The session\u2019s file could not be read (No such file or directory)."})) << shown.dump();
    EXPECT_EQ(page["notices"], json::array()) << moment << ": " << shown.dump();
  }
  EXPECT_EQ(shown["next"]["pager"], "Failed uploads 21\u201340 of 2,000") << shown.dump();
  ASSERT_EQ(shown["next"]["sessions"].size(), 20u) << shown.dump();
  EXPECT_NE(shown["next"]["sessions"][0], shown["first"]["failed"]["sessions"][0]) << shown.dump();
  // The kept pass holds a group per reason, not a line per session.
  const auto kept = e2e::column(database(), "SELECT value FROM settings WHERE key = 'sync_last_pass'");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_LT(kept[0].size(), 2'000u) << kept[0];
}

// A refused sign-in shows the cloud's sentence; an invited account's sign-in asks for its first
// password (typed twice alike) before it syncs.
TEST_F(CloudAccountPages, RefusedSignInThenTheFirstPasswordOfAnInvitedAccount) {
  cloud_.on("POST", "/api/v1/auth/login", FakeReply::json(401, R"({"error":"Wrong e-mail or password."})"));
  cloud_.then("POST", "/api/v1/auth/login",
              FakeReply::json(200, R"({"access_token":")" + std::string(e2e::kSignInToken) +
                                       R"(","user":{"id":"u1","email":"ana@example.com","name":"Ana Ruiz",)"
                                       R"("password_change_required":true}})"));
  cloud_.on("PUT", "/api/v1/auth/initial-password", FakeReply::json(200, R"({"token":"renewed-token"})"));
  const json shown = check("step=first-password&server=" + cloud_.base_url() +
                               "&email=ana@example.com&password=first&new=n3w%20pass",
                           "first-password", "account");
  EXPECT_EQ(shown["refused"]["error"], "Wrong e-mail or password.") << shown.dump();
  EXPECT_EQ(shown["asked"]["state"], "signed_in") << shown.dump();
  EXPECT_FALSE(shown["syncShown"].get<bool>()) << "no sync before the first password";
  EXPECT_EQ(shown["mismatch"], "The two passwords differ.") << shown.dump();
  EXPECT_FALSE(shown["formLeft"].get<bool>()) << shown.dump();
  EXPECT_TRUE(shown["syncAfter"].get<bool>()) << shown.dump();
  const auto sent = cloud_.requests_to("PUT", "/api/v1/auth/initial-password");
  ASSERT_EQ(sent.size(), 1u) << "the differing passwords were never sent";
  EXPECT_THAT(sent[0].body, HasSubstr("n3w pass"));
}

}  // namespace
