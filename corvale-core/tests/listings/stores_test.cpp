// The session weather store (pages within their horizon, all or nothing), the tyre-make store
// (choices that wait, lists replaced as a whole) and the class a session takes from the cloud.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "base/log.hpp"
#include "library/session_class.hpp"
#include "library/session_weather.hpp"
#include "library/tire_makes.hpp"

namespace corvale_core::library {
namespace {

// The weather lookup test writes the same URL and user into the settings as JSON. Change them
// together, or its lookup no longer finds the rows stored under this scope.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};

// Sets some fields and leaves the rest at their defaults; those appear as null in the JSON the
// lookup test expects.
CloudWeather weather(std::string cloud_session, double temp) {
  CloudWeather w;
  // Built before the next line moves the string away; in the other order the id would be made from
  // a moved-from string.
  w.id = "w-" + cloud_session;
  w.session_id = std::move(cloud_session);
  w.ambient_temp = temp;
  w.humidity = 40.0;
  w.track_condition = "dry";
  w.source = "station";
  w.created_at = "2024-05-01T10:00:00Z";
  return w;
}

class WeatherStoreTest : public LibraryTest {
 protected:
  // Counts the rows of the whole table, whatever their scope, so a row left under a wrong scope
  // would show too.
  std::int64_t stored_rows() { return testkit::query_int(c(), "SELECT COUNT(*) FROM session_weather"); }
  std::optional<std::string> horizon() { return read_session_weather_horizon(c(), kScope).value(); }
};

TEST_F(WeatherStoreTest, PagesMoveTheHorizonOnlyWhenComplete) {
  // The last value says whether the page completes the download. It is false here, so the two rows
  // are stored but "h1" is not.
  auto first = store_session_weather_page(c(), kScope, {{weather("c1", 20.0), weather("c2", 21.0)}, "h1", false});
  ASSERT_TRUE(first.has_value()) << first.error().to_string();
  EXPECT_EQ(*first, (StoredWeatherPage{2, false}));
  EXPECT_EQ(horizon(), std::nullopt);

  // A page without rows can still complete the download: it stores nothing, moves the horizon to
  // "h2" and leaves the two earlier rows alone.
  EXPECT_EQ(store_session_weather_page(c(), kScope, {{}, "h2", true}).value(), (StoredWeatherPage{0, true}));
  EXPECT_EQ(horizon(), "h2");
  EXPECT_EQ(stored_rows(), 2);
}

TEST_F(WeatherStoreTest, AFailingRowLeavesNothingOfThePage) {
  CloudWeather broken = weather("c3", 22.0);
  // The trigger lets "c1" in and refuses "c3". In SQLite, ABORT undoes just the failing statement,
  // so the row count of 0 below shows that the store itself takes back the rows already written.
  testkit::run_sql(c(), "CREATE TRIGGER refuse BEFORE INSERT ON session_weather WHEN NEW.cloud_session_id = 'c3' "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Marked as complete on purpose: without the failure this page would set the horizon to "h9".
  // Rows and horizon have to fail together, or the horizon would claim rows that were never
  // stored.
  auto stored = store_session_weather_page(c(), kScope, {{weather("c1", 20.0), broken}, "h9", true});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored_rows(), 0);
  EXPECT_EQ(horizon(), std::nullopt);
}

TEST_F(WeatherStoreTest, ANewerRecordReplacesEveryColumn) {
  ASSERT_TRUE(store_session_weather_row(c(), kScope, weather("c1", 20.0)).has_value());
  CloudWeather newer = weather("c1", 25.0);
  // Emptied fields must overwrite the old 40.0 and "dry" with NULL. An update that skipped empty
  // values would keep readings the newer record no longer has.
  newer.humidity.reset();
  newer.track_condition.reset();
  ASSERT_TRUE(store_session_weather_row(c(), kScope, newer).has_value());
  EXPECT_EQ(stored_rows(), 1);
  // IFNULL is needed because joining text with NULL in SQL makes the whole result NULL.
  EXPECT_EQ(testkit::query_text(c(), "SELECT ambient_temp || '/' || IFNULL(humidity, 'null') || '/' || "
                                     "IFNULL(track_condition, 'null') FROM session_weather"),
            "25.0/null/null");
  EXPECT_EQ(delete_session_weather(c(), kScope, "c1").value(), 1u);
  EXPECT_EQ(stored_rows(), 0);
}

TEST_F(WeatherStoreTest, WhatTheLocalApiFindsForASession) {
  testkit::seed_session(c(), kSession, {{"cloud_id", "c1"}});
  // An empty cloud id counts as none, so this session is reported as not synced.
  testkit::seed_session(c(), kOther, {{"cloud_id", ""}});
  testkit::seed_session(c(), "5e55105e-0000-4000-8000-000000000003",
                        {{"cloud_id", "c3"}, {"deleted_at", "2024-06-01T00:00:00Z"}});
  ASSERT_TRUE(store_session_weather_row(c(), kScope, weather("c1", 20.0)).has_value());
  // Weather is stored for the deleted session as well, so the SessionDeleted answer shows that the
  // deletion is checked before the weather.
  ASSERT_TRUE(store_session_weather_row(c(), kScope, weather("c3", 20.0)).has_value());

  const auto lookup = [&](std::string_view id) { return read_session_weather_for_seam(c(), id).value(); };
  EXPECT_TRUE(std::holds_alternative<weather_lookup::SessionMissing>(lookup("nope")));
  EXPECT_TRUE(std::holds_alternative<weather_lookup::SessionDeleted>(lookup("5e55105e-0000-4000-8000-000000000003")));
  EXPECT_TRUE(std::holds_alternative<weather_lookup::NotSynced>(lookup(kOther)));
  // The row for "c1" is already stored, but without an account in the settings there is no scope
  // to look it up under.
  EXPECT_TRUE(std::holds_alternative<weather_lookup::NoWeather>(lookup(kSession)));  // no account yet

  testkit::insert_row(c(), "settings", {{"key", "sync_last_scope"},
                                        {"value", R"({"base_url":"https://cloud.example/api/v1","account_user_id":"user-1"})"}});
  const SessionWeatherLookup found = lookup(kSession);
  ASSERT_TRUE(std::holds_alternative<json::JsonValue>(found));
  // The answer carries the local session id in place of the cloud's "c1". Keys come in
  // alphabetical order, absent readings are written as null, and 20.0 keeps its decimal.
  EXPECT_EQ(json::write_value(std::get<json::JsonValue>(found)),
            R"({"ambient_temp":20.0,"barometric_pressure":null,"cloud_cover":null,"created_at":"2024-05-01T10:00:00Z",)"
            R"("fetched_at":null,"humidity":40.0,"id":"w-c1","precipitation":null,"rubber_level":null,)"
            R"("session_id":")" + std::string(kSession) + R"(","source":"station","track_condition":"dry",)"
            R"("track_temp_estimate":null,"track_temp_measured":null,"weather_description":null,)"
            R"("wind_direction":null,"wind_speed":null})");
}

class TireMakeStoreTest : public LibraryTest {
 protected:
  std::vector<std::string> names() { return list_tire_make_names(c(), kScope).value(); }
  std::vector<std::string> builtin() {
    return std::vector<std::string>(builtin_tire_makes().begin(), builtin_tire_makes().end());
  }
};

TEST_F(TireMakeStoreTest, ChoicesWaitWithTheStoredSpellingAndRisingStamps) {
  EXPECT_EQ(names(), builtin());
  // The call returns the names as they stand after the choice, so "Komet" is gone from the result
  // without another read.
  auto after = choose_tire_make(c(), kScope, "Komet", false, "2024-06-01T10:00:00.000Z");
  ASSERT_TRUE(after.has_value()) << after.error().to_string();
  EXPECT_EQ(after->size(), 12u);
  EXPECT_EQ(std::ranges::find(*after, "Komet"), after->end());

  // The name is matched without regard to case and the choice goes to the stored "Bridgestone"; no
  // second spelling appears. Its stamp repeats the one above on purpose.
  ASSERT_TRUE(choose_tire_make(c(), kScope, "bridgestone", false, "2024-06-01T10:00:00.000Z").has_value());
  EXPECT_EQ(testkit::query_int(c(), "SELECT COUNT(*) FROM tire_makes WHERE name = 'Bridgestone'"), 1);

  const auto pending = read_pending_tire_make_choices(c(), kScope).value();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].name, "Komet");
  EXPECT_EQ(pending[1].name, "Bridgestone");  // the same millisecond: 1 ms later
  // A stamp that does not lie after the last one is moved on, here from .000 to .001. The choices
  // keep their order, and each stamp stands for a single choice when it is cleared.
  EXPECT_EQ(pending[1].pending_chosen_at, "2024-06-01T10:00:00.001Z");
  EXPECT_NE(pending[0].op_id, pending[1].op_id);
  // Reading again must not make new operation ids: a choice keeps its id for as long as it waits.
  EXPECT_EQ(read_pending_tire_make_choices(c(), kScope).value()[0].op_id, pending[0].op_id);  // stable

  // Clearing an older stamp keeps the choice waiting; the stamp that was sent clears it.
  ASSERT_TRUE(clear_tire_make_choice(c(), kScope, "Komet", "2024-06-01T09:00:00.000Z").has_value());
  EXPECT_EQ(read_pending_tire_make_choices(c(), kScope).value().size(), 2u);
  ASSERT_TRUE(clear_tire_make_choice(c(), kScope, "Komet", pending[0].pending_chosen_at).has_value());
  EXPECT_EQ(read_pending_tire_make_choices(c(), kScope).value().size(), 1u);
}

TEST_F(TireMakeStoreTest, ReplacementsReplaceTheWholeListButNotWaitingChoices) {
  ASSERT_TRUE(choose_tire_make(c(), kScope, "Zeta", true, "2024-06-01T10:00:00.000Z").has_value());
  // "zeta" meets the waiting "Zeta" and changes neither its spelling nor its state, and "  Beta  "
  // is stored without its blanks. The built-in makes drop out of the names because the list does
  // not hold them.
  ASSERT_TRUE(replace_tire_makes(c(), kScope, std::vector<std::string>{"Alpha", "zeta", "  Beta  "}).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Zeta"}));
  EXPECT_EQ(read_pending_tire_make_choices(c(), kScope).value().size(), 1u);  // "zeta" did not touch it

  // An empty list is a valid replacement and not a sign to keep the old one. Alpha and Beta go,
  // while Zeta stays because its choice still waits.
  ASSERT_TRUE(replace_tire_makes(c(), kScope, {}).has_value());  // the built-in makes, hidden
  EXPECT_EQ(names(), (std::vector<std::string>{"Zeta"}));
  EXPECT_EQ(testkit::query_int(c(), "SELECT COUNT(*) FROM tire_makes WHERE listed = 0"), 13);
}

TEST_F(TireMakeStoreTest, DroppedNamesAreCountedAndLogged) {
  std::vector<std::string> downloaded;
  // 602 names go in: 500 are stored, 100 exceed the limit, one is repeated and one refused. The
  // three logged counts and the stored rows add up to the whole download.
  for (int i = 0; i < 600; ++i) downloaded.push_back("Make " + std::to_string(i));
  downloaded.push_back("make 1");     // repeated
  // The escape ends at "o", which is not a hex digit. A letter from a to f in its place would be
  // read as part of the character code.
  downloaded.push_back("bad\x01one");  // refused
  log::Capture capture;
  ASSERT_TRUE(replace_tire_makes(c(), kScope, downloaded).has_value());
  // Counts the table without a filter, so hidden rows would be included in the 500.
  EXPECT_EQ(testkit::query_int(c(), "SELECT COUNT(*) FROM tire_makes"), 500);
  const auto events = capture.with_message("the downloaded tyre make list held names that are not stored");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("refused"), "1");
  EXPECT_EQ(events[0].field("repeated"), "1");
  EXPECT_EQ(events[0].field("over_limit"), "100");
}

}  // namespace
}  // namespace corvale_core::library

namespace corvale_core::library {
namespace {

class CloudClassTest : public LibraryTest {
 protected:
  std::string stored_class(std::string_view id) {
    // A NULL class reads as "none", which lets the tests compare plain text.
    return testkit::query_text(c(), "SELECT IFNULL(class, 'none') FROM sessions WHERE id = '" + std::string(id) + "'");
  }
};

TEST_F(CloudClassTest, TheCloudsClassNeverOverwritesALocalChoice) {
  testkit::seed_session(c(), kSession, {{"class", "kz"}});
  // Filling applies to a session without a class, so "kz" stays and the result is false. Storing,
  // two lines on, replaces it, since no local edit is waiting.
  EXPECT_FALSE(fill_cloud_session_class(c(), kSession, "ok").value());
  EXPECT_EQ(stored_class(kSession), "kz");
  EXPECT_TRUE(store_cloud_session_class(c(), kSession, "ok").value());
  EXPECT_EQ(stored_class(kSession), "ok");
  // An empty class from the cloud clears the stored one, after which the session awaits a class
  // again.
  EXPECT_TRUE(store_cloud_session_class(c(), kSession, std::nullopt).value());
  EXPECT_TRUE(session_awaits_cloud_class(c(), kSession).value());

  // Classes are matched exactly: "ok" was accepted above, "OK" is an error and not a quiet false.
  auto refused = store_cloud_session_class(c(), kSession, "OK");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "schema: invalid class: OK");

  // The class is empty at this point, yet with the pending mark set the session neither takes the
  // cloud's class nor awaits one. The mark makes even an empty class a local choice.
  testkit::run_sql(c(), "UPDATE sessions SET class_sync_pending = 1");
  EXPECT_FALSE(store_cloud_session_class(c(), kSession, "ok").value());
  EXPECT_FALSE(session_awaits_cloud_class(c(), kSession).value());

  testkit::seed_session(c(), kOther);
  // Here the local choice exists only as a journal entry of the "class" group; the column is still
  // empty. That entry alone has to hold the cloud's value back, so the class stays "none".
  testkit::insert_row(c(), "sync_journal", {{"edit_id", "e1"}, {"session_id", kOther}, {"group_name", "class"},
                                            {"value", "\"kz\""}, {"evidence", "{}"}, {"source", "edit"},
                                            {"created_at", "2024-05-01T00:00:00Z"}});
  EXPECT_FALSE(fill_cloud_session_class(c(), kOther, "ok").value());
  EXPECT_FALSE(session_awaits_cloud_class(c(), kOther).value());
  EXPECT_EQ(stored_class(kOther), "none");
}

}  // namespace
}  // namespace corvale_core::library
