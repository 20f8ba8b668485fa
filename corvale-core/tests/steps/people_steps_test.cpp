/*
 * Checks the steps that clean stored JSON objects, turn setup fields and groups into text and SQL
 * pieces, and normalise people's names. Most tests run a table of inputs and expected outputs
 * through one step. Several steps depend on each other's rules: parse_setup_field accepts just the
 * texts that to_text gives, and sql_set_assignments builds column names from such fields, not from
 * free text.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "library/journal/records.hpp"
#include "driver_short_name.hpp"
#include "library/people.hpp"
#include "library/setup.hpp"
#include "track_log.hpp"

namespace corvale_core {
namespace {

using json::JsonObject;
using library::SetupField;
using library::SetupGroup;
using Strings = std::vector<std::string>;

// The text must be a valid JSON object, as neither the parse result nor the pointer is checked
// before use. The object is copied out because the parsed value is a temporary.
JsonObject object(std::string_view text) { return *json::parse_json_value(text)->as_object(); }

std::string text_of(const JsonObject& o) { return json::write_value(json::JsonValue(o)); }

TEST(ObjectSteps, MembersLeaveByExactNameOnly) {
  // The steps share one signature, so a plain function pointer lets a single table cover them.
  struct Case {
    JsonObject (*step)(const JsonObject&);
    std::string_view in;
    std::string_view out;
  };
  // Names match whole and with case: "Conflict" and "entered_by" stay although "conflict" and
  // "entered_by_user_id" go. drop_empty_setup_members removes null but keeps 0, false, a lone
  // space and empty arrays and objects, since these count as values. Results are compared as text,
  // so the member order matters too.
  const Case cases[] = {
      {strip_value_placement_members, R"({"value":1,"conflict":true,"same_as":"x"})", R"({"value":1})"},
      {strip_value_placement_members, R"({"placement":{},"session_id":"s","Conflict":2,"value":[1]})",
       R"({"Conflict":2,"value":[1]})"},
      {strip_value_placement_members, R"({"a":null,"b":{"c":1}})", R"({"a":null,"b":{"c":1}})"},
      {strip_entry_person_members,
       R"({"confirmed_by_user_id":"u","entered_by_user_id":"u","entered_device_id":"d","entered_by":"x","note":""})",
       R"({"entered_by":"x","note":""})"},
      {library::drop_empty_setup_members, R"({"a":null,"b":"","c":" ","d":[],"e":0,"f":false,"g":{}})",
       R"({"c":" ","d":[],"e":0,"f":false,"g":{}})"},
      {library::drop_empty_setup_members, "{}", "{}"},
  };
  for (const Case& c : cases) {
    const JsonObject in = object(c.in);
    EXPECT_EQ(text_of(c.step(in)), c.out) << c.in;
    EXPECT_EQ(in, object(c.in)) << "the input is left alone";
  }
}

TEST(SetupNames, NamesMissingFromTheSetKeepListOrder) {
  constexpr std::string_view kNewer[] = {"tire_type", "tire_sticker_color", "driver_weight_kg"};
  EXPECT_EQ(library::names_not_in_set(kNewer, {"driver_weight_kg"}),
            (std::vector<std::string_view>{"tire_type", "tire_sticker_color"}));
  // Near misses in case or spacing do not count as present, and a set entry that is not in the
  // list has no effect.
  EXPECT_EQ(library::names_not_in_set(kNewer, {"Tire_Type", "tire_type ", "front_sprocket"}),
            (std::vector<std::string_view>{"tire_type", "tire_sticker_color", "driver_weight_kg"}));
  EXPECT_TRUE(
      library::names_not_in_set(kNewer, {"tire_type", "tire_sticker_color", "driver_weight_kg"}).empty());
}

TEST(SetupNames, EveryFieldAndGroupReadsBackFromItsText) {
  for (SetupField field : library::kSetupFields)
    EXPECT_EQ(library::parse_setup_field(library::to_text(field)), field);
  for (SetupGroup group : library::kAllSetupGroups)
    EXPECT_EQ(library::parse_setup_group(library::to_text(group)), group);
  // Pins the last entry of both lists, so adding a field or group at the end has to be reflected
  // here.
  EXPECT_EQ(library::to_text(library::kSetupFields.back()), "tire_sticker_color");
  EXPECT_EQ(library::to_text(library::kAllSetupGroups.back()), "setup_tire_details");
  // Near misses in case and spacing and SQL fragments are all refused, so such text never becomes
  // a SetupField or SetupGroup.
  for (std::string_view outside :
       {"", "Notes", "notes ", "id", "session_id", "notes = 1; --", "setup_notes'"}) {
    EXPECT_FALSE(library::parse_setup_field(outside)) << outside;
    EXPECT_FALSE(library::parse_setup_group(outside)) << outside;
  }
}

TEST(SqlText, PiecesAreBuiltFromFieldsGroupsAndNumbers) {
  const SetupField gearing[] = {SetupField::front_sprocket, SetupField::rear_sprocket};
  // The second argument shifts the numbering, and the first placeholder is that number plus 2: 0
  // starts at ?2 and leaves ?1 free, 5 starts at ?7.
  EXPECT_EQ(library::sql_set_assignments(gearing, 0), (Strings{"front_sprocket = ?2", "rear_sprocket = ?3"}));
  EXPECT_EQ(library::sql_set_assignments(gearing, 5), (Strings{"front_sprocket = ?7", "rear_sprocket = ?8"}));
  EXPECT_TRUE(library::sql_set_assignments({}, 0).empty());

  // Both ends are included, so 2 to 4 gives three placeholders; a first number above the last
  // gives none.
  EXPECT_EQ(library::sql_placeholders(std::size_t{2}, std::size_t{4}), (Strings{"?2", "?3", "?4"}));
  EXPECT_TRUE(library::sql_placeholders(std::size_t{5}, std::size_t{4}).empty());
  EXPECT_EQ(library::sql_placeholders(std::size_t{3}, std::size_t{3}), (Strings{"?3"}));
  EXPECT_EQ(library::sql_placeholders(std::int32_t{9}, std::int32_t{11}), (Strings{"?9", "?10", "?11"}));
  EXPECT_TRUE(library::sql_placeholders(std::int32_t{5}, std::int32_t{4}).empty());
  // At the largest value of the type, counting one step past the last number would overflow, so a
  // plain "up to and including" loop would not end properly.
  EXPECT_EQ(library::sql_placeholders(INT32_MAX, INT32_MAX), (Strings{"?2147483647"}));
  EXPECT_EQ(library::sql_placeholders(SIZE_MAX, SIZE_MAX).size(), 1u);

  const auto quoted = library::sql_quoted_names(library::kAllSetupGroups);
  ASSERT_EQ(quoted.size(), 13u);
  EXPECT_EQ(quoted.front(), "'setup_gearing'");
  EXPECT_EQ(quoted.back(), "'setup_tire_details'");
}

TEST(StepNameParts, PresentPartsAreTrimmedAndEmptyOnesLeftOut) {
  struct Case {
    std::optional<std::string_view> first, middle, last;
    Strings parts;
  };
  // Trimming covers the no-break space U+00A0 and the ideographic space U+3000 as well as tabs and
  // newlines. Spaces inside a part are kept as they are, as in "Maria  Luisa".
  const Case cases[] = {
      {" Ana ", std::nullopt, "  ", {"Ana"}},
      {"Ana", "Maria  Luisa", "Lopez", {"Ana", "Maria  Luisa", "Lopez"}},
      {"\u00A0\u3000Ana\t", "", "\nLopez", {"Ana", "Lopez"}},
      {std::nullopt, std::nullopt, std::nullopt, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(driver_short_name::present_name_parts(c.first, c.middle, c.last), c.parts);
}

TEST(NameKey, StoredDriversMatchByTrimmedLowerCaseName) {
  using library::journal::DriverNameRow;
  const std::vector<DriverNameRow> rows{{"1", "Ana Lopez", false},
                                        {"2", " ANA LOPEZ ", true},
                                        {"3", "Ana  Lopez", false},
                                        {"4", "Ana Lopes", false},
                                        {"5", "\u3000ana lopez\n", false}};
  // The rows' names are trimmed and lowercased, but the key is taken as given and must already be
  // in that form; the last check shows that "Ana Lopez" finds nothing. Inner spaces count, so row
  // 3 with two spaces does not match.
  const auto matched = library::journal::rows_with_name_key(rows, "ana lopez");
  std::vector<std::string> ids;
  for (const DriverNameRow& row : matched) ids.push_back(row.id);
  EXPECT_EQ(ids, (Strings{"1", "2", "5"}));
  // The matches refer to the given rows, which must outlive them.
  EXPECT_EQ(&matched[0].get(), &rows[0]);

  const std::vector<DriverNameRow> unicode{{"a", "ÉMILE ÇA", false}, {"b", "İlke", false}};
  EXPECT_EQ(library::journal::rows_with_name_key(unicode, "émile ça").size(), 1u);
  // The capital dotted İ lowercases to two code points, i and the combining dot U+0307, so the key
  // has to carry both.
  EXPECT_EQ(library::journal::rows_with_name_key(unicode, "i\u0307lke").size(), 1u);
  EXPECT_TRUE(library::journal::rows_with_name_key(rows, "Ana Lopez").empty());
}

}  // namespace
}  // namespace corvale_core
