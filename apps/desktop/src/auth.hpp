#pragma once

// Where the program stands with the cloud account: the answer of cloud_status, cloud_sign_in and
// set_initial_password. Written with json::to_json, members in the order below; every member is
// written, an absent value as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/time.hpp"
#include "base/json/json.hpp"

namespace corvale_desktop {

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
                         field("password_change_required", &R::password_change_required));
}

}  // namespace corvale_desktop
