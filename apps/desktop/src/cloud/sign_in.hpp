#pragma once

// Signing this computer in to a cloud account, and out again.
//
// The sign-in's steps run in an order that decides what survives a failure: the login request
// (no token, no gate); the token into the credential store; the new sign-in installed in memory
// (from here the rest of the program uses it); the release check pointed at the new server; then,
// under one hold of the library lock, the sign-in recorded in the settings, failed uploads put
// back to pending and the account's language and formats taken over. A failure before the store
// leaves everything as it was (but the reach note and the server clock when an answer came); a
// later one keeps what was done before it. Then the notes logged once per sign-in are forgotten
// and, unless the account must choose its first password, the account's catalogues are read at
// once (tracks, people, setup fields, tyre makes, language and formats); a failed pass logs and
// never fails the sign-in. Last, a change of the language or formats cells is told to the page,
// also after a failed sign-in.
//
// The language, formats and catalogues live in modules of their own; the sign-in reaches them
// through SignInHooks, which the program fills once at start.
//
// The password lives only for the login request; neither it nor the token is ever logged.

#include "cloud/auth.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"

#include "answers/formats.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace corvale_core::library {
class LibraryConnection;
}

namespace corvale_desktop::cloud {
struct LoginUser;
}

namespace corvale_desktop::cloud {

struct CloudState;
struct CloudSignIn;

// The language and formats cells as they stand.
struct AccountPreferences {
  std::optional<std::string> language;  // the active language, if any
  answers::FormatsChange formats;

  friend bool operator==(const AccountPreferences&, const AccountPreferences&) = default;
};

// The steps of a sign-in that other modules own. An empty hook is a step with nothing to do.
struct SignInHooks {
  using LibraryStep = std::function<std::expected<void, std::string>(corvale_core::db::Connection&,
                                                                     const CloudSignIn&, const cloud::LoginUser&)>;
  using Pass = std::function<void(const CloudClient&, const CloudSignIn&)>;

  // Read before the sign-in and again at its end; a difference is sent to the page.
  std::function<AccountPreferences()> read_preferences;
  // Under the sign-in's hold of the library lock, after the settings and the upload reset: take
  // over the account's language, then its formats, under the pending-choice rules. A failure ends
  // the sign-in with its text.
  LibraryStep apply_account_language;
  LibraryStep apply_account_formats;
  // The notes that make some failures log only once: the journal statuses, the missing weather
  // feed, and the language and format refusals of this account.
  std::function<void()> clear_logged_once_statuses;
  std::function<void()> forget_missing_weather_feed_notes;
  std::function<void(const CloudSignIn&)> forget_refusal_notes_for_account;
  // The catalogue passes, in this order, each logging its own outcome. The tracks pass also gives
  // its failure's text, which the sign-in logs once more.
  std::function<std::expected<void, std::string>(const CloudClient&, const CloudSignIn&)> track_pass;
  Pass people_pass;
  Pass setup_fields_pass;
  Pass tire_makes_pass;
  Pass language_pass;
};

// The process's hooks, filled by the program at start.
SignInHooks& sign_in_hooks();

// Tells the page what changed in the language and formats cells since `before` (read with
// `read_preferences`): a language set now and different from before is handed to `activate_language`
// (when given) and sent as "language-changed" (a language that became unset sends nothing); any
// difference of the three formats sends "formats-changed" with the current values. Without a
// `before`, a reader or an `emit`, nothing is sent.
void tell_preference_changes(const std::function<AccountPreferences()>& read_preferences,
                             const std::optional<AccountPreferences>& before,
                             const std::function<void(std::string_view language)>& activate_language,
                             const std::function<void(std::string_view event, std::string payload_json)>& emit);

// What a sign-in works on.
struct SignInStates {
  std::shared_ptr<corvale_core::library::LibraryConnection> lib;
  std::shared_ptr<CloudState> state;
  std::shared_ptr<SignInStore> store;
  ServerCompatState* compat = nullptr;  // the process record when null
  const SignInHooks* hooks = nullptr;   // the process's when null
  // Sends an event to the page; none sends nothing.
  std::function<void(std::string_view event, std::string payload_json)> emit;
};

inline constexpr std::string_view kSignInNeedsAll = "the server, the email, and the password are all needed";
inline constexpr std::string_view kSignInTimedOut = "the cloud did not answer in time";

inline constexpr std::string_view kSignInFirst = "Sign in to the cloud first.";
inline constexpr std::string_view kUnexpectedPasswordAnswer = "unexpected answer to the new password";
inline constexpr std::string_view kTracksAfterSignInFailed = "could not read the cloud's tracks after signing in";

// Signs in and answers the account status, or the failure's text.
std::expected<AccountStatus, std::string> run_cloud_sign_in(const SignInStates& states, std::string_view base_url,
                                                            std::string_view email, std::string password);

// Sends the first password of an account that must choose one and, when the cloud answers a new
// token while the sign-in is unchanged, keeps it in place of the old one; answers the status. A
// refusal answers its text and signs out when the cloud says the sign-in is over (401, or the codes
// "not_required", "sign_in_again" and "account_inactive").
std::expected<AccountStatus, std::string> set_initial_password(const SignInStates& states, std::string new_password);

// Signs out: memory first, then the settings under the library lock, then the credential entry.
std::expected<void, std::string> sign_out_of_cloud(const SignInStates& states);

// The status under the library lock ("library lock" when it is poisoned).
std::expected<AccountStatus, std::string> cloud_status_body(const SignInStates& states);

}  // namespace corvale_desktop::cloud
