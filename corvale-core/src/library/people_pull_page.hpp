#pragma once

// The people part of a pulled change-feed page (drivers, kart profiles, weight readings, track-log
// entries), read into the lists the journal's pull applies. Whatever does not read is left out.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json/json.hpp"

namespace corvale_core::library {

// A people record that the cloud erased.
struct FeedRecordTombstone {
  std::string record_type;
  std::string record_id;
  std::string deleted_at;
  std::string purged_at;

  friend bool operator==(const FeedRecordTombstone&, const FeedRecordTombstone&) = default;
};

constexpr auto json_record(json::For<FeedRecordTombstone>) {
  using T = FeedRecordTombstone;
  return json::record<T>("FeedRecordTombstone", json::field("record_type", &T::record_type),
                         json::field("record_id", &T::record_id), json::field("deleted_at", &T::deleted_at),
                         json::field("purged_at", &T::purged_at));
}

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
