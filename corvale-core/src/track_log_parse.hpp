#pragma once

// What the local API's track-log writes ask of the model before they touch the library: the parser
// of a new reading and of one edited group, the gate on the group name, the test that an edit was
// made on the current state of its group, the size limit of a request's value, the limit of readings
// per day, and the content hash that names a request so that the same request sent again gets the
// same answer. All pure.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json/value.hpp"
#include "track_log.hpp"

namespace corvale_core {

// The request uses a form of the log that this release recognises but does not handle.
struct NeedsNewerRelease {
  friend bool operator==(const NeedsNewerRelease&, const NeedsNewerRelease&) = default;
};

using TrackLogRejection = std::variant<TrackLogRefusal, NeedsNewerRelease>;

template <class T>
using TrackLogParsed = std::expected<T, TrackLogRejection>;

// A new reading in canonical form; it is stored with `pair` and `place` null and not deleted.
struct TrackLogEntry {
  json::JsonObject facts;
  json::JsonArray values;
  json::JsonValue time;  // null or the canonical object
  json::JsonObject confirm;
  json::JsonValue tag;  // null or the canonical object

  friend bool operator==(const TrackLogEntry&, const TrackLogEntry&) = default;
};

// The largest compact JSON text of one request's value, in bytes.
inline constexpr std::size_t kTrackLogEditMaxBytes = 102'400;
// The readings that one day of a scope holds at most.
inline constexpr std::int64_t kTrackLogDayMaxReadings = 2000;

TrackLogParsed<TrackLogEntry> parse_track_log_entry_create(const json::JsonValue& value, std::int64_t now_ms);

// The canonical value of one edited group, judged against the reading's stored facts.
TrackLogParsed<json::JsonValue> parse_track_log_entry_edit(std::string_view group, const json::JsonValue& value,
                                                           const json::JsonObject& stored_facts, std::int64_t now_ms);

// "tag", "time", "pair", "place", "values", "confirm" and "deleted" pass; "facts" is fixed.
std::expected<void, TrackLogRefusal> check_track_log_edit_group(std::string_view group);

// Whether an edit whose `base` is given was made on the group's current stamp (null when none): the
// `edit_id` texts must be equal, ASCII letters of either case counting as equal.
bool same_track_log_edit_id(const json::JsonValue& current_stamp, const json::JsonValue& base);

std::expected<void, TrackLogRefusal> check_track_log_edit_size(const json::JsonValue& value);
std::expected<void, TrackLogRefusal> check_day_reading_count(std::int64_t readings_of_day);

// Appends the canonical text of the value: compact, object members in byte order of their names.
void write_canonical_json(const json::JsonValue& value, std::string& out);

// SHA-256 (64 lower-case hex digits) of the canonical text of
// {"device_id": device id, "edit": {"body": body, "id": record id or null}}.
std::string track_log_edit_content_sha256(std::string_view device_id, std::optional<std::string_view> record_id,
                                          const json::JsonValue& body);

}  // namespace corvale_core
