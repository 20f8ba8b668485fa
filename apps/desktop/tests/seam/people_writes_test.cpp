// The people write routes through the handler on a real library: drivers and kart profiles
// created, refused, deleted and revived with their age answers, and assigned to sessions one at a
// time and in bulk.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "seam/people_writes.hpp"
#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

namespace json = corvale_core::json;

// The bulk assignment test writes this same id out inside its raw JSON list, so changing it here
// means changing it there too.
constexpr std::string_view kSession = "00000000-0000-4000-8000-000000000001";
// Has the form of a real id but is never inserted by these tests, so a refusal that names it comes
// from the lookup and not from a malformed id.
constexpr std::string_view kOtherProfile = "00000000-0000-4000-8000-0000000000a9";

// Googletest builds a new fixture for each test, so each gets its own AskedLibrary member. The
// absolute row counts below rely on nothing being carried over from another test.
struct PeopleWrites : ::testing::Test {
  AskedLibrary lib;
  // Being signed in is nothing more than this settings row, written straight into the table. Tests
  // that create drivers or kart profiles call it first, since without it those routes answer 400.
  void sign_in() { lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')"); }
  void seed_session() {
    lib.lib.with([](corvale_core::db::Connection& c) { testkit::seed_session(c, kSession); });
  }
  // There is no WHERE clause, so archived rows are counted as well. The revival test relies on
  // this: a count of 1 proves that the archived driver was reused and not joined by a second one.
  std::int64_t count(std::string_view table) { return lib.number("SELECT count(*) FROM " + std::string(table)); }
  // Needs an answer whose body is a JSON object with a string id, since both lookups are
  // dereferenced unchecked. Where a test asserts the status first, a refusal is reported with its
  // body before this is reached.
  std::string id_of(const Answer& answer) { return *answer.json().as_object()->find("id")->as_string(); }
};

TEST_F(PeopleWrites, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    std::string path, body;
    int status;
    std::string error;
  };
  // The first two bodies have the wrong JSON shape and are refused for that although nobody is
  // signed in, which shows that the shape is checked before the account. The others get past that
  // step and stop at the missing sign-in; the backfill does so with an empty body.
  const Case cases[] = {
      {"/kart-profiles", "\"x\"", 400, "The kart profile could not be read."},
      {"/drivers", "[]", 400, "The driver could not be read."},
      {"/kart-profiles", R"({"name":"Blue"})", 400,
       "Sign in once on the Cloud screen to add kart profiles on this computer."},
      {"/drivers", R"({"first_name":"Ann"})", 400, "Sign in once on the Cloud screen to add drivers on this computer."},
      {"/drivers/backfill-from-pilots", "", 400, "Sign in once on the Cloud screen to add drivers on this computer."},
  };
  for (const auto& k : cases) {
    const Answer answer = lib.ask("POST", k.path, "", k.body);
    EXPECT_EQ(answer.status, k.status) << k.path << " " << k.body;
    EXPECT_EQ(answer.error(), k.error) << k.path << " " << k.body;
  }
  sign_in();
  // Signed in, each of these bodies fails on one age rule, with 422 in place of 400. The group
  // must match exactly, so "Adult" is refused where "adult" is accepted, and a photo link needs an
  // age group before it can be stored.
  const Case age_cases[] = {
      {"/drivers", R"({"first_name":"Ann","age_group":"Adult"})", 422, "This value is not valid for the group age_group."},
      {"/drivers", R"({"first_name":"Ann","age_group":"under_14"})", 422, "Tick the box for a driver under 14 to save."},
      {"/drivers", R"({"first_name":"Ann","photo_url":"https://p/a.png"})", 422,
       "Choose the age group of this driver first."},
      {"/drivers", R"({"first_name":"Ann","age_group":"14_to_17","height_cm":160})", 422,
       "Corvale holds no height or weight for a driver under 18."},
  };
  for (const auto& k : age_cases) {
    const Answer answer = lib.ask("POST", k.path, "", k.body);
    EXPECT_EQ(answer.status, k.status) << k.body;
    EXPECT_EQ(answer.error(), k.error) << k.body;
  }
  // The journal is checked along with the tables, because a refusal that left an entry there would
  // record an edit that never took place.
  EXPECT_EQ(count("drivers"), 0);
  EXPECT_EQ(count("kart_profiles"), 0);
  EXPECT_EQ(count("sync_journal"), 0);
}

TEST_F(PeopleWrites, KartProfilesAreCreatedAndDeleted) {
  sign_in();
  // The "deleted" member of the body has no effect: the profile can be fetched with 200 right
  // after it is created.
  const Answer created = lib.ask("POST", "/kart-profiles", "", R"({"name":"Blue","deleted":true})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(*created.json().as_object()->find("name"), json::JsonValue("Blue"));
  const std::string id = id_of(created);
  EXPECT_EQ(lib.ask("GET", "/kart-profiles/" + id).status, 200);
  // Deleting twice gives 204 both times, so a repeated request does no harm. An id that was never
  // stored gives 404, so the route tells a deleted profile from an unknown one.
  EXPECT_EQ(lib.ask("DELETE", "/kart-profiles/" + id).status, 204);
  EXPECT_EQ(lib.ask("DELETE", "/kart-profiles/" + id).status, 204);
  const Answer unknown = lib.ask("DELETE", "/kart-profiles/" + std::string(kOtherProfile));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.error(), "Kart profile not found");
}

TEST_F(PeopleWrites, ADriverIsCreatedRefusedAsANamesakeDeletedAndRevived) {
  sign_in();
  const std::string body = R"({"first_name":"Ann","last_name":"Lee","age_group":"14_to_17","bio":"Quick","short_name":"X"})";
  const Answer created = lib.ask("POST", "/drivers", "", body);
  ASSERT_EQ(created.status, 201) << created.body;
  const auto card = created.json();
  EXPECT_EQ(*card.as_object()->find("age_group"), json::JsonValue("14_to_17"));
  EXPECT_EQ(*card.as_object()->find("bio"), json::JsonValue("Quick"));
  const std::string id = id_of(created);

  // Names are compared without regard to case, and the clash is reported even though this body has
  // no age group.
  const Answer namesake = lib.ask("POST", "/drivers", "", R"({"first_name":"ann","last_name":"LEE"})");
  EXPECT_EQ(namesake.status, 409);
  EXPECT_EQ(namesake.error(), "A driver with that name already exists");
  // Asked, the answer names the driver and proposes the next free numbered name.
  lib.run("INSERT INTO drivers (id, base_url, account_user_id, name, first_name, last_name, archived) SELECT "
          "'00000000-0000-4000-8000-0000000000d2', base_url, account_user_id, 'Ann Lee (2nd)', 'Ann', 'Lee (2nd)', 1 "
          "FROM drivers");
  // The leading space in the first name is trimmed before comparing, and the proposal keeps the
  // spelling of the request ("ann", "LEE") while same_name gives the stored one.
  const Answer asked =
      lib.ask("POST", "/drivers", "", R"({"first_name":" ann","last_name":"LEE","on_same_name":"ask"})");
  EXPECT_EQ(asked.status, 409);
  // The body is compared as text, so the order of its keys matters. The last piece uses the
  // delimiter x because it contains a closing parenthesis followed by a quote, which would end a
  // plain raw string early.
  EXPECT_EQ(asked.body, R"({"error":"A driver named Ann Lee exists.","same_name":{"driver_id":")" + id +
                            R"(","merged_into_name":null,"name":"Ann Lee"},"with_identifier":{"first_name":"ann",)"
                            R"x("last_name":"LEE (3rd)","middle_names":null}})x");
  // Back to a single driver, which the next INSERT ... SELECT needs in order to add just one row.
  lib.run("DELETE FROM drivers WHERE id = '00000000-0000-4000-8000-0000000000d2'");
  // A proposal longer than 255 characters is left out; the driver is still named.
  const std::string long_name(250, 'a');
  // The name alone fits, but a suffix such as " (2nd)" adds 6 characters, and 250 + 6 = 256 is one
  // over the limit.
  lib.run("INSERT INTO drivers (id, base_url, account_user_id, name, first_name) SELECT "
          "'00000000-0000-4000-8000-0000000000d3', base_url, account_user_id, '" + long_name + "', '" + long_name +
          "' FROM drivers");
  const Answer too_long =
      lib.ask("POST", "/drivers", "", R"({"first_name":")" + long_name + R"(","on_same_name":"ask"})");
  EXPECT_EQ(too_long.status, 409);
  // The key must be present with a null value; if it were missing altogether, the lookup would
  // have nothing to dereference.
  EXPECT_TRUE(too_long.json().as_object()->find("with_identifier")->is_null()) << too_long.body;
  lib.run("DELETE FROM drivers WHERE id = '00000000-0000-4000-8000-0000000000d3'");
  // Only the exact word "ask" turns on the longer answer. "Ask" gets the plain refusal, as if the
  // member had not been sent.
  EXPECT_EQ(lib.ask("POST", "/drivers", "", R"({"first_name":"Ann","last_name":"Lee","on_same_name":"Ask"})").error(),
            "A driver with that name already exists");

  // A deleted driver is archived and the answer says so in a body, unlike the 204 of kart
  // profiles. The second request gives the same answer.
  EXPECT_EQ(lib.ask("DELETE", "/drivers/" + id).body, R"({"archived":true})");
  EXPECT_EQ(lib.ask("DELETE", "/drivers/" + id).body, R"({"archived":true})");
  // An archived namesake does not block the name. Creating it again brings the old row back under
  // its old id, marked as revived, and no age group has to be sent.
  const Answer revived = lib.ask("POST", "/drivers", "", R"({"first_name":"Ann","last_name":"Lee"})");
  ASSERT_EQ(revived.status, 201) << revived.body;
  EXPECT_EQ(id_of(revived), id);
  EXPECT_EQ(*revived.json().as_object()->find("revived"), json::JsonValue(true));
  EXPECT_EQ(count("drivers"), 1);
}

TEST_F(PeopleWrites, DriversAndKartProfilesAreAssignedToSessions) {
  sign_in();
  seed_session();
  const std::string driver = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"Bo","age_group":"adult"})"));
  const std::string profile = id_of(lib.ask("POST", "/kart-profiles", "", R"({"name":"Blue"})"));
  const std::string path = "/sessions/" + std::string(kSession) + "/driver";

  // A number is refused as unreadable, while a well-formed id that matches no driver gets the
  // "Session not found" sentence below, although the session itself is seeded.
  EXPECT_EQ(lib.ask("PUT", path, "", R"({"driver_id":5})").error(), "The driver could not be read.");
  EXPECT_EQ(lib.ask("PUT", path, "", R"({"driver_id":"00000000-0000-4000-8000-0000000000d9"})").error(),
            "Session not found");
  // An id without dashes is accepted but stored with them. The column is compared with the dashed
  // form, because other queries match ids as text.
  std::string plain = driver;
  std::erase(plain, '-');
  EXPECT_EQ(lib.ask("PUT", path, "", R"({"driver_id":")" + plain + R"("})").status, 204);
  EXPECT_EQ(lib.text("SELECT driver_id FROM sessions"), driver);
  // Leaving driver_id out clears the assignment. The count is 1 because the library holds this one
  // session.
  EXPECT_EQ(lib.ask("PUT", path, "", "{}").status, 204);
  EXPECT_EQ(lib.number("SELECT count(*) FROM sessions WHERE driver_id IS NULL"), 1);

  // Holds the seeded session twice and one id that does not exist. Duplicates count once and
  // unknown sessions are skipped, so three entries give an "updated" of 1 for both bulk routes.
  const std::string ids = R"(["00000000-0000-4000-8000-000000000001","00000000-0000-4000-8000-000000000001",)"
                          R"("00000000-0000-4000-8000-000000000777"])";
  EXPECT_EQ(lib.ask("POST", "/sessions/bulk-assign-driver", "", "{\"session_ids\":" + ids + ",\"driver_id\":\"" + driver + "\"}").body,
            R"({"updated":1})");
  EXPECT_EQ(lib.ask("POST", "/sessions/bulk-assign-kart-profile", "",
                    "{\"session_ids\":" + ids + ",\"kart_profile_id\":\"" + profile + "\"}")
                .body,
            R"({"updated":1})");
  EXPECT_EQ(lib.text("SELECT kart_profile_id FROM sessions"), profile);
  // Taken after the successful assignments, so the comparison further down isolates the refused
  // one.
  const std::int64_t edits = lib.number("SELECT count(*) FROM sync_journal");
  // An unknown session is skipped, but an unknown kart profile refuses the whole request, and the
  // journal must not grow for the valid session in the list.
  const Answer elsewhere = lib.ask("POST", "/sessions/bulk-assign-kart-profile", "",
                                   "{\"session_ids\":" + ids + ",\"kart_profile_id\":\"" + std::string(kOtherProfile) + "\"}");
  EXPECT_EQ(elsewhere.status, 400);
  EXPECT_EQ(elsewhere.error(), "kart_profile_id does not belong to the authenticated user");
  EXPECT_EQ(lib.number("SELECT count(*) FROM sync_journal"), edits);
  EXPECT_EQ(lib.ask("POST", "/sessions/bulk-assign-driver", "", R"({"driver_id":null})").error(),
            "session_ids are required");
}

TEST_F(PeopleWrites, EditsChangeTheGroupsTheBodyChangesAllOrNone) {
  sign_in();
  const std::string driver = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"Bo","last_name":"Rae","age_group":"adult"})"));
  const std::string profile = id_of(lib.ask("POST", "/kart-profiles", "", R"({"name":"Blue"})"));
  const std::int64_t before = lib.number("SELECT count(*) FROM sync_journal");
  // None of these changes anything: an empty body, a blank short name where none is stored, a
  // "deleted" member that edits ignore, and a last name equal to the stored one. Each still
  // answers 200 but must add no journal entry.
  for (const std::string body : {"{}", R"({"short_name":"  "})", R"({"deleted":true})", R"({"last_name":"Rae"})"}) {
    const Answer same = lib.ask("PATCH", "/drivers/" + driver, "", body);
    EXPECT_EQ(same.status, 200) << body << " " << same.body;
  }
  EXPECT_EQ(lib.number("SELECT count(*) FROM sync_journal"), before);

  const Answer renamed = lib.ask("PATCH", "/drivers/" + driver, "", R"({"first_name":"Bob"})");
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  // The journal stores a group as a whole. Only the first name was sent, yet the entry also
  // carries the unchanged last name and the null middle names. Sorting by seq downwards picks the
  // entry of this edit.
  EXPECT_EQ(lib.text("SELECT value FROM sync_journal WHERE group_name = 'name' ORDER BY seq DESC LIMIT 1"),
            R"({"first_name":"Bob","last_name":"Rae","middle_names":null})");

  // The name would change first; the tyres are refused, so neither stays.
  const std::string tires(5000, 'x');
  const Answer refused =
      lib.ask("PATCH", "/kart-profiles/" + profile, "", R"({"name":"Red","tires":")" + tires + R"("})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.error(), "This value is not valid for the group tires.");
  EXPECT_EQ(lib.text("SELECT name FROM kart_profiles"), "Blue");
  // The same new name goes through without the tyres, which shows that the name was not what
  // caused the refusal above.
  EXPECT_EQ(*lib.ask("PATCH", "/kart-profiles/" + profile, "", R"({"name":"Red"})").json().as_object()->find("name"),
            json::JsonValue("Red"));
  // The profile is looked up even when the body asks for no change, so an empty edit of an unknown
  // id is still refused.
  EXPECT_EQ(lib.ask("PATCH", "/kart-profiles/" + std::string(kOtherProfile), "", "{}").error(), "Kart profile not found");
}

TEST_F(PeopleWrites, WeightReadingsOfAnAdult) {
  sign_in();
  const std::string adult = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"Al","age_group":"adult"})"));
  const std::string minor = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"Mo","age_group":"14_to_17"})"));
  const std::string weights = "/drivers/" + adult + "/weights";
  // Just under the lower limit. The readings of 250 and 10 below are accepted, so both ends of the
  // range are allowed values.
  EXPECT_EQ(lib.ask("POST", weights, "", R"({"recorded_on":"2024-05-01","weight_kg":9.99})").error(),
            "The weight must be between 10 and 250 kg.");
  // The later date is stored first on purpose: the list must then start with 2024-05-01, which
  // proves it is sorted by date and not by order of entry.
  const Answer first = lib.ask("POST", weights, "", R"({"recorded_on":"2024-05-02","weight_kg":250})");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(lib.ask("POST", weights, "", R"({"recorded_on":"2024-05-01","weight_kg":10})").status, 201);
  // A driver has at most one reading per date. The differing weight does not replace the stored
  // one; the request is refused.
  const Answer same_day = lib.ask("POST", weights, "", R"({"recorded_on":"2024-05-01","weight_kg":70})");
  EXPECT_EQ(same_day.status, 409);
  EXPECT_EQ(same_day.error(), "A weight reading on that date already exists.");
  const auto listed = lib.ask("GET", weights).json();
  ASSERT_EQ(listed.as_array()->size(), 2u);
  EXPECT_EQ(*listed.as_array()->front().as_object()->find("recorded_on"), json::JsonValue("2024-05-01"));

  const Answer young = lib.ask("POST", "/drivers/" + minor + "/weights", "", R"({"recorded_on":"2024-05-01","weight_kg":50})");
  EXPECT_EQ(young.status, 422);
  EXPECT_EQ(young.error(), "Corvale holds no height or weight for a driver under 18.");
  // Reading the weights of a minor is not an error; the list is just empty.
  EXPECT_EQ(lib.ask("GET", "/drivers/" + minor + "/weights").body, "[]");

  const std::string reading = id_of(first);
  // The reading belongs to the adult, so asking for it under the other driver must not find it.
  // The 204 on the next line also proves that this attempt removed nothing.
  EXPECT_EQ(lib.ask("DELETE", "/drivers/" + minor + "/weights/" + reading).error(), "Weight reading not found");
  EXPECT_EQ(lib.ask("DELETE", weights + "/" + reading).status, 204);
  // Unlike drivers and kart profiles, a reading that is already deleted answers 404.
  EXPECT_EQ(lib.ask("DELETE", weights + "/" + reading).status, 404);
  EXPECT_EQ(lib.ask("GET", weights).json().as_array()->size(), 1u);
}

TEST_F(PeopleWrites, AgeAnswersAreStoredAllTogetherOrNotAtAll) {
  sign_in();
  const std::string a = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"A"})"));
  const std::string b = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"B"})"));
  EXPECT_EQ(lib.ask("POST", "/drivers/age-answers", "", R"({"answers":{}})").error(), "The answers could not be read.");
  // An empty list is a valid request that changes nothing, whereas an object in place of the list
  // is unreadable.
  EXPECT_EQ(lib.ask("POST", "/drivers/age-answers", "", R"({"answers":[]})").body, R"({"drivers":[]})");
  const std::int64_t before = lib.number("SELECT count(*) FROM sync_journal");
  // The first answer is valid and the second has neither a group nor a date of birth. The refusal
  // names the second driver, and the unchanged journal count shows that the first answer was not
  // kept either.
  const Answer refused = lib.ask("POST", "/drivers/age-answers", "",
                                 R"({"answers":[{"driver_id":")" + a + R"(","age_group":"adult"},{"driver_id":")" + b + R"("}]})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"driver_id":")" + b + R"(","error":"Choose the age group of this driver first."})");
  EXPECT_EQ(lib.number("SELECT count(*) FROM sync_journal"), before);
  const Answer saved = lib.ask("POST", "/drivers/age-answers", "",
                               R"({"answers":[{"driver_id":")" + a + R"(","age_group":"adult"},{"driver_id":")" + b +
                                   R"(","date_of_birth":"2000-01-01"}]})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  const auto value = saved.json();
  const auto& cards = *value.as_object()->find("drivers")->as_array();
  // The size is asserted because the card of the second answer is read by its index below. A birth
  // date in 2000 gives an adult whatever day the test runs.
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(*cards[1].as_object()->find("age_group"), json::JsonValue("adult"));  // derived from the date
}

TEST_F(PeopleWrites, TheDriverDetailsSwitchHoldsBackEveryGuardedDetail) {
  sign_in();
  // Created before the switch is set, since a biography would be refused afterwards.
  const std::string adult = id_of(lib.ask("POST", "/drivers", "", R"({"first_name":"Al","age_group":"adult","bio":"Fast"})"));
  // The switch is a settings row holding the date from which details are hidden. This date is long
  // past, so the switch is already on.
  lib.run("INSERT INTO settings (key, value) VALUES ('driver_details_hidden_from', '2000-01-01')");
  const std::string rule0 = "Photo links, biographies, heights and weights cannot be entered for now.";
  EXPECT_EQ(lib.ask("POST", "/drivers", "", R"({"first_name":"Cy","age_group":"adult","height_cm":170})").error(), rule0);
  // A biography of spaces counts as none, so it does not trip the rule and the driver is created.
  const Answer blank = lib.ask("POST", "/drivers", "", R"({"first_name":"Cy","age_group":"adult","bio":"  "})");
  EXPECT_EQ(blank.status, 201) << blank.body;
  EXPECT_EQ(lib.ask("POST", "/drivers/" + adult + "/weights", "", R"({"recorded_on":"2024-05-01","weight_kg":70})").error(),
            rule0);
  EXPECT_EQ(lib.ask("PATCH", "/drivers/" + adult, "", R"({"bio":"Faster"})").error(), rule0);
  // Clearing the biography is accepted but does nothing while the switch is on: the stored text
  // stays "Fast". The card still shows null, so the switch hides the detail without losing it.
  EXPECT_EQ(lib.ask("PATCH", "/drivers/" + adult, "", R"({"bio":""})").status, 200);
  EXPECT_EQ(lib.text("SELECT bio FROM drivers WHERE id = '" + adult + "'"), "Fast");
  const auto card = lib.ask("GET", "/drivers/" + adult).json();
  EXPECT_TRUE(card.as_object()->find("bio")->is_null());
  EXPECT_EQ(lib.ask("GET", "/drivers/details-state").body, R"({"hidden_now":true})");
}

TEST_F(PeopleWrites, BackfillWithoutPilotsMakesNoDriver) {
  sign_in();
  // With nobody left out, the answer has no left_out member at all.
  EXPECT_EQ(lib.ask("POST", "/drivers/backfill-from-pilots").body, R"({"drivers":0,"sessions_linked":0})");
}

// Every page hears where the run stands, phase by phase with the sessions looked at, and its end.
TEST_F(PeopleWrites, BackfillTellsEveryPageWhereItStands) {
  sign_in();
  lib.lib.with([](corvale_core::db::Connection& c) {
    // The second character of the id picks the pilot: s1 and s2 share one name and s3 has another.
    // That gives the 2 drivers and 3 linked sessions expected below.
    for (const char* id : {"s1", "s2", "s3"}) testkit::seed_session(c, id, {{"pilot", id[1] == '3' ? "Bo" : "Ann"}});
  });
  std::vector<std::string> names;
  std::vector<json::JsonValue> payloads;
  // Keeps an owned copy of each name, because a string_view need not outlive the call, and parses
  // each payload so that its members can be compared.
  const seam::RouteEvents events = [&](std::string_view name, std::string payload) {
    names.emplace_back(name);
    payloads.push_back(json::parse_json_value(payload).value());
  };
  // Calls the backfill directly, so that the test can hand in its own event callback.
  const auto answer =
      lib.lib.with([&](corvale_core::db::Connection& c) { return seam::seam_backfill_drivers(c, events); });
  EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), R"({"drivers":2,"sessions_linked":3})");
  std::vector<std::string> phases;
  for (const json::JsonValue& payload : payloads) {
    const std::string phase = *payload.as_object()->find("phase")->as_string();
    // A phase may report several times, so only changes are kept. A run that went back to an
    // earlier phase would still show up as an extra entry.
    if (phases.empty() || phases.back() != phase) phases.push_back(phase);
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"reading_sessions", "matching_pilots", "writing_drivers",
                                               "writing_journal", "linking_sessions", "finished"}));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), std::set<std::string>{"make-drivers-progress"});
  // Being second in the list, this also fixes that reading_sessions reports once here before the
  // matching starts at 0 of 3.
  EXPECT_EQ(json::write_value(payloads[1]), R"({"phase":"matching_pilots","sessions_done":0,"sessions_total":3})");
  EXPECT_EQ(json::write_value(payloads.back()), R"({"phase":"finished"})");
}

// One pilot the driver checks refuse is left out with a sentence naming its session; the rest are made.
TEST_F(PeopleWrites, BackfillLeavesOutAPilotThatMakesNoDriver) {
  sign_in();
  const std::string long_pilot(10'000, 'a');
  lib.lib.with([&](corvale_core::db::Connection& c) {
    // The refused pilot stands between two accepted ones, so the run has to carry on past it. Its
    // track and date are set because the sentence in the answer quotes them.
    testkit::seed_session(c, "s1", {{"pilot", "Ann"}});
    testkit::seed_session(c, "s2", {{"pilot", long_pilot}, {"track_name", "Lonato"}, {"session_date", "2024-06-02"}});
    testkit::seed_session(c, "s3", {{"pilot", "Bo Lee"}});
  });
  for (int run = 0; run < 2; ++run) {  // and so at every press
    const Answer answer = lib.ask("POST", "/drivers/backfill-from-pilots");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The second run still reports 2 drivers although it adds none, so that number counts the
    // matched drivers and not just the new ones. Only sessions_linked drops, from 2 to 0, and the
    // left-out pilot is named again.
    EXPECT_EQ(answer.body, std::string(R"({"drivers":2,"left_out":["The pilot of the session at Lonato on 2024-06-02 made no driver: )") +
                               R"(This value is not valid for the group name."],"sessions_linked":)" +
                               (run == 0 ? "2" : "0") + "}");
  }
  EXPECT_EQ(count("drivers"), 2);
  // The session left over is the one whose pilot was refused; it stays without a driver after both
  // runs.
  EXPECT_EQ(lib.number("SELECT count(*) FROM sessions WHERE driver_id IS NULL"), 1);
}

// A pilot stored by another program as bytes that are not UTF-8 reads with them replaced.
TEST_F(PeopleWrites, APilotThatIsNotUtf8ReadsWithItsBadBytesReplaced) {
  sign_in();
  seed_session();
  // The cast puts the raw bytes into the text column as they are, which a normal string literal in
  // this file could not do as plainly.
  lib.run("UPDATE sessions SET pilot = CAST(x'416ee92042c3' AS TEXT)");
  // Each of these pages must still answer 200, so one unreadable name cannot take a whole list
  // down.
  for (const char* path : {"/sessions", "/dashboard", "/drivers"}) {
    const Answer answer = lib.ask("GET", path);
    EXPECT_EQ(answer.status, 200) << path << " " << answer.body;
  }
  const Answer made = lib.ask("POST", "/drivers/backfill-from-pilots");
  EXPECT_EQ(made.body, R"({"drivers":1,"sessions_linked":1})");
  // The replacement characters are stored in the new driver's name, and the session list shows the
  // same text, so both match for the reader.
  EXPECT_EQ(lib.text("SELECT name FROM drivers"), "An\uFFFD B\uFFFD");
  EXPECT_NE(lib.ask("GET", "/sessions").body.find("An\uFFFD B\uFFFD"), std::string::npos);
}

}  // namespace
}  // namespace corvale_desktop::seam_test
