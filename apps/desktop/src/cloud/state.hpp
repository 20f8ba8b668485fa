#pragma once

// The one shared sign-in state: the current sign-in or none, where the account stands, and the
// cloud base address configured while signed out, with three memories of the account that go with
// it (the track pass's memory, the local API's cached cloud answer and its analysis answers).
// Bodies copy what they need under its lock and never hold it across a request. Lock order: the
// library lock first, then this one.
//
// A sign-in is usable while the state is signed_in and its expiry, when known, is later than now;
// the first look that finds the expiry reached switches the state to expired, in memory only.

#include "answers/messages.hpp"
#include "base/time_text.hpp"
#include "cloud/auth.hpp"
#include "context/status.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace corvale_desktop::cloud {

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

// Two records are the same sign-in when base address, user id and token are equal; the same
// account when base address and user id are.
bool is_same_sign_in_as(const CloudSignIn& a, const CloudSignIn& b);
bool is_same_account(const CloudSignIn& a, const CloudSignIn& b);

// The one cloud answer the local API keeps, with the account it belongs to.
struct CachedCloudAnswer {
  std::string base_url;
  std::string account_user_id;
  std::int64_t stored_at_ms = 0;  // monotonic
  std::string answer;             // JSON text
};

// One cached answer of the analysis routes.
struct CachedAnalysisAnswer {
  std::string body;
  std::int64_t stored_at_ms = 0;  // monotonic
};

struct CloudState {
  mutable std::mutex mutex;
  std::optional<CloudSignIn> sign_in;
  AuthState auth_state = AuthState::signed_out;
  bool password_change_required = false;  // the account must choose its first password first
  std::optional<std::string> configured_base_url;  // kept while signed out
  std::optional<CachedCloudAnswer> cloud_answer_cache;
  std::map<std::string, std::int64_t> track_pass_memory;
  std::map<std::string, CachedAnalysisAnswer> analysis_cache;
  std::uint64_t analysis_generation = 0;  // grows each time analysis_cache is emptied
};

// The current time as the usable-sign-in rule reads it.
corvale_core::DateTime utc_now();

// A copy of the usable sign-in, or none (switching an expired one to expired).
std::optional<CloudSignIn> current_sign_in(CloudState& state, const corvale_core::DateTime& now = utc_now());
// As current_sign_in, but none while the account must change its password.
std::optional<CloudSignIn> current_sign_in_for_sync(CloudState& state,
                                                    const corvale_core::DateTime& now = utc_now());
// Whether the usable sign-in is the same sign-in as `sign_in`.
bool is_same_sign_in(CloudState& state, const CloudSignIn& sign_in, const corvale_core::DateTime& now = utc_now());

// Installs a new sign-in, signed in. Another account (or none before) empties the three memories
// and counts a new analysis generation; the same account keeps them.
void set_signed_in_state(CloudState& state, CloudSignIn sign_in, bool password_change_required);
// Signs out in memory; the configured base address stays.
void clear_sign_in_state(CloudState& state);
// Marks the sign-in expired when it is still the current one, signed in; true when it did.
bool expire_sign_in_in_memory(CloudState& state, const CloudSignIn& sign_in);
// Drops the cached cloud answer and the analysis answers (a new analysis generation); the sign-in
// and the track pass's memory stay.
void reset_account_choice_cache(CloudState& state);
// The password flag while signed in; false otherwise.
bool sign_in_requires_password_change(const CloudState& state);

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

using answers::SignInGuarded;
using answers::SignInGuardRefusal;

namespace detail {
// Under the state's lock: the usable sign-in, switching an expired one to expired.
std::optional<CloudSignIn> usable_sign_in_locked(CloudState& state, const corvale_core::DateTime& now);
}  // namespace detail

// Runs `step` while the sign-in the caller started with is still the usable one, holding the
// state's lock for the whole step (the caller already holds the library lock). Otherwise the step
// does not run.
template <class Step>
auto run_signed_in(CloudState& state, const CloudSignIn& started_with, Step&& step,
                   const corvale_core::DateTime& now = utc_now()) -> SignInGuarded<decltype(step())> {
  std::lock_guard lock(state.mutex);
  auto usable = detail::usable_sign_in_locked(state, now);
  if (!usable) return std::unexpected(SignInGuardRefusal::not_signed_in);
  if (!is_same_sign_in_as(*usable, started_with)) return std::unexpected(SignInGuardRefusal::sign_in_changed);
  if constexpr (std::is_void_v<decltype(step())>) {
    step();
    return {};
  } else {
    return step();
  }
}

// After a first password: puts `replacement` (the same sign-in with its new token) in place of
// `expected`, clears the password flag and saves the sign-in, all while `expected` is still the
// usable sign-in; otherwise changes nothing. The caller holds the library lock.
SignInGuarded<std::expected<void, std::string>> store_sign_in_after_password_set(
    corvale_core::db::Connection& connection, CloudState& state, const CloudSignIn& expected,
    CloudSignIn replacement, const corvale_core::DateTime& now = utc_now());

// Signed out unless the account is signed in; then online while the cloud is reachable within 30
// seconds (it answered within them, or a ping started within them still runs), else offline.
events::ConnectionState cloud_reach_state(const cloud::CloudState& cloud, const CloudReachClock& reach);
// The same rule on a snapshot already taken.
events::ConnectionState cloud_reach_state(const cloud::CloudStateSnapshot& cloud, const CloudReachClock& reach);

}  // namespace corvale_desktop::cloud

namespace corvale_desktop::answers {

// The current sign-in, or the sentence that asks for one.
inline Result<cloud::CloudSignIn> require_cloud_sign_in(std::optional<cloud::CloudSignIn> sign_in) {
  return detail::require(std::move(sign_in), kSignInFirst);
}

}  // namespace corvale_desktop::answers
