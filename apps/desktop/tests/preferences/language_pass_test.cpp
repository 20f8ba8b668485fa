// The language and format pass against the fake cloud: a first pass into an empty library, a
// second with choices waiting here while the account changed on the cloud, a third whose account
// answer does not read; the send order of waiting batches and a busy cloud; the outcomes that end
// a pass early.

#include <gtest/gtest.h>

#include <vector>

#include "cloud/server_check.hpp"
#include "library/journal/evidence.hpp"
#include "preferences_fixture.hpp"
#include "sync/formats.hpp"
#include "sync/language.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace {

using namespace corvale_desktop::sync;

namespace db = corvale_core::db;
using testkit::FakeReply;

class LanguagePass : public PreferencesLibrary {
 protected:
  void SetUp() override {
    PreferencesLibrary::SetUp();
    cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    cloud::set_signed_in_state(state, sign_in, false);
    sync::forget_refusal_notes_for_account(sign_in.base_url, sign_in.user_id);
  }

  sync::LanguageSyncOutcome pass(bool read_account = true) {
    return sync::run_language_sync(lib, state, sign_in, client, read_account, true, compat);
  }
  // A choice made on this computer at `wall_ms`, `monotonic_ms` into the boot "b-test", for the
  // signed-in account.
  void choose(FormatsChoice choice, std::int64_t wall_ms, std::int64_t monotonic_ms = 0) {
    const corvale_core::TimeEvidence stamp{wall_ms, monotonic_ms, "b-test", std::nullopt};
    const corvale_core::Scope account{sign_in.base_url, sign_in.user_id};
    ASSERT_TRUE(with([&](db::Connection& c) { return choose_formats_in_library(c, choice, account, stamp); }));
  }
  // The report as "wrote changed_to read formats_wrote formats_changed formats_failed retry_after".
  static std::string report(const sync::LanguageSyncOutcome& outcome) {
    if (!outcome) return outcome.error();
    const sync::LanguageSyncReport& r = *outcome;
    return r.wrote.value_or("-") + " " + r.changed_to.value_or("-") + " " + (r.read ? "read" : "unread") + " " +
           std::to_string(r.formats_wrote) + " " + (r.formats_changed ? "changed" : "same") + " " +
           std::to_string(r.formats_failed) + " " + (r.retry_after ? std::to_string(r.retry_after->count()) : "-");
  }
  std::vector<std::string> format_bodies() {
    std::vector<std::string> out;
    for (const auto& request : cloud.requests_to("PUT", "/api/v1/users/me/formats")) out.push_back(request.body);
    return out;
  }

  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud::CloudState state;
  const cloud::CloudSignIn sign_in{cloud.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, "tok", "u1", cloud::kPassTimeouts);
};

TEST_F(LanguagePass, BringsTheAccountInThenSendsWaitingChoicesAndKeepsTheRefusedOne) {
  // 1. An empty library: nothing to send, the account read and applied.
  cloud.on("GET", "/api/v1/users/me",
           FakeReply::json(200, R"({"locale":"es","date_format":"ymd","time_format":"h12","pressure_unit":"psi",)"
                                R"("privacy_accepted_at":"2024-05-01T08:00:00Z","driver_details_hidden_from":null})"));
  EXPECT_EQ(report(pass()), "- es read 0 changed 0 -");
  EXPECT_EQ(setting("language"), "es");
  EXPECT_EQ(setting("date_format") + " " + setting("time_format") + " " + setting("pressure_unit"), "ymd h12 psi");
  EXPECT_EQ(setting("legal_accepted_at"), R"({"base_url":")" + sign_in.base_url +
                                              R"(","user_id":"u1","accepted_at":"2024-05-01T08:00:00Z"})");
  EXPECT_EQ(setting("driver_details_hidden_from"), "");
  EXPECT_EQ(cell(), "ymd h12 psi");
  EXPECT_EQ(account_language(), "es");
  EXPECT_TRUE(cloud.requests_to("PUT", "/api/v1/users/me/formats").empty());
  const auto reads = cloud.requests_to("GET", "/api/v1/users/me");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(reads[0].header("X-Corvale-App-Version"), "2.18.0");

  // 2. Choices made here: the language, then the date format, then the pressure unit. The cloud
  // takes the language and the date format and refuses the pressure unit; meanwhile the account
  // changed its time format and pressure unit on the cloud.
  ASSERT_TRUE(with([&](db::Connection& c) {
    return choose_language_in_library(c, "en", corvale_core::Scope{sign_in.base_url, "u1"},
                                      corvale_core::parse_rfc3339("2024-05-12T09:59:00Z").value());
  }));
  // The cloud's clock was read in this boot at its start: 2024-05-12T10:00:00Z. The local wall
  // clock runs an hour late, which the stamps do not follow.
  with([](db::Connection& c) {
    return corvale_core::library::journal::store_clock_measurement(
        c, corvale_core::Measurement{1'715'508'000'000, 1'715'504'400'000, 0, "b-test"});
  }).value();
  choose({"dmy_dot", std::nullopt, std::nullopt}, 1'715'504'400'000, 0);
  choose({std::nullopt, std::nullopt, "bar"}, 1'715'504'460'000, 60'000);  // a minute later
  cloud.on("PUT", "/api/v1/users/me/language", FakeReply::status(204));
  cloud.on("PUT", "/api/v1/users/me/formats",
           FakeReply::json(200, R"({"date_format":"dmy_dot","time_format":"h24","pressure_unit":"psi"})"));
  cloud.then("PUT", "/api/v1/users/me/formats", FakeReply::json(409, R"({"error":"stale"})"));
  cloud.on("GET", "/api/v1/users/me",
           FakeReply::json(200, R"({"locale":"en","date_format":"dmy_dot","time_format":"h24","pressure_unit":"psi"})"));
  EXPECT_EQ(report(pass()), "en - read 1 changed 1 -");
  EXPECT_EQ(setting("language"), "en");
  EXPECT_EQ(setting("language_pending"), "-");
  EXPECT_EQ(setting("date_format") + " " + setting("time_format") + " " + setting("pressure_unit"), "dmy_dot h24 bar");
  const auto waiting = read_formats_pending(setting("formats_pending")).value();
  ASSERT_TRUE(waiting.pressure_unit.has_value());
  EXPECT_FALSE(waiting.date_format.has_value());
  EXPECT_EQ(waiting.pressure_unit->value, "bar");
  EXPECT_EQ(waiting.pressure_unit->sent_chosen_at, "2024-05-12T10:01:00.000Z");
  EXPECT_EQ(setting(sync::formats_last_key(sign_in.base_url, "u1")), "2024-05-12T10:01:00.000Z");
  EXPECT_EQ(cell(), "dmy_dot h24 bar");
  EXPECT_EQ(account_language(), "en");
  EXPECT_EQ(cloud.requests_to("PUT", "/api/v1/users/me/language").at(0).body, R"({"language":"en"})");
  const auto bodies = format_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const auto date_op = corvale_core::to_string(
      corvale_core::uuid_v8_from_parts({"u1", "formats", "2024-05-12T09:00:00Z", "0", "b-test"}));
  const auto bar_op = corvale_core::to_string(
      corvale_core::uuid_v8_from_parts({"u1", "formats", "2024-05-12T09:01:00Z", "60000", "b-test"}));
  EXPECT_EQ(bodies[0], R"({"chosen_at":"2024-05-12T10:00:00.000Z","date_format":"dmy_dot","op_id":")" + date_op + "\"}");
  EXPECT_EQ(bodies[1], R"({"chosen_at":"2024-05-12T10:01:00.000Z","op_id":")" + bar_op + R"(","pressure_unit":"bar"})");

  // 3. The account's answer does not read: the pass fails with the reader's words and stores
  // nothing of it; the refused choice went again, with the same stamp and operation id.
  cloud.on("GET", "/api/v1/users/me", FakeReply::json(200, R"({"locale":"es","date_format":)"));
  EXPECT_EQ(report(pass()), "could not read the account: the cloud's answer could not be read");
  EXPECT_EQ(setting("language"), "en");
  EXPECT_EQ(setting("date_format") + " " + setting("time_format") + " " + setting("pressure_unit"), "dmy_dot h24 bar");
  EXPECT_EQ(cell(), "dmy_dot h24 bar");
  EXPECT_EQ(account_language(), "en");
  ASSERT_EQ(format_bodies().size(), 3u);
  EXPECT_EQ(format_bodies()[2], bodies[1]);
}

TEST_F(LanguagePass, ABusyCloudStopsTheBatchesAndAnOversizedAnswerIsNotRead) {
  choose({"ymd", std::nullopt, std::nullopt}, 1'715'508'000'000);
  choose({std::nullopt, "h12", std::nullopt}, 1'715'508'001'000);
  choose({std::nullopt, std::nullopt, "psi"}, 1'715'508'002'000);
  cloud.on("PUT", "/api/v1/users/me/formats", FakeReply::json(429, "{}").retry_after("7200"));
  cloud.on("GET", "/api/v1/users/me", FakeReply::json(200, "{}"));
  EXPECT_EQ(report(pass()), "- - read 0 same 1 3600");
  ASSERT_EQ(format_bodies().size(), 1u);
  EXPECT_NE(format_bodies()[0].find(R"("date_format":"ymd")"), std::string::npos);
  // Without a Retry-After in seconds the other batches still wait.
  cloud.on("PUT", "/api/v1/users/me/formats", FakeReply::json(503, "{}").retry_after("Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_EQ(report(pass(false)), "- - unread 0 same 1 -");
  EXPECT_EQ(format_bodies().size(), 2u);
  EXPECT_EQ(cell(), "ymd h12 psi");
  // An answer past the limit is taken without its formats: every batch is acknowledged, nothing merged.
  cloud.on("PUT", "/api/v1/users/me/formats",
           FakeReply::json(200, R"({"date_format":"mdy","padding":")" + std::string(kMaxFormatsAnswerBody, 'x') + "\"}"));
  EXPECT_EQ(report(pass(false)), "- - unread 3 same 0 -");
  EXPECT_EQ(setting("formats_pending"), "-");
  EXPECT_EQ(setting("date_format"), "ymd");
}

TEST_F(LanguagePass, EndsEarlyAsTheCloudAndTheSignInSay) {
  struct Case {
    std::string name;
    FakeReply language_write;
    FakeReply account;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"the language write refused", FakeReply::json(409, "{}"), FakeReply::json(200, "{}"), "- - read 0 same 0 -"},
      {"the account not found", FakeReply::status(204), FakeReply::json(404, "{}"),
       "could not read the account: the cloud answered with status 404"},
      {"the account refused", FakeReply::status(204), FakeReply::json(500, "oops"),
       "could not read the account: the cloud answered with status 500"},
      {"a refused sign-in", FakeReply::json(401, "{}"), FakeReply::json(200, "{}"), "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(with([&](db::Connection& conn) {
      return choose_language_in_library(conn, "es", corvale_core::Scope{sign_in.base_url, "u1"},
                                        corvale_core::parse_rfc3339("2024-05-12T09:59:00Z").value());
    }));
    cloud.on("PUT", "/api/v1/users/me/language", c.language_write);
    cloud.on("GET", "/api/v1/users/me", c.account);
    const auto outcome = pass();
    EXPECT_EQ(report(outcome), c.outcome);
    sync::log_language_sync_outcome(lib, state, sign_in, outcome);
    set("language", "en");
  }
  // The 401 marked the sign-in expired: a further pass stops at once.
  EXPECT_EQ(setting("cloud_auth_state"), "expired");
  EXPECT_EQ(report(pass()), "stopped");
  // The refused language choice still waits.
  EXPECT_NE(setting("language_pending"), "-");
}

TEST(RefusalNotes, LogOncePerAccountWriteAndStatusUntilTheNextSignIn) {
  sync::forget_refusal_notes_for_account("https://a.test/api/v1", "u1");
  EXPECT_TRUE(sync::note_refusal_once(sync::RefusalKind::language, "https://a.test/api/v1", "u1", 409));
  EXPECT_FALSE(sync::note_refusal_once(sync::RefusalKind::language, "https://a.test/api/v1", "u1", 409));
  EXPECT_TRUE(sync::note_refusal_once(sync::RefusalKind::formats, "https://a.test/api/v1", "u1", 409));
  EXPECT_TRUE(sync::note_refusal_once(sync::RefusalKind::language, "https://a.test/api/v1", "u2", 409));
  sync::forget_refusal_notes_for_account(" https://a.test/api/v1// ", "u1");
  EXPECT_TRUE(sync::note_refusal_once(sync::RefusalKind::language, "https://a.test/api/v1", "u1", 409));
  EXPECT_FALSE(sync::note_refusal_once(sync::RefusalKind::language, "https://a.test/api/v1", "u2", 409));
}

}  // namespace
}  // namespace corvale_desktop::testing
