// The setup and tyre-make routes through the handler on a real library: the built-in makes, the
// choice of a make, a session's setup read and written through the journal, and the driver weight
// under the age rules.

#include <gtest/gtest.h>

#include "base/time_text.hpp"
#include "seam/people.hpp"
#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

namespace json = corvale_core::json;

constexpr std::string_view kSession = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kDriver = "00000000-0000-4000-8000-0000000000d1";

// The library starts without a session, a setup or an account, and each test seeds just the state
// it needs. Rows are written directly, so edits() counts only what the routes did.
struct SetupRoutes : ::testing::Test {
  AskedLibrary lib;
  std::string path() { return "/sessions/" + std::string(kSession) + "/setup"; }
  std::int64_t edits() { return lib.number("SELECT count(*) FROM sync_journal"); }
  void sign_in() { lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')"); }
  void seed_session() {
    lib.lib.with([](corvale_core::db::Connection& c) { testkit::seed_session(c, kSession); });
  }
  // The weight goes into the SQL unquoted, so "70" is stored as a number, while the notes are
  // quoted text. The tyre type is fixed to slick so that a test can see a member carried over that
  // its body never names.
  void seed_setup(std::string_view notes, std::string_view weight) {
    lib.run("INSERT INTO session_setups (id, session_id, notes, driver_weight_kg, tire_type) VALUES "
            "('00000000-0000-4000-8000-0000000000e1', '" + std::string(kSession) + "', '" + std::string(notes) +
            "', " + std::string(weight) + ", 'slick')");
  }
  // A driver of the account born `years` ago, driving the session.
  void seed_driver(int years) {
    sign_in();
    const auto today = corvale_desktop::utc_today();
    // Born on 1 January, the driver has already had this year's birthday on whatever day the test
    // runs, so the age is exactly `years`. On 2024-05-01 a value of 15 gives 2009-01-01.
    const std::chrono::year_month_day born{today.year() - std::chrono::years(years), std::chrono::January,
                                           std::chrono::day(1)};
    // The age group says adult whatever the age, so a refusal for a driver of 15 has to come from
    // the date of birth.
    lib.run("INSERT INTO drivers (id, base_url, account_user_id, name, listed, age_group, date_of_birth) VALUES ('" +
            std::string(kDriver) + "', 'https://cloud.test/api/v1', 'u1', 'Ana', 1, 'adult', '" +
            corvale_core::format_day(born).value() + "')");
    // Call seed_session first: on an empty sessions table this updates no row and the driver stays
    // tied to nothing, without an error.
    lib.run("UPDATE sessions SET driver_id = '" + std::string(kDriver) + "'");
  }
};

TEST_F(SetupRoutes, TyreMakes) {
  const auto builtin = lib.ask("GET", "/tire-makes").json();
  const auto& makes = *builtin.as_object()->find("makes")->as_array();
  ASSERT_EQ(makes.size(), 13u);
  // These two neighbours pin the sort order. "Maxxis" comes before "MG" only when case is ignored;
  // by bytes the capital G would come before the small a.
  EXPECT_EQ(makes[8], json::JsonValue("Maxxis"));
  EXPECT_EQ(makes[9], json::JsonValue("MG"));
  // Nobody is signed in yet, and still the text is about the body: it is read before the account
  // is checked. The well-formed body that follows gets as far as the account check.
  EXPECT_EQ(lib.ask("POST", "/tire-makes", "", R"({"name":"Zeta","listed":"true"})").error(),
            "The make could not be read.");
  const Answer unsigned_in = lib.ask("POST", "/tire-makes", "", R"({"name":"Zeta","listed":true})");
  EXPECT_EQ(unsigned_in.status, 400);
  EXPECT_EQ(unsigned_in.error(), "Sign in to the cloud on this computer to use this.");
  EXPECT_EQ(lib.ask("POST", "/tire-makes", "", R"({"name":"","listed":true})").status, 400);
  sign_in();
  const auto chosen = lib.ask("POST", "/tire-makes", "", R"({"name":"Zeta","listed":true})").json();
  const auto& after = *chosen.as_object()->find("makes")->as_array();
  EXPECT_EQ(after.size(), 14u);
  EXPECT_EQ(after.back(), json::JsonValue("Zeta"));
  EXPECT_EQ(lib.ask("GET", "/setup-fields").body, "[]");
}

TEST_F(SetupRoutes, ASessionWithoutSetupOffersNothingToCarryForward) {
  seed_session();
  EXPECT_EQ(lib.ask("GET", path()).body,
            R"({"carried_forward":true,"driver_weight_accepted":true,"driver_weight_shown":true,)"
            R"("previous_setup":null,"setup":null})");
  // Once the session is in the trash, reading and writing answer alike, though the same read
  // succeeded just before.
  lib.run("UPDATE sessions SET deleted_at = '2024-01-01T00:00:00Z'");
  EXPECT_EQ(lib.ask("GET", path()).error(), "Session not found");
  EXPECT_EQ(lib.ask("PUT", path(), "", "{}").error(), "Session not found");
}

TEST_F(SetupRoutes, AWriteJournalsTheChangedGroupsAndAnswersTheStoredSetup) {
  seed_session();
  seed_setup("old", "70");
  EXPECT_EQ(lib.ask("PUT", path(), "", "[]").error(), "The setup could not be read.");
  EXPECT_EQ(lib.ask("PUT", path(), "", R"({"front_sprocket":"x"})").status, 400);
  // The same values again: nothing to journal, and the stored setup is the answer.
  const Answer same = lib.ask("PUT", path(), "", R"({"notes":"old","driver_weight_kg":70})");
  ASSERT_EQ(same.status, 200) << same.body;
  // Also covers the two refused bodies above, since the count is of the whole journal.
  EXPECT_EQ(edits(), 0);
  const auto stored = same.json();
  EXPECT_EQ(*stored.as_object()->find("id"), json::JsonValue("00000000-0000-4000-8000-0000000000e1"));
  EXPECT_EQ(*stored.as_object()->find("tire_type"), json::JsonValue("slick"));  // carried: not in the body
  // New notes only: the weight and the tyre details are carried, so only the notes change.
  EXPECT_EQ(lib.ask("PUT", path(), "", R"({"notes":"new"})").status, 200);
  // The names of all journal rows are joined, so an extra edit for the weight or the tyres would
  // show up as a second name.
  EXPECT_EQ(lib.text("SELECT group_concat(group_name, ',') FROM sync_journal"), "setup_notes");
  EXPECT_EQ(lib.text("SELECT value FROM sync_journal WHERE group_name = 'setup_notes'"), R"({"notes":"new"})");
  // A body without notes clears them.
  EXPECT_EQ(lib.ask("PUT", path(), "", R"({"driver_weight_kg":70})").status, 200);
  // Two edits of this group exist by now, so the newest is picked by seq. A clear is journalled as
  // a bare null, not as an object holding a null.
  EXPECT_EQ(lib.text("SELECT value FROM sync_journal WHERE group_name = 'setup_notes' ORDER BY seq DESC LIMIT 1"),
            "null");
}

TEST_F(SetupRoutes, ASessionWithoutSetupAnswersAFreshEmptySetup) {
  seed_session();
  const auto first = lib.ask("PUT", path(), "", "{}").json();
  // The same request again gets a different id, and the journal stays empty: the setup answered is
  // made up for the answer and nothing of it is kept.
  const auto second = lib.ask("PUT", path(), "", "{}").json();
  EXPECT_TRUE(first.as_object()->find("notes")->is_null());
  EXPECT_NE(*first.as_object()->find("id"), *second.as_object()->find("id"));
  EXPECT_EQ(edits(), 0);
}

TEST_F(SetupRoutes, AMinorsWeightIsRefusedAndTheStoredWeightStays) {
  seed_session();
  seed_driver(15);
  const Answer refused = lib.ask("PUT", path(), "", R"({"driver_weight_kg":60})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.error(), "Corvale holds no height or weight for a driver under 18.");
  EXPECT_EQ(edits(), 0);
  seed_setup("n", "60");
  // The stored weight of 60 was seeded after the refusal. A null weight is accepted where 60 was
  // not, and the notes match the stored ones, so a journal row here could only come from the
  // weight being cleared.
  const Answer kept = lib.ask("PUT", path(), "", R"({"notes":"n","driver_weight_kg":null})");
  ASSERT_EQ(kept.status, 200) << kept.body;
  EXPECT_EQ(edits(), 0);  // the stored weight stays under the age rule
  EXPECT_TRUE(kept.json().as_object()->find("driver_weight_kg")->is_null());  // and is not shown
  const auto read = lib.ask("GET", path()).json();
  EXPECT_EQ(*read.as_object()->find("driver_weight_shown"), json::JsonValue(false));
}

}  // namespace
}  // namespace corvale_desktop::seam_test
