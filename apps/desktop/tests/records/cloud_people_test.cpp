// The account's drivers, kart profiles, tyre makes and setup field definitions, the answers to a
// line proposal, the track view body, and the lists of a change-feed page.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/records/line_proposals.hpp"
#include "cloud/records/people.hpp"
#include "cloud/records/setup_fields.hpp"
#include "cloud_cases.hpp"
#include "seam/track_view_body.hpp"
#include "sync/journal.hpp"

namespace corvale_desktop::cloud {
namespace {

using namespace corvale_desktop::sync;

using testing::bytes_outcome;
using testing::outcome;
using testing::value_outcome;

// Pins how the people, setup field, line proposal, track view and change-feed records are read, by
// tables of input text and expected result. Cases go through one of three readers: from text, from
// bytes, or from an already parsed JSON value. The first two give errors with a line and column;
// the third, used for the change feed, gives them without. The tables set apart members that may
// be left out from members that may be null, and show that one bad element refuses the whole list.
TEST(PeopleRecords, ReadingTable) {
  // What a driver given just id and name is written as: first_name and short_name_source get
  // default texts, the other names null. The first case expects it twice, once from an object with
  // an undeclared created_at and once from the array ["d1","Ana"].
  constexpr std::string_view kBareDriver =
      R"({"id":"d1","name":"Ana","first_name":"","middle_names":null,"last_name":null,"short_name":null,"short_name_source":"auto"})";
  // Having a default does not mean accepting null: first_name may be left out, yet
  // "first_name":null is refused. Arrays may stop after the required members, so
  // ["k2","Other",null,"X30"] gives a kart with an engine and no class, but ["d1"] lacks the name.
  // An extra value is refused too, at column 41 where the eighth one begins. MakesAnswer takes
  // neither a missing or null list nor a null within it.
  testing::expect_cases({
      {outcome<std::vector<CloudDriver>>, R"([{"name":"Ana","id":"d1","created_at":{"a":[1]}},["d1","Ana"]])",
       std::string("[") + std::string(kBareDriver) + "," + std::string(kBareDriver) + "]"},
      {outcome<CloudDriver>, R"({"id":"d1","name":"Ana","first_name":"A","middle_names":"B","last_name":"C","short_name":null,"short_name_source":"typed"})",
       R"({"id":"d1","name":"Ana","first_name":"A","middle_names":"B","last_name":"C","short_name":null,"short_name_source":"typed"})"},
      {outcome<CloudDriver>, R"(["d1","Ana","A",null,null,"AN","manual"])",
       R"({"id":"d1","name":"Ana","first_name":"A","middle_names":null,"last_name":null,"short_name":"AN","short_name_source":"manual"})"},
      {outcome<CloudDriver>, R"(["d1"])", "invalid length 1, expected struct CloudDriver with 7 elements at line 1 column 6"},
      {outcome<CloudDriver>, R"(["d1","Ana","A",null,null,"AN","manual",1])", "trailing characters at line 1 column 41"},
      {outcome<CloudDriver>, "{}", "missing field `id` at line 1 column 2"},
      {outcome<CloudDriver>, R"({"id":"d1","name":"a","name":"a"})", "duplicate field `name` at line 1 column 28"},
      {outcome<CloudDriver>, R"({"id":"d1","name":"a","first_name":null})", "invalid type: null, expected a string at line 1 column 39"},
      {outcome<CloudDriver>, R"({"id":"d1","name":"a","short_name_source":null})",
       "invalid type: null, expected a string at line 1 column 46"},
      {outcome<std::vector<CloudDriver>>, R"([{"id":"d1","name":"a"},{"id":"d2"}])", "missing field `name` at line 1 column 35"},
      {outcome<std::vector<CloudDriver>>, "null", "invalid type: null, expected a sequence at line 1 column 4"},
      {outcome<std::vector<CloudDriver>>, "[] x", "trailing characters at line 1 column 4"},

      {outcome<std::vector<CloudKartProfile>>, R"([{"id":"k1","name":"Kart","class":"KZ2"},["k2","Other",null,"X30"]])",
       R"([{"id":"k1","name":"Kart","chassis":null,"engine":null,"class":"KZ2","engine_class":null},)"
       R"({"id":"k2","name":"Other","chassis":null,"engine":"X30","class":null,"engine_class":null}])"},
      {outcome<CloudKartProfile>, R"({"id":"k1","name":"Kart","class":5})", "invalid type: integer `5`, expected a string at line 1 column 34"},
      {outcome<CloudKartProfile>, R"({"id":"k1"})", "missing field `name` at line 1 column 11"},

      {bytes_outcome<MakesAnswer>, R"({"makes":["Vega","MG",""],"updated":1})", R"({"makes":["Vega","MG",""]})"},
      {bytes_outcome<MakesAnswer>, R"({"makes":[]})", R"({"makes":[]})"},
      {bytes_outcome<MakesAnswer>, R"([])", "invalid length 0, expected struct MakesAnswer with 1 element at line 1 column 2"},
      {bytes_outcome<MakesAnswer>, R"({})", "missing field `makes` at line 1 column 2"},
      {bytes_outcome<MakesAnswer>, R"({"makes":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {bytes_outcome<MakesAnswer>, R"({"makes":["a",null]})", "invalid type: null, expected a string at line 1 column 18"},
  });
}

// A definition needs id, field_key, label and created_at; the rest falls back to null, to the type
// text or to sort order 0. In array form created_at comes last, so the array has to run to its
// ninth element even when the values before it are optional.
TEST(SetupFieldRecords, ReadingTable) {
  // sort_order is a signed 32-bit number: -2147483648 is read and 2147483648, one past the upper
  // end, is refused by value. 2.5 and -0 are refused by type, as -0 is read as the floating point
  // -0.0. options keeps whatever JSON it was given, so false stays false and does not become null.
  // A null field_type fails at column 19, where the value ends, before the missing id could be
  // noticed.
  testing::expect_cases({
      {outcome<std::vector<CloudFieldDefinition>>, "[]", "[]"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"id":"f1","field_key":"k","label":"L","created_at":"C","updated_at":"U"}])",
       R"([{"id":"f1","user_id":null,"field_key":"k","label":"L","field_type":"text","unit":null,"options":null,"sort_order":0,"created_at":"C"}])"},
      {outcome<std::vector<CloudFieldDefinition>>,
       R"([["f1","u1","k","L","select","bar",{"choices":[1,[2]]},-2147483648,"C"],{"id":"f2","field_key":"k","label":"L","created_at":"C","options":false}])",
       R"([{"id":"f1","user_id":"u1","field_key":"k","label":"L","field_type":"select","unit":"bar","options":{"choices":[1,[2]]},"sort_order":-2147483648,"created_at":"C"},)"
       R"({"id":"f2","user_id":null,"field_key":"k","label":"L","field_type":"text","unit":null,"options":false,"sort_order":0,"created_at":"C"}])"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([["f1","u1","k","L","select","bar",null,1]])",
       "invalid length 8, expected struct CloudFieldDefinition with 9 elements at line 1 column 42"},
      {outcome<std::vector<CloudFieldDefinition>>, "{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"id":"f1","field_key":"k","created_at":"C"}])", "missing field `label` at line 1 column 45"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"field_key":"k","created_at":"C"}])", "missing field `id` at line 1 column 35"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"field_type":null}])", "invalid type: null, expected a string at line 1 column 19"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"sort_order":2.5}])", "invalid type: floating point `2.5`, expected i32 at line 1 column 18"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"sort_order":2147483648}])",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 25"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"sort_order":-0}])", "invalid type: floating point `-0.0`, expected i32 at line 1 column 17"},
      {outcome<std::vector<CloudFieldDefinition>>, R"([{"unit":"a","unit":"a"}])", "duplicate field `unit` at line 1 column 19"},
  });
}

// An error body may lack both members as an object, yet as an array it must hold both. An
// acknowledgement needs id and state, and its track_id may be absent or null in an object. The
// state is kept as written, so "Open" does not become "open".
TEST(LineProposalAnswers, ReadingTable) {
  // The id in its one written form, lower case with hyphens, whichever accepted spelling came in.
  // An absent track_id is written as null, which lets the first two acknowledgement cases share
  // this text.
  constexpr std::string_view kAck = R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","state":"open","track_id":null})";
  // A UUID is first judged by its length: 32 bare digits, 36 with hyphens, or 38 with hyphens and
  // braces are read here. Braces around bare digits make 32 + 2 = 34 characters, which fits no
  // form, and a lost digit leaves 31. Both errors point at the closing quote of the id, columns 42
  // and 39.
  testing::expect_cases({
      {outcome<ProposalErrorBody>, "{}", R"({"error":null,"code":null})"},
      {outcome<ProposalErrorBody>, R"({"code":"source_session_pending","error":"wait","detail":{}})",
       R"({"error":"wait","code":"source_session_pending"})"},
      {outcome<ProposalErrorBody>, R"(["e",null])", R"({"error":"e","code":null})"},
      {outcome<ProposalErrorBody>, R"(["e"])", "invalid length 1, expected struct ProposalErrorBody with 2 elements at line 1 column 5"},
      {outcome<ProposalErrorBody>, R"({"error":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {outcome<ProposalErrorBody>, R"({"code":"a","code":"b"})", "duplicate field `code` at line 1 column 18"},

      {outcome<ProposalAcknowledgement>, R"({"id":"6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8","state":"open","created_at":"T"})", kAck},
      {outcome<ProposalAcknowledgement>, R"({"id":"{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}","state":"open","track_id":null})", kAck},
      {outcome<ProposalAcknowledgement>, R"(["6f1c2a3b4d5e4f6081728394a5b6c7d8","Open","00000000000040008000000000000001"])",
       R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","state":"Open","track_id":"00000000-0000-4000-8000-000000000001"})"},
      {outcome<ProposalAcknowledgement>, R"({"id":"{6f1c2a3b4d5e4f6081728394a5b6c7d8}","state":"open"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 34 at line 1 column 42"},
      {outcome<ProposalAcknowledgement>, R"({"id":"6f1c2a3b4d5e4f6081728394a5b6c7d","state":"open"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 31 at line 1 column 39"},
      {outcome<ProposalAcknowledgement>, R"({"id":null,"state":"open"})", "invalid type: null, expected a formatted UUID string at line 1 column 10"},
      {outcome<ProposalAcknowledgement>, R"({"id":"6f1c2a3b4d5e4f6081728394a5b6c7d8"})", "missing field `state` at line 1 column 41"},
      {outcome<ProposalAcknowledgement>, R"(["6f1c2a3b4d5e4f6081728394a5b6c7d8","open"])",
       "invalid length 2, expected struct ProposalAcknowledgement with 3 elements at line 1 column 43"},
      {outcome<ProposalAcknowledgement>, R"({"state":"a","state":"b"})", "duplicate field `state` at line 1 column 20"},
  });
}

// The body has one member, and leaving it out gives the same record as sending null. As an array
// it has to be there: [] is refused while {} is read.
TEST(TrackViewBody, ReadingTable) {
  // The angle is a floating point number, so 90 is written back as 90.0, but the text "90" is not
  // converted. A body must be exactly one JSON value: an empty one ends too early, and in "{} {}"
  // the second object starts at column 4 and is refused.
  testing::expect_cases({
      {bytes_outcome<TrackViewPrefBody>, "{}", R"({"rotation_deg":null})"},
      {bytes_outcome<TrackViewPrefBody>, R"({"rotation_deg":90,"other":[1]})", R"({"rotation_deg":90.0})"},
      {bytes_outcome<TrackViewPrefBody>, R"({"rotation_deg":null})", R"({"rotation_deg":null})"},
      {bytes_outcome<TrackViewPrefBody>, "[12.5]", R"({"rotation_deg":12.5})"},
      {bytes_outcome<TrackViewPrefBody>, "[]", "invalid length 0, expected struct TrackViewPrefBody with 1 element at line 1 column 2"},
      {bytes_outcome<TrackViewPrefBody>, R"({"rotation_deg":"90"})", "invalid type: string \"90\", expected f64 at line 1 column 20"},
      {bytes_outcome<TrackViewPrefBody>, R"({"rotation_deg":1,"rotation_deg":2})", "duplicate field `rotation_deg` at line 1 column 32"},
      {bytes_outcome<TrackViewPrefBody>, "", "EOF while parsing a value at line 1 column 0"},
      {bytes_outcome<TrackViewPrefBody>, "{} {}", "trailing characters at line 1 column 4"},
  });
}

// These cases parse the text to a value first, which changes two things: errors name no line or
// column, and a repeated key has already been reduced to its last value. So record_type "x"
// followed by "lap" reads as "lap", where the text readers above refuse the duplicate.
TEST(ChangeFeedRecords, ReadingTable) {
  // The number in "invalid length 3" for ["lap","r"] is the place, counted from 0, of the first
  // missing element without a default: session_id at 2 has one, record_revision at 3 has not. For
  // a surplus, as in ["s","t",false,1], it is the array's full length, 4. Revisions may be
  // negative but not 7.0, and removed takes no 0 for false. Elements are read in order, so {} is
  // reported before the "x" after it.
  testing::expect_cases({
      {value_outcome<std::vector<FeedRecord>>, "[]", "[]"},
      {value_outcome<std::vector<FeedRecord>>,
       R"([{"record_type":"x","record_type":"lap","record_id":"r","record_revision":-1,"extra":{"a":1}},["driver","d1","",3,{"b":1,"a":[true]},null]])",
       R"([{"record_type":"lap","record_id":"r","session_id":"","record_revision":-1,"groups":{},"lap":null},)"
       R"({"record_type":"driver","record_id":"d1","session_id":"","record_revision":3,"groups":{"a":[true],"b":1},"lap":null}])"},
      {value_outcome<std::vector<FeedRecord>>, R"([["lap","r"]])", "invalid length 3, expected struct FeedRecord with 6 elements"},
      {value_outcome<std::vector<FeedRecord>>, R"([{"record_type":"lap","record_id":"r","record_revision":7.0}])",
       "invalid type: floating point `7.0`, expected i64"},
      {value_outcome<std::vector<FeedRecord>>, R"([{"record_type":"lap","record_id":"r","record_revision":1,"session_id":null}])",
       "invalid type: null, expected a string"},
      {value_outcome<std::vector<FeedRecord>>, R"([{"record_type":"lap","record_id":"r","record_revision":1,"lap":{"lap_number":1,"lap_time_ms":2}}])",
       "missing field `lap_count`"},
      {value_outcome<std::vector<FeedTombstone>>, R"([{"session_id":"s","file_hash":null,"deleted_at":"D","purged_at":"P"}])",
       R"([{"session_id":"s","file_hash":null,"deleted_at":"D","purged_at":"P"}])"},
      {value_outcome<std::vector<FeedTombstone>>, R"([{"session_id":"s","deleted_at":"D"}])", "missing field `purged_at`"},
      {value_outcome<std::vector<FeedAlias>>, R"([["s","t"],{"session_id":"u","alias_of":"v","removed":true}])",
       R"([{"session_id":"s","alias_of":"t","removed":false},{"session_id":"u","alias_of":"v","removed":true}])"},
      {value_outcome<std::vector<FeedAlias>>, R"([["s","t",false,1]])", "invalid length 4, expected fewer elements in array"},
      {value_outcome<std::vector<FeedAlias>>, R"([{"session_id":"s","alias_of":"t","removed":0}])",
       "invalid type: integer `0`, expected a boolean"},
      {value_outcome<std::vector<FeedAlias>>, R"([{"session_id":"s","alias_of":"t"},{},"x"])", "missing field `session_id`"},
      {value_outcome<std::vector<FeedAlias>>, R"([{"session_id":"s","alias_of":"t"},"x"])",
       "invalid type: string \"x\", expected struct FeedAlias"},
  });
}

}  // namespace
}  // namespace corvale_desktop::cloud
