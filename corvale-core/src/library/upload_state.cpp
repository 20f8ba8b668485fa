/*
 * Turns a failed upload's error into a sync record, shortening the text on the way, and separately
 * builds the upload's metadata JSON from its arguments alone.
 */
#include "library/upload_state.hpp"

#include "base/json/json.hpp"
#include "base/text.hpp"

namespace corvale_core::library {

std::string truncate_at_char_boundary(std::string_view text, std::size_t limit) {
  // The limit counts bytes and leaves out the dots: at limit 5, "abcde" passes whole, while
  // "abcdef" becomes "abcde...", eight bytes.
  if (text.size() <= limit) return std::string(text);
  return std::string(cut_utf8(text, limit)) + "...";
}

SessionSyncUpdate upload_failure_outcome(std::string_view session_id, std::string_view error) {
  return SessionSyncUpdate{std::string(session_id), std::nullopt, truncate_at_char_boundary(error, kSyncErrorLimit),
                           std::nullopt, SyncState::failed};
}

std::string build_upload_metadata(const std::optional<std::string>& pilot_source,
                                  const std::optional<std::string>& pilot,
                                  const std::optional<std::string>& kart_profile_cloud_id) {
  json::JsonObject metadata;
  if (kart_profile_cloud_id) metadata.insert_or_assign("kart_profile_id", json::JsonValue(*kart_profile_cloud_id));
  // An empty source never equals "manual", so a pilot without a source is left out.
  if (pilot_source == "manual" && pilot) metadata.insert_or_assign("racer", json::JsonValue(*pilot));
  return json::write_value(json::JsonValue(std::move(metadata)));
}

}  // namespace corvale_core::library
