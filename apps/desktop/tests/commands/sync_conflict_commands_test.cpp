// The conflict cards on a real library: listed with the values the driver-details rules withhold
// hidden, dismissed, restored as journal edits, and restores the rules refuse; and the switch of
// the driver details as the account stores it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "commands/sync.hpp"
#include "library/connection.hpp"
#include "preferences/driver_privacy.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

namespace core = corvale_core;
namespace json = core::json;
using core::db::Connection;
using testkit::insert_row;

// The address and the account must stay equal to those in the sync_scope row written by SetUp;
// otherwise the people conflicts and the driver would belong to an account other than the
// signed-in one.
constexpr std::string_view kBase = "https://cloud.test/api/v1";
constexpr std::string_view kAccount = "u1";
constexpr std::string_view kConflictSession = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kYoung = "00000000-0000-4000-8000-0000000000d1";

// Dates are counted from the current UTC day, so ages and the switch's day keep their meaning
// whenever the tests run. Going through sys_days carries the count over month and year ends. The
// text takes ten characters and its terminator, within the 16 given.
std::string days_from_today(int days) {
  const auto day = std::chrono::year_month_day(std::chrono::sys_days(utc_today()) + std::chrono::days(days));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// Each test gets its own library file with a signed-in account and one session. The tests seed and
// inspect rows through with, which holds the library lock for one step, and hand lib_ itself to
// the commands for cards, dismissals and restores.
class SyncConflictCommands : public ::testing::Test {
 protected:
  template <class F>
  auto with(F&& step) {
    // value() throws if the lock is poisoned, so a broken fixture shows at once. The step's result
    // is returned by value and can outlive the lock.
    return core::library::with_library_lock(*lib_, std::forward<F>(step)).value();
  }
  void run(const std::string& sql) {
    with([&](Connection& c) { testkit::run_sql(c, sql); });
  }
  void SetUp() override {
    run("INSERT INTO settings (key, value) VALUES ('sync_scope', "
        "'{\"base_url\":\"https://cloud.test/api/v1\",\"account_user_id\":\"u1\"}')");
    // "Mine" is the label that a restored conflict later has to replace with "Theirs".
    with([](Connection& c) { testkit::seed_session(c, kConflictSession, {{"label", "Mine"}}); });
  }

  std::int64_t number(const std::string& sql) {
    return with([&](Connection& c) { return testkit::query_int(c, sql); });
  }
  // An open conflict; people conflicts belong to the signed-in account.
  void conflict(std::string_view id, std::string_view record_type, std::string_view group, std::string_view kind,
                std::string_view replaced, std::optional<std::string_view> kept = std::nullopt,
                std::optional<std::string_view> record_id = std::nullopt) {
    // Any type other than session and lap counts as people, driver_weight included. Such a row
    // carries the address and the account, while a session or lap row carries the session id
    // instead. The kept source is filled only when there is a kept value.
    const bool people = record_type != "session" && record_type != "lap";
    with([&](Connection& c) {
      insert_row(c, "sync_conflicts",
                 {{"id", id},
                  {"base_url", people ? std::optional(kBase) : std::nullopt},
                  {"account_user_id", people ? std::optional(kAccount) : std::nullopt},
                  {"session_id", people ? std::string_view() : kConflictSession},
                  {"record_type", record_type},
                  {"record_id", record_id},
                  {"group_name", group},
                  {"kind", kind},
                  {"kept_value", kept},
                  {"kept_source", kept ? std::optional<std::string_view>("this_mac") : std::nullopt},
                  {"replaced_value", replaced},
                  {"replaced_source", "web"}});
    });
  }
  // The stored group contradicts the date of birth on purpose, to show which one decides. 365 * 12
  // is 4380 days, more than a year short of fourteen, so leap days cannot tip the result.
  void young_driver() {
    with([&](Connection& c) {
      insert_row(c, "drivers",
                 {{"id", kYoung},
                  {"base_url", kBase},
                  {"account_user_id", kAccount},
                  {"name", "Kim"},
                  {"first_name", "Kim"},
                  {"age_group", "14_to_17"},
                  {"date_of_birth", days_from_today(-365 * 12)}});
    });
  }
  // The listed cards by id.
  std::map<std::string, json::JsonValue> cards() {
    auto listed = collect_sync_conflicts(lib_);
    // An ASSERT cannot be used in a function that returns a value, so a failed listing is reported
    // here and gives an empty map; the size checks in the tests then fail as well.
    EXPECT_TRUE(listed) << listed.error();
    std::map<std::string, json::JsonValue> out;
    for (const auto& card : listed.value_or(std::vector<core::library::SyncConflict>{})) {
      // Written to JSON and parsed again, so the tests look at the members the page would receive
      // and not at the C++ record.
      out[card.id] = json::parse_json_value(json::to_json(card).value()).value();
    }
    return out;
  }
  // Gives the JSON text of one side's value, or "null" when the card has no such side. The key
  // must be a member of the card, since the result of find is used unchecked.
  static std::string side(const json::JsonValue& card, std::string_view key) {
    const json::JsonValue* member = card.as_object()->find(key);
    if (member->is_null()) return "null";
    return json::write_value(*member->as_object()->find("value"));
  }

  // Must stay above lib_: members are destroyed in reverse order, so the library closes before its
  // folder goes.
  testkit::TempDir dir_{"corvale-conflicts"};
  std::shared_ptr<core::library::LibraryConnection> lib_ = std::make_shared<core::library::LibraryConnection>(
      testkit::new_library(dir_ / "library.sqlite"));
};

TEST_F(SyncConflictCommands, ADriverUnder14HasItsDetailsHiddenAndTheirRestoreRefused) {
  young_driver();  // 12 by the date of birth, whatever the stored group says
  conflict("bio", "driver", "bio", "replaced", R"("Theirs")", R"("Mine")", kYoung);
  conflict("height", "driver", "height_cm", "deleted_elsewhere", "150", "151", kYoung);
  // The empty braces stand for no kept value and are needed to reach the last parameter, the
  // driver's id.
  conflict("create", "driver", "create", "replaced", R"({"bio":"b","height_cm":150,"nationalities":["IT"]})", {},
           kYoung);
  conflict("age", "driver", "age_group", "replaced", R"({"age_group":"adult"})", {}, kYoung);
  // No row is seeded for this record id, so nothing leads from the reading to a driver.
  conflict("weight", "driver_weight", "weight_kg", "replaced", "61.5", {}, "00000000-0000-4000-8000-0000000000e1");
  conflict("setup", "session", "setup_driver_weight", "replaced", "70", "71");

  auto listed = cards();
  // Stops before the lookups below, because operator[] on the map would add an empty card for a
  // missing id.
  ASSERT_EQ(listed.size(), 6u);
  const std::string hidden = R"({"hidden":true})";
  EXPECT_EQ(side(listed["bio"], "replaced"), hidden);
  EXPECT_EQ(side(listed["bio"], "kept"), hidden);
  // Deleted elsewhere: what stays here is shown.
  EXPECT_EQ(side(listed["height"], "replaced"), hidden);
  EXPECT_EQ(side(listed["height"], "kept"), "151");
  // The value of a created driver is an object, so it is hidden member by member: biography and
  // height are covered, the nationalities stay readable.
  EXPECT_EQ(side(listed["create"], "replaced"), R"({"bio":{"hidden":true},"height_cm":{"hidden":true},"nationalities":["IT"]})");
  // A reading whose driver is unknown has an unknown age, which is not an adult's.
  EXPECT_EQ(side(listed["weight"], "replaced"), hidden);
  // A session without a driver shows its weight while the switch is off.
  EXPECT_EQ(side(listed["setup"], "replaced"), "70");
  EXPECT_EQ(side(listed["setup"], "kept"), "71");

  EXPECT_EQ(restore_sync_conflict(lib_, "bio").error(),
            "Corvale holds no height, weight, photo link or biography for a driver under 14.");
  // Refused for another reason than the biography: the age group is changed in the form, whatever
  // the driver's age.
  EXPECT_EQ(restore_sync_conflict(lib_, "age").error(), "Change the age group in the driver form.");
  // Neither refused restore may leave an edit behind.
  EXPECT_EQ(number("SELECT count(*) FROM sync_journal"), 0);

  // With the switch on every guarded value is hidden, the session's too, and restores are refused.
  run("INSERT INTO settings (key, value) VALUES ('driver_details_hidden_from', '" + days_from_today(0) + "')");
  // The earlier cards are a snapshot, so they are collected again. The switch holds from its day
  // on, and today is already included.
  listed = cards();
  EXPECT_EQ(side(listed["setup"], "replaced"), hidden);
  // The same weight was shown before the switch, and its session has no driver, so this refusal
  // comes from the switch and not from an age.
  EXPECT_EQ(restore_sync_conflict(lib_, "setup").error(),
            "Photo links, biographies, heights and weights cannot be entered for now.");
}

TEST_F(SyncConflictCommands, DismissedOnlyWhenRefusedAndRestoredOnce) {
  conflict("refused", "session", "label", "refused", R"("Late")");
  conflict("replaced", "session", "label", "replaced", R"("Theirs")", R"("Mine")");
  conflict("lap", "lap", "lap_role:7", "unmatched_lap", R"("out_lap")");
  const auto listed = cards();
  // The stored group is "lap_role:7"; the card carries only the part before the colon.
  EXPECT_EQ(*listed.at("lap").as_object()->find("group"), json::JsonValue("lap_role"));

  EXPECT_TRUE(dismiss_sync_conflict(lib_, "refused"));
  // A dismissed card is gone, so a second dismissal finds nothing. The next line gets the same
  // answer for a card that is still there but of a kind that cannot be dismissed.
  EXPECT_EQ(dismiss_sync_conflict(lib_, "refused").error(), kChangeNoLongerHere);
  EXPECT_EQ(dismiss_sync_conflict(lib_, "replaced").error(), kChangeNoLongerHere);
  // Three were seeded and one was dismissed; the failed attempts removed nothing.
  EXPECT_EQ(cards().size(), 2u);

  auto restored = restore_sync_conflict(lib_, "replaced");
  ASSERT_TRUE(restored) << restored.error();
  // A repeated restore answers with the first one's value and adds no second journal row, so a
  // double click cannot queue the edit twice.
  EXPECT_EQ(restore_sync_conflict(lib_, "replaced").value(), *restored);
  EXPECT_EQ(number("SELECT count(*) FROM sync_journal"), 1);
  EXPECT_EQ(with([](Connection& c) { return testkit::query_text(c, "SELECT label FROM sessions"); }), "Theirs");
  // The card stays listed after the restore and is marked as restoring.
  EXPECT_EQ(*cards().at("replaced").as_object()->find("restoring"), json::JsonValue(true));

  // The lap card is still there but has to be settled elsewhere, so its text differs from the
  // answer for dismissed and unknown ids.
  EXPECT_EQ(restore_sync_conflict(lib_, "lap").error(), "Choose a lap on the session page.");
  EXPECT_EQ(restore_sync_conflict(lib_, "refused").error(), kChangeNoLongerHere);
  EXPECT_EQ(restore_sync_conflict(lib_, "unknown").error(), kChangeNoLongerHere);
}

// The steps build on one another: each store meets the setting left by the one before, so their
// order matters.
TEST_F(SyncConflictCommands, TheSwitchIsStoredAsTheAccountSendsIt) {
  const auto stored = [&] {
    return with([](Connection& c) { return testkit::query_text(c, "SELECT value FROM settings WHERE key = 'driver_details_hidden_from'"); });
  };
  // Takes a pointer because a field missing from the account's answer, nullptr, is not the same as
  // a field holding JSON null. Success is expected each time, even for a text that is no day.
  const auto store = [&](const json::JsonValue* field) {
    with([&](Connection& c) { EXPECT_TRUE(store_driver_details_switch(c, field)); });
  };
  // Reads the switch against the current UTC day, the same day that days_from_today counts from.
  const auto hidden = [&] { return with([](Connection& c) { return read_driver_details_switch(c, utc_today()).value(); }); };

  store(nullptr);
  EXPECT_EQ(number("SELECT count(*) FROM settings WHERE key = 'driver_details_hidden_from'"), 0);
  EXPECT_FALSE(hidden());
  // The spaces around the day are trimmed before it is stored.
  const json::JsonValue today(" " + days_from_today(0) + " ");
  store(&today);
  EXPECT_EQ(stored(), days_from_today(0));
  EXPECT_TRUE(hidden());
  // February has no 30th, so the text is ignored and the day stored before stays in force.
  const json::JsonValue not_a_day("2023-02-30");
  store(&not_a_day);
  EXPECT_EQ(stored(), days_from_today(0));
  // A valid day in the future replaces today's, and the details are shown again until it comes.
  const json::JsonValue tomorrow(days_from_today(1));
  store(&tomorrow);
  EXPECT_FALSE(hidden());
  const json::JsonValue null;
  // Null switches the hiding off by overwriting the stored day, whereas the missing field at the
  // start wrote no row.
  store(&null);
  EXPECT_EQ(stored(), "");
  EXPECT_FALSE(hidden());
}

}  // namespace
}  // namespace corvale_desktop::commands
