#pragma once

// The one shared sign-in state: the current sign-in or none, where the account stands, and the
// cloud base address configured while signed out. Bodies copy what they need under its lock and
// never hold it across a request.
//
// Until the cloud client fills it, the program starts signed out with no configured address.

#include "auth.hpp"
#include "base/time_text.hpp"

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace corvale_desktop {

// The cloud base address when neither a sign-in nor the settings name one.
inline constexpr std::string_view kDefaultCloudBaseUrl = "https://cloud.corvale.app/api/v1";

// The current sign-in.
struct CloudSignIn {
  std::string base_url;  // without a trailing "/"
  std::string email;
  std::string name;
  std::string user_id;
  std::string access_token;
  std::optional<corvale_core::DateTime> expires_at;

  friend bool operator==(const CloudSignIn&, const CloudSignIn&) = default;
};

struct CloudState {
  mutable std::mutex mutex;
  std::optional<CloudSignIn> sign_in;
  AuthState auth_state = AuthState::signed_out;
  bool password_change_required = false;  // the account must choose its first password first
  std::optional<std::string> configured_base_url;  // kept while signed out
};

// A copy of the sign-in state.
struct CloudStateSnapshot {
  std::optional<CloudSignIn> sign_in;
  AuthState auth_state = AuthState::signed_out;
  bool password_change_required = false;
};

CloudStateSnapshot cloud_state_snapshot(const CloudState& state);
std::optional<std::string> configured_cloud_base_url(const CloudState& state);

// The base address the program talks to: the current sign-in's, else the configured one, else the
// built-in default.
std::string cloud_base_url(const CloudState& state);

// Why the sign-in guard did not run a step: its lock was unusable, there was no valid sign-in, or
// the valid sign-in was no longer the one the caller started with.
enum class SignInGuardRefusal { poisoned, not_signed_in, sign_in_changed };

// The outcome of a step run under the sign-in guard.
template <class T>
using SignInGuarded = std::expected<T, SignInGuardRefusal>;

}  // namespace corvale_desktop
