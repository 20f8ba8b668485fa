#pragma once

// Object steps of the track-day log: copies of a reading or an entry without the members that
// its typed form may not carry.

#include "base/json/value.hpp"

namespace corvale_core {

// A copy without "same_as", "conflict", "placement" and "session_id" (exact names).
json::JsonObject strip_value_placement_members(const json::JsonObject& object);

// A copy without "confirmed_by_user_id", "entered_by_user_id" and "entered_device_id" (exact names).
json::JsonObject strip_entry_person_members(const json::JsonObject& object);

}  // namespace corvale_core
