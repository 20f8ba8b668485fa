/*
 * Holds the process's one set of stage hooks and passes the preference hooks on to the cloud
 * module.
 */
#include "sync/stages.hpp"

namespace corvale_desktop::sync {

SyncPassStages& sync_pass_stages() {
  // Never deleted, so references stay valid during exit.
  static auto* stages = new SyncPassStages();
  return *stages;
}

void tell_preference_changes(const SyncPassStages& stages, const std::optional<cloud::AccountPreferences>& before,
                             const EmitEvent& emit) {
  corvale_desktop::cloud::tell_preference_changes(stages.read_preferences, before, stages.activate_language, emit);
}

}  // namespace corvale_desktop::sync
