/*
 * Pins the rules for setup values: which fields exist, their kinds and length limits, how they
 * fall into groups, and what a value looks like after checking. A single field goes through
 * check_setup_field_value, while the group calls apply field rules to an object and add their own
 * about unknown names and missing members. Refusal messages are compared word for word. The tables
 * written out here must change together with the field and group lists they mirror, since both
 * order and size are compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "library/setup.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library {
namespace {

using corvale_core::record_checks::json_text;
using corvale_core::record_checks::json_value;

// Folds both outcomes into one string, so a test can compare an accepted value, as JSON text, or a
// refusal message in the same way.
std::string checked(SetupField field, std::string_view value) {
  auto result = check_setup_field_value(field, json_value(value));
  return result ? json_text(*result) : result.error();
}

TEST(SetupFields, TwentyFieldsWithKindsAndLimits) {
  using K = SetupFieldKind;
  struct Row {
    std::string_view name;
    K kind;
    std::size_t limit;  // 0 for none
  };
  const std::vector<Row> table{
      {"front_sprocket", K::integer, 0},     {"rear_sprocket", K::integer, 0},     {"chain_type", K::text, 50},
      {"chassis_setup", K::object, 0},       {"carburetor", K::object, 0},         {"tire_make", K::text, 100},
      {"tire_compound", K::text, 100},       {"tire_compound_class", K::text, 20}, {"tire_set_id", K::text, 50},
      {"tire_sessions", K::integer, 0},      {"pressures_cold", K::object, 0},     {"pressures_hot", K::object, 0},
      {"brakes", K::object, 0},              {"driver_weight_kg", K::number, 0},   {"session_type", K::text, 20},
      {"track_layout", K::text, 100},        {"notes", K::long_text, 0},           {"custom_fields", K::object, 0},
      {"tire_type", K::text, 20},            {"tire_sticker_color", K::text, 30},
  };
  // Stops the test on a size mismatch; the loop would otherwise index past the end of the shorter
  // list.
  ASSERT_EQ(kSetupFields.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(to_text(kSetupFields[i]), table[i].name);
    EXPECT_EQ(setup_field_kind(kSetupFields[i]), table[i].kind) << table[i].name;
    // value_or(0) makes a field without a limit comparable with the 0 of the table. The limits
    // that do exist run from 20 to 100, so the two cannot be confused.
    EXPECT_EQ(setup_field_limit(kSetupFields[i]).value_or(0), table[i].limit) << table[i].name;
  }
}

TEST(SetupFields, ThirteenGroupsCoverEveryFieldOnce) {
  const std::vector<std::pair<std::string_view, std::string_view>> table{
      {"setup_gearing", "front_sprocket rear_sprocket chain_type"},
      {"setup_tires", "tire_make tire_compound tire_compound_class tire_set_id tire_sessions"},
      {"setup_pressures_cold", "pressures_cold"},
      {"setup_pressures_hot", "pressures_hot"},
      {"setup_carburetor", "carburetor"},
      {"setup_chassis", "chassis_setup"},
      {"setup_brakes", "brakes"},
      {"setup_driver_weight", "driver_weight_kg"},
      {"setup_session_type", "session_type"},
      {"setup_track_layout", "track_layout"},
      {"setup_custom", "custom_fields"},
      {"setup_notes", "notes"},
      {"setup_tire_details", "tire_type tire_sticker_color"},
  };
  ASSERT_EQ(kAllSetupGroups.size(), table.size());
  std::size_t fields = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(to_text(kAllSetupGroups[i]), table[i].first);
    std::string names;
    const auto group_fields = setup_group_fields(table[i].first);
    // The result is dereferenced next, so an unknown group name has to end the test first.
    ASSERT_TRUE(group_fields);
    for (SetupField field : *group_fields) {
      if (!names.empty()) names += ' ';
      names += to_text(field);
      ++fields;
    }
    // Joining the names with spaces checks the members and their order in one comparison.
    EXPECT_EQ(names, table[i].second);
  }
  // The table names twenty different fields. With the names already matched, an equal count shows
  // that no field is left out or sits in two groups.
  EXPECT_EQ(fields, kSetupFieldCount);
  EXPECT_FALSE(setup_group_fields("setup_colour"));
}

TEST(SetupFields, ValueRules) {
  // The bounds are those of a signed 32-bit integer; the checks below take the first value outside
  // on either side.
  const std::string whole = "The value of front_sprocket must be a whole number between -2147483648 and 2147483647.";
  EXPECT_EQ(checked(SetupField::front_sprocket, "11"), "11");
  // A zero fraction is dropped, so 11 and 11.0 give the same text, while 11.5 is refused rather
  // than rounded.
  EXPECT_EQ(checked(SetupField::front_sprocket, "11.0"), "11");
  EXPECT_EQ(checked(SetupField::front_sprocket, "11.5"), whole);
  EXPECT_EQ(checked(SetupField::front_sprocket, "2147483648"), whole);
  EXPECT_EQ(checked(SetupField::front_sprocket, "-2147483649"), whole);
  // Text that looks like a number is refused for its kind, with a shorter message that names no
  // range.
  EXPECT_EQ(checked(SetupField::front_sprocket, R"("11")"), "The value of front_sprocket must be a whole number.");
  EXPECT_EQ(checked(SetupField::driver_weight_kg, "70.0"), "70");
  EXPECT_EQ(checked(SetupField::driver_weight_kg, "70.25"), "70.25");
  EXPECT_EQ(checked(SetupField::driver_weight_kg, "true"), "The value of driver_weight_kg must be a number.");
  EXPECT_EQ(checked(SetupField::tire_sticker_color, '"' + std::string(30, 'r') + '"'), '"' + std::string(30, 'r') + '"');
  // The limit counts characters and not bytes: 29 letters plus one two-byte letter are 31 bytes
  // but 30 characters, which fits.
  EXPECT_EQ(checked(SetupField::tire_sticker_color, '"' + std::string(29, 'r') + "\xC3\xA9\""),
            '"' + std::string(29, 'r') + "\xC3\xA9\"");
  EXPECT_EQ(checked(SetupField::tire_sticker_color, '"' + std::string(31, 'r') + '"'),
            "The value of tire_sticker_color is longer than 30 characters.");
  // notes has no length limit; 10,002 is the text plus its two quotes.
  EXPECT_EQ(checked(SetupField::notes, '"' + std::string(10'000, 'n') + '"').size(), 10'002u);
  // An empty text becomes null, while one made of spaces is kept as it is.
  EXPECT_EQ(checked(SetupField::notes, R"("")"), "null");
  EXPECT_EQ(checked(SetupField::notes, R"("  ")"), R"("  ")");
  EXPECT_EQ(checked(SetupField::chain_type, "5"), "The value of chain_type must be text.");
  // Members holding null or empty text are dropped from the object, and an object left with
  // nothing becomes null itself.
  EXPECT_EQ(checked(SetupField::pressures_cold, R"({"fl":0.8,"fr":null,"rl":""})"), R"({"fl":0.8})");
  EXPECT_EQ(checked(SetupField::pressures_cold, R"({"fl":null})"), "null");
  EXPECT_EQ(checked(SetupField::pressures_cold, "[]"), "The value of pressures_cold must be a JSON object.");
}

TEST(SetupFields, GroupValues) {
  const auto normalized = [](SetupGroup group, std::string_view value) {
    auto result = normalize_setup_group_value(group, json_value(value));
    return result ? json_text(*result) : result.error();
  };
  // Both members come out as null, so the group as a whole collapses to null.
  EXPECT_EQ(normalized(SetupGroup::setup_tire_details, R"({"tire_type":"","tire_sticker_color":null})"), "null");
  // Once one member has a value, the missing one is filled in as null. The names come out in
  // alphabetical order, which is why tire_sticker_color stands first.
  EXPECT_EQ(normalized(SetupGroup::setup_tire_details, R"({"tire_type":"wet"})"),
            R"({"tire_sticker_color":null,"tire_type":"wet"})");
  EXPECT_EQ(normalized(SetupGroup::setup_tires, R"({"tire_make":"Vega","color":"red"})"),
            "The setup group setup_tires has no field color.");
  EXPECT_EQ(normalized(SetupGroup::setup_tires, R"("Vega")"),
            "The value of the setup group setup_tires must be a JSON object or null.");
  EXPECT_EQ(normalized(SetupGroup::setup_gearing, R"({"front_sprocket":1.5})"),
            "The value of front_sprocket must be a whole number between -2147483648 and 2147483647.");

  // Both sides are normalized before they are compared, so 70 equals 70.0, and a null group equals
  // an object whose member is null.
  EXPECT_TRUE(setup_values_equal("setup_driver_weight", json_value(R"({"driver_weight_kg":70})"),
                                 json_value(R"({"driver_weight_kg":70.0})")));
  EXPECT_TRUE(setup_values_equal("setup_driver_weight", json_value("null"),
                                 json_value(R"({"driver_weight_kg":null})")));
  // Refused by the rules: compared as they came.
  EXPECT_TRUE(
      setup_values_equal("setup_driver_weight", json_value(R"({"x":1})"), json_value(R"({"x":1.0})")));
  // x is not a field of this group, so nothing is normalized and an object holding null differs
  // from null.
  EXPECT_FALSE(setup_values_equal("setup_driver_weight", json_value(R"({"x":null})"), json_value("null")));
  EXPECT_FALSE(setup_values_equal("label", json_value("1"), json_value(R"("1")")));

  EXPECT_TRUE(check_setup_driver_weight(json_value(R"({"driver_weight_kg":10})")));
  EXPECT_TRUE(check_setup_driver_weight(json_value(R"({"driver_weight_kg":250})")));
  // This check looks at the range alone: a value that is not a number passes here and is left to
  // the kind rule of the field.
  EXPECT_TRUE(check_setup_driver_weight(json_value(R"({"driver_weight_kg":"heavy"})")));
  EXPECT_EQ(check_setup_driver_weight(json_value(R"({"driver_weight_kg":9.99})")).error(),
            "The weight must be between 10 and 250 kg.");
  // The sense is reversed here: a result that tests true means the weight is refused, whereas
  // check_setup_driver_weight tests true when it is accepted.
  EXPECT_TRUE(driver_weight_refusal(250.01));

  auto all = validate_setup_values(*json_value(R"({"notes":"n","unknown":1})").as_object());
  ASSERT_TRUE(all);
  // The result has as many entries as there are fields, although the input names just one of them.
  // The unknown name neither fails the call nor adds an entry.
  EXPECT_EQ(all->size(), kSetupFieldCount);
  EXPECT_EQ(validate_setup_values(*json_value(R"({"session_type":5,"brakes":3})").as_object()).error(),
            "The value of brakes must be a JSON object.");  // brakes comes first in table order
  // Unlike validation, this call does not refuse: the bad value stays in the map as it came.
  EXPECT_EQ(json_text(*normalize_setup_value_map(*json_value(R"({"brakes":3})").as_object()).find("brakes")),
            "3");
  // A field counts as present even when its value is null. The order follows neither the input nor
  // the field table, where driver_weight_kg comes before tire_type.
  EXPECT_EQ(newer_setup_fields_present(*json_value(R"({"driver_weight_kg":null,"tire_type":1})").as_object()),
            (std::vector<std::string_view>{"tire_type", "driver_weight_kg"}));
}

}  // namespace
}  // namespace corvale_core::library
