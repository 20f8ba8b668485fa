/*
 * Pins down how a people group's value is checked, normalised, compared and turned into text. A
 * table of type, group and input runs through validate_people_group_value, with the expected
 * output being either the normalised JSON or the exact refusal sentence. The other cases cover the
 * separate size limit for tyres, equality and emptiness, and the text that identifies a change. No
 * database is needed, because these functions work on the values alone.
 */
#include <string>

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/people_values.hpp"
#include "library/values.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;

// The normalised value as compact JSON, or "!" and the refusal sentence.
std::string check(std::string_view type, std::string_view group, std::string_view value) {
  // The input is parsed first, so the table can hold plain JSON text. JSON never starts with an
  // exclamation mark, so a refusal cannot be mistaken for a value.
  auto checked = validate_people_group_value(type, group, json_value(value));
  if (!checked) return "!" + checked.error();
  return json::write_value(*checked);
}

// Refusal sentences are compared word for word, so changing the wording in the library breaks
// these rows.
TEST(PeopleValues, ChecksAndNormalisesEachGroup) {
  // Value and expected are both JSON text, which is why strings in the table carry their own
  // quotes.
  struct Case {
    std::string type, group, value, expected;
  };
  // The longest accepted kart name; the table adds one more letter to reach the first refused
  // length.
  const std::string name255(255, 'a');
  // Rows sit on both sides of a limit where there is one. Weights are rounded to two decimals
  // before the range check: 999.995 would become 1000.00 and is refused, while 999.99 passes.
  // 1.005 must give 1.01 although the nearest double lies slightly below it, so rounding the raw
  // binary value would not do. -0.004 gives 0.0 without a minus sign. Blank text and empty lists
  // turn into null where the group may be empty, but are refused for a first name or a kart name.
  // 2147483648 is one above the largest 32-bit signed integer.
  const Case cases[] = {
      {"driver", "name", R"({"first_name":"  Ana ","last_name":""})",
       R"({"first_name":"Ana","last_name":null,"middle_names":null})"},
      {"driver", "name", R"({"first_name":"   "})", "!First name is required"},
      {"driver", "name", "{}", "!First name is required"},
      {"driver", "name", "null", "!First name is required"},
      {"driver", "name", R"({"first_name":"A","nick":"x"})", "!This value is not valid for the group name."},
      {"driver", "name", R"({"first_name":1})", "!This value is not valid for the group name."},
      {"driver", "short_name", R"(" ab1 ")", R"("AB1")"},
      {"driver", "short_name", R"("AB")", "!Short name must be exactly 3 letters or digits (A-Z, 0-9)"},
      {"driver", "short_name", R"("ÄBC")", "!Short name must be exactly 3 letters or digits (A-Z, 0-9)"},
      {"driver", "short_name", "123", "!This value is not valid for the group short_name."},
      {"driver", "nationalities", R"([" es ","","fr"])", R"(["es","fr"])"},
      {"driver", "nationalities", R"([" "])", "null"},
      {"driver", "nationalities", "[]", "null"},
      {"driver", "nationalities", "[1]", "!This value is not valid for the group nationalities."},
      {"driver", "bio", R"("  ")", "null"},
      {"driver", "date_of_birth", R"(" 2012-02-29 ")", R"("2012-02-29")"},
      {"driver", "date_of_birth", R"("2013-02-29")", "!This value is not valid for the group date_of_birth."},
      {"driver", "date_of_birth", R"("2012-2-9")", "!This value is not valid for the group date_of_birth."},
      {"driver", "date_of_birth", R"("2012-02-29T00:00")", "!This value is not valid for the group date_of_birth."},
      {"driver", "height_cm", "150.0", "150"},
      {"driver", "height_cm", "-1", "-1"},
      {"driver", "height_cm", "150.5", "!This value is not valid for the group height_cm."},
      {"driver", "height_cm", "2147483648", "!This value is not valid for the group height_cm."},
      {"driver", "age_group", R"({"age_group":"adult","guardian_confirmed":false})",
       R"({"age_group":"adult","guardian_confirmed":false})"},
      {"driver", "age_group", R"({"age_group":"Adult","guardian_confirmed":false})",
       "!This value is not valid for the group age_group."},
      {"driver", "age_group", R"({"age_group":"adult","guardian_confirmed":false,"x":1})",
       "!This value is not valid for the group age_group."},
      {"driver", "deleted", R"("true")", "!This value is not valid for the group deleted."},
      {"driver", "weight_kg", "70", "!The group weight_kg does not sync from this computer yet."},
      {"kart_profile", "class", "\"" + std::string(128, 'c') + "\"", "\"" + std::string(128, 'c') + "\""},
      {"kart_profile", "class", "\"" + std::string(129, 'c') + "\"", "!This value is not valid for the group class."},
      {"kart_profile", "name", "\"" + name255 + "\"", "\"" + name255 + "\""},
      {"kart_profile", "name", "\"" + name255 + "a\"", "!This value is not valid for the group name."},
      {"kart_profile", "name", R"("  ")", "!This value is not valid for the group name."},
      {"kart_profile", "notes", "\"" + std::string(5000, 'n') + "\"", "\"" + std::string(5000, 'n') + "\""},
      {"driver_weight", "weight_kg", "999.99", "999.99"},
      {"driver_weight", "weight_kg", "999.995", "!This value is not valid for the group weight_kg."},
      {"driver_weight", "weight_kg", "1000", "!This value is not valid for the group weight_kg."},
      {"driver_weight", "weight_kg", "-999.995", "!This value is not valid for the group weight_kg."},
      {"driver_weight", "weight_kg", "null", "!This value is not valid for the group weight_kg."},
      {"driver_weight", "weight_kg", "1.005", "1.01"},
      {"driver_weight", "weight_kg", "72.456", "72.46"},
      {"driver_weight", "weight_kg", "72.455", "72.46"},
      {"driver_weight", "weight_kg", "70", "70.0"},
      {"driver_weight", "weight_kg", "0.00004", "0.0"},
      {"driver_weight", "weight_kg", "-0.004", "0.0"},
      {"driver_weight", "weight_kg", "-72.456", "-72.46"},
      {"driver_weight", "name", "1", "!The group name does not sync from this computer yet."},
      {"track_log_entry", "values", "[1]", "[1]"},
      {"track_log_entry", "notes", "1", "!This value is not valid for this part of a reading."},
      {"session", "label", R"("x")", "!The group label does not sync from this computer yet."},
  };
  // The type, group and input are added to a failure, since the loop reports the same source
  // position for each row.
  for (const Case& c : cases) {
    EXPECT_EQ(check(c.type, c.group, c.value), c.expected) << c.type << " " << c.group << " " << c.value;
  }
  // 256 characters of two bytes each: counted as characters.
  std::string long_name = "{\"first_name\":\"";
  // The text is an unfinished JSON object until the closing quote and brace are added in the check
  // below.
  for (int i = 0; i < 256; ++i) long_name += "é";
  EXPECT_EQ(check("driver", "name", long_name + "\"}"), "!This value is not valid for the group name.");
}

TEST(PeopleValues, TyresSizeIsCheckedApart) {
  // {"a":"..."} of 4096 and 4097 bytes.
  const json::JsonValue fits(json::JsonObject({{"a", std::string(4096 - 8, 'x')}}));
  // The wrapping {"a":""} takes 8 bytes, so 4089 letters give 4097 bytes in total, one more than
  // the limit.
  const json::JsonValue too_big(json::JsonObject({{"a", std::string(4097 - 8, 'x')}}));
  // Exactly 4096 bytes still passes, so the limit is inclusive.
  EXPECT_TRUE(check_kart_tires_value_size("kart_profile", "tires", fits));
  EXPECT_EQ(check_kart_tires_value_size("kart_profile", "tires", too_big).error(),
            "This value is not valid for the group tires.");
  // The general validation lets the oversized value through, so a caller that needs the limit has
  // to call the size check as well.
  EXPECT_TRUE(validate_people_group_value("kart_profile", "tires", too_big));
  // The limit belongs to the kart profile's group; the same group name under another type is not
  // measured.
  EXPECT_TRUE(check_kart_tires_value_size("driver", "tires", too_big));
}

TEST(PeopleValues, ComparisonAndEmptiness) {
  // A boolean and its spelling as text stay different; nothing is converted between types.
  EXPECT_FALSE(people_values_equal("driver", "deleted", true, "true"));
  // Both sides are normalised before they are compared: 72.456 rounds to 72.46, names are trimmed,
  // and short names are put in capitals.
  EXPECT_TRUE(people_values_equal("driver_weight", "weight_kg", 72.456, 72.46));
  EXPECT_TRUE(people_values_equal("driver", "name", json_value(R"({"first_name":" Ana "})"),
                                  json_value(R"({"first_name":"Ana"})")));
  EXPECT_TRUE(people_values_equal("driver", "short_name", "abc", "ABC"));
  // The plain comparison treats 70 and 70.0 as the same number, but the order of array elements
  // counts.
  EXPECT_TRUE(json_values_equal(70, 70.0));
  EXPECT_FALSE(json_values_equal(json_value("[1,2]"), json_value("[2,1]")));

  // For a deletion flag, false is the empty state, so a record that is not deleted has nothing
  // set.
  EXPECT_TRUE(people_value_is_empty("driver", "deleted", false));
  EXPECT_FALSE(people_value_is_empty("driver", "deleted", true));
  EXPECT_TRUE(people_value_is_empty("driver", "bio", "  "));
  // Text is no valid height, yet it does not count as empty, so a bad value is not taken for a
  // missing one.
  EXPECT_FALSE(people_value_is_empty("driver", "height_cm", "tall"));
  // Zero is a real value here, not an absence.
  EXPECT_FALSE(people_value_is_empty("track_log_entry", "tag", 0));
}

TEST(PeopleValues, CanonicalTextNamesAChange) {
  // Keys are sorted and spaces dropped, so two objects with the same content give the same text
  // whatever order they were written in.
  EXPECT_EQ(canonical_json_text(json_value(R"({"b": 1, "a": [true, null]})")), R"({"a":[true,null],"b":1})");
  // The id is used untrimmed: the prefix "edit " followed by " e1" gives the two spaces. An id of
  // blanks alone does not identify a change, so the next case falls back to the canonical text of
  // the whole stamp, spaces included.
  EXPECT_EQ(people_change_identity_text(json_value(R"({"edit_id":" e1"})")), "edit  e1");
  EXPECT_EQ(people_change_identity_text(json_value(R"({"edit_id":"  ","x":2})")),
            R"(stamp {"edit_id":"  ","x":2})");
}

}  // namespace
}  // namespace corvale_core::library::journal
