#include "sync/stages.hpp"

#include "events.hpp"

namespace corvale_desktop::sync {

SyncPassStages& sync_pass_stages() {
  static auto* stages = new SyncPassStages();
  return *stages;
}

void tell_preference_changes(const SyncPassStages& stages, const std::optional<AccountPreferences>& before,
                             const EmitEvent& emit) {
  if (!before || !stages.read_preferences || !emit) return;
  const AccountPreferences after = stages.read_preferences();
  if (after.language && after.language != before->language) {
    if (stages.activate_language) stages.activate_language(*after.language);
    if (auto written = json::to_json(*after.language)) emit(events::kLanguageChanged, std::move(*written));
  }
  if (after.formats != before->formats) {
    if (auto written = json::to_json(after.formats)) emit(events::kFormatsChanged, std::move(*written));
  }
}

}  // namespace corvale_desktop::sync
