#pragma once

// The people part of a pulled change-feed page (drivers, kart profiles, weight readings, track-log
// entries), read into the lists the journal's pull applies. Whatever does not read is left out.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "change_feed.hpp"

namespace corvale_core::library {

struct PeoplePullPage {
  std::optional<std::vector<std::string>> kinds;  // none unless "kinds" is an array
  // Facts by (record type, record id), in byte order of both; a later record replaces an earlier one.
  std::map<std::pair<std::string, std::string>, json::JsonObject> records;
  std::vector<FeedRecordTombstone> tombstones;  // in page order
};

// Reads "kinds" (its string elements), "records" (elements with text "record_type" and "record_id"
// and an object "facts") and "record_tombstones" (elements that read as tombstones). Never fails.
PeoplePullPage read_people_pull_page(const json::JsonValue& page);

}  // namespace corvale_core::library
