#pragma once

// The track-day log's model of one reading: the rules of the groups `facts`, `time`, `confirm` and
// `tag`, of the person who enters or confirms a reading, and of days and times. Every check is a pure
// function of its input and of the current time (`now_ms`, Unix milliseconds): it gives the member
// or group in canonical form, or the refusal of the first rule broken. Only the canonical form is
// ever stored or journalled.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/value.hpp"
#include "track_log_refusals.hpp"

namespace corvale_core {

template <class T>
using TrackLogChecked = std::expected<T, TrackLogRefusal>;

// A copy without "same_as", "conflict", "placement" and "session_id" (exact names).
json::JsonObject strip_value_placement_members(const json::JsonObject& object);

// A copy without "confirmed_by_user_id", "entered_by_user_id" and "entered_device_id" (exact names).
json::JsonObject strip_entry_person_members(const json::JsonObject& object);

// The person that enters or confirms readings.
struct TrackLogPerson {
  std::string name;
  std::string role;

  friend bool operator==(const TrackLogPerson&, const TrackLogPerson&) = default;
};

// The canonical facts of a new typed reading (all twelve members), or the refusal. The facts come
// without the three person-id members (see strip_entry_person_members). Its day lies from
// 2020-01-01 to the day after this computer's day at `now_ms`.
TrackLogChecked<json::JsonObject> parse_track_log_facts(const json::JsonObject& facts, std::int64_t now_ms);

// The canonical `time` group (null or {person_time, spoken_time: null}) judged against the facts.
TrackLogChecked<json::JsonValue> check_track_log_time_group(const json::JsonValue& time,
                                                            const json::JsonObject& facts);

// The canonical `confirm` group; null is refused.
TrackLogChecked<json::JsonObject> check_track_log_confirm_group(const json::JsonValue& confirm,
                                                                const json::JsonObject& facts,
                                                                std::int64_t now_ms);

// The canonical `tag` group: null, or {note_for: "next_session", tag: null}.
TrackLogChecked<json::JsonValue> check_track_log_tag_group(const json::JsonValue& tag);

// The trimmed name and the role; the name is checked first.
TrackLogChecked<TrackLogPerson> check_track_log_person(std::string_view name, std::string_view role);
// The name without white space at its ends: 1 to 100 characters, none a control character.
TrackLogChecked<std::string> validate_track_log_person_name(std::string_view name);
// "driver", "mechanic" or "other", exactly.
TrackLogChecked<std::string> validate_track_log_person_role(std::string_view role);

// A "YYYY-MM-DD" day not before 2020-01-01.
bool is_valid_track_log_day(std::string_view day);

// Unix ms of local midnight of the date at the offset: UTC midnight minus offset x 60,000, saturating.
std::int64_t track_log_day_start_ms(std::chrono::year_month_day day, std::int64_t offset_minutes);

// (start, end) of the reading's local day, or none when the facts have no "YYYY-MM-DD" `day`. An
// absent or non-integer offset counts as 0.
std::optional<std::pair<std::int64_t, std::int64_t>> track_log_day_window(const json::JsonObject& facts);

// Unix ms of a JSON value that is an RFC 3339 text; none for anything else.
std::optional<std::int64_t> json_rfc3339_to_unix_ms(const json::JsonValue* value);

// The canonical time text "YYYY-MM-DDTHH:MM:SS.mmmZ", or none outside the years -9999 to 9999.
std::optional<std::string> format_unix_ms_utc(std::int64_t ms);

}  // namespace corvale_core
