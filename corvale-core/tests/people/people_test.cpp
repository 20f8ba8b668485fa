/*
 * Checks the queries behind people data: which account a session belongs to, reads of drivers,
 * karts and weights, their JSON answers, id aliases, and journal edits that concern a person.
 * Tests fill the database with raw SQL, which lets them store values a reader has to refuse or
 * tolerate. Rows belong to an account given by base URL and user id, so one id can occur in two
 * accounts, and several tests plant rows in a second account to show what stays out. Single-row
 * reads return two layers: an outer result for the read, an inner optional for the row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "../library_helpers/library_fixture.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/sql_steps.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::run_sql;
using testkit::seed_session;
using Strings = std::vector<std::string>;

const Scope kScope{"https://x", "u"};
const Scope kOtherScope{"https://y", "v"};
// These are the stored JSON forms of the two scopes above; tests write the text to the settings
// and compare with the struct, so both must be changed together.
constexpr std::string_view kScopeX = R"({"base_url":"https://x","account_user_id":"u"})";
constexpr std::string_view kScopeY = R"({"base_url":"https://y","account_user_id":"v"})";

class PeopleTest : public LibraryTest {
 protected:

  // A driver of the scope with the columns given as SQL values.
  void driver(std::string_view id, std::string_view name, std::string_view extra_columns = "",
              std::string_view extra_values = "", const Scope& scope = kScope) {
    // Values are pasted into the SQL unescaped. The extra texts therefore start with a comma and
    // bring their own quotes, and an apostrophe in a name would end the literal.
    run_sql(c(), "INSERT INTO drivers (id, base_url, account_user_id, name" + std::string(extra_columns) +
                     ") VALUES ('" + std::string(id) + "', '" + scope.base_url + "', '" + scope.account_user_id +
                     "', '" + std::string(name) + "'" + std::string(extra_values) + ")");
  }
  void alias(std::string_view type, std::string_view alias_id, std::string_view id) {
    // Values go in by column position, and the account is fixed to that of kScope. The row points
    // from alias_id to id, the id that stands in its place.
    run_sql(c(), "INSERT INTO people_aliases VALUES ('https://x', 'u', '" + std::string(type) + "', '" +
                     std::string(alias_id) + "', '" + std::string(id) + "')");
  }
  void synced(std::string_view cloud_id, const Scope& scope) {
    // Gives an uploaded session a sync record in this account; the record is keyed by the
    // session's cloud id, not its local id.
    run_sql(c(), "INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) "
                 "VALUES ('" + scope.base_url + "', '" + scope.account_user_id + "', 'session', '" +
                     std::string(cloud_id) + "', 1)");
  }

};

// ---------------------------------------------------------------------------------------------
// Account scope

TEST_F(PeopleTest, ScopesComeFromTheSettingsAndTheSessionsSyncRecords) {
  EXPECT_EQ(current_people_scope(c()).value(), std::nullopt);
  EXPECT_EQ(session_people_scope(c(), "s1").value(), std::nullopt);

  ASSERT_TRUE(set_setting(c(), "sync_scope", "not a scope"));
  ASSERT_TRUE(set_setting(c(), "sync_last_scope", kScopeX));
  EXPECT_EQ(current_people_scope(c()).value(), kScope);

  // Signed out: a session uploaded under another account lives there, unless it also has a record
  // in the last account.
  run_sql(c(), "DELETE FROM settings WHERE key = 'sync_scope'");
  seed_session(c(), "s1", {{"cloud_id", "c1"}});
  synced("c1", kOtherScope);
  // c1 has a record in the other account alone, which outranks the last account. Once both hold
  // one, the last account wins, and an unknown session falls back to it too.
  EXPECT_EQ(session_people_scope(c(), "s1").value(), kOtherScope);
  synced("c1", kScope);
  EXPECT_EQ(session_people_scope(c(), "s1").value(), kScope);
  EXPECT_EQ(session_people_scope(c(), "missing").value(), kScope);

  // Signed in: the signed-in account wins for every session.
  ASSERT_TRUE(set_setting(c(), "sync_scope", kScopeY));
  EXPECT_EQ(session_people_scope(c(), "s1").value(), kOtherScope);
  EXPECT_EQ(current_people_scope(c()).value(), kOtherScope);
}

// ---------------------------------------------------------------------------------------------
// Rows and reads

TEST_F(PeopleTest, DriverRowsReadTheirColumnsOrRefuseTheRow) {
  struct Case {
    std::string nationalities;  // an SQL value
    Strings expected;
  };
  // Unreadable JSON, a list of numbers and a plain 7 give an empty list; a bad nationality value
  // does not lose the driver.
  const Case cases[] = {{"'[]'", {}}, {"'not json'", {}}, {"'[1, 2]'", {}}, {"'[\"IT\", \"CH\"]'", {"IT", "CH"}},
                        {"7", {}}};
  for (const Case& cs : cases) {
    run_sql(c(), "DELETE FROM drivers");
    // The 7 and the archived value 2 are meant to reach the reader, so CHECK constraints are
    // switched off first and cannot stop the insert.
    run_sql(c(), "PRAGMA ignore_check_constraints = 1");
    driver("d1", "Ada", ", nationalities, archived, first_name", ", " + cs.nationalities + ", 2, ''");
    auto row = read_driver(c(), kScope, "d1");
    ASSERT_TRUE(row && *row) << cs.nationalities;
    EXPECT_EQ((*row)->nationalities, cs.expected) << cs.nationalities;
    EXPECT_TRUE((*row)->archived);
    EXPECT_EQ((*row)->first_name, "");
  }
  run_sql(c(), "UPDATE drivers SET height_cm = 172.5");
  // A fractional height fails the whole read, unlike a bad nationality list; NULL is simply no
  // height.
  EXPECT_FALSE(read_driver(c(), kScope, "d1"));
  run_sql(c(), "UPDATE drivers SET height_cm = NULL");
  EXPECT_EQ(read_driver(c(), kScope, "d1").value()->height_cm, std::nullopt);
  EXPECT_EQ(read_driver(c(), kOtherScope, "d1").value(), std::nullopt);
}

TEST_F(PeopleTest, KartProfilesAndWeightReadingsReadTheirColumns) {
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name, listed, tires) VALUES "
               "('k1', 'https://x', 'u', 'Kart', 1, '{}'), ('k2', 'https://x', 'u', 'Kart', 1, 'soft tyres'), "
               "('k3', 'https://x', 'u', 'Kart', 1, NULL)");
  run_sql(c(), "UPDATE kart_profiles SET deleted = 1 WHERE id = 'k3'");
  EXPECT_EQ(read_kart_profile(c(), kScope, "k1").value()->tires, json::JsonValue(json::JsonObject()));
  EXPECT_EQ(read_kart_profile(c(), kScope, "k2").value()->tires, std::nullopt);
  EXPECT_TRUE(read_kart_profile(c(), kScope, "k3").value());  // deleted, still read
  Strings listed;
  const auto profiles = list_listed_kart_profiles(c(), kScope);
  for (const KartProfileRow& k : profiles.value()) listed.push_back(k.id);
  EXPECT_EQ(listed, (Strings{"k1", "k2"}));

  // The newest reading has no weight and the one before it is deleted, so the latest live weight
  // must go back to w1. w0 is inserted last to show that the list goes by date, not by insertion.
  run_sql(c(), "INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, weight_kg, "
               "deleted) VALUES ('w1', 'https://x', 'u', 'd1', '2024-03-01', 70, 0), "
               "('w2', 'https://x', 'u', 'd1', '2024-04-01', 71.5, 1), "
               "('w3', 'https://x', 'u', 'd1', '2024-05-01', NULL, 0), "
               "('w0', 'https://x', 'u', 'd1', '2024-01-01', 69, 0)");
  EXPECT_EQ(read_weight_reading(c(), kScope, "w1").value()->weight_kg, 70.0);
  // The search by date also finds a deleted reading, unlike the two live reads after it.
  EXPECT_EQ(find_weight_reading_on_date(c(), kScope, "d1", "2024-04-01").value()->id, "w2");
  EXPECT_EQ(latest_live_weight(c(), kScope, "d1").value(), (LatestWeight{70.0, "2024-03-01"}));
  Strings live;
  const auto readings = list_live_weight_readings(c(), kScope, "d1");
  for (const WeightReadingRow& w : readings.value()) live.push_back(w.id);
  EXPECT_EQ(live, (Strings{"w0", "w1"}));
  EXPECT_EQ(latest_live_weight(c(), kScope, "d9").value(), std::nullopt);
}

TEST_F(PeopleTest, ListedDriversInByteOrder) {
  driver("d3", "ada", ", listed", ", 1");
  driver("d2", "Zed", ", listed", ", 1");
  driver("d1", "Zed", ", listed", ", 1");
  driver("d4", "Refused", ", listed, refused", ", 1, 'no'");
  driver("d5", "Unlisted");
  Strings ids;
  const auto drivers = list_listed_drivers(c(), kScope);
  for (const DriverRow& d : drivers.value()) ids.push_back(d.id);
  // Byte order puts 'Z' (0x5A) before 'a' (0x61), so both Zeds precede ada, and equal names go by
  // id. A refused row leaves the list, yet can still be read by id.
  EXPECT_EQ(ids, (Strings{"d1", "d2", "d3"}));
  EXPECT_TRUE(read_driver(c(), kScope, "d4").value());
}

// The drivers listing's page walks the drivers in its order and stops at its limit: People, Devices
// and every driver choice open it while a pull brings a team's 50,000 drivers under the lock. Its
// count still visits the matching drivers, so the page is measured beyond a page of none (and a
// search that finds fewer than a page walks them all, as its count does).
TEST_F(PeopleTest, TheDriversPageCostsTheSameHoweverManyDriversThereAre) {
  struct Case {
    std::string_view search;
    bool deleted;
    Strings first;
    // Of 300 drivers 100 are multiples of 3. The search matches names 000100 to 000199, which are
    // ids 101 to 200; 33 of those are multiples of 3, leaving 67, and id 200 has the lowest name.
    std::uint64_t total_of_300;
  };
  // Every third driver deleted, the others listed; names run backwards against the ids.
  const std::vector<Case> cases = {
      {"", false, {"d000299", "d000298"}, 200},
      {"", true, {"d000300", "d000297"}, 100},
      {"name 0001", false, {"d000200", "d000199"}, 67},
  };
  const auto fill = [&](int drivers) {
    run_sql(c(), "DELETE FROM drivers");
    // The recursive query counts from 1 to the number asked for. Deleted drivers are stored here
    // as unlisted and archived, and driver i is named with that number minus i, so the highest id
    // comes first by name.
    run_sql(c(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                     std::to_string(drivers) +
                     ") INSERT INTO drivers (id, base_url, account_user_id, name, listed, archived) SELECT "
                     "printf('d%06d', i), 'https://x', 'u', printf('Name %06d', " + std::to_string(drivers) +
                     " - i), i % 3 != 0, i % 3 = 0 FROM n");
    // Aaron sorts before the 'Name' rows, so a listed page without a search that ignored the
    // account would start with it and count one too many.
    driver("other-scope", "Aaron", ", listed", ", 1", kOtherScope);
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(std::string(each.search) + (each.deleted ? " deleted" : " listed"));
    const auto page_steps = [&](std::uint64_t limit) {
      return testkit::vm_steps_of(c(), [&] {
        auto page = list_listed_drivers_page(c(), kScope, each.search, 0, limit, each.deleted);
        ASSERT_TRUE(page.has_value()) << page.error().to_string();
      });
    };
    fill(300);
    auto page = list_listed_drivers_page(c(), kScope, each.search, 0, 2, each.deleted);
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    Strings ids;
    for (const DriverRow& d : page->drivers) ids.push_back(d.id);
    EXPECT_EQ(ids, each.first);
    EXPECT_EQ(page->total, each.total_of_300);
    // Taking off a page of none cancels the cost of the count, which grows with the drivers; what
    // is left is the cost of fetching 20 rows. From 300 to 4800 drivers that may rise by fewer
    // than 200 steps, which a page that read every driver would far exceed.
    const std::int64_t few = page_steps(20) - page_steps(0);
    fill(4800);
    const std::int64_t many = page_steps(20) - page_steps(0);
    EXPECT_LT(many, few + 200) << "few " << few << ", many " << many;
  }
}

TEST_F(PeopleTest, SessionVehicleComesFromTheProfileOrTheMetadata) {
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES "
               "('k1', 'https://x', 'u', 'Deleted Kart', 1), ('k1', 'https://y', 'v', 'Live Kart', 0), "
               "('k2', 'https://y', 'v', 'Other Kart', 0)");
  ASSERT_TRUE(set_setting(c(), "sync_scope", kScopeX));
  seed_session(c(), "s1", {{"kart_profile_id", "k1"}, {"metadata", R"({"vehicle": "From Metadata"})"}});
  seed_session(c(), "s2", {{"kart_profile_id", "k2"}});
  seed_session(c(), "s3", {{"metadata", "not json"}});
  seed_session(c(), "s4", {{"metadata", R"({"vehicle": 5})"}});
  using Vehicle = std::optional<OptText>;
  // k1 exists in both accounts: the row of the signed-in one is chosen, and being deleted it
  // yields to the metadata, not to the live kart of the other account.
  EXPECT_EQ(read_session_vehicle(c(), "s1").value(), Vehicle(OptText("From Metadata")));  // the picked profile is deleted
  // k2 exists just in the other account and is still used, although the first account is the one
  // signed in.
  EXPECT_EQ(read_session_vehicle(c(), "s2").value(), Vehicle(OptText("Other Kart")));
  // The inner empty value means a session without a vehicle, also when the metadata is not JSON or
  // the vehicle is not text; the outer one, checked last, means no such session.
  EXPECT_EQ(read_session_vehicle(c(), "s3").value(), Vehicle(OptText()));
  EXPECT_EQ(read_session_vehicle(c(), "s4").value(), Vehicle(OptText()));
  EXPECT_EQ(read_session_vehicle(c(), "s9").value(), Vehicle());
}

TEST_F(PeopleTest, UnknownSessionDriversAreThoseNoDriverAnswersTo) {
  // Three ways to be known follow: by own id, by cloud id and by alias. The session in the trash
  // and the one synced elsewhere are left out even though their drivers are unknown.
  driver("held", "Ada", ", cloud_id", ", 'cloud-held'");
  alias("driver", "merged", "held");
  seed_session(c(), "s1", {{"driver_id", "new-1"}});
  seed_session(c(), "s2", {{"driver_id", "held"}});
  seed_session(c(), "s3", {{"driver_id", "cloud-held"}});
  seed_session(c(), "s4", {{"driver_id", "merged"}});
  seed_session(c(), "s5", {{"driver_id", "trashed"}, {"deleted_at", "2024-01-01"}});
  seed_session(c(), "s6", {{"driver_id", "elsewhere"}, {"cloud_id", "c6"}});
  synced("c6", kOtherScope);
  seed_session(c(), "s7", {{"driver_id", "new-2"}, {"cloud_id", "c7"}});
  synced("c7", kScope);
  // Server images count as well. Their value is JSON, hence the inner quotes; new-1 comes from s1
  // and from an image but is listed once, and new-3 is found in this account's image although
  // session s6 itself is synced elsewhere.
  run_sql(c(), "INSERT INTO sync_server_images (base_url, account_user_id, record_type, record_id, session_cloud_id, "
               "group_name, value, record_revision) VALUES ('https://x', 'u', 'session', 'c7', 'c7', 'driver', "
               "'\"new-1\"', 1), ('https://x', 'u', 'session', 'c6', 'c6', 'driver', '\"new-3\"', 1)");
  EXPECT_EQ(list_unknown_session_driver_ids(c(), kScope).value(), (Strings{"new-1", "new-2", "new-3"}));
}

// ---------------------------------------------------------------------------------------------
// Answers

TEST_F(PeopleTest, DriverAnswersCompleteShortNamesAndAddTheLatestWeight) {
  ASSERT_TRUE(set_setting(c(), "sync_scope", kScopeX));
  // The stored short name is blank, which counts as missing, and the derived BRE comes from the
  // name without regard to its case and outer spaces.
  driver("d1", "  Ada BRENN ", ", listed, short_name, created_at", ", 1, '   ', NULL");
  driver("d2", "Ida Brenn", ", listed, short_name", ", 1, 'IDA'");
  driver("d3", "Nobody Known", ", listed, short_name", ", 0, ' '");
  run_sql(c(), "INSERT INTO driver_weight_readings (id, base_url, account_user_id, driver_id, recorded_on, weight_kg) "
               "VALUES ('w1', 'https://x', 'u', 'd2', '2024-03-01', 65.5)");
  std::vector<DriverRow> drivers{*read_driver(c(), kScope, "d1").value(), *read_driver(c(), kScope, "d2").value(),
                                 *read_driver(c(), kScope, "d3").value()};
  auto answers = drivers_to_json_with_latest_weight(c(), drivers);
  ASSERT_TRUE(answers) << answers.error().to_string();
  // The insert sets no download time, so it is read back; it stands in for the missing created_at
  // and is also the updated_at of the answer.
  const std::string downloaded = drivers[0].downloaded_at;
  EXPECT_EQ(json::write_value((*answers)[0]),
            R"({"age_group":null,"attributes":{},"bio":null,"created_at":")" + downloaded +
                R"(","date_of_birth":null,"first_name":"","guardian_confirmed_at":null,"height_cm":null,"id":"d1",)"
                R"("last_name":null,"latest_weight_kg":null,"latest_weight_on":null,"license_type":null,)"
                R"("middle_names":null,"name":"  Ada BRENN ","nationalities":[],"photo_url":null,"short_name":"BRE",)"
                R"("short_name_source":"auto","updated_at":")" +
                downloaded + R"(","user_id":"u"})");
  const json::JsonObject& second = *(*answers)[1].as_object();
  EXPECT_EQ(*second.find("short_name"), json::JsonValue("IDA"));
  EXPECT_EQ(*second.find("latest_weight_kg"), json::JsonValue(65.5));
  EXPECT_EQ(*second.find("latest_weight_on"), json::JsonValue("2024-03-01"));
  // An unknown name keeps its blank short name as stored.
  EXPECT_EQ(*(*answers)[2].as_object()->find("short_name"), json::JsonValue(" "));
  EXPECT_TRUE(drivers_to_json_with_latest_weight(c(), {}).value().empty());
}

TEST_F(PeopleTest, ProfileAndWeightAnswersHaveTheirFixedMembers) {
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name, class, chassis_year, created_at) "
               "VALUES ('k1', 'https://x', 'u', 'Kart', 'ok', 2022, '2024-01-01')");
  const json::JsonValue kart = kart_profile_to_json(*read_kart_profile(c(), kScope, "k1").value());
  std::string members;
  // A plus marks a member with a value and a minus a null one, so one string pins the set, the
  // order and the nulls. updated_at has a value although the insert gives none.
  for (const auto& [name, value] : *kart.as_object()) members += name + (value.is_null() ? "- " : "+ ");
  EXPECT_EQ(members,
            "chassis- chassis_hours- chassis_make- chassis_model- chassis_serial- chassis_year+ class+ created_at+ "
            "engine- engine_class- engine_hours_since_rebuild- engine_hours_total- engine_make- engine_model- "
            "engine_serial- id+ name+ notes- tires- updated_at+ user_id+ ");
  const WeightReadingRow reading{.id = "w", .driver_id = "d", .recorded_on = "2024-01-01", .created_at = "t"};
  EXPECT_EQ(json::write_value(weight_reading_to_json(reading)),
            R"({"created_at":"t","driver_id":"d","id":"w","recorded_on":"2024-01-01","weight_kg":null})");
}

// ---------------------------------------------------------------------------------------------
// Aliases

TEST_F(PeopleTest, AliasesResolveWithinTheChainLimit) {
  driver("c", "Ada", ", cloud_id", ", 'cloud-c'");
  driver("e", "Eve", ", cloud_id", ", 'c'");  // another row holds the id "c" as its cloud id
  alias("driver", "a", "b");
  alias("driver", "b", "c");
  using R = ResolvedPersonId;
  // The id itself comes first: 'c' is a row here, so Eve's equal cloud id does not matter. Further
  // down, a goes by b to c in two steps, and the source tells how the row was found.
  EXPECT_EQ(resolve_people_alias(c(), kScope, "driver", "c").value(), (R{"c", PersonIdSource::as_given}));
  EXPECT_EQ(resolve_people_alias(c(), kScope, "driver", "cloud-c").value(), (R{"c", PersonIdSource::by_cloud_id}));
  EXPECT_EQ(resolve_people_alias(c(), kScope, "driver", "a").value(), (R{"c", PersonIdSource::by_alias}));
  EXPECT_EQ(resolve_people_alias(c(), kScope, "driver", "b").value(), (R{"c", PersonIdSource::by_alias}));
  EXPECT_EQ(resolve_people_alias(c(), kOtherScope, "driver", "a").value(), std::nullopt);
  EXPECT_EQ(resolve_people_alias(c(), kScope, "session", "c").value(), std::nullopt);
  EXPECT_EQ(resolve_people_alias(c(), kScope, "Driver", "c").value(), std::nullopt);

  // A chain of 8 steps reaches the row; 9 steps do not. A cycle ends in none.
  for (int i = 1; i <= 9; ++i) alias("kart_profile", "k" + std::to_string(i), "k" + std::to_string(i - 1));
  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name) VALUES ('k0', 'https://x', 'u', 'K')");
  // The aliases point one number lower each time, so k8 needs 8 steps to reach k0 and k9 needs 9.
  EXPECT_EQ(canonical_people_id(c(), kScope, "kart_profile", "k8").value(), "k0");
  EXPECT_EQ(canonical_people_id(c(), kScope, "kart_profile", "k9").value(), std::nullopt);
  alias("driver", "x", "y");
  alias("driver", "y", "x");
  EXPECT_EQ(canonical_people_id(c(), kScope, "driver", "x").value(), std::nullopt);

  EXPECT_EQ(resolve_driver_or_kart_alias(c(), std::nullopt, "driver", "c").value(), std::nullopt);
  EXPECT_EQ(resolve_driver_or_kart_alias(c(), kScope, "kart_profile", "k1").value(), "k0");
  EXPECT_FALSE(is_known_person(c(), kScope, "driver_weight", "c").value());
  EXPECT_TRUE(is_known_person(c(), kScope, "driver", "a").value());
}

TEST_F(PeopleTest, AliasIdsWidenByGenerations) {
  driver("id", "Ada", ", cloud_id", ", 'C'");
  alias("driver", "y", "id");
  alias("driver", "x", "id");
  alias("driver", "z", "x");
  alias("driver", "w", "C");  // the cloud id's own aliases are not searched
  alias("driver", "id", "z");  // a cycle back to the start adds nothing
  // The given id comes first, then its cloud id, then the aliases one generation at a time: x and
  // y point at id, z at x. Within a generation they are sorted, as y was stored before x.
  EXPECT_EQ(list_people_alias_ids(c(), kScope, "driver", "id").value(), (Strings{"id", "C", "x", "y", "z"}));
  EXPECT_EQ(list_people_alias_ids(c(), kScope, "session", "id").value(), (Strings{"id"}));

  run_sql(c(), "INSERT INTO kart_profiles (id, base_url, account_user_id, name, deleted) VALUES "
               "('k1', 'https://x', 'u', 'K', 1)");
  alias("kart_profile", "old", "k1");
  // The alias is followed before the flag is read: old leads to the deleted k1. A missing account
  // or an unknown id counts as not deleted.
  EXPECT_TRUE(is_kart_profile_deleted(c(), kScope, "old").value());
  EXPECT_FALSE(is_kart_profile_deleted(c(), std::nullopt, "k1").value());
  EXPECT_FALSE(is_kart_profile_deleted(c(), kScope, "none").value());
  EXPECT_EQ(people_table_name("track_log_entry"), PeopleTable::track_log_entries);
  EXPECT_EQ(session_person_column("driver_weight"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Session edits that name a person

TEST_F(PeopleTest, SessionEditsNamingAPersonAndIdsToFetch) {
  driver("p", "Ada", ", cloud_id, listed", ", 'cloud-p', 0");
  driver("q", "Ida", ", cloud_id, listed", ", 'cloud-q', 1");
  alias("driver", "merged", "p");
  seed_session(c(), "s1");                            // never synced: in every scope
  seed_session(c(), "s2", {{"cloud_id", "c2"}});      // synced only elsewhere
  synced("c2", kOtherScope);
  int seq = 0;
  // Edits are numbered in call order, so the ids in the comments below hold as long as no call is
  // moved. The value is JSON, so a text brings its own quotes.
  auto edit = [&](std::string_view session, std::string_view value, std::string_view group = "driver") {
    const std::string id = "e" + std::to_string(++seq);
    run_sql(c(), "INSERT INTO sync_journal (edit_id, session_id, group_name, value, evidence, source, created_at) "
                 "VALUES ('" + id + "', '" + std::string(session) + "', '" + std::string(group) + "', '" +
                     std::string(value) + "', '{}', 'edit', 't')");
  };
  edit("s1", R"("merged")");   // e1: an alias of p
  edit("s1", R"("p")");        // e2
  edit("s2", R"("p")");        // e3: another account's session
  edit("s1", "42");            // e4: not a text
  edit("s1", R"("unknown")");  // e5
  edit("s1", R"("p")", "kart_profile");  // e6: another group
  edit("s1", R"("q")");        // e7
  edit("s1", R"("x-unheld")"); // e8
  // e1 counts because its alias leads to p; seen from the other account, which lacks that alias,
  // it drops out further down. e3 is missing here because its session is synced elsewhere, and e6
  // because it belongs to the kart group.
  EXPECT_EQ(list_session_edits_naming_person(c(), kScope, "driver", "p").value(), (Strings{"e1", "e2"}));
  EXPECT_EQ(list_session_edits_naming_person(c(), kScope, "driver", "unknown").value(), (Strings{"e5"}));
  // Another account holds no p: only the edits naming p exactly.
  EXPECT_EQ(list_session_edits_naming_person(c(), kOtherScope, "driver", "p").value(), (Strings{"e2", "e3"}));

  // p is known and unlisted (fetched again by its cloud id, once for both of its ids); q is listed.
  EXPECT_EQ(list_person_ids_to_fetch(c(), kScope, "driver").value(), (Strings{"cloud-p", "unknown", "x-unheld"}));
  EXPECT_TRUE(list_person_ids_to_fetch(c(), kScope, "driver_weight").value().empty());

  EXPECT_EQ(first_non_blank_text("  ", "Ada"), "Ada");
  // The chosen text comes back as it is, with its leading space; whitespace matters just for
  // deciding what is blank. With nothing but blank texts the result is none.
  EXPECT_EQ(first_non_blank_text(" Ada", "Ida"), " Ada");
  EXPECT_EQ(first_non_blank_text(std::nullopt, "\t"), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Lists of the merges and the cloud's people lists

TEST_F(PeopleTest, DeletionEditsAreTheScopesNewestFirst) {
  int seq = 0;
  auto edit = [&](std::string_view type, std::string_view record, std::string_view group, std::string_view value,
                  const Scope& scope = kScope) {
    // Edit ids rise with each call, and newest first means the latest call leads: e5 for q comes
    // before e1 for p.
    testkit::insert_row(c(), "sync_journal",
                        {{"edit_id", "e" + std::to_string(++seq)}, {"record_type", type}, {"record_id", record},
                         {"group_name", group}, {"value", value}, {"evidence", "{}"}, {"source", "edit"},
                         {"created_at", "t"}, {"base_url", scope.base_url},
                         {"account_user_id", scope.account_user_id}});
  };
  edit("driver", "p", "deleted", "true");
  edit("driver", "p", "bio", R"("x")");          // another group
  edit("kart_profile", "k", "deleted", "true");  // another record type
  edit("driver", "q", "deleted", "false", kOtherScope);  // another account
  edit("driver", "q", "deleted", "false");
  using Edits = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::string_view type;
    Scope scope;
    // A JSON array text, passed to the query as one parameter. Naming k under the driver type
    // finds nothing, because the type must match too.
    std::string_view ids;
    Edits expected;
  } cases[] = {
      {"driver", kScope, R"(["p","q","k"])", {{"q", "false"}, {"p", "true"}}},
      {"driver", kScope, R"(["p"])", {{"p", "true"}}},  // only the records named
      {"kart_profile", kScope, R"(["k"])", {{"k", "true"}}},
      {"driver_weight", kScope, R"(["p"])", {}},
      {"driver", Scope{"https://z", "w"}, R"(["p","q"])", {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(query_all(c(), kPeopleDeletionEdits, {test.type, test.scope.base_url, test.scope.account_user_id, test.ids},
                        read_people_deletion_edit_row)
                  .value(),
              test.expected)
        << test.type;
  }
  // A value stored as bytes fails the whole list.
  run_sql(c(), "INSERT INTO sync_journal (edit_id, record_type, record_id, group_name, value, evidence, source, "
               "created_at, base_url, account_user_id) VALUES ('e9', 'driver', 'r', 'deleted', X'74727565', '{}', "
               "'edit', 't', 'https://x', 'u')");
  const auto failed =
      query_all(c(), kPeopleDeletionEdits, {"driver", kScope.base_url, kScope.account_user_id, R"(["r"])"},
                read_people_deletion_edit_row);
  // The bad row is reached because the ids name r, and it is added after the lists above have been
  // read. The read fails instead of skipping it.
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().to_string().starts_with("sqlite: ")) << failed.error().to_string();
}

TEST_F(PeopleTest, DriverWeightIdsGoByDateThenId) {
  auto reading = [&](std::string_view id, std::string_view driver, std::string_view day,
                     std::optional<std::string_view> cloud_id, const Scope& scope = kScope) {
    testkit::insert_row(c(), "driver_weight_readings",
                        {{"id", id}, {"cloud_id", cloud_id}, {"base_url", scope.base_url},
                         {"account_user_id", scope.account_user_id}, {"driver_id", driver}, {"recorded_on", day},
                         {"weight_kg", 60}});
  };
  // Neither id order nor the order of these calls matches the dates, so the expected w2, w3, w1
  // shows the sort by date.
  reading("w1", "d", "2024-03-01", std::nullopt);
  reading("w3", "d", "2024-02-01", "c3");
  reading("w2", "d", "2024-01-15", "c2");
  reading("w4", "e", "2024-01-01", std::nullopt);           // another driver
  reading("w5", "d", "2024-01-01", std::nullopt, kOtherScope);   // another account
  using Rows = std::vector<DriverWeightIdRow>;
  EXPECT_EQ(query_all(c(), kDriverWeightIds, {kScope.base_url, kScope.account_user_id, "d"}, read_driver_weight_id_row)
                .value(),
            (Rows{{"w2", "2024-01-15", "c2"}, {"w3", "2024-02-01", "c3"}, {"w1", "2024-03-01", std::nullopt}}));
  EXPECT_TRUE(query_all(c(), kDriverWeightIds, {kScope.base_url, kScope.account_user_id, "none"},
                        read_driver_weight_id_row)
                  ->empty());
  // A cloud id stored as bytes is no text: the list fails.
  run_sql(c(), "UPDATE driver_weight_readings SET cloud_id = X'37' WHERE id = 'w1'");
  // w2 and w3 are still readable, yet one bad row fails the list, so the caller does not get a
  // shortened one.
  EXPECT_FALSE(
      query_all(c(), kDriverWeightIds, {kScope.base_url, kScope.account_user_id, "d"}, read_driver_weight_id_row));
}

}  // namespace
}  // namespace corvale_core::library
