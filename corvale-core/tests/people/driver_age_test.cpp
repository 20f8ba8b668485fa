/*
 * Checks how a driver's age group follows from a stored group and a date of birth, and which field
 * rules, flags and erasures follow from that group. Reference dates are passed in, so results do
 * not depend on the day the tests run. The first four tests work on plain values; an answer check
 * there compares a new answer with the stored state. The last test needs a temporary SQLite
 * library: it reads raw rows back as state, passes a check on as an edit, and looks at both the
 * journal and the driver row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/driver_age.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

Date date(int y, unsigned m, unsigned d) { return Date{year{y}, month{m}, day{d}}; }

constexpr auto kUnder14 = AgeGroup::under_14;
constexpr auto kTeen = AgeGroup::from_14_to_17;
constexpr auto kAdult = AgeGroup::adult;

TEST(AgeGroups, TwentyNinthOfFebruaryBirthdays) {
  // In a year without 29 February the birthday is 1 March; the birthday itself counts.
  struct Case {
    Date birth;
    Date on;
    AgeGroup group;
  };
  // Dates sit next to a birthday because a wrong comparison of month and day shows there: 2008 to
  // 2026 is 18 by years alone, yet on 28 February the driver is still 17.
  const Case cases[] = {
      {date(2012, 2, 29), date(2026, 2, 28), kUnder14},  // 13
      {date(2012, 2, 29), date(2026, 3, 1), kTeen},      // 14
      {date(2008, 2, 29), date(2022, 2, 28), kUnder14},  // 13
      {date(2008, 2, 29), date(2022, 3, 1), kTeen},      // 14
      {date(2008, 2, 29), date(2024, 2, 28), kTeen},     // 15, a leap year
      {date(2008, 2, 29), date(2026, 2, 28), kTeen},     // 17
      {date(2008, 2, 29), date(2026, 3, 1), kAdult},     // 18
      {date(2010, 3, 1), date(2024, 2, 29), kUnder14},   // 13, the day before a 1 March birthday
      {date(2010, 3, 1), date(2024, 3, 1), kTeen},
      {date(2030, 1, 1), date(2026, 1, 1), kUnder14},    // born after the reference date
  };
  for (const Case& c : cases) {
    EXPECT_EQ(age_group_on_date(c.birth, c.on), c.group)
        << static_cast<int>(c.birth.year()) << " on " << static_cast<int>(c.on.year());
  }
  // The two functions differ when no group is stored: the first leaves it unknown even though the
  // date makes 26, the second fills in adult from the same date. With no date, both keep the
  // stored group.
  EXPECT_EQ(effective_age_group(std::nullopt, date(2000, 1, 1), date(2026, 1, 1)), std::nullopt);
  EXPECT_EQ(effective_age_group(kTeen, std::nullopt, date(2026, 1, 1)), kTeen);
  EXPECT_EQ(match_age_group_to_birth_date(std::nullopt, date(2000, 1, 1), date(2026, 1, 1)).value(), kAdult);
  EXPECT_EQ(match_age_group_to_birth_date(kTeen, std::nullopt, date(2026, 1, 1)).value(), kTeen);
}

TEST(AgeGroups, TextsAndDates) {
  EXPECT_EQ(parse_age_group("14_to_17"), kTeen);
  // Group texts are matched with case; the stored-state test below relies on this when it reads
  // 'Adult' as no group.
  EXPECT_EQ(parse_age_group("Adult"), std::nullopt);
  EXPECT_EQ(parse_iso_date(" 2024-02-29\n"), date(2024, 2, 29));
  for (const char* bad : {"2023-02-29", "2024-2-01", "2024-02-01T00:00", "", "20240201"}) {
    EXPECT_EQ(parse_iso_date(bad), std::nullopt) << bad;
  }
  // Blank means null or a text of whitespace, Unicode spaces included. Zero and an empty array are
  // values and must not be taken as missing.
  EXPECT_TRUE(json_value_is_blank(json::JsonValue()));
  EXPECT_TRUE(json_value_is_blank(json::JsonValue(" \u2003")));
  EXPECT_FALSE(json_value_is_blank(json::JsonValue(0)));
  EXPECT_FALSE(json_value_is_blank(json::JsonValue(json::JsonArray())));
}

TEST(AgeRules, RulesAndFlagsFollowTheEffectiveGroup) {
  const Date today = date(2026, 6, 1);
  struct Case {
    std::optional<AgeGroup> stored;
    std::optional<Date> birth;
    bool hidden;
    std::optional<AgeRule> body;  // height, weights, session driver weight
    std::optional<AgeRule> photo;  // photo link, biography
    DriverDetailFlags flags;
  };
  // The second and third rows share their rules but not their flags: a date that makes 10 clears
  // the first flag even though no group is stored, while with neither group nor date it stays
  // true. The last two rows differ only in the hidden switch, which overrides what an adult would
  // get.
  const Case cases[] = {
      // Stored adult, but the date of birth makes 15: the date wins.
      {kAdult, date(2011, 1, 1), false, AgeRule::under_18, std::nullopt, {true, false, true, false}},
      // No stored group, a 10-year-old: the group is asked first, and photo and bio stay hidden.
      {std::nullopt, date(2016, 1, 1), false, AgeRule::age_group_first, AgeRule::age_group_first,
       {false, false, false, false}},
      {std::nullopt, std::nullopt, false, AgeRule::age_group_first, AgeRule::age_group_first,
       {true, false, false, false}},
      {kUnder14, std::nullopt, false, AgeRule::under_14, AgeRule::under_14, {false, false, false, false}},
      {kAdult, std::nullopt, false, std::nullopt, std::nullopt, {true, true, true, true}},
      {kAdult, std::nullopt, true, AgeRule::hidden_for_now, AgeRule::hidden_for_now, {false, false, false, false}},
  };
  for (const Case& c : cases) {
    const DriverAgeFacts facts{c.birth, today, c.stored, c.hidden};
    for (const auto& [type, field] : {std::pair{"driver_weight", "weight_kg"}, std::pair{"session", "setup_driver_weight"},
                                      std::pair{"driver", "height_cm"}}) {
      EXPECT_EQ(age_rule_for_field(type, field, facts), c.body) << field;
    }
    EXPECT_EQ(age_rule_for_field("driver", "photo_url", facts), c.photo);
    EXPECT_EQ(age_rule_for_field("driver", "bio", facts), c.photo);
    EXPECT_EQ(age_rule_for_driver(facts), c.body);
    // A field without an age rule gives none, whatever the facts. The next line gives none for
    // another reason: type names are matched with case, so 'Driver' is not 'driver'.
    EXPECT_EQ(age_rule_for_field("driver", "first_name", facts), std::nullopt);
    EXPECT_EQ(age_rule_for_field("Driver", "height_cm", facts), std::nullopt);
    EXPECT_EQ(driver_age_flags(facts), c.flags);
  }

  const DriverAgeFacts teen{std::nullopt, today, kTeen, false};
  // Without facts the boolean alone decides: false gives both flags, true gives neither. With
  // facts and false, the age group decides: a teen gets neither, an adult both.
  EXPECT_EQ(session_driver_weight_flags(false, std::nullopt), (std::pair{true, true}));
  EXPECT_EQ(session_driver_weight_flags(true, std::nullopt), (std::pair{false, false}));
  EXPECT_EQ(session_driver_weight_flags(false, teen), (std::pair{false, false}));
  EXPECT_EQ(session_driver_weight_flags(false, DriverAgeFacts{std::nullopt, today, kAdult, false}),
            (std::pair{true, true}));
}

TEST(AgeAnswers, ChecksTheAnswerAgainstTheStoredState) {
  const Date today = date(2026, 6, 1);
  const DriverAgeState adult{std::nullopt, kAdult, false};

  // A group that contradicts the date of birth.
  auto mismatch = check_driver_age_answer(adult, {std::optional<Date>(date(2014, 1, 1)), kTeen, false}, today);
  // The date makes the driver 12 on the reference day while the answer names 14 to 17, so the
  // check ends in an error instead of a result.
  EXPECT_EQ(mismatch.error(), kAgeGroupMismatch);

  // Moving an adult under 14 needs the guardian box; with it both kinds of values are erased.
  EXPECT_EQ(check_driver_age_answer(adult, {std::nullopt, kUnder14, false}, today).error(), kGuardianTickNeeded);
  auto ticked = check_driver_age_answer(adult, {std::nullopt, kUnder14, true}, today);
  ASSERT_TRUE(ticked);
  EXPECT_TRUE(ticked->erase_body_values && ticked->erase_photo_and_bio && ticked->changed);
  EXPECT_EQ(json::write_value(ticked->value), R"({"age_group":"under_14","guardian_confirmed":true})");

  // A driver already under 14 needs no new tick, and the stored tick stays.
  const DriverAgeState child{std::nullopt, kUnder14, true};
  auto again = check_driver_age_answer(child, {std::nullopt, kUnder14, false}, today);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_FALSE(again->erase_body_values);

  auto older = check_driver_age_answer(DriverAgeState{std::nullopt, kTeen, false}, {std::nullopt, kAdult, false}, today);
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->erase_body_values || older->erase_photo_and_bio);
  EXPECT_TRUE(older->changed);

  // An unknown current group counts as adult; without a stored row nothing is erased.
  auto from_unknown = check_driver_age_answer(DriverAgeState{}, {std::nullopt, kTeen, false}, today);
  ASSERT_TRUE(from_unknown);
  // Counting as adult, the driver moves down to 14 to 17. That group has a body rule but none for
  // photo and biography, as the first row of the rules table shows, so just the body values go.
  EXPECT_TRUE(from_unknown->erase_body_values);
  EXPECT_FALSE(from_unknown->erase_photo_and_bio);
  // A missing state differs from an empty one: nullopt means there is no driver row to erase from,
  // yet the answer still counts as a change.
  auto no_row = check_driver_age_answer(std::nullopt, {std::nullopt, kTeen, false}, today);
  ASSERT_TRUE(no_row);
  EXPECT_FALSE(no_row->erase_body_values);
  EXPECT_TRUE(no_row->changed);

  // No group named: a stored group follows the new date of birth.
  auto by_date = check_driver_age_answer(adult, {std::optional<Date>(date(2010, 1, 1)), std::nullopt, false}, today);
  ASSERT_TRUE(by_date);
  EXPECT_EQ(by_date->age_group, kTeen);
  EXPECT_EQ(by_date->date_of_birth, date(2010, 1, 1));
  EXPECT_EQ(age_group_value_json(std::nullopt, true), json::JsonValue());
}

TEST(AgeAnswers, StoredStateAndTheJournalEdit) {
  testkit::TempDir dir;
  auto c = testkit::library_at_version(dir / "library.sqlite", kSchemaVersion);
  testkit::run_sql(c, "INSERT INTO drivers (id, base_url, account_user_id, name, age_group, date_of_birth, "
                      "guardian_confirmed_at) VALUES ('d1', 'https://x', 'u', 'Ada', 'Adult', '2010-02-30', 'now'),"
                      " ('d2', 'https://x', 'u', 'Ida', '14_to_17', ' 2011-05-01 ', NULL)");
  const Scope scope{"https://x", "u"};
  // Unreadable group and date texts read as absent, not as an error, and 'now' in
  // guardian_confirmed_at still counts as the tick.
  EXPECT_EQ(read_driver_age_state(c, scope, "d1").value(), (DriverAgeState{std::nullopt, std::nullopt, true}));
  EXPECT_EQ(read_driver_age_state(c, scope, "d2").value(), (DriverAgeState{date(2011, 5, 1), kTeen, false}));
  EXPECT_EQ(read_driver_age_state(c, Scope{"https://y", "u"}, "d2").value(), std::nullopt);
  auto facts = read_driver_age_facts(c, scope, "d2", true, date(2026, 1, 1));
  // Two layers are checked: the outer result says the read worked, the inner optional that the
  // driver exists in this scope.
  ASSERT_TRUE(facts && *facts);
  EXPECT_TRUE((*facts)->details_hidden);

  const TimeEvidence now{.wall_ms = 1'700'000'000'000};
  // A default check has changed false, so the edit succeeds without writing a journal entry.
  AgeAnswerCheck unchanged;
  ASSERT_TRUE(edit_driver_age_group(c, scope, "d2", unchanged, now));
  EXPECT_EQ(testkit::query_int(c, "SELECT count(*) FROM sync_journal"), 0);
  AgeAnswerCheck changed{.value = age_group_value_json(kAdult, false), .changed = true};
  ASSERT_TRUE(edit_driver_age_group(c, scope, "d2", changed, now));
  EXPECT_EQ(testkit::query_text(c, "SELECT record_id || ' ' || group_name || ' ' || value FROM sync_journal"),
            R"(d2 age_group {"age_group":"adult","guardian_confirmed":false})");
  EXPECT_EQ(testkit::query_text(c, "SELECT age_group FROM drivers WHERE id = 'd2'"), "adult");

  testkit::run_sql(c, "UPDATE drivers SET refused = 'Driver not found' WHERE id = 'd2'");
  // The same check went through before; now the refused text on the row stops it and comes back as
  // the error.
  auto refused = edit_driver_age_group(c, scope, "d2", changed, now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(journal::to_string(refused.error()), "Driver not found");
}

}  // namespace
}  // namespace corvale_core::library
