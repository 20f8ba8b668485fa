#pragma once

// Where the program stands with the cloud account: the answer of cloud_status, cloud_sign_in and
// set_initial_password (written with json::to_json, members in the order below; every member is
// written, an absent value as null), and the sign-in's persistence.
//
// The sign-in outlives the process: the account is kept in the settings `cloud_auth_state`,
// `cloud_base_url`, `cloud_account` and `cloud_token_expires_at`; the access token only in the
// system credential store (SignInStore), never in the library. The older key `cloud_token` is
// deleted at every load and never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "platform/credentials.hpp"

#include <expected>
#include <memory>

namespace corvale_desktop::cloud {

namespace json = corvale_core::json;

enum class AuthState : std::uint8_t { signed_out, signed_in, expired };

// "signed_out", "signed_in" or "expired".
std::string_view to_text(AuthState state);

// The library's sessions counted by sync state.
struct SessionCounts {
  std::int64_t pending = 0;
  std::int64_t uploaded = 0;
  std::int64_t duplicate = 0;
  std::int64_t needs_review = 0;
  std::int64_t failed = 0;

  friend bool operator==(const SessionCounts&, const SessionCounts&) = default;
};

constexpr auto json_record(json::For<SessionCounts>) {
  using R = SessionCounts;
  using json::field;
  return json::record<R>("SessionCounts", field("pending", &R::pending), field("uploaded", &R::uploaded),
                         field("duplicate", &R::duplicate), field("needs_review", &R::needs_review),
                         field("failed", &R::failed));
}

struct AccountStatus {
  AuthState auth_state = AuthState::signed_out;
  std::optional<std::string> email;  // of the stored account
  std::optional<std::string> name;   // of the stored account
  std::string base_url;              // the cloud base address in use
  // When the current sign-in's access token expires; none without a sign-in or an expiry. An
  // instant without an RFC 3339 text fails the writing.
  std::optional<corvale_core::DateTime> expires_at;
  std::optional<std::string> last_sync_at;      // the setting as stored
  std::optional<std::string> tracks_synced_at;  // the setting as stored
  SessionCounts counts;
  std::optional<std::string> legal_accepted_at;
  bool password_change_required = false;  // the account must choose its first password first
  // Whether this library holds an account's scope (the signed-in one or the last one), under which
  // drivers, kart profiles and track-day readings are kept, signed in or not.
  bool account_known = false;

  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;
};

constexpr auto json_record(json::For<AccountStatus>) {
  using R = AccountStatus;
  using json::field;
  return json::record<R>("AccountStatus", field("auth_state", &R::auth_state), field("email", &R::email),
                         field("name", &R::name), field("base_url", &R::base_url),
                         field("expires_at", &R::expires_at), field("last_sync_at", &R::last_sync_at),
                         field("tracks_synced_at", &R::tracks_synced_at), field("counts", &R::counts),
                         field("legal_accepted_at", &R::legal_accepted_at),
                         field("password_change_required", &R::password_change_required),
                         field("account_known", &R::account_known));
}

// "expired" and "signed_in" give those states; every other word gives signed_out.
AuthState parse_cloud_auth_state(std::string_view word);

// The credential store's entries of this program: one per account, under the application
// identifier as service and the account's e-mail address as user; the secret is the token.
class SignInStore {
 public:
  SignInStore(std::shared_ptr<platform::CredentialStore> store, std::string service)
      : store_(std::move(store)), service_(std::move(service)) {}

  // "could not store the sign-in in the keychain: " and the store's description on failure.
  std::expected<void, std::string> store_sign_in_in_credential_store(std::string_view email, std::string_view token);
  // None without an entry; "could not read the sign-in from the keychain: " ... on failure.
  std::expected<std::optional<std::string>, std::string> read_sign_in_from_credential_store(std::string_view email);
  // Done also without an entry; "could not remove the sign-in from the keychain: " ... on failure.
  std::expected<void, std::string> remove_sign_in_from_credential_store(std::string_view email);

 private:
  std::shared_ptr<platform::CredentialStore> store_;
  std::string service_;
};

struct CloudSignIn;
struct CloudState;

// The token's claims, read without checking its signature: "exp" as a UTC instant (none when the
// token has no readable claims or no whole-second "exp" within the years -9999 to 9999), and
// whether "pcr" is true.
std::optional<corvale_core::DateTime> token_expiry_from_claims(std::string_view token);
bool password_change_required_claim(std::string_view token);

// The state as stored: the account from the settings and its token from the store. Never fails:
// an unreadable account or a missing token gives the signed-out state, with the settings untouched.
void load_cloud_state(corvale_core::db::Connection& connection, SignInStore& store, CloudState& state);

// Writes the state and the sign-in (or removes the account without one, keeping the base address),
// and the account's sync scope. The first failure ends the save and is returned.
std::expected<void, std::string> save_cloud_sign_in(corvale_core::db::Connection& connection, AuthState auth,
                                                    const CloudSignIn* sign_in);

// Puts sessions whose upload failed back to pending.
std::expected<void, std::string> reset_failed_uploads(corvale_core::db::Connection& connection);

// The status, on the caller's locked connection.
std::expected<AccountStatus, std::string> build_cloud_status(corvale_core::db::Connection& connection,
                                                            const CloudState& state);

// Marks the refused sign-in expired, in memory and in `cloud_auth_state`, when it is still the
// current signed-in one; the caller holds the library lock. True when it marked it.
bool mark_sign_in_expired(corvale_core::db::Connection& connection, CloudState& state, const CloudSignIn& refused);

}  // namespace corvale_desktop::cloud
