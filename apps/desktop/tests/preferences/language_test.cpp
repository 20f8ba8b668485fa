// The language choice on a real library: the choice and its refusal, the apply of the account's
// locale under the pending rules, the confirmed clear, and the pending record that does not read.

#include <gtest/gtest.h>

#include <vector>

#include "preferences_fixture.hpp"

namespace corvale_desktop::testing {

namespace {

namespace db = corvale_core::db;


// Checks the stored language choice, from making it to clearing it once the cloud has it. A choice
// writes the word to "language" and a record with account and time to "language_pending"; the
// account's locale is then applied only if no choice of that account, or of no account yet, is
// waiting. Clearing compares the waiting record with the one that was sent, so it must be read
// before the send. The tests look at both settings and at the account language held in memory.
corvale_core::DateTime at(std::string_view text) { return corvale_core::parse_rfc3339(text).value(); }

class LanguageChoices : public PreferencesLibrary {
 protected:
  // The fixed time has nine fraction digits, so the tests also show that the record keeps them
  // all.
  std::expected<bool, std::string> choose(std::string_view word, std::optional<corvale_core::Scope> account = kAccount) {
    return with([&](db::Connection& c) {
      return choose_language_in_library(c, word, account, at("2024-05-12T10:00:00.123456789Z"));
    });
  }
  // The result has two layers: the outer one is a library error, and the inner one holds the new
  // language, or nothing if the stored one stayed.
  std::expected<std::optional<std::string>, std::string> apply(std::optional<std::string> locale,
                                                               std::string_view user = "u1") {
    return with([&](db::Connection& c) { return apply_account_language(c, kBase, user, locale); });
  }
};

TEST_F(LanguageChoices, ChoosesOnlyTheTwoWordsAndOnlyWhenSomethingChanges) {
  for (std::string_view word : {"EN", "en-GB", "fr", ""}) {
    EXPECT_EQ(choose(word), std::unexpected("unsupported language: " + std::string(word)));
  }
  EXPECT_EQ(setting("language"), "-");
  EXPECT_EQ(setting("language_pending"), "-");

  EXPECT_EQ(choose("es"), true);
  EXPECT_EQ(setting("language"), "es");
  EXPECT_EQ(setting("language_pending"), R"({"language":"es","base_url":"https://cloud.test/api/v1",)"
                                         R"("user_id":"u1","chosen_at":"2024-05-12T10:00:00.123456789Z"})");
  EXPECT_EQ(account_language(), "es");
  // Nothing is written when the stored word and the waiting one are both the chosen word already.
  EXPECT_EQ(choose("es"), false);

  // The stored word while another waits replaces the waiting one.
  set("language", "en");
  // The setting already says en, but es is still waiting. Returning early here would let the old
  // es go to the cloud, so the waiting record is replaced.
  EXPECT_EQ(choose("en", std::nullopt), true);
  EXPECT_EQ(setting("language_pending"),
            R"({"language":"en","base_url":null,"user_id":null,"chosen_at":"2024-05-12T10:00:00.123456789Z"})");
}

TEST_F(LanguageChoices, AppliesTheAccountsLocaleUnderThePendingRules) {
  struct Case {
    std::string name;
    std::string stored;   // "language", "-" for none
    std::string pending;  // "language_pending", "-" for none
    std::optional<std::string> locale;
    std::optional<std::string> answer;
    std::string language_after;
    std::string pending_after;
  };
  // The chosen time "x" is no instant, yet these records still count as readable; unlike the
  // waiting formats, the language record is not dropped for its time. The trailing slash in this
  // address still means the same account.
  const std::string mine = R"({"language":"es","base_url":"https://cloud.test/api/v1/","user_id":"u1","chosen_at":"x"})";
  const std::string theirs = R"({"language":"es","base_url":"https://cloud.test/api/v1","user_id":"u2","chosen_at":"x"})";
  const std::string unbound = R"({"language":"es","base_url":null,"user_id":null,"chosen_at":"x"})";
  const std::string bound = R"({"language":"es","base_url":"https://cloud.test/api/v1","user_id":"u1","chosen_at":"x"})";
  // A waiting record blocks the locale only if it reads and belongs to this account or to none.
  // With "theirs" stored and en from the cloud, the record is removed and en replaces es; with
  // "unbound" stored, es stays and the record gains the address and u1.
  const std::vector<Case> cases{
      {"nothing waits", "en", "-", "es", "es", "es", "-"},
      {"already in place", "es", "-", "es", std::nullopt, "es", "-"},
      {"an unknown stored text", "EN", "-", "en", "en", "en", "-"},
      {"not a language word", "en", "-", "fr", std::nullopt, "en", "-"},
      {"no locale", "en", "-", std::nullopt, std::nullopt, "en", "-"},
      {"this account's choice wins", "es", mine, "en", std::nullopt, "es", mine},
      {"a choice signed out is bound", "es", unbound, "en", std::nullopt, "es", bound},
      {"another account's choice goes", "es", theirs, "en", "en", "en", "-"},
      {"a waiting choice that does not read", "es", R"({"language":"de","chosen_at":"x"})", "en", "en", "en", "-"},
      {"a waiting text that is no JSON", "es", "{", "en", "en", "en", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("language", c.stored);
    if (c.pending == "-") {
      unset("language_pending");
    } else {
      set("language_pending", c.pending);
    }
    // The language in memory outlives a row, so it is emptied first. Otherwise a value from the
    // previous row could pass for one set by this call.
    set_account_language(std::nullopt);
    EXPECT_EQ(apply(c.locale).value(), c.answer);
    EXPECT_EQ(setting("language"), c.language_after);
    EXPECT_EQ(setting("language_pending"), c.pending_after);
    EXPECT_EQ(account_language(), c.answer);
  }
}

TEST_F(LanguageChoices, ClearsTheWaitingChoiceOnlyWhileItIsTheOneSent) {
  ASSERT_EQ(choose("es"), true);
  const auto sent = with([](db::Connection& c) { return pending_language_for_account(c, kBase, "u1"); }).value();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(with([](db::Connection& c) { return pending_language_for_account(c, kBase, "u2"); }).value(), std::nullopt);
  // Both choices carry the same time from the helper, so the sent record and the new one differ
  // only in the word, and the comparison has to include it.
  ASSERT_EQ(choose("en"), true);
  // A record that no longer matches is not an error: the call succeeds and leaves the newer choice
  // waiting for its own send.
  EXPECT_TRUE(with([&](db::Connection& c) { return clear_confirmed_pending_language(c, *sent); }).has_value());
  EXPECT_NE(setting("language_pending"), "-");
  const auto newer = with([](db::Connection& c) { return read_pending_language(c); }).value();
  EXPECT_TRUE(with([&](db::Connection& c) { return clear_confirmed_pending_language(c, *newer); }).has_value());
  EXPECT_EQ(setting("language_pending"), "-");
}

}  // namespace
}  // namespace corvale_desktop::testing
