/*
 * Builds the picker list in one pass over the session list query, asking for each session's video
 * coverage in turn, so the cost includes one coverage lookup per session and no partial list is
 * answered.
 */
#include "library/session_picker.hpp"

#include <utility>

#include "alignment.hpp"
#include "library/read.hpp"
#include "library/sessions.hpp"
#include "library/video.hpp"

namespace corvale_core::library {

std::expected<std::vector<SessionPickerItem>, LibraryError> list_sessions_with_videos(db::Connection& connection) {
  auto entries = query_session_list(connection);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<SessionPickerItem> items;
  items.reserve(entries->size());
  for (SessionListEntry& entry : *entries) {
    // Must run before the push below, which moves the id out of the entry.
    auto coverage = session_video_coverage(connection, entry.id);
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    // The values follow the member order of SessionPickerItem; several neighbours are texts, so a
    // swap would still compile.
    items.push_back({std::move(entry.id), std::move(entry.name), std::move(entry.session_date),
                     read_session_metadata_json(entry.metadata).time, std::move(entry.track_name),
                     std::move(entry.track_short_name), std::move(entry.pilot), entry.lap_count, entry.best_lap_ms,
                     std::move(entry.sync_state), std::move(entry.cloud_id), std::move(entry.device_id),
                     std::string(to_text(*coverage))});
  }
  return items;
}

}  // namespace corvale_core::library
