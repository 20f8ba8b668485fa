/*
 * Reads the shared sign-in state: each function locks the state's mutex and returns copies made
 * under it, so a result stays valid when the state changes after the lock is released.
 */
#include "cloud_state.hpp"

namespace corvale_desktop {

CloudStateSnapshot cloud_state_snapshot(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  return {state.sign_in, state.auth_state, state.password_change_required};
}

std::optional<std::string> configured_cloud_base_url(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  return state.configured_base_url;
}

std::string cloud_base_url(const CloudState& state) {
  std::lock_guard lock(state.mutex);
  if (state.sign_in) return state.sign_in->base_url;
  if (state.configured_base_url) return *state.configured_base_url;
  return std::string(kDefaultCloudBaseUrl);
}

}  // namespace corvale_desktop
