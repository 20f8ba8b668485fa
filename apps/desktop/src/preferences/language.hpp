#pragma once

// The account's language, English ("en") or Spanish ("es"): the setting "language" with the
// current word, the choice made on this computer that waits for the cloud (the setting
// `language_pending`), the process-wide cell the page reads through language_state, the language
// the page reports it renders in, and the apply of the locale the cloud reports for the account.
//
// As with the formats, a waiting choice of this account wins over the cloud's locale until the
// cloud has stored it; a choice made signed out is bound to the first account applied; a choice
// of another account gives way.
//
// Library operations run on the caller's locked connection and answer errors as text.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "cloud/records/account.hpp"
#include "preferences/formats.hpp"
#include "scope.hpp"

namespace corvale_desktop {

namespace json = corvale_core::json;

namespace cloud {
struct CloudState;
}  // namespace cloud

// The answer of language_state: the account's language, or null.
struct LanguageChoice {
  std::optional<std::string> choice;

  friend bool operator==(const LanguageChoice&, const LanguageChoice&) = default;
};

constexpr auto json_record(json::For<LanguageChoice>) {
  return json::record<LanguageChoice>("LanguageChoice", json::field("choice", &LanguageChoice::choice));
}

inline constexpr std::string_view kLanguageKey = "language";
inline constexpr std::string_view kLanguagePendingKey = "language_pending";
inline constexpr std::string_view kLanguageTarget = "corvale_desktop::language";

using cloud::PendingLanguage;

// "en" or "es", byte for byte.
bool is_language_word(std::string_view text);

// The cell of the account's language; none at start.
std::optional<std::string> account_language();
void set_account_language(std::optional<std::string> word);

// The language the page says it renders in; nothing here depends on it.
std::optional<std::string> active_language();
void set_active_language(std::string word);

// "unsupported language: {text}" for a text that is not a language word.
std::expected<void, std::string> check_language_word(std::string_view text);

// The waiting choice, or none. One that does not read, or names no language word, is removed with
// a warning and counts as none.
std::expected<std::optional<PendingLanguage>, std::string> read_pending_language(
    corvale_core::db::Connection& connection);
std::expected<void, std::string> write_pending_language(corvale_core::db::Connection& connection,
                                                        const PendingLanguage& pending);
std::expected<void, std::string> delete_pending_language(corvale_core::db::Connection& connection);
bool pending_language_matches_account(const PendingLanguage& pending, std::string_view base_url,
                                      std::string_view user_id);
// The waiting choice when it was made for this account; none otherwise (an unbound one too).
std::expected<std::optional<PendingLanguage>, std::string> pending_language_for_account(
    corvale_core::db::Connection& connection, std::string_view base_url, std::string_view user_id);

// Stores the word and its waiting choice in one transaction and sets the cell. Answers false
// (nothing written) when the word is in place with no other word waiting; refuses
// "unsupported language: {text}".
std::expected<bool, std::string> choose_language_in_library(corvale_core::db::Connection& connection,
                                                            std::string_view text,
                                                            const std::optional<corvale_core::Scope>& account,
                                                            const corvale_core::DateTime& now);

// Applies the account's locale under the waiting-choice rules; answers the new word, or none when
// the stored word did not change.
std::expected<std::optional<std::string>, std::string> apply_account_language(
    corvale_core::db::Connection& connection, std::string_view base_url, std::string_view user_id,
    const std::optional<std::string>& locale);

// Deletes the waiting choice only while it still equals the one the cloud stored.
std::expected<void, std::string> clear_confirmed_pending_language(corvale_core::db::Connection& connection,
                                                                  const PendingLanguage& sent);

// Forgets the cloud state's cached account answers, then sends "language-changed" with the word.
void emit_language_changed(cloud::CloudState& state, const EventSender& emit, std::string_view word);

// The account of the sign-in record in any state (signed in or expired); none signed out.
std::optional<corvale_core::Scope> sign_in_record_account(const cloud::CloudState& state);

// Fills the language cell from the setting at start: a language word becomes the account's and
// the active language; anything else clears the account's and leaves the active one. A failed read
// changes neither.
std::expected<void, std::string> load_language_at_start(corvale_core::db::Connection& connection);

}  // namespace corvale_desktop
