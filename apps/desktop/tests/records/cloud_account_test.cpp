// The account's records: the account answer and the sign-in user (with the choice texts that keep
// absent, null and a text apart), the sign-in answer and the stored account, and the preference
// values that wait for the cloud.

#include <gtest/gtest.h>

#include <string>

#include "cloud/records/account.hpp"
#include "cloud_cases.hpp"
#include "preferences/formats.hpp"

namespace corvale_desktop::cloud {
namespace {

using testing::outcome;

// Reads JSON texts as account, sign-in and preference records and compares the outcome with the
// record written back or with the exact error, place included. The cases go through expect_cases,
// which calls the reader named in the case and reports the text on a mismatch. Both objects and
// arrays in member order are read, and undeclared object members are dropped. This constant is the
// written form of a user given just id, email and name: locale and password_change_required are
// written as null, while the three format choices, being absent, are left out.
constexpr std::string_view kUser = R"({"id":"u1","email":"a@b.c","name":"Ana","locale":null,"password_change_required":null})";

// The records differ in strictness. MeAnswer has no required member and takes a short array, so
// ["en",null] sets locale and date_format and leaves the rest absent. LoginResponse, LoginUser and
// CloudAccount refuse an array that ends early and an object without a required name. Keys match
// by exact case: "Name" and "Email" count as undeclared, and the error is then the missing
// lower-case key.
TEST(AccountAnswers, ReadingTable) {
  // The format choices turn other JSON into text: 1013 becomes "1013", and an object is written
  // compactly with sorted keys and 1.50 as 1.5. Locale is stricter and refuses 5. Columns show
  // when a reading stops: a repeated key fails at its closing quote, column 23 for the second
  // locale, before its value is read; a missing member fails at the closing brace. With six
  // members declared, the seventh array value begins at column 32 and is the trailing one.
  testing::expect_cases({
      // The account answer: absent choices are left out when written, null ones are null.
      {outcome<MeAnswer>, "{}", R"({"locale":null})"},
      {outcome<MeAnswer>, R"({"locale":null,"date_format":null,"privacy_accepted":"x","Locale":"es"})",
       R"({"locale":null,"date_format":null})"},
      {outcome<MeAnswer>, R"({"locale":"es","pressure_unit":1013,"date_format":true,"time_format":{"b":1,"a":[1.50]},
           "privacy_accepted_at":"2024-01-01T00:00:00Z","driver_details_hidden_from":"2024-02-01"})",
       R"({"locale":"es","date_format":"true","time_format":"{\"a\":[1.5],\"b\":1}","pressure_unit":"1013",)"
       R"("privacy_accepted_at":"2024-01-01T00:00:00Z","driver_details_hidden_from":"2024-02-01"})"},
      {outcome<MeAnswer>, R"(["en",null])", R"({"locale":"en","date_format":null})"},
      {outcome<MeAnswer>, "[]", R"({"locale":null})"},
      {outcome<MeAnswer>, R"(["en",null,null,null,null,null,null])", "trailing characters at line 1 column 32"},
      {outcome<MeAnswer>, R"({"locale":"en","locale":"es"})", "duplicate field `locale` at line 1 column 23"},
      {outcome<MeAnswer>, R"({"date_format":null,"date_format":"ymd"})", "duplicate field `date_format` at line 1 column 33"},
      {outcome<MeAnswer>, R"({"locale":5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {outcome<MeAnswer>, R"({"date_format":[1,})", "expected value at line 1 column 19"},
      {outcome<MeAnswer>, "5", "invalid type: integer `5`, expected struct MeAnswer at line 1 column 1"},

      // The sign-in answer and its user.
      {outcome<LoginResponse>, R"({"user":{"id":"u1","email":"a@b.c","name":"Ana","extra":[]},"access_token":"t","expires":1})",
       std::string(R"({"access_token":"t","user":)") + std::string(kUser) + "}"},
      {outcome<LoginResponse>, R"(["t",["u1","a@b.c","Ana","es","dmy_dot",null,12,false]])",
       R"({"access_token":"t","user":{"id":"u1","email":"a@b.c","name":"Ana","locale":"es","date_format":"dmy_dot",)"
       R"("time_format":null,"pressure_unit":"12","password_change_required":false}})"},
      {outcome<LoginResponse>, R"(["t"])", "invalid length 1, expected struct LoginResponse with 2 elements at line 1 column 5"},
      {outcome<LoginResponse>, R"({"access_token":"t","user":["u1","a@b.c"]})",
       "invalid length 2, expected struct LoginUser with 8 elements at line 1 column 41"},
      {outcome<LoginResponse>, R"({"access_token":"t","user":{}})", "missing field `id` at line 1 column 29"},
      {outcome<LoginResponse>, R"({"access_token":"t","user":{"id":"u1","email":"e","Name":"n"}})",
       "missing field `name` at line 1 column 61"},
      {outcome<LoginResponse>, R"({"access_token":"t","user":{"id":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 34"},
      {outcome<LoginResponse>, R"({"access_token":"t","user":null})",
       "invalid type: null, expected struct LoginUser at line 1 column 31"},
      {outcome<LoginResponse>, R"({"access_token":5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {outcome<LoginResponse>, R"({"access_token":null})", "invalid type: null, expected a string at line 1 column 20"},
      {outcome<LoginResponse>, R"({"access_token":"a","access_token":"b"})",
       "duplicate field `access_token` at line 1 column 34"},
      {outcome<LoginResponse>, R"({"user":{"id":"u1","email":"a@b.c","name":"Ana"}})", "missing field `access_token` at line 1 column 49"},

      // The stored account, written in its own key order.
      {outcome<CloudAccount>, R"({"user_id":"u1","name":"Ana","email":"a@b.c","since":1})",
       R"({"email":"a@b.c","name":"Ana","user_id":"u1"})"},
      {outcome<CloudAccount>, R"(["a@b.c","Ana","u1"])", R"({"email":"a@b.c","name":"Ana","user_id":"u1"})"},
      {outcome<CloudAccount>, R"(["a@b.c","Ana"])", "invalid length 2, expected struct CloudAccount with 3 elements at line 1 column 15"},
      {outcome<CloudAccount>, R"({"email":"a@b.c","user_id":"u1"})", "missing field `name` at line 1 column 32"},
      {outcome<CloudAccount>, R"({"Email":"a@b.c","name":"Ana","user_id":"u1"})", "missing field `email` at line 1 column 45"},
  });
}

// Null means different things here. AccountFormats keeps it apart from absent, so
// {"date_format":null} is written back with its null, whereas PendingFormats treats it as nothing
// waiting and gives {}. A null still counts as a use of the key: a second date_format is refused
// in both records. A waiting choice, language or format, must have chosen_at, while base_url and
// user_id may be left out and are then written as null.
TEST(PreferenceChoices, ReadingTable) {
  // In a waiting format field, monotonic_ms and boot_id are written as null when absent, but
  // sent_chosen_at and choice_seq are left out. The numbers are typed: monotonic_ms takes -5 but
  // not 1e3, which is a floating point number despite its whole value, and choice_seq is unsigned
  // and refuses -1. When several members are missing the first declared one is named, so
  // {"base_url":null} complains of language and not of chosen_at.
  testing::expect_cases({
      // The formats the cloud answers: three states each.
      {outcome<AccountFormats>, "{}", "{}"},
      {outcome<AccountFormats>, R"({"date_format":null})", R"({"date_format":null})"},
      {outcome<AccountFormats>, R"({"date_format":"ymd","time_format":12,"pressure_unit":{"u":"bar"},"other":1})",
       R"({"date_format":"ymd","time_format":"12","pressure_unit":"{\"u\":\"bar\"}"})"},
      {outcome<AccountFormats>, R"(["ymd"])", R"({"date_format":"ymd"})"},
      {outcome<AccountFormats>, R"({"date_format":null,"date_format":null})", "duplicate field `date_format` at line 1 column 33"},
      {outcome<AccountFormats>, "null", "invalid type: null, expected struct AccountFormats at line 1 column 4"},

      // The waiting language choice.
      {outcome<PendingLanguage>, R"({"language":"es","chosen_at":"2024-05-01T10:00:00Z","seq":1})",
       R"({"language":"es","base_url":null,"user_id":null,"chosen_at":"2024-05-01T10:00:00Z"})"},
      {outcome<PendingLanguage>, R"(["en","https://c/api/v1","u1","T"])",
       R"({"language":"en","base_url":"https://c/api/v1","user_id":"u1","chosen_at":"T"})"},
      {outcome<PendingLanguage>, R"(["en",null,null])", "invalid length 3, expected struct PendingLanguage with 4 elements at line 1 column 16"},
      {outcome<PendingLanguage>, R"({"base_url":null})", "missing field `language` at line 1 column 17"},
      {outcome<PendingLanguage>, R"({"language":"en"})", "missing field `chosen_at` at line 1 column 17"},
      {outcome<PendingLanguage>, R"({"language":"en","language":"es"})", "duplicate field `language` at line 1 column 27"},
      {outcome<PendingLanguage>, R"({"language":null})", "invalid type: null, expected a string at line 1 column 16"},

      // The waiting format choices (declared with the formats).
      {outcome<PendingFormats>, R"({"time_format":null})", "{}"},
      {outcome<PendingFormats>, R"({"date_format":{"value":"ymd","base_url":null,"user_id":null,"chosen_at":"T","x":1}})",
       R"({"date_format":{"value":"ymd","base_url":null,"user_id":null,"chosen_at":"T","monotonic_ms":null,"boot_id":null}})"},
      {outcome<PendingFormats>, R"({"date_format":["ymd",null,"u1","T",-5,"b","S",7]})",
       R"({"date_format":{"value":"ymd","base_url":null,"user_id":"u1","chosen_at":"T","monotonic_ms":-5,"boot_id":"b","sent_chosen_at":"S","choice_seq":7}})"},
      {outcome<PendingFormats>, R"({"date_format":["ymd",null,null]})",
       "invalid length 3, expected struct PendingField with 8 elements at line 1 column 32"},
      {outcome<PendingFormats>, R"({"date_format":{"value":"ymd","chosen_at":null}})",
       "invalid type: null, expected a string at line 1 column 46"},
      {outcome<PendingFormats>, R"({"date_format":{"value":"ymd","chosen_at":"T","monotonic_ms":1e3}})",
       "invalid type: floating point `1000.0`, expected i64 at line 1 column 64"},
      {outcome<PendingFormats>, R"({"date_format":{"value":"ymd","chosen_at":"T","choice_seq":-1}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {outcome<PendingFormats>, R"({"date_format":null,"date_format":null})", "duplicate field `date_format` at line 1 column 33"},
  });
}

}  // namespace
}  // namespace corvale_desktop::cloud
