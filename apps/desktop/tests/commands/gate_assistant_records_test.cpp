// The gate records (the save_gate argument with its checks, the stored gate and the gate options
// in declared order) and the assistant chat records with the body of the assistant request.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "commands/assistant.hpp"
#include "commands/gates.hpp"
#include "library/comparison.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop::commands {
namespace {

using corvale_core::record_checks::value_read;
using corvale_core::record_checks::value_read_error;

// One row of a reading table, shared by the tests of GateInput, ChatMessage and PageContext. The
// text is also printed on a mismatch, so a failing row names itself.
struct ReadCase {
  std::string text;
  std::string expected;  // "read" or the reading error
};

// GateInput reads from an object or from an array in the order id, track_id, name, lat, lon,
// heading_deg, width_m. In an object the id may be missing or null. An array needs all seven
// places, so an absent id has to be written as null there; six values are refused even though the
// id is optional. Whole numbers are accepted for the f64 members, but numbers in quotes are not.
TEST(GateRecords, GateInputReading) {
  const ReadCase cases[] = {
      {R"({"track_id":"t","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})", "read"},
      {R"({"id":null,"track_id":"t","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4,"x":[]})", "read"},
      {R"([null,"t","A",1,2,3,4])", "read"},
      {R"(["g","t","A",1,2,3])", "invalid length 6, expected struct GateInput with 7 elements"},
      {R"(["g","t","A",1,2,3,4,5])", "invalid length 8, expected fewer elements in array"},
      {R"({"track_id":"t","lat":1,"lon":2,"heading_deg":3,"width_m":4})", "missing field `name`"},
      {R"({"track_id":"t","name":"A","lat":"1","lon":2,"heading_deg":3,"width_m":4})",
       "invalid type: string \"1\", expected f64"},
      {R"({"id":7,"track_id":"t","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})",
       "invalid type: integer `7`, expected a string"},
      {"[]", "invalid length 0, expected struct GateInput with 7 elements"},
      {R"("gate")", "invalid type: string \"gate\", expected struct GateInput"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(value_read_error<GateInput>(c.text), c.expected) << c.text;
}

// Each case spoils one member of an input that is otherwise sound, so the refusal can come only
// from the check for that member.
TEST(GateRecords, GateFromInputChecksInOrder) {
  // The values sit close to the rules: 359.5 is just under the excluded 360, and the name has
  // outer spaces that must be trimmed before it is stored.
  const GateInput sound{std::nullopt, "00000000-0000-4000-8000-000000000002", " North ", 45.5, 9.25, 359.5, 10.0};
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(GateInput&);
    std::string refusal;  // empty: stored
  };
  // The blank name ends in a no-break space, so a trim that knows only ASCII white space would let
  // it through. The NaN case matters because comparisons such as lon > 180 are false for NaN; a
  // check written only as "refuse when outside" would accept it.
  const Case cases[] = {
      {"a new gate", [](GateInput&) {}, ""},
      {"an upper-case id", [](GateInput& g) { g.id = "6F1C2A3B4D5E4F6081728394A5B6C7D8"; }, ""},
      {"an id that is no UUID", [](GateInput& g) { g.id = "gate-1"; }, "The gate's id is not valid."},
      {"a track that is no UUID", [](GateInput& g) { g.track_id = "lonato"; }, "The gate's track is not valid."},
      {"a blank name", [](GateInput& g) { g.name = " \t\u00a0"; }, "A gate needs a name."},
      {"off the globe", [](GateInput& g) { g.lat = 91.0; }, "The gate's position is not a place on the map."},
      {"a position that is not a number", [](GateInput& g) { g.lon = std::numeric_limits<double>::quiet_NaN(); },
       "The gate's position is not a place on the map."},
      {"heading 360", [](GateInput& g) { g.heading_deg = 360.0; },
       "The gate's direction must be at least 0 and less than 360 degrees."},
      {"width 0.5", [](GateInput& g) { g.width_m = 0.5; }, "The gate's width must be at least 1 m and at most 200 m."},
      {"width 200.5", [](GateInput& g) { g.width_m = 200.5; },
       "The gate's width must be at least 1 m and at most 200 m."},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy, so a change never carries over into the next row.
    GateInput input = sound;
    c.change(input);
    auto gate = gate_from_input(input);
    EXPECT_EQ(gate ? "" : gate.error(), c.refusal) << c.what;
  }

  GateInput named = sound;
  named.id = "6F1C2A3B4D5E4F6081728394A5B6C7D8";
  // The stored gate shows what the checks normalise: 32 upper-case digits become the hyphenated
  // lower-case form, " North " becomes "North", and the width is written as 10.0 with its decimal.
  EXPECT_EQ(json::to_json(gate_from_input(named).value()).value(),
            R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_id":"00000000-0000-4000-8000-000000000002",)"
            R"("name":"North","lat":45.5,"lon":9.25,"heading_deg":359.5,"width_m":10.0})");
  // Without an id each call makes a new version 4 UUID, so the same input converted twice gives
  // two different gates.
  const Gate fresh = gate_from_input(sound).value();
  EXPECT_NE(fresh.id, gate_from_input(sound).value().id);
  EXPECT_EQ(fresh.id.version(), 4);
}

// Every member is written even when it has nothing to show: lists as [] and the missing notice as
// null.
TEST(GateRecords, GateOptionsInDeclaredOrder) {
  EXPECT_EQ(json::to_json(GateOptions{}).value(),
            R"({"drawn":[],"sector_ends":[],"sector_notice":null,"corners":[]})");
  GateOptions options;
  // The offsets are added to the position and leave the heading alone: 45.5 + 0.5 = 46.0 and 9.25
  // - 0.25 = 9.0. These numbers are exact in binary, which lets the test compare the written text.
  options.sector_ends = corvale_core::library::shifted_sector_ends({{45.5, 9.25, 90.0}}, 0.5, -0.25);
  options.corners = {{3, std::nullopt, 45.5, 9.25}, {4, "Hairpin", 45.75, 9.5}};
  EXPECT_EQ(json::to_json(options).value(),
            R"({"drawn":[],"sector_ends":[{"lat":46.0,"lon":9.0,"heading":90.0}],"sector_notice":null,"corners":[)"
            R"({"number":3,"name":null,"lat":45.5,"lon":9.25},{"number":4,"name":"Hairpin","lat":45.75,"lon":9.5}]})");
  // The offset applies only when both values are there and finite.
  const std::vector<corvale_core::SectorBoundary> ends{{45.5, 9.25, 90.0}};
  // One usable offset is not applied by itself: with 0.5 for the latitude and no longitude offset,
  // the latitude stays at 45.5 as well.
  EXPECT_EQ(corvale_core::library::shifted_sector_ends(ends, 0.5, std::nullopt), ends);
  EXPECT_EQ(corvale_core::library::shifted_sector_ends(ends, std::numeric_limits<double>::infinity(), 0.5), ends);
}

// The two records differ in how strict they are. ChatMessage needs both members in either form,
// while PageContext has only optional ones, so "{}", "[]" and a short array all read, and only a
// sixth array element is too many.
TEST(AssistantRecords, MessagesAndContextReading) {
  const ReadCase messages[] = {
      {R"({"role":"user","content":"Hi"})", "read"},
      {R"(["user","Hi"])", "read"},
      {R"(["user"])", "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"(["user","Hi","x"])", "invalid length 3, expected fewer elements in array"},
      {R"({"role":"user"})", "missing field `content`"},
      {R"({"role":"user","content":5})", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected struct ChatMessage"},
  };
  for (const ReadCase& c : messages) EXPECT_EQ(value_read_error<ChatMessage>(c.text), c.expected) << c.text;
  EXPECT_EQ(value_read<ChatMessage>(R"(["user","Hi"])"), (ChatMessage{"user", "Hi"}));
  // A single message is not taken as a list of one; the list has to be an array.
  EXPECT_EQ(value_read_error<std::vector<ChatMessage>>(R"({"role":"user"})"), "invalid type: map, expected a sequence");

  const ReadCase contexts[] = {
      {"{}", "read"},
      {"[]", "read"},
      {R"(["s","l",null,"Lonato","Heat"])", "read"},
      {R"(["s","l",null,"Lonato","Heat",1])", "invalid length 6, expected fewer elements in array"},
      {R"({"lap_id":7})", "invalid type: integer `7`, expected a string"},
      {"true", "invalid type: boolean `true`, expected struct PageContext"},
  };
  for (const ReadCase& c : contexts) EXPECT_EQ(value_read_error<PageContext>(c.text), c.expected) << c.text;
  // The array fills session_id, lap_id, track_id, track_name and session_name in that order, and
  // places beyond its end stay empty.
  EXPECT_EQ(value_read<PageContext>(R"(["s","l"])"), (PageContext{"s", "l", {}, {}, {}}));
}

// The body is built as a JSON value and its members come out in alphabetical order, for example
// content before role, unlike the gate records with their declared order. No context is written as
// null, whereas a context with nothing set is written as {}.
TEST(AssistantRecords, RequestBody) {
  const auto body = [](const std::vector<ChatMessage>& messages, const std::optional<PageContext>& context) {
    return json::write_value(assistant_request_body(messages, context));
  };
  EXPECT_EQ(body({}, std::nullopt), R"({"context":null,"messages":[]})");
  EXPECT_EQ(body({{"user", "Hi"}, {"assistant", "Hello \"there\""}}, PageContext{}),
            R"({"context":{},"messages":[{"content":"Hi","role":"user"},)"
            R"({"content":"Hello \"there\"","role":"assistant"}]})");
  // Unset members are left out of the context and not written as null.
  EXPECT_EQ(body({}, PageContext{{}, {}, {}, "Lonato", {}}), R"({"context":{"track_name":"Lonato"},"messages":[]})");
  EXPECT_EQ(body({}, PageContext{"s", "l", "t", "Lonato", "Heat"}),
            R"({"context":{"lap_id":"l","session_id":"s","session_name":"Heat","track_id":"t","track_name":"Lonato"},)"
            R"("messages":[]})");
}

// Arguments arrive as parsed values, which keep one member per name; read from text, each record
// refuses a repeated member and skips unknown ones.
TEST(ArgumentRecords, TextFormRefusesRepeatedMembersAndSkipsUnknownOnes) {
  using corvale_core::record_checks::read_error;
  // The column is that of the closing quote of the second name, the 18th character. The repeat is
  // reported even though track_id and other required members are missing, because it is met while
  // reading, before the end of the object.
  EXPECT_EQ(read_error<GateInput>(R"({"name":"A","name":"B"})"), "duplicate field `name` at line 1 column 18");
  EXPECT_EQ(read_error<GateInput>(R"({"x":{},"track_id":"t","name":"A","lat":1,"lon":2,"heading_deg":3,"width_m":4})"),
            "read");
  EXPECT_EQ(read_error<ChatMessage>(R"({"role":"a","content":"b","role":"c"})"),
            "duplicate field `role` at line 1 column 32");
  EXPECT_EQ(read_error<ChatMessage>(R"({"role":"a","content":"b","x":1})"), "read");
  // A null still counts as the first occurrence, so a later value for the same member is refused
  // and does not replace it.
  EXPECT_EQ(read_error<PageContext>(R"({"lap_id":null,"lap_id":"l"})"), "duplicate field `lap_id` at line 1 column 23");
  EXPECT_EQ(read_error<PageContext>(R"({"x":1})"), "read");
}

}  // namespace
}  // namespace corvale_desktop::commands
