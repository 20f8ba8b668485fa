#pragma once

// Session setups: the closed lists of setup fields (the columns of `session_setups`) and setup
// groups, the object and name steps over setup group values, and the SQL text pieces built from
// those lists. SQL text is only ever built from these enumerations and from numbers, never from
// outside text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace corvale_core::library {

// A map from setup field name to value (null for a field without value), members in byte order.
using SetupValues = json::JsonObject;

// The twenty setup fields, in table order (the column order of `session_setups`).
enum class SetupField : std::uint8_t {
  front_sprocket,
  rear_sprocket,
  chain_type,
  chassis_setup,
  carburetor,
  tire_make,
  tire_compound,
  tire_compound_class,
  tire_set_id,
  tire_sessions,
  pressures_cold,
  pressures_hot,
  brakes,
  driver_weight_kg,
  session_type,
  track_layout,
  notes,
  custom_fields,
  tire_type,
  tire_sticker_color,
};

inline constexpr std::size_t kSetupFieldCount = 20;

// All fields in table order.
extern const std::array<SetupField, kSetupFieldCount> kSetupFields;

std::string_view to_text(SetupField field);
std::optional<SetupField> parse_setup_field(std::string_view name);

// The thirteen setup groups, in the order in which every list of setup groups gives them.
enum class SetupGroup : std::uint8_t {
  setup_gearing,
  setup_tires,
  setup_pressures_cold,
  setup_pressures_hot,
  setup_carburetor,
  setup_chassis,
  setup_brakes,
  setup_driver_weight,
  setup_session_type,
  setup_track_layout,
  setup_custom,
  setup_notes,
  setup_tire_details,
};

inline constexpr std::size_t kSetupGroupCount = 13;

// All groups in order.
extern const std::array<SetupGroup, kSetupGroupCount> kAllSetupGroups;

std::string_view to_text(SetupGroup group);
std::optional<SetupGroup> parse_setup_group(std::string_view name);

// How a field's value is checked, stored and read.
enum class SetupFieldKind : std::uint8_t { integer, number, text, long_text, object };

SetupFieldKind setup_field_kind(SetupField field);
// The character limit of a text field (counted in code points); none for other kinds.
std::optional<std::size_t> setup_field_limit(SetupField field);

// The fields of a setup group in group order; none when the name is not a setup group.
std::optional<std::span<const SetupField>> setup_group_fields(std::string_view group);
std::span<const SetupField> setup_group_fields(SetupGroup group);

// Refusals of setup values are English sentences that name the field or group.
using SetupRefusal = std::string;

// The value after the field's rule (null passes; an empty text and an object left without members
// become null; a whole real becomes an integer), or the refusal.
std::expected<json::JsonValue, SetupRefusal> check_setup_field_value(SetupField field, const json::JsonValue& value);

// All twenty fields through their rules, in table order; the first refusal wins. Members that name
// no field are ignored.
std::expected<SetupValues, SetupRefusal> validate_setup_values(const SetupValues& values);
// The same walk, leaving a refused value as it was (for values read from storage).
SetupValues normalize_setup_value_map(const SetupValues& values);

// The group's fields with their checked values, in group order.
std::expected<std::vector<std::pair<SetupField, json::JsonValue>>, SetupRefusal> setup_group_value_to_columns(
    SetupGroup group, const json::JsonValue& value);
// Null when every field of the group is null in the map; else an object of all the group's fields.
json::JsonValue setup_group_value_from_map(SetupGroup group, const SetupValues& values);
std::expected<json::JsonValue, SetupRefusal> normalize_setup_group_value(SetupGroup group, const json::JsonValue& value);

// Equality of two values of a group, after normalising both when both pass the rules.
bool setup_values_equal(std::string_view group, const json::JsonValue& a, const json::JsonValue& b);

// A group value whose `driver_weight_kg` is a number must weigh 10 to 250 kg.
std::expected<void, SetupRefusal> check_setup_driver_weight(const json::JsonValue& value);
std::optional<SetupRefusal> driver_weight_refusal(double weight_kg);

// Which of `tire_type`, `tire_sticker_color` and `driver_weight_kg` the map holds as keys, in that order.
std::vector<std::string_view> newer_setup_fields_present(const SetupValues& values);

// A copy of a setup group value without the members whose value is null or the empty text. Every
// other value stays, white space, false, 0, [] and {} included.
json::JsonObject drop_empty_setup_members(const json::JsonObject& object);

// The names that the set does not hold (exact bytes), in list order.
std::vector<std::string_view> names_not_in_set(std::span<const std::string_view> names,
                                               const std::set<std::string, std::less<>>& present);

// "column = ?n" per column, n counting from base + 2 (the statement's ?1 is the session).
std::vector<std::string> sql_set_assignments(std::span<const SetupField> columns, std::size_t base);

// "?k" for every k from first to last inclusive; nothing when last is below first.
std::vector<std::string> sql_placeholders(std::size_t first, std::size_t last);
std::vector<std::string> sql_placeholders(std::int32_t first, std::int32_t last);

// Each group's name between single quotes, for an IN list.
std::vector<std::string> sql_quoted_names(std::span<const SetupGroup> groups);

}  // namespace corvale_core::library
