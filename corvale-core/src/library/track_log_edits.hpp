#pragma once

// The local journal edits of track-day log entries, read in one query so that the track-log views
// can show, per group, the local edit that set it; and the stamp object that stands for such an edit.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"

namespace corvale_core::library {

using db::LibraryError;

// One local journal edit of a track-log entry.
struct TrackLogEdit {
  std::int64_t seq = 0;  // the journal's order
  std::string edit_id;
  std::string group_name;
  std::string created_at;
  json::JsonValue value;  // null when the stored text is not one JSON text

  friend bool operator==(const TrackLogEdit&, const TrackLogEdit&) = default;
};

struct TrackLogJournalEdits {
  std::string device_id;  // this computer's `device_id` setting, empty when unset
  // The edits of each entry by record id, ordered by group name (bytes), then journal order.
  std::map<std::string, std::vector<TrackLogEdit>, std::less<>> edits;
};

// The journal edits of track-log entries bound to the account scope (edits not yet bound to a scope
// are not read), and the device id. Nothing is answered in part: a column of another type fails it.
std::expected<TrackLogJournalEdits, LibraryError> read_journal_edits_of_type(db::Connection& connection,
                                                                             std::string_view base_url,
                                                                             std::string_view account_user_id);

// {"edit_device", "edit_id", "edit_time"}, members in key order.
json::JsonValue edit_stamp_json(std::string_view device_id, std::string_view edit_id, std::string_view edit_time);

}  // namespace corvale_core::library
