/*
 * Runs one people sync pass at a time against a fake HTTP cloud and a temporary SQLite library,
 * then compares a one-line report and a one-line dump of the stored people with the expected text.
 * The fixture signs in and reads the cloud's health before each test body; a test then registers
 * the cloud's replies, seeds rows if it needs them, and runs the pass. Replies, rows and sign-in
 * state last for the whole test, so a second pass starts from what the first one left. Several
 * tests depend on that, and their steps can't be reordered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/session_values.hpp"
#include "library/schema.hpp"
#include "seam/people.hpp"
#include "sync/people.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using testkit::FakeReply;

// The ids are 36 characters long and differ in the last one, because the table dump prints only
// that character: Ada shows as 1, Bo as 2, the merged id as 9 and the kart as 3.
constexpr std::string_view kAda = "0b3c6a52-8c1f-4f5e-9a57-2f0c1d3e4a01";
constexpr std::string_view kBo = "0b3c6a52-8c1f-4f5e-9a57-2f0c1d3e4a02";
constexpr std::string_view kAdaMerged = "0b3c6a52-8c1f-4f5e-9a57-2f0c1d3e4a09";
constexpr std::string_view kKart = "7d1e2f30-1111-4a2b-8c3d-4e5f60718293";

// The id and name are pasted in without JSON escaping, so a quote or backslash in either would
// break the reply. The name also serves as the first name.
std::string driver_json(std::string_view id, std::string_view name) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","first_name":")" +
         std::string(name) + R"("})";
}

std::string kart_json(std::string_view id, std::string_view name) {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","class":"ok"})";
}

// Error text comes first because the counts exist only on success. The numbers are drivers, kart
// profiles, read by id, refused and shown, so "0 0 1 3 0" means one person read by id and three
// edits refused.
std::string report_text(const sync::PeopleSyncOutcome& outcome) {
  if (!outcome) return outcome.error();
  if (outcome->feed_carries) return "feed carries";
  return std::to_string(outcome->drivers) + " " + std::to_string(outcome->kart_profiles) + " " +
         std::to_string(outcome->read_by_id) + " " + std::to_string(outcome->refused) + " " +
         std::to_string(outcome->shown);
}

class PeoplePass : public ::testing::Test {
 protected:
  // The health reply has to be registered before it is fetched. The signed-in state must hold the
  // same sign-in that the pass is given: when the two differ, the pass answers "stopped", as a
  // later test shows.
  PeoplePass() {
    cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    cloud::set_signed_in_state(state, sign_in, false);
  }

  std::string query(std::string_view sql) {
    return *lib.with([&](db::Connection& c) { return testkit::query_text(c, sql); });
  }
  void run_sql(std::string_view sql) {
    (void)lib.with([&](db::Connection& c) { testkit::run_sql(c, sql); });
  }
  // The people tables, one line each, rows by name.
  std::string tables() {
    // A driver prints as last id character, slash, last cloud id character, name, then the listed
    // and archived digits side by side. "2/2:Cai Soto:01" is thus unlisted and archived. Kart
    // profiles have just the listed digit. group_concat gives NULL over no rows, so ifnull turns
    // an empty table into an empty string and an empty library prints " | ".
    return query("SELECT ifnull((SELECT group_concat(r, ' ') FROM (SELECT substr(id, 36) || '/' || substr(cloud_id, "
                 "36) || ':' || name || ':' || listed || archived AS r FROM drivers ORDER BY name)), '') || ' | ' || "
                 "ifnull((SELECT group_concat(r, ' ') FROM (SELECT substr(id, 36) || ':' || name || ':' || listed AS "
                 "r FROM kart_profiles ORDER BY name)), '')");
  }
  // The refused edits with their sentences, in the order they were refused.
  std::string refusals() {
    return query(
        "SELECT ifnull(group_concat(edit_id || ': ' || note, ' | '), '') FROM (SELECT edit_id, note FROM "
        "sync_history WHERE reason = 'refused' ORDER BY id)");
  }
  // A pending edit of a session's driver or kart profile naming the person.
  void link_edit(std::string_view edit_id, std::string_view session, std::string_view group,
                 std::string_view person) {
    // The value column holds JSON, so the person's id is stored with its double quotes. They show
    // up again in the replaced value that the refusal test expects.
    run_sql(
        "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
        "VALUES "
        "('" +
        std::string(edit_id) + "', '" + std::string(session) + "', '" + std::string(group) + "', '\"" +
        std::string(person) + "\"', '{\"wall_ms\":1}', 'edit', '2026-01-01T00:00:00Z')");
  }
  // Runs the pass and logs its outcome, as one step. The hooks are read at the time of the call,
  // so a test must set them beforehand.
  sync::PeopleSyncOutcome pass() {
    auto outcome = sync::run_people_sync(lib, client, state, sign_in, compat, hooks);
    sync::log_people_sync_outcome(lib, state, sign_in, outcome);
    return outcome;
  }

  // Members are built in this order and destroyed in reverse. The directory must exist before the
  // library file is opened in it and outlive the connection; the fake cloud must exist before the
  // sign-in takes its base URL, and the sign-in before the client that copies from it.
  testkit::TempDir dir;
  library::LibraryConnection lib{testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion)};
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud::CloudState state;
  const cloud::CloudSignIn sign_in{cloud.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, "tok", "u1", cloud::kPassTimeouts);
  sync::PeopleSyncHooks hooks;
};

TEST_F(PeoplePass, ListsFirstChangedMalformedAndTooLong) {
  std::string too_many = "[";
  // The loop includes the limit itself, so it builds one entry more than the limit: 10001 drivers
  // against 10000.
  for (std::size_t i = 0; i <= sync::kMaxPeopleList; ++i) too_many += (i ? "," : "") + driver_json("d" + std::to_string(i), "N");
  too_many += "]";

  struct Case {
    std::string name;
    std::function<void()> arrange;
    FakeReply drivers;
    FakeReply kart_profiles;
    std::string report;  // drivers kart_profiles read_by_id refused shown, or the error
    std::string tables;
  };
  // The cases run in order on one library, each starting from the tables the previous one left.
  // After the second case every row stays the same, which shows that a failed pass stores nothing.
  // Some replies hold a valid Ada or Bo that would have changed a row: in the kart profile failure
  // Bo arrives listed, yet remains "2/2:Bo:00" because the second list could not be read.
  const std::vector<Case> cases{
      {"first pass into an empty library", [] {},
       FakeReply::json(200, "[" + driver_json(kAda, "Ada") + "," + driver_json(kBo, "Bo") + "]"),
       FakeReply::json(200, "[" + kart_json(kKart, "Rotax") + "]"), "2 1 0 0 0",
       "1/1:Ada:10 2/2:Bo:10 | 3:Rotax:1"},
      // The cloud merged Ada under another id, which this computer knows as an alias of hers; it
      // renamed her, dropped Bo and the kart.
      {"renamed, merged and removed",
       [&] {
         // With this alias, the record that arrives under the id ending in 9 updates Ada's own
         // row. She keeps "1/1" and gets the new name, and no second driver appears.
         run_sql("INSERT INTO people_aliases VALUES ('" + client.base_url + "', 'u1', 'driver', '" +
                 std::string(kAdaMerged) + "', '" + std::string(kAda) + "')");
       },
       FakeReply::json(200, "[" + driver_json(kAdaMerged, "Ada Lovelace") + "]"), FakeReply::json(200, "[]"),
       "1 0 0 0 0", "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
      {"a malformed record in the middle refuses the list", [] {},
       FakeReply::json(200, "[" + driver_json(kAda, "Ada") + R"(,{"id":"x"},)" + driver_json(kBo, "Bo") + "]"),
       FakeReply::json(200, "[]"), "could not read the drivers: the cloud's answer could not be read",
       "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
      {"a list longer than this computer keeps", [] {}, FakeReply::json(200, too_many), FakeReply::json(200, "[]"),
       "could not read the drivers: the cloud sent 10001 drivers, more than the 10000 this computer keeps",
       "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
      {"the kart profiles fail after the drivers were read", [] {},
       FakeReply::json(200, "[" + driver_json(kBo, "Bo") + "]"), FakeReply::json(500, "secret body"),
       "could not read the kart profiles: the cloud answered with status 500",
       "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
      {"offline", [] {}, FakeReply::json(200, "[" + driver_json(kBo, "Bo") + "]").cut_in_the_middle(), FakeReply::json(200, "[]"), "offline",
       "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
      {"the sign-in is refused", [] {}, FakeReply::json(401, "{}"), FakeReply::json(200, "[]"), "unauthorized",
       "1/1:Ada Lovelace:10 2/2:Bo:00 | 3:Rotax:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    cloud.on("GET", "/api/v1/drivers", c.drivers);
    cloud.on("GET", "/api/v1/kart-profiles", c.kart_profiles);
    EXPECT_EQ(report_text(pass()), c.report);
    EXPECT_EQ(tables(), c.tables);
  }
  // The 401 case has to come last. It leaves the sign-in expired, and from then on a pass stops
  // before doing its work, so any case after it would report "stopped".
  EXPECT_EQ(state.auth_state, cloud::AuthState::expired);
  EXPECT_EQ(pass().error(), "stopped");
}

// A driver made on this computer that the cloud's list leaves out is stored neither listed nor
// archived: the driver list leaves it out, and its own record still says it was not deleted, as the
// pages read it; a driver deleted here says it was.
TEST_F(PeoplePass, ADriverTheListLeavesOutIsUnlistedButNotDeleted) {
  constexpr std::string_view kLia = "5a5a5a5a-0000-4000-8000-0000000000d1";
  constexpr std::string_view kCai = "5a5a5a5a-0000-4000-8000-0000000000d2";
  const std::string scope = R"({"base_url":")" + client.base_url + R"(","account_user_id":"u1"})";
  run_sql("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + scope + "')");
  // Both drivers start as listed, so the zero in their listed digit afterwards is the work of the
  // pass. Only the archived flag differs between them.
  for (const auto& [id, name, archived] : {std::tuple{kLia, "Lia Novak", 0}, std::tuple{kCai, "Cai Soto", 1}}) {
    run_sql("INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, listed, archived) VALUES ('" +
            std::string(id) + "', '" + std::string(id) + "', '" + client.base_url + "', 'u1', '" + name + "', '" + name +
            "', 1, " + std::to_string(archived) + ")");
  }
  (void)lib.with([&](db::Connection& c) { testkit::seed_session(c, "s1", {{"driver_id", kLia}}); });
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[" + driver_json(kBo, "Bo") + "]"));
  cloud.on("GET", "/api/v1/kart-profiles", FakeReply::json(200, "[]"));

  // The first count covers the drivers in the cloud's list, here Bo alone. The session's driver is
  // already stored, so nothing is read by id.
  EXPECT_EQ(report_text(pass()), "1 0 0 0 0");
  EXPECT_EQ(tables(), "2/2:Bo:10 2/2:Cai Soto:01 1/1:Lia Novak:00 | ");
  const auto today = std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  (void)lib.with([&](db::Connection& c) {
    const auto listed = seam::finish_answer(seam::answer_drivers(c, today));
    EXPECT_EQ(std::string(listed.text()).find("Lia Novak"), std::string::npos) << listed.text();
    for (const auto& [id, deleted] : {std::pair{kLia, false}, std::pair{kCai, true}}) {
      const auto one = seam::finish_answer(seam::answer_driver(c, id, today));
      ASSERT_EQ(one.status, 200) << one.text();
      const auto card = corvale_core::json::parse_json_value(one.text());
      ASSERT_TRUE(card) << one.text();
      // The field is compared with a JSON boolean, so an answer carrying 0 or 1 would fail here.
      EXPECT_EQ(*card->as_object()->find("archived"), corvale_core::json::JsonValue(deleted)) << id;
    }
  });
}

TEST_F(PeoplePass, PeopleThatSessionsNameAreReadById) {
  constexpr std::string_view kCy = "5a5a5a5a-0000-4000-8000-000000000003";
  constexpr std::string_view kDee = "5a5a5a5a-0000-4000-8000-000000000004";
  constexpr std::string_view kGoneKart = "5a5a5a5a-0000-4000-8000-000000000005";
  (void)lib.with([&](db::Connection& c) {
    // People are found in two places: the driver a session names, and a pending edit. Session s4
    // names nobody itself, so the kart profile is known only through its edit.
    testkit::seed_session(c, "s1", {{"driver_id", kCy}});
    testkit::seed_session(c, "s2", {{"driver_id", "not-a-uuid"}});
    testkit::seed_session(c, "s3", {{"driver_id", kDee}});
    testkit::seed_session(c, "s4", {});
    testkit::run_sql(c, "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, "
                        "created_at) VALUES ('e-kart', 's4', 'kart_profile', '\"" + std::string(kGoneKart) +
                            "\"', '{\"wall_ms\":1}', 'edit', '2026-01-01T00:00:00Z')");
  });
  // The hook's result becomes the last number of the report. It returns 2 only for account u1, so
  // the expected 2 also shows that the pass handed over the right scope.
  hooks.apply_waiting_readings = [](db::Connection&, const corvale_core::Scope& scope) {
    return std::expected<std::uint64_t, db::LibraryError>(scope.account_user_id == "u1" ? 2 : 0);
  };
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/kart-profiles", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/drivers/" + std::string(kCy), FakeReply::json(200, driver_json(kCy, "Cy")));
  cloud.on("GET", "/api/v1/drivers/" + std::string(kDee), FakeReply::json(500, "{}"));
  cloud.on("GET", "/api/v1/kart-profiles/" + std::string(kGoneKart), FakeReply::json(404, "{}"));

  // Cy is the one read, and the kart's 404 refuses the one edit that names it. Dee's 500 adds to
  // neither count and does not fail the pass, unlike a 500 on a whole list.
  EXPECT_EQ(report_text(pass()), "0 0 1 1 2");
  // Read by id: stored unlisted (and a driver archived); the one that failed waits for next pass.
  EXPECT_EQ(tables(), "3/3:Cy:01 | ");
  EXPECT_EQ(refusals(), "e-kart: Kart profile not found");
  std::vector<std::string> paths;
  // The trailing slash in the prefixes leaves out the two list requests. Dropping 8 characters
  // removes "/api/v1/".
  for (const auto& request : cloud.requests()) {
    if (request.path.starts_with("/api/v1/drivers/") || request.path.starts_with("/api/v1/kart-profiles/")) {
      paths.push_back(request.path.substr(8));
    }
  }
  // The id that is no UUID is never sent.
  EXPECT_EQ(paths, (std::vector<std::string>{"drivers/" + std::string(kCy), "drivers/" + std::string(kDee),
                                             "kart-profiles/" + std::string(kGoneKart)}));

  // A 401 on a read by id keeps the lists but applies no answer.
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[" + driver_json(kBo, "Bo") + "]"));
  cloud.on("GET", "/api/v1/drivers/" + std::string(kDee), FakeReply::json(401, "{}"));
  EXPECT_EQ(report_text(pass()), "unauthorized");
  EXPECT_EQ(tables(), "2/2:Bo:10 3/3:Cy:01 | ");
}

TEST_F(PeoplePass, APersonTheCloudDoesNotHoldRefusesOnlyTheEditsNamingIt) {
  constexpr std::string_view kGone = "5a5a5a5a-0000-4000-8000-00000000000a";
  (void)lib.with([&](db::Connection& c) {
    // The sessions name nobody, so each read by id below comes from a pending edit.
    for (std::string_view session : {"s1", "s2", "s3", "s4"}) testkit::seed_session(c, session, {});
  });
  // Three edits name the driver the cloud erased, one a driver it holds, one a kart profile whose
  // read fails this pass.
  link_edit("e1", "s1", "driver", kGone);
  link_edit("e2", "s2", "driver", kGone);
  link_edit("e3", "s3", "driver", kGone);
  link_edit("e-bo", "s4", "driver", kBo);
  link_edit("e-kart", "s4", "kart_profile", kKart);
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/kart-profiles", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/drivers/" + std::string(kGone), FakeReply::json(404, "{}"));
  cloud.on("GET", "/api/v1/drivers/" + std::string(kBo), FakeReply::json(200, driver_json(kBo, "Bo")));
  cloud.on("GET", "/api/v1/kart-profiles/" + std::string(kKart), FakeReply::json(503, "{}"));
  const std::string journal =
      "SELECT group_concat(edit_id, ' ') FROM (SELECT edit_id FROM sync_journal ORDER BY edit_id)";

  // A library failure while refusing the second edit rolls back the first refusal as well.
  run_sql(
      "CREATE TRIGGER fail_second BEFORE INSERT ON sync_history WHEN NEW.edit_id = 'e2' BEGIN SELECT "
      "RAISE(ABORT, 'the disk is full'); END");
  const std::string failed = report_text(pass());
  EXPECT_NE(failed.find("the disk is full"), std::string::npos) << failed;
  // All five edits are still pending, and the history is empty even though e1's refusal was
  // written before e2's failed.
  EXPECT_EQ(query(journal), "e-bo e-kart e1 e2 e3");
  EXPECT_EQ(refusals(), "");
  run_sql("DROP TRIGGER fail_second");

  // Refusals are counted per edit, not per person: one missing driver gives 3. The 503 leaves
  // e-kart pending, since only a 404 says the person is gone, and e-bo stays because the cloud
  // holds Bo.
  EXPECT_EQ(report_text(pass()), "0 0 1 3 0");
  EXPECT_EQ(refusals(), "e1: Driver not found | e2: Driver not found | e3: Driver not found");
  EXPECT_EQ(query(journal), "e-bo e-kart");
  // The user is told of each refused link.
  EXPECT_EQ(
      query(
          "SELECT group_concat(session_id || ':' || kind || ':' || replaced_value, ' ') FROM (SELECT * FROM "
          "sync_conflicts ORDER BY session_id)"),
      "s1:replaced:\"" + std::string(kGone) + "\" s2:replaced:\"" + std::string(kGone) + "\" s3:replaced:\"" +
          std::string(kGone) + "\"");
}

TEST_F(PeoplePass, ASignInThatChangedDuringTheReadsStoresNothing) {
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[" + driver_json(kAda, "Ada") + "]"));
  // A new token for the same account arrives while the kart profiles are read.
  cloud.respond("GET", "/api/v1/kart-profiles", [&](const testkit::ReceivedRequest&) {
    // Only the token changes; account and base URL stay the same. The pass still holds the old
    // sign-in, so a new token alone is enough to stop it, and the driver list it had already
    // received is dropped.
    cloud::CloudSignIn again = sign_in;
    again.access_token = "tok-2";
    cloud::set_signed_in_state(state, again, false);
    return FakeReply::json(200, "[" + kart_json(kKart, "Rotax") + "]");
  });
  EXPECT_EQ(report_text(pass()), "stopped");
  EXPECT_EQ(tables(), " | ");
}

TEST_F(PeoplePass, NothingIsReadWhileTheFeedCarriesThePeople) {
  const std::string key = "sync_kinds " + client.base_url + " u1";
  struct Case {
    std::string kinds;
    bool carries;
  };
  cloud.on("GET", "/api/v1/drivers", FakeReply::json(200, "[]"));
  cloud.on("GET", "/api/v1/kart-profiles", FakeReply::json(200, "[]"));
  // The lists are skipped only when the stored kinds include both driver and kart_profile. Driver
  // alone is not enough, and neither is a value that records an attempt instead of kinds.
  for (const Case& c : {Case{"session,driver,kart_profile,lap", true}, Case{"driver", false},
                        Case{"tried 2026-01-01T00:00:00Z", false}}) {
    SCOPED_TRACE(c.kinds);
    run_sql("INSERT INTO settings (key, value) VALUES ('" + key + "', '" + c.kinds +
            "') ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    // Cleared in each round so that the count below covers this pass alone: no driver list request
    // when the feed carries the people, exactly one otherwise.
    cloud.clear_requests();
    EXPECT_EQ(report_text(pass()), c.carries ? "feed carries" : "0 0 0 0 0");
    EXPECT_EQ(cloud.requests_to("GET", "/api/v1/drivers").size(), c.carries ? 0u : 1u);
  }
}

}  // namespace
}  // namespace corvale_desktop
