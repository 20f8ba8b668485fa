#pragma once

// The short items with which the library answers readings: each reading's time and the days left
// before a deleted reading goes for good, in reading order. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/json/value.hpp"

namespace corvale_core {

// The days a deleted reading stays in the trash.
inline constexpr std::int64_t kTrackLogTrashDays = 30;

// The reading's time as canonical text: its `person_time` when that reads, else its `entered_at`.
std::optional<std::string> track_log_reading_time(const json::JsonObject& facts, const json::JsonValue& time);

// One {id, reading_time, days_left} per reading object ({id, facts, time, delete_from_ms}) that has a
// non-empty id: the timed ones by reading time, entry time and id, then the others by id.
json::JsonArray track_log_reading_items(std::span<const json::JsonObject> readings, std::int64_t now_ms);

}  // namespace corvale_core
