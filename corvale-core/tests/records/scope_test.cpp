// Account records: the scope of synced rows and the track listing pass.

#include <gtest/gtest.h>

#include "testkit/record_checks.hpp"
#include "scope.hpp"

namespace corvale_core {
namespace {

using namespace record_checks;

TEST(ScopeRecords, FormsAndSameness) {
  // Reading keeps the texts as they are: trimming belongs to where the scope is made.
  const Scope scope{" https://cloud.example/api/v1/", "u\\1"};
  // One value is written three ways: an object in declared order, a bare array in that order, and
  // an object with sorted keys, which puts account_user_id before base_url. The id is u\1 in
  // memory and u\\1 once JSON escapes it.
  expect_forms(scope, R"({"base_url":" https://cloud.example/api/v1/","account_user_id":"u\\1"})",
               R"([" https://cloud.example/api/v1/","u\\1"])",
               R"({"account_user_id":"u\\1","base_url":" https://cloud.example/api/v1/"})");
  EXPECT_EQ(json::write_value(serialize_scope(scope)), built(scope));
  EXPECT_EQ(json::from_value<Scope>(serialize_scope(scope)).value(), scope);
  // Sameness is plain text equality, so a trailing slash or a capital letter in the address
  // already makes another scope.
  EXPECT_NE((Scope{"https://a", "u"}), (Scope{"https://a/", "u"}));
  EXPECT_NE((Scope{"https://a", "u"}), (Scope{"https://A", "u"}));
}

TEST(ScopeRecords, ListingSettingForms) {
  const ListingSetting with_scope{"p1", Scope{"b", "u"}};
  expect_forms(with_scope, R"({"pass_id":"p1","scope":{"base_url":"b","account_user_id":"u"}})",
               R"(["p1",["b","u"]])", R"({"pass_id":"p1","scope":{"account_user_id":"u","base_url":"b"}})");
  const ListingSetting bare{"p2", {}};
  expect_forms(bare, R"({"pass_id":"p2","scope":null})", R"(["p2",null])",
               R"({"pass_id":"p2","scope":null})");
  // Leaving out scope reads the same as an explicit null, while pass_id stays required.
  EXPECT_EQ(read_ok<ListingSetting>(R"({"pass_id":"p2"})"), bare);
}

// Columns count from 1 and mark where reading gave up: the duplicate is refused at column 26, the
// closing quote of the second key, before its value is read, and the surplus element at column 10,
// its first character.
TEST(ScopeRecords, RefusedTexts) {
  expect_refusals<Scope>({
      {R"({"base_url":null,"account_user_id":"u"})",
       "invalid type: null, expected a string at line 1 column 16"},
      {"{}", "missing field `base_url` at line 1 column 2"},
      {R"({"account_user_id":"u"})", "missing field `base_url` at line 1 column 23"},
      {R"({"base_url":"b"})", "missing field `account_user_id` at line 1 column 16"},
      {R"({"base_url":"b","base_url":"b","account_user_id":"u"})",
       "duplicate field `base_url` at line 1 column 26"},
      {R"(["b"])", "invalid length 1, expected struct Scope with 2 elements at line 1 column 5"},
      {R"(["b","u","x"])", "trailing characters at line 1 column 10"},
      {"5", "invalid type: integer `5`, expected struct Scope at line 1 column 1"},
  });
  // A field missing from the nested scope is reported at the inner closing brace, column 39, not
  // at the outer one.
  expect_refusals<ListingSetting>({
      {R"(["p1"])", "invalid length 1, expected struct ListingSetting with 2 elements at line 1 column 6"},
      {R"({"scope":null})", "missing field `pass_id` at line 1 column 14"},
      {R"({"pass_id":"p","scope":{"base_url":"b"}})", "missing field `account_user_id` at line 1 column 39"},
      {R"({"pass_id":"p","scope":5})",
       "invalid type: integer `5`, expected struct Scope at line 1 column 24"},
      {R"({"pass_id":"p"}x)", "trailing characters at line 1 column 16"},
  });
  // A value that is already parsed has no text position, so this message ends without line and
  // column.
  EXPECT_EQ(value_read_error<Scope>(R"({"base_url":1})"), "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace corvale_core
