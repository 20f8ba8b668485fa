// The change-feed page and the push result as the journal reads them out of the cloud's answers.

#include <gtest/gtest.h>

#include <string_view>

#include "sync/journal.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop {
namespace {

using namespace corvale_desktop::sync;

using corvale_core::record_checks::json_value;

using corvale_core::FeedLap;
using corvale_core::record_checks::Refusal;
using corvale_core::record_checks::read_error;
using corvale_core::record_checks::value_read_error;

// A text that can't be read as a page marks the test failed with the text and the reader's
// message, and then yields a default PullPage, so the caller's comparisons still run and no error
// value is dereferenced. The text goes through json_value first, so the reader walks a finished
// JSON value and not the raw characters.
PullPage page(std::string_view text) {
  auto read = sync::read_pull_page(json_value(text));
  if (!read) ADD_FAILURE() << text << ": " << json::to_string(read.error());
  return read.value_or(PullPage{});
}

// Works as page does, for one push result: a refusal is reported with its text, and the default
// EditResult lets the test go on.
EditResult result(std::string_view text) {
  auto read = sync::read_edit_result(json_value(text));
  if (!read) ADD_FAILURE() << text << ": " << json::to_string(read.error());
  return read.value_or(EditResult{});
}

// Reads each text as a T from a finished JSON value and compares the whole message, so the wording
// is part of what is pinned. T can be a nested record such as FeedAlias, which is then tested
// without a page around it. The text is printed with a mismatch because the cases share one line.
template <class T>
void expect_value_refusals(std::initializer_list<Refusal> refusals) {
  for (const Refusal& r : refusals) EXPECT_EQ(value_read_error<T>(r.text), r.error) << r.text;
}

TEST(PullPageReading, MembersDefaultsAndForms) {
  // The horizon is the one member a page can't do without; the others keep their defaults.
  const PullPage only_horizon{.horizon = "h1"};
  EXPECT_EQ(page(R"({"horizon":"h1"})"), only_horizon);
  // A null next_page equals a missing one, and a member with an unknown name is skipped whatever
  // it holds, even when a known name such as records is nested in it.
  EXPECT_EQ(page(R"({"horizon":"h1","next_page":null,"extra":[1,{"records":5}]})"), only_horizon);
  // A record may also come as a list in member order: records, tombstones, aliases, horizon,
  // next_page, complete. The last two are left out here and take their defaults.
  EXPECT_EQ(page(R"([[],[],[],"h1"])"), only_horizon);
  // A repeated member reaches the reader once, with its last value; read from text it is refused.
  EXPECT_EQ(page(R"({"horizon":"a","horizon":"h1"})"), only_horizon);
  // Column 24 is the closing quote of the second name: the brace takes 1, the first name 2 to 10,
  // the colon 11, "a" 12 to 14, the comma 15 and the repeated name 16 to 24.
  EXPECT_EQ(read_error<PullPage>(R"({"horizon":"a","horizon":"b"})"),
            "duplicate field `horizon` at line 1 column 24");

  // Every member is given, in an order other than the declared one, and nested records mix the
  // object and the list form, as the two aliases show.
  const PullPage full = page(R"({"complete":true,"next_page":"p2","horizon":"h2",
      "records":[{"record_type":"lap","record_id":"r1","record_revision":-5,"unknown":{"a":1}},
                 {"record_type":"lap","record_id":"r2","session_id":"s1","record_revision":7,
                  "groups":{"b":2.5,"a":{"x":[1,null]}},"lap":{"lap_number":2,"lap_time_ms":61000,"lap_count":9}}],
      "tombstones":[{"session_id":"s2","file_hash":null,"deleted_at":"D","purged_at":"P"}],
      "aliases":[{"session_id":"s3","alias_of":"s4"},["s5","s6",true]]})");
  // Stops the test here on a wrong count, since the lines below index both records.
  ASSERT_EQ(full.records.size(), 2u);
  // Revisions are signed, so -5 is kept. The missing session_id becomes an empty string, while the
  // missing lap becomes nullopt.
  EXPECT_EQ(full.records[0], (FeedRecord{"lap", "r1", "", -5, {}, std::nullopt}));
  // Groups stay free-form JSON and are written back with sorted keys: b came before a in the page
  // and follows it here.
  EXPECT_EQ(json::write_value(full.records[1].groups), R"({"a":{"x":[1,null]},"b":2.5})");
  EXPECT_EQ(full.records[1].lap, (FeedLap{2, 61000, std::nullopt, 9}));
  EXPECT_EQ(full.tombstones, (std::vector<FeedTombstone>{{"s2", std::nullopt, "D", "P"}}));
  // The first alias has no removed member and gets false; the second gives true as its third list
  // element.
  EXPECT_EQ(full.aliases, (std::vector<FeedAlias>{{"s3", "s4", false}, {"s5", "s6", true}}));
  EXPECT_EQ(full.next_page, "p2");
  EXPECT_TRUE(full.complete);
  EXPECT_EQ(full.scope, std::nullopt);  // the pull step sets it
  EXPECT_EQ(page(R"({"horizon":"h","records":[{"record_type":"t","record_id":"r","record_revision":1,"lap":null}]})")
                .records[0]
                .lap,
            std::nullopt);
}

TEST(PullPageReading, Refusals) {
  // Null stands for a missing value just where the member is optional. Thus records may be left
  // out but not be null, while next_page may be either. The length in a too-short list's message
  // is the zero-based place of the first required member not reached: [[],[]] has two elements,
  // aliases at place 2 has a default, horizon at place 3 has none, so it says 3.
  expect_value_refusals<PullPage>({
      {"{}", "missing field `horizon`"},
      {R"({"horizon":null})", "invalid type: null, expected a string"},
      {R"({"horizon":"h","records":null})", "invalid type: null, expected a sequence"},
      {R"({"horizon":"h","complete":null})", "invalid type: null, expected a boolean"},
      {R"({"horizon":"h","next_page":4})", "invalid type: integer `4`, expected a string"},
      {"[[],[]]", "invalid length 3, expected struct PullPage with 6 elements"},
      {R"([[],[],[],"h",null,false,1])", "invalid length 7, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct PullPage"},
      {R"("page")", "invalid type: string \"page\", expected struct PullPage"},
      // The member whose name sorts first reports; missing members only after every present one.
      {R"({"horizon":5,"complete":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"records":[{}],"aliases":5})", "invalid type: integer `5`, expected a sequence"},
      {R"({"records":[{}],"horizon":"h"})", "missing field `record_type`"},
      // One bad element refuses the whole page.
      {R"({"horizon":"h","records":[{"record_type":"t","record_id":"r","record_revision":1},
                                      {"record_type":"t","record_revision":2}]})",
       "missing field `record_id`"},
  });
  // Completes a page with one record that has its type and id but no record_revision, so the
  // members passed in must supply the revision unless its absence is the case.
  const auto record = [](std::string_view members) {
    return std::string(R"({"horizon":"h","records":[{"record_type":"t","record_id":"r",)") + std::string(members) +
           "}]}";
  };
  // The texts are put together at run time, so the pairs own them as strings. A whole number
  // written as 3.0 or 1e3 counts as floating point and is refused. 9223372036854775808 is one
  // above the largest i64, so its type is right and its value is not, which changes the message's
  // opening.
  const std::pair<std::string, std::string_view> record_refusals[] = {
      {record(R"("record_revision":3.0)"), "invalid type: floating point `3.0`, expected i64"},
      {record(R"("record_revision":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {record(R"("record_revision":1e3)"), "invalid type: floating point `1000.0`, expected i64"},
      {record(R"("record_revision":"3")"), "invalid type: string \"3\", expected i64"},
      {record(R"("record_revision":1,"lap":5)"), "invalid type: integer `5`, expected struct FeedLap"},
      {record(R"("record_revision":1,"lap":[1,2])"), "invalid length 3, expected struct FeedLap with 4 elements"},
      {record(R"("record_revision":1,"groups":[])"), "invalid type: sequence, expected a map"},
      {record(R"("record_revision":1,"session_id":null)"), "invalid type: null, expected a string"},
      {record(R"("groups":{})"), "missing field `record_revision`"},
  };
  for (const auto& [text, error] : record_refusals) EXPECT_EQ(value_read_error<PullPage>(text), error) << text;
  // The revision, at place 3, is the first required member that the three elements don't reach.
  expect_value_refusals<FeedRecord>({{R"(["t","r","s"])", "invalid length 3, expected struct FeedRecord with 6 elements"}});
  // A tombstone may lack its file_hash, but not its purged_at, in either form.
  expect_value_refusals<FeedTombstone>({
      {R"({"session_id":"s","deleted_at":"D"})", "missing field `purged_at`"},
      {R"(["s",null,"D"])", "invalid length 3, expected struct FeedTombstone with 4 elements"},
  });
  // The removed flag may be missing but not null. Three elements fill an alias, so a fourth is
  // refused and not ignored, unlike an unknown member of an object.
  expect_value_refusals<FeedAlias>({
      {R"({"session_id":"s","alias_of":"a","removed":null})", "invalid type: null, expected a boolean"},
      {R"(["s"])", "invalid length 1, expected struct FeedAlias with 3 elements"},
      {R"(["s","a",false,1])", "invalid length 4, expected fewer elements in array"},
  });
}

TEST(EditResultReading, MembersDefaultsAndForms) {
  // The two nullptr members are value and stamp, which hold JSON null when the answer leaves them
  // out. The optional reason and record_revision are nullopt instead.
  const EditResult bare{"e1", "applied", std::nullopt, "session", "s1", "notes", nullptr, nullptr, std::nullopt};
  EXPECT_EQ(result(R"({"edit_id":"e1","outcome":"applied","record_type":"session","record_id":"s1","group":"notes"})"),
            bare);
  EXPECT_EQ(result(R"({"edit_id":"e1","outcome":"applied","reason":null,"record_type":"session","record_id":"s1",
                       "group":"notes","value":null,"record_revision":null,"later":[1]})"),
            bare);
  // Six elements reach as far as group, the last required member; value, stamp and record_revision
  // fall back to their defaults.
  EXPECT_EQ(result(R"(["e1","applied",null,"session","s1","notes"])"), bare);

  // All nine places are filled, which shows the list order at its end: group, value, stamp,
  // record_revision.
  const EditResult full = result(R"(["e1","refused","stale","lap","l1","bio",{"b":[1,"x"],"a":2},7,12])");
  EXPECT_EQ(full.reason, "stale");
  EXPECT_EQ(json::write_value(full.value), R"({"a":2,"b":[1,"x"]})");
  EXPECT_EQ(full.stamp, json::JsonValue(7));
  EXPECT_EQ(full.record_revision, 12);
  // The value may be JSON of many kinds, and writing it back gives the same text. The object above
  // is the case where the text changes, because its keys get sorted.
  for (std::string_view value : {R"([1,2])", "2.5", R"("text")", "false"}) {
    const std::string text = std::string(R"({"edit_id":"e","outcome":"o","record_type":"t","record_id":"r","group":"g","value":)") +
                             std::string(value) + "}";
    EXPECT_EQ(json::write_value(result(text).value), value);
  }
}

TEST(EditResultReading, Refusals) {
  // Five elements stop short of group at place 5, so the message says 5. With two elements the
  // optional reason at place 2 is passed over and record_type at place 3 is reported, hence 3.
  expect_value_refusals<EditResult>({
      {R"({"edit_id":"e","outcome":"o","record_type":"t","record_id":"r"})", "missing field `group`"},
      {R"({"outcome":"o","record_type":"t","record_id":"r","group":"g"})", "missing field `edit_id`"},
      {R"({"edit_id":null,"outcome":"o","record_type":"t","record_id":"r","group":"g"})",
       "invalid type: null, expected a string"},
      {R"({"edit_id":"e","outcome":"o","record_type":"t","record_id":"r","group":"g","record_revision":7.5})",
       "invalid type: floating point `7.5`, expected i64"},
      {R"({"edit_id":"e","outcome":"o","record_type":"t","record_id":"r","group":"g","reason":false})",
       "invalid type: boolean `false`, expected a string"},
      {"4", "invalid type: integer `4`, expected struct EditResult"},
      {R"(["e","o",null,"t","r"])", "invalid length 5, expected struct EditResult with 9 elements"},
      {R"(["e","o"])", "invalid length 3, expected struct EditResult with 9 elements"},
      {R"(["e","o",null,"t","r","g",null,null,null,1])", "invalid length 10, expected fewer elements in array"},
  });
  // Both members hold the same "e", yet the repeat is refused: the name decides, not the value.
  EXPECT_EQ(read_error<EditResult>(R"({"edit_id":"e","edit_id":"e"})"),
            "duplicate field `edit_id` at line 1 column 24");
}

}  // namespace
}  // namespace corvale_desktop
