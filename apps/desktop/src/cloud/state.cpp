/*
 * Holds the rules for reading and changing the one shared sign-in record. Public functions that
 * touch a CloudState lock its mutex themselves, while forget_account_memories and
 * usable_sign_in_locked expect the lock to be held already. Readers get copies, so a caller
 * compares its copy with the record again before acting on it, through is_same_sign_in,
 * expire_sign_in_in_memory or run_signed_in. Expiry is found by looking, not by a timer.
 */
#include "cloud/state.hpp"

#include <chrono>

namespace corvale_desktop::cloud {

namespace {

// The caller holds state.mutex; locking it again here would deadlock, as std::mutex is not
// recursive.
void forget_account_memories(CloudState& state) {
  state.track_pass_memory.clear();
  state.cloud_answer_cache.reset();
  state.analysis_cache.clear();
  ++state.analysis_generation;
}

}  // namespace

// Clears by hand instead of calling forget_account_memories, which would empty track_pass_memory
// too.
void reset_account_choice_cache(CloudState& state) {
  std::lock_guard lock(state.mutex);
  state.cloud_answer_cache.reset();
  state.analysis_cache.clear();
  ++state.analysis_generation;
}

// The token counts, so the same user with a new token is the same account but another sign-in.
// Email, name and expiry are ignored.
bool is_same_sign_in_as(const CloudSignIn& a, const CloudSignIn& b) {
  return a.base_url == b.base_url && a.user_id == b.user_id && a.access_token == b.access_token;
}

bool is_same_account(const CloudSignIn& a, const CloudSignIn& b) {
  return a.base_url == b.base_url && a.user_id == b.user_id;
}

corvale_core::DateTime utc_now() { return corvale_core::from_system_time(std::chrono::system_clock::now()); }

namespace detail {

std::optional<CloudSignIn> usable_sign_in_locked(CloudState& state, const corvale_core::DateTime& now) {
  if (state.auth_state != AuthState::signed_in || !state.sign_in) return std::nullopt;
  // An expiry equal to now is already over: at 12:00:00 a sign-in expiring at 12:00:00 compares as
  // 0, not below 0. Without a known expiry the sign-in stays usable.
  if (!state.sign_in->expires_at || corvale_core::compare_instants(now, *state.sign_in->expires_at) < 0) {
    return state.sign_in;
  }
  // The record itself stays in place, so its base address and account can still be read after
  // expiry.
  state.auth_state = AuthState::expired;
  return std::nullopt;
}

}  // namespace detail

std::optional<CloudSignIn> current_sign_in(CloudState& state, const corvale_core::DateTime& now) {
  std::lock_guard lock(state.mutex);
  return detail::usable_sign_in_locked(state, now);
}

std::optional<CloudSignIn> current_sign_in_for_sync(CloudState& state, const corvale_core::DateTime& now) {
  std::lock_guard lock(state.mutex);
  // Returns before the expiry is looked at, so this path does not switch the state to expired.
  if (state.password_change_required) return std::nullopt;
  return detail::usable_sign_in_locked(state, now);
}

bool is_same_sign_in(CloudState& state, const CloudSignIn& sign_in, const corvale_core::DateTime& now) {
  std::lock_guard lock(state.mutex);
  auto usable = detail::usable_sign_in_locked(state, now);
  return usable && is_same_sign_in_as(*usable, sign_in);
}

void set_signed_in_state(CloudState& state, CloudSignIn sign_in, bool password_change_required) {
  std::lock_guard lock(state.mutex);
  // Must compare before the old record is overwritten below. An expired record still counts, so
  // signing in again to the same account keeps its memories.
  if (!state.sign_in || !is_same_account(*state.sign_in, sign_in)) forget_account_memories(state);
  state.configured_base_url = sign_in.base_url;
  state.auth_state = AuthState::signed_in;
  state.sign_in = std::move(sign_in);
  state.password_change_required = password_change_required;
}

void clear_sign_in_state(CloudState& state) {
  std::lock_guard lock(state.mutex);
  state.auth_state = AuthState::signed_out;
  state.sign_in.reset();
  state.password_change_required = false;
  forget_account_memories(state);
}

// Matching the token keeps a late answer about an older sign-in from expiring the one that
// replaced it.
bool expire_sign_in_in_memory(CloudState& state, const CloudSignIn& sign_in) {
  std::lock_guard lock(state.mutex);
  if (state.auth_state != AuthState::signed_in || !state.sign_in || !is_same_sign_in_as(*state.sign_in, sign_in)) {
    return false;
  }
  state.auth_state = AuthState::expired;
  return true;
}

bool sign_in_requires_password_change(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  return state.auth_state == AuthState::signed_in && state.password_change_required;
}

// Copies without checking the expiry, so auth_state can still read signed_in after the expiry has
// passed.
CloudStateSnapshot cloud_state_snapshot(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  return {state.sign_in, state.auth_state, state.password_change_required};
}

std::optional<std::string> configured_cloud_base_url(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  return state.configured_base_url;
}

// run_signed_in holds the state's lock during the step, so the fields are set directly. The outer
// error is the guard's refusal, the inner one a failed save, by which time memory already has the
// new token.
SignInGuarded<std::expected<void, std::string>> store_sign_in_after_password_set(
    corvale_core::db::Connection& connection, CloudState& state, const CloudSignIn& expected, CloudSignIn replacement,
    const corvale_core::DateTime& now) {
  return run_signed_in(
      state, expected,
      [&] {
        state.sign_in = replacement;
        state.password_change_required = false;
        return save_cloud_sign_in(connection, AuthState::signed_in, &replacement);
      },
      now);
}

std::string cloud_base_url(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  if (state.sign_in) return state.sign_in->base_url;
  if (state.configured_base_url) return *state.configured_base_url;
  return std::string(kDefaultCloudBaseUrl);
}

events::ConnectionState cloud_reach_state(const cloud::CloudState& cloud, const CloudReachClock& reach) {
  return cloud_reach_state(cloud::cloud_state_snapshot(cloud), reach);
}

events::ConnectionState cloud_reach_state(const cloud::CloudStateSnapshot& cloud, const CloudReachClock& reach) {
  // An expired sign-in also reads as signed out, whatever the reach clock says.
  if (cloud.auth_state != cloud::AuthState::signed_in) return events::ConnectionState::signed_out;
  return reach.reachable_within(kCloudReachWindow) ? events::ConnectionState::online
                                                   : events::ConnectionState::offline;
}

}  // namespace corvale_desktop::cloud
