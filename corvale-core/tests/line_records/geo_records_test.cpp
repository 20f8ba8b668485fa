// Geographic records: written forms, both read forms, the reading refusals, and the stored
// writers that refuse a float that is not finite.

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/finite.hpp"
#include "geo.hpp"
#include "line_records_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core {
namespace {

using testkit::kNaN;

using record_checks::read_error;
using line_records_test::expect_round_trip;

// Each call gives a record, its written object form and an array form that must read as the same
// record. Written floats keep a fraction, as in 1.0, while the reader also takes integers and
// exponents: -1.2e-4 reads as -0.00012.
TEST(GeoRecords, RoundTripInBothForms) {
  expect_round_trip(GpsShift{1.0, 2.5}, R"({"lat":1.0,"lon":2.5})", "[1,2.5]");
  expect_round_trip(GpsShift{-0.00012, 0.0}, R"({"lat":-0.00012,"lon":0.0})", "[-1.2e-4,0]");
  expect_round_trip(StartFinishLine{45.61803, 9.28113, 359.5, 12.0},
                    R"({"lat":45.61803,"lon":9.28113,"heading_deg":359.5,"width_m":12.0})",
                    "[45.61803,9.28113,359.5,12]");
  // A boundary calls its direction "heading", while the start line above calls it "heading_deg".
  // The two names are part of the stored form and cannot be swapped.
  expect_round_trip(SectorBoundary{-33.25, 151.125, 90.0}, R"({"lat":-33.25,"lon":151.125,"heading":90.0})",
                    "[-33.25,151.125,90]");
}

TEST(GeoRecords, ObjectMembersInAnyOrderAndUnknownOnesSkipped) {
  EXPECT_EQ(json::parse<GpsShift>(R"({"lon":2.5,"lat":1})").value(), (GpsShift{1.0, 2.5}));
  // The unknown member holds nested arrays and objects, so the reader has to skip a whole value
  // and not just one token.
  EXPECT_EQ(json::parse<GpsShift>(R"( { "note" : {"a":[1,{"b":null}]}, "lon" : 2.5 , "lat" : 1 } )").value(),
            (GpsShift{1.0, 2.5}));
  // An integer beyond 64 bits still reads as the nearest float.
  EXPECT_EQ(json::parse<GpsShift>("[18446744073709551616,-9223372036854775809]").value(),
            (GpsShift{18446744073709551616.0, -9223372036854775809.0}));
}

TEST(GeoRecords, RefusalsNameTheFaultAndThePlace) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Columns count from 1. Most faults are placed at the last character read: the closing bracket
  // in "[1]", the end of null, or the closing quote of the repeated key. A list in place of a
  // number is placed just before its opening bracket, at column 7. For "{}" the first missing
  // member in declared order is named.
  const Case gps_shift[] = {
      {"[1]", "invalid length 1, expected struct GpsShift with 2 elements at line 1 column 3"},
      {"[1,2.5,3]", "trailing characters at line 1 column 8"},
      {"null", "invalid type: null, expected struct GpsShift at line 1 column 4"},
      {"\"1,2\"", "invalid type: string \"1,2\", expected struct GpsShift at line 1 column 5"},
      {R"({"lat":1})", "missing field `lon` at line 1 column 9"},
      {"{}", "missing field `lat` at line 1 column 2"},
      {R"({"lat":1,"lat":2,"lon":3})", "duplicate field `lat` at line 1 column 14"},
      {R"({"lat":null,"lon":3})", "invalid type: null, expected f64 at line 1 column 11"},
      {R"({"lat":true,"lon":3})", "invalid type: boolean `true`, expected f64 at line 1 column 11"},
      {R"({"lat":[1],"lon":3})", "invalid type: sequence, expected f64 at line 1 column 7"},
      {R"({"lat":1,"lon":2} x)", "trailing characters at line 1 column 19"},
  };
  // Appends the input to a failure, since the expected sentence alone would not always tell which
  // case broke.
  for (const Case& c : gps_shift) EXPECT_EQ(read_error<GpsShift>(c.text), c.expected) << c.text;

  // A number written as a string is refused, not converted.
  EXPECT_EQ(read_error<StartFinishLine>(R"({"lat":1,"lon":2,"heading_deg":3,"width_m":"12"})"),
            "invalid type: string \"12\", expected f64 at line 1 column 47");
  EXPECT_EQ(read_error<StartFinishLine>("[1,2,3]"),
            "invalid length 3, expected struct StartFinishLine with 4 elements at line 1 column 7");
  // A boundary that names its heading as the line does misses `heading`.
  EXPECT_EQ(read_error<SectorBoundary>(R"({"lat":1,"lon":2,"heading_deg":3})"),
            "missing field `heading` at line 1 column 33");
  EXPECT_EQ(read_error<SectorBoundary>("[1,2]"),
            "invalid length 2, expected struct SectorBoundary with 3 elements at line 1 column 5");
}

TEST(GeoRecords, OptionalGpsShift) {
  // A bare null means no shift. Any other text goes through the normal reading, so both forms work
  // and a short array gives the same sentence as for a plain GpsShift.
  EXPECT_EQ(deserialize_opt_gps_shift("null").value(), std::nullopt);
  EXPECT_EQ(deserialize_opt_gps_shift(R"({"lat":0.5,"lon":-0.25})").value(), (GpsShift{0.5, -0.25}));
  EXPECT_EQ(deserialize_opt_gps_shift("[0.5,-0.25]").value(), (GpsShift{0.5, -0.25}));
  EXPECT_EQ(json::to_string(deserialize_opt_gps_shift("[0.5]").error()),
            "invalid length 1, expected struct GpsShift with 2 elements at line 1 column 5");
}

TEST(GeoRecords, BoundaryListsFromTextAndFromValue) {
  const std::vector<SectorBoundary> boundaries{{1.5, 2.0, 3.0}, {4.0, 5.0, 359.999}};
  const std::string text = write_sector_boundaries(boundaries).value();
  EXPECT_EQ(text, R"([{"lat":1.5,"lon":2.0,"heading":3.0},{"lat":4.0,"lon":5.0,"heading":359.999}])");
  EXPECT_EQ(read_sector_boundaries(text).value(), boundaries);
  // One list may mix the array and object forms, and the object may have its members in any order.
  EXPECT_EQ(read_sector_boundaries(R"([[1.5,2,3],{"heading":359.999,"lon":5,"lat":4}])").value(), boundaries);
  // The same list is read from an already parsed value and must give the same records as reading
  // the text.
  EXPECT_EQ(read_sector_boundaries_from_value(json::parse_json_value(text).value()).value(), boundaries);
  // An empty list is a valid result, whereas an empty object, tested below, is refused.
  EXPECT_EQ(read_sector_boundaries_from_value(json::parse_json_value("[]").value()).value(),
            std::vector<SectorBoundary>{});
  // Errors from a parsed value end without line and column, because the value no longer knows its
  // place in the text.
  EXPECT_EQ(json::to_string(
                read_sector_boundaries_from_value(json::parse_json_value(R"([{"lat":1,"lon":2}])").value())
                    .error()),
            "missing field `heading`");
  EXPECT_EQ(json::to_string(read_sector_boundaries_from_value(json::parse_json_value("{}").value()).error()),
            "invalid type: map, expected a sequence");
}

TEST(GeoRecords, StoredFormsRefuseFloatsThatAreNotFinite) {
  // The plain writer puts null there, which no reader takes back.
  const std::vector<SectorBoundary> boundaries{{1.0, 2.0, 3.0}, {1.0, 2.0, kNaN}};
  // Writing succeeds here although one heading is NaN, so the damage would show up no earlier than
  // the next read. This is why stored lists go through write_sector_boundaries instead.
  const std::string plain = json::to_json(boundaries).value();
  EXPECT_EQ(plain, R"([{"lat":1.0,"lon":2.0,"heading":3.0},{"lat":1.0,"lon":2.0,"heading":null}])");
  EXPECT_EQ(json::to_string(read_sector_boundaries(plain).error()),
            "invalid type: null, expected f64 at line 1 column 72");
  // The stored writers refuse the record and name the member.
  EXPECT_EQ(write_sector_boundaries(boundaries).error().message,
            "a number that is not finite cannot be stored: `[1].heading`");

  SectorDefinitionResponse definition;
  // Infinity is refused like NaN. The path starts with the member that holds the list, whereas a
  // bare list starts with the index, as in `[1].heading`; indexes count from 0.
  definition.boundaries = {{1.0, std::numeric_limits<double>::infinity(), 0.0}};
  EXPECT_EQ(serialize_sector_definition(definition).error().message,
            "a number that is not finite cannot be stored: `boundaries[0].lon`");
}

TEST(GeoRecords, SectorDefinitionStoredForm) {
  // user_id stays unset, and the expected text shows that it is written as null and not left out.
  SectorDefinitionResponse definition;
  // Given in capitals, but the stored text has it in lower case.
  definition.id = parse_uuid("6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8").value();
  definition.track_id = parse_uuid("00000000-0000-4000-8000-000000000001").value();
  // The quotes and the line break must be escaped in the stored text and come back unchanged when
  // it is read.
  definition.name = "Club \"A\"\n";
  definition.boundaries = {{45.5, 9.25, 10.0}, {45.75, 9.5, 200.5}};
  definition.sector_names = {"S1", "S2", "S3"};
  definition.sector_count = 3;
  definition.is_default = true;
  definition.source = "auto";
  const std::string text = serialize_sector_definition(definition).value();
  EXPECT_EQ(
      text,
      R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_id":"00000000-0000-4000-8000-000000000001",)"
      R"("user_id":null,"name":"Club \"A\"\n","boundaries":[{"lat":45.5,"lon":9.25,"heading":10.0},)"
      R"({"lat":45.75,"lon":9.5,"heading":200.5}],"sector_names":["S1","S2","S3"],"sector_count":3,)"
      R"("is_default":true,"source":"auto"})");
  EXPECT_EQ(json::parse<SectorDefinitionResponse>(text).value(), definition);

  // A UUID without hyphens is accepted here and written with them.
  definition.user_id = parse_uuid("11111111222233334444555555555555").value();
  const std::string with_user = serialize_sector_definition(definition).value();
  EXPECT_NE(with_user.find(R"("user_id":"11111111-2222-3333-4444-555555555555")"), std::string::npos);
  EXPECT_EQ(json::parse<SectorDefinitionResponse>(with_user).value(), definition);
}

// The cloud's default sector definition, read out of the parsed answer.
TEST(GeoRecords, SectorDefinitionReadFromTheCloudAnswer) {
  // Reads in two steps, from text to a JSON value and from the value to the record. The steps fail
  // differently: broken JSON gives "not JSON", and a bad record gives the reader's own message.
  const auto read = [](std::string_view text) -> std::expected<SectorDefinitionResponse, std::string> {
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected("not JSON");
    auto definition = json::from_value<SectorDefinitionResponse>(*value);
    if (!definition) return std::unexpected(definition.error().message);
    return *definition;
  };
  // The object is split so that cases can put another id or an extra member in front. This piece
  // ends with a comma, and the rest has no opening brace but does have the closing one.
  const std::string id = R"("id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",)";
  const std::string rest =
      R"("track_id":"00000000-0000-4000-8000-000000000001","name":"N","boundaries":[[45,9.5,10],)"
      R"({"lat":1.5,"lon":2.5,"heading":3.5,"extra":null}],"sector_names":[],"sector_count":3,"is_default":false,)"
      R"("source":"auto","later":{"a":1}})";
  // This text has no user_id, mixes both boundary forms and holds the unknown members "extra" and
  // "later". It must read without error, and the result serves as the reference for the forms
  // below.
  const SectorDefinitionResponse definition = read("{" + id + rest).value();
  EXPECT_EQ(definition.user_id, std::nullopt);
  EXPECT_EQ(definition.boundaries, (std::vector<SectorBoundary>{{45.0, 9.5, 10.0}, {1.5, 2.5, 3.5}}));
  // A null user_id gives the same record as a missing one.
  EXPECT_EQ(read(R"({"user_id":null,)" + id + rest).value(), definition);
  // Every text form of the same UUID reads as that UUID.
  for (std::string_view form : {"6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8", "6f1c2a3b4d5e4f6081728394a5b6c7d8",
                                "{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}", "urn:uuid:6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"}) {
    EXPECT_EQ(read(R"({"id":")" + std::string(form) + "\"," + rest).value(), definition) << form;
  }
  // The array form has no names, so all nine values must stand in declared order. An unset user_id
  // needs its null here, or the later values would move up by one.
  const std::string array_form =
      R"(["6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","00000000-0000-4000-8000-000000000001",null,"N",)"
      R"([[45,9.5,10],[1.5,2.5,3.5]],[],3,false,"auto"])";
  EXPECT_EQ(read(array_form).value(), definition);

  // A later member replaces the one given before it.
  const auto with = [&](std::string_view members) {
    // Takes off the closing brace, adds the members and closes the object again, so the name
    // stands in it twice. The parsed value keeps the later one, whereas reading a record straight
    // from text refuses a repeated member, as the GpsShift cases show.
    return "{" + id + rest.substr(0, rest.size() - 1) + "," + std::string(members) + "}";
  };
  // Most texts are put together at run time, so each pair owns its string, while the errors are
  // literals and a view is enough. For sector_count, -1 is the right type with a wrong value, but
  // 3.0 is the wrong type, although it is a whole number. The case without source cuts the text at
  // that member, which also removes the unknown one after it.
  const std::pair<std::string, std::string_view> refusals[] = {
      {R"(["6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","00000000-0000-4000-8000-000000000001"])",
       "invalid length 2, expected struct SectorDefinitionResponse with 9 elements"},
      {array_form.substr(0, array_form.size() - 1) + ",1]", "invalid length 10, expected fewer elements in array"},
      {R"({"id":12,)" + rest, "invalid type: integer `12`, expected a formatted UUID string"},
      {"{" + id + rest.substr(0, rest.find(R"(,"source")")) + "}", "missing field `source`"},
      {with(R"("sector_count":-1)"), "invalid value: integer `-1`, expected usize"},
      {with(R"("sector_count":3.0)"), "invalid type: floating point `3.0`, expected usize"},
      {with(R"("boundaries":[{"lat":1,"lon":2,"heading":null}])"), "invalid type: null, expected f64"},
      {with(R"("boundaries":[[1,2]])"), "invalid length 2, expected struct SectorBoundary with 3 elements"},
      {with(R"("boundaries":[5])"), "invalid type: integer `5`, expected struct SectorBoundary"},
      {with(R"("sector_names":["S1",null])"), "invalid type: null, expected a string"},
      {with(R"("user_id":"nope")"), "UUID parsing failed: "},
      {"5", "invalid type: integer `5`, expected struct SectorDefinitionResponse"},
  };
  for (const auto& [text, error] : refusals) {
    const auto result = read(text);
    // The error may be read just when there is no value, so the test has to stop here if the text
    // was accepted.
    ASSERT_FALSE(result.has_value()) << text;
    // This entry gives the beginning of the message and not all of it, so it is compared as a
    // prefix.
    if (error == "UUID parsing failed: ") {
      EXPECT_TRUE(result.error().starts_with(error)) << result.error();
    } else {
      EXPECT_EQ(result.error(), error) << text;
    }
  }
  // Near misses of the accepted forms: braces around a UUID without hyphens, the urn prefix in
  // capitals, and a last group with 11 digits instead of 12.
  for (std::string_view bad : {"{6f1c2a3b4d5e4f6081728394a5b6c7d8}", "URN:UUID:6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",
                               "6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d"}) {
    const auto result = read(R"({"id":")" + std::string(bad) + "\"," + rest);
    ASSERT_FALSE(result.has_value()) << bad;
    EXPECT_TRUE(result.error().starts_with("UUID parsing failed: ")) << result.error();
  }
}

}  // namespace
}  // namespace corvale_core
