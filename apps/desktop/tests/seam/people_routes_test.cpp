// The people read routes through the router, on a real library.

#include "seam/people.hpp"
#include "seam/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace {

using namespace corvale_desktop::seam;
using corvale_core::db::Connection;
using corvale_desktop::seam_test::SeamLibrary;
namespace json = corvale_core::json;

// The base_url and account_user_id here must equal those written by add_driver and the other
// inserts, because rows of another account or address are left out of the answers.
constexpr std::string_view kScope = R"({"base_url":"https://cloud.test/api/v1","account_user_id":"u1"})";
constexpr std::string_view kDriver = "00000000-0000-4000-8000-0000000000d1";

// Checks the status without stopping and parses the body either way, so error answers can be
// compared as JSON too. A body that is not JSON fails at value(). The query is empty; tests that
// need one call the router themselves.
json::JsonValue get_json(Connection& c, std::string_view path, int status = 200) {
  const auto answer = route_api_request(c, "GET", path, "", {});
  EXPECT_EQ(answer.status, status) << answer.text();
  return json::parse_json_value(answer.text()).value();
}

// Both extra texts are pasted into the SQL as they are: each must begin with a comma, name its
// columns and values in the same order, and bring its own quotes. The fixed part gives a listed
// driver with a height, a photo and a bio, so a null in a card means the value was withheld.
void add_driver(Connection& c, std::string_view id, std::string_view extra_columns, std::string_view extra_values) {
  testkit::run_sql(c, "INSERT INTO drivers (id, base_url, account_user_id, name, listed, height_cm, photo_url, bio" +
                          std::string(extra_columns) + ") VALUES ('" + std::string(id) +
                          "', 'https://cloud.test/api/v1', 'u1', 'Ana', 1, 150, 'https://p/x.png', 'Fast'" +
                          std::string(extra_values) + ")");
}

// Counts from today so that the ages hold whenever the tests run. A negative number gives a day
// ahead: years_ago(-1) is one year from now.
std::string years_ago(int years) {
  const auto today = corvale_desktop::utc_today();
  const std::chrono::year_month_day then{today.year() - std::chrono::years(years), today.month(), today.day()};
  return corvale_core::format_day(then).value();
}

TEST(PeopleRoutes, WithoutAScopeTheListsAreEmptyAndTheCardsMissing) {
  // No scope setting is written, which is the state under test: the lists answer 200 with nothing
  // in them, while a single card answers 404.
  SeamLibrary lib;
  lib.with([](Connection& c) {
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/drivers")), "[]");
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/kart-profiles")), "[]");
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/drivers/x", 404)), R"({"error":"Driver not found"})");
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/kart-profiles/x", 404)), R"({"error":"Kart profile not found"})");
  });
}

TEST(PeopleRoutes, ADriverCardShowsWhatItsAgeAllows) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", kScope}});
    // Stored as adult, born 15 years ago: the card shows a 14 to 17 year old.
    add_driver(c, kDriver, ", age_group, date_of_birth", ", 'adult', '" + years_ago(15) + "'");
    const auto list = get_json(c, "/api/v1/drivers");
    ASSERT_EQ(list.as_array()->size(), 1u);
    const auto& card = *list.as_array()->front().as_object();
    EXPECT_EQ(*card.find("age_group"), json::JsonValue("14_to_17"));
    // At this age the two groups part: photo and bio are both shown and accepted, body values are
    // neither. The date of birth wins over the stored 'adult', which would hide nothing by age.
    EXPECT_EQ(*card.find("photo_and_bio_shown"), json::JsonValue(true));
    EXPECT_EQ(*card.find("body_values_shown"), json::JsonValue(false));
    EXPECT_EQ(*card.find("photo_and_bio_accepted"), json::JsonValue(true));
    EXPECT_EQ(*card.find("body_values_accepted"), json::JsonValue(false));
    EXPECT_EQ(*card.find("photo_url"), json::JsonValue("https://p/x.png"));
    for (const char* hidden : {"height_cm", "latest_weight_kg", "latest_weight_on"}) {
      // The key must be present and hold null. For height_cm this proves the hiding, as the row
      // stores 150; the two weights have no reading behind them in this test.
      EXPECT_TRUE(card.find(hidden)->is_null()) << hidden;
    }

    const auto one = get_json(c, "/api/v1/drivers/" + std::string(kDriver));
    const auto& object = *one.as_object();
    // These tell what is stored, not what is shown: height is true here although the same driver's
    // height_cm is null in the card. Comparing the written text also pins the set of keys and
    // their order.
    EXPECT_EQ(json::write_value(*object.find("body_value_counts")),
              R"({"bio":true,"height":true,"photo_url":true,"session_driver_weights":0,"weight_readings":0})");
    EXPECT_EQ(json::write_value(*object.find("erase_by_answer")),
              R"({"14_to_17":{"body_values":false,"photo_and_bio":false},"adult":{"body_values":false,"photo_and_bio":false},"under_14":{"body_values":true,"photo_and_bio":true}})");
    // Whether it was deleted comes from the library's row, whether or not the driver list shows it.
    EXPECT_EQ(*object.find("archived"), json::JsonValue(false));
    // Leaving the list does not make a driver deleted: the single card still answers 200 with
    // archived false, and only the archived column, set below, turns it to true.
    testkit::run_sql(c, "UPDATE drivers SET listed = 0");
    EXPECT_EQ(*get_json(c, "/api/v1/drivers/" + std::string(kDriver)).as_object()->find("archived"), json::JsonValue(false));
    testkit::run_sql(c, "UPDATE drivers SET archived = 1");
    EXPECT_EQ(*get_json(c, "/api/v1/drivers/" + std::string(kDriver)).as_object()->find("archived"), json::JsonValue(true));
  });
}

TEST(PeopleRoutes, TheDetailsSwitchHidesEveryCardFromItsDate) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", kScope}});
    add_driver(c, kDriver, ", age_group", ", 'adult'");
    // The date is a year ahead, so the switch is set but not yet in force.
    testkit::insert_row(c, "settings", {{"key", "driver_details_hidden_from"}, {"value", years_ago(-1)}});
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/drivers/details-state")), R"({"hidden_now":false})");
    // Moved to today, which already counts: the details are hidden on the date itself and not from
    // the day after.
    testkit::run_sql(c, "UPDATE settings SET value = '" + years_ago(0) + "' WHERE key = 'driver_details_hidden_from'");
    EXPECT_EQ(json::write_value(get_json(c, "/api/v1/drivers/details-state")), R"({"hidden_now":true})");
    // The driver is stored as adult with no date of birth, so the false flags and the nulls come
    // from the switch and not from an age.
    const auto card = get_json(c, "/api/v1/drivers");
    const auto& object = *card.as_array()->front().as_object();
    for (const char* flag : {"photo_and_bio_shown", "body_values_shown", "photo_and_bio_accepted", "body_values_accepted"}) {
      EXPECT_EQ(*object.find(flag), json::JsonValue(false)) << flag;
    }
    for (const char* hidden : {"photo_url", "bio", "height_cm"}) EXPECT_TRUE(object.find(hidden)->is_null()) << hidden;
  });
}

// A team's drivers are read a part at a time by name, and found by a part of a name in any case,
// taken as text and never as a pattern.
TEST(PeopleRoutes, DriversAreReadAPartAtATimeAndFoundByAPartOfTheName) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", kScope}});
    // Makes "Pilot 001" to "Pilot 250". The zeros in front keep the order by name equal to the
    // order by number, which the checks on the first and last names rely on.
    testkit::run_sql(c,
                     "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) INSERT INTO drivers "
                     "(id, base_url, account_user_id, name, listed) SELECT printf('00000000-0000-4000-8000-%012d', i), "
                     "'https://cloud.test/api/v1', 'u1', printf('Pilot %03d', i), 1 FROM n");
    add_driver(c, kDriver, ", last_name", ", 'Ruiz'");
    // The list and the search below read the full name from the name column, so it is set apart
    // from last_name.
    testkit::run_sql(c, "UPDATE drivers SET name = 'Ana Ruiz' WHERE id = '" + std::string(kDriver) + "'");
    // Neither an unlisted driver nor another account's is listed or counted.
    testkit::run_sql(c, "INSERT INTO drivers (id, base_url, account_user_id, name, listed) VALUES "
                        "('00000000-0000-4000-8000-0000000000e1', 'https://cloud.test/api/v1', 'u1', 'Pilot hidden', 0), "
                        "('00000000-0000-4000-8000-0000000000e2', 'https://cloud.test/api/v1', 'u2', 'Pilot other', 1)");
    const auto part = [&](std::string_view query, int status = 200) {
      const auto answer = route_api_request(c, "GET", "/api/v1/drivers", query, {});
      EXPECT_EQ(answer.status, status) << query << ": " << answer.text();
      return json::parse_json_value(answer.text()).value();
    };
    const auto names = [](const json::JsonValue& answer) {
      std::vector<std::string> out;
      for (const auto& card : *answer.as_object()->find("drivers")->as_array()) {
        out.push_back(*card.as_object()->find("name")->as_string());
      }
      return out;
    };
    // The total counts every match, not the entries of the part returned.
    const auto total = [](const json::JsonValue& answer) { return *answer.as_object()->find("total")->as_u64(); };

    const auto first = part("limit=100");
    // The 250 pilots and Ana Ruiz; the unlisted driver and the one of account u2 are not in it.
    EXPECT_EQ(total(first), 251u);
    ASSERT_EQ(names(first).size(), 100u);
    EXPECT_EQ(names(first).front(), "Ana Ruiz");
    // Ana Ruiz takes the first of the 100 places, so the last one falls to pilot 99.
    EXPECT_EQ(names(first).back(), "Pilot 099");
    const auto last = part("limit=100&offset=200");
    // From offset 200 there are 251 - 200 = 51 entries left, fewer than the limit. An offset past
    // the end, as with 400 below, is an empty part and not an error.
    ASSERT_EQ(names(last).size(), 51u);
    EXPECT_EQ(names(last).back(), "Pilot 250");
    EXPECT_EQ(names(part("limit=100&offset=400")).size(), 0u);

    // "PILOT%2024" arrives as "PILOT 24" and finds Pilot 240 to 249, ten in all though the part
    // holds five; "Pilot 024" lacks that run of characters. As patterns "%" and "_" would match
    // every name, so a count of 0 shows they are taken as text.
    for (const auto& [search, found, count] : std::vector<std::tuple<std::string, std::string, std::uint64_t>>{
             {"ruiz", "Ana Ruiz", 1}, {"PILOT%2024", "Pilot 240", 10}, {"%", "", 0}, {"_", "", 0}, {"Pilot%20hidden", "", 0}}) {
      const auto found_part = part("limit=5&search=" + search);
      EXPECT_EQ(total(found_part), count) << search;
      EXPECT_EQ(names(found_part).empty() ? std::string() : names(found_part).front(), found) << search;
    }
    // The refused values stand just outside the range, at 0 and 501, or cannot be read as what the
    // parameter needs. The status is checked inside part.
    for (const char* refused : {"limit=0", "limit=501", "limit=5&offset=-1", "limit=x", "limit=5&deleted=yes"}) part(refused, 400);
    // The deleted drivers on their own: the unlisted one is listed there once deleted.
    EXPECT_EQ(total(part("limit=5&deleted=true")), 0u);
    testkit::run_sql(c, "UPDATE drivers SET archived = 1, listed = 0 WHERE id IN ('00000000-0000-4000-8000-0000000000e1', '" +
                            std::string(kDriver) + "')");
    // Both rows have listed = 0 and still appear, in order of name, so this list goes by archived
    // alone within the account.
    EXPECT_EQ(names(part("limit=5&deleted=true")), (std::vector<std::string>{"Ana Ruiz", "Pilot hidden"}));
    // Only Ana Ruiz leaves the count, 251 - 1 = 250, since "Pilot hidden" was not in it before.
    EXPECT_EQ(total(part("limit=5")), 250u);
    // Without a limit the whole list, as before (the deleted driver left out).
    EXPECT_EQ(get_json(c, "/api/v1/drivers").as_array()->size(), 250u);
  });
}

TEST(PeopleRoutes, KartProfilesOfTheScope) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    // The scope stands under sync_last_scope here, with no sync_scope row, and is enough for the
    // profiles to be found.
    testkit::insert_row(c, "settings", {{"key", "sync_last_scope"}, {"value", kScope}});
    testkit::run_sql(c,
                     "INSERT INTO kart_profiles (id, base_url, account_user_id, name, listed) VALUES "
                     "('k1', 'https://cloud.test/api/v1', 'u1', 'Rotax', 1), "
                     "('k2', 'https://other.test/api/v1', 'u1', 'Other', 1)");
    const auto list = get_json(c, "/api/v1/kart-profiles");
    // k2 has the same account_user_id but another base_url, so both parts of the scope have to
    // match.
    ASSERT_EQ(list.as_array()->size(), 1u);
    EXPECT_EQ(*list.as_array()->front().as_object()->find("name"), json::JsonValue("Rotax"));
    EXPECT_EQ(*get_json(c, "/api/v1/kart-profiles/k1").as_object()->find("id"), json::JsonValue("k1"));
    // Asking by id does not get around the scope: the row exists, yet the answer is 404. The
    // returned JSON is not needed, as get_json checks the status.
    get_json(c, "/api/v1/kart-profiles/k2", 404);
  });
}

}  // namespace
