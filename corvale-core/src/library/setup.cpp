/*
 * Converts setup values between a group's JSON object, a list of field and value pairs for
 * columns, and a flat map keyed by field name. The enumerations index constant tables of names and
 * group members, and the conversions walk those tables rather than the input, which fixes the
 * output order. check_setup_field_value holds the rule for one field; the map and group functions
 * apply it field by field and either stop at the first refusal or, for stored values, keep what
 * was refused. The last functions build SQL fragments whose parameter numbers must match the order
 * in which the caller binds values.
 */
#include "library/setup.hpp"

#include <iterator>
#include <utility>

#include <algorithm>
#include <cmath>

#include "base/code_points.hpp"
#include "base/text.hpp"
#include "library/migrations.hpp"
#include "library/values.hpp"

namespace corvale_core::library {

namespace {

// Indexed by the numeric value of SetupField and used both as JSON member names and as column
// names. The entries must stand in enum order: two swapped names would still compile, but would
// send one field's value to the other's column.
constexpr std::array<std::string_view, kSetupFieldCount> kFieldNames{
    "front_sprocket", "rear_sprocket",    "chain_type",     "chassis_setup",
    "carburetor",     "tire_make",        "tire_compound",  "tire_compound_class",
    "tire_set_id",    "tire_sessions",    "pressures_cold", "pressures_hot",
    "brakes",         "driver_weight_kg", "session_type",   "track_layout",
    "notes",          "custom_fields",    "tire_type",      "tire_sticker_color",
};

// The group names are those that the migrations show again after adding the setup columns.
static_assert(std::size(kSetupGroups) == kSetupGroupCount);

// Casts 0 to N - 1 to the enumeration, so the enumerators must run from 0 without gaps for the
// list to be complete.
template <typename Enum, std::size_t N>
constexpr std::array<Enum, N> all_values() {
  std::array<Enum, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Enum>(i);
  return out;
}

// The position of the match becomes the enumerator, so the list must be in enum order. Names
// compare by exact bytes: one written in another case finds nothing.
template <typename Enum>
std::optional<Enum> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

// Counts in 64 bits although the caller's ends are 32-bit, so stepping past a last of INT32_MAX
// cannot overflow and the loop ends. When last is below first the list is empty.
std::vector<std::string> placeholders(std::int64_t first, std::int64_t last) {
  std::vector<std::string> out;
  for (std::int64_t k = first; k <= last; ++k) out.push_back("?" + std::to_string(k));
  return out;
}

using F = SetupField;

// These lists divide the twenty fields among the groups, each field in exactly one group. A new
// field must join a list too, or no group value can carry it. The order inside a list is the order
// of the columns and parameters built from it.
constexpr std::array<F, 3> kGearing{F::front_sprocket, F::rear_sprocket, F::chain_type};
constexpr std::array<F, 5> kTires{F::tire_make, F::tire_compound, F::tire_compound_class, F::tire_set_id,
                                  F::tire_sessions};
constexpr std::array<F, 1> kPressuresCold{F::pressures_cold};
constexpr std::array<F, 1> kPressuresHot{F::pressures_hot};
constexpr std::array<F, 1> kCarburetor{F::carburetor};
constexpr std::array<F, 1> kChassis{F::chassis_setup};
constexpr std::array<F, 1> kBrakes{F::brakes};
constexpr std::array<F, 1> kDriverWeight{F::driver_weight_kg};
constexpr std::array<F, 1> kSessionType{F::session_type};
constexpr std::array<F, 1> kTrackLayout{F::track_layout};
constexpr std::array<F, 1> kCustom{F::custom_fields};
constexpr std::array<F, 1> kNotes{F::notes};
constexpr std::array<F, 2> kTireDetails{F::tire_type, F::tire_sticker_color};

// In the order of SetupGroup.
constexpr std::array<std::span<const F>, kSetupGroupCount> kGroupFields{
    kGearing, kTires,       kPressuresCold, kPressuresHot, kCarburetor, kChassis,    kBrakes,
    kDriverWeight, kSessionType, kTrackLayout, kCustom,  kNotes,      kTireDetails,
};

// From 2^53 on a double cannot tell all neighbouring integers apart: 2^53 + 1 rounds to 2^53.
// whole() therefore stops short of this size.
constexpr double kTwoTo53 = 9007199254740992.0;

// Fills each "{}" with the next part. Only the format is scanned, so a "{}" inside an inserted
// name stays as it is and takes no part. When the parts run out, a remaining "{}" is copied
// literally; surplus parts are ignored.
std::string sentence(std::string_view format, std::initializer_list<std::string_view> parts) {
  std::string out;
  auto part = parts.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.substr(i, 2) == "{}" && part != parts.end()) {
      out += *part++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// A real without a fraction and below 2^53 in size, as an integer.
std::optional<std::int64_t> whole(double value) {
  // The size test also keeps the cast below within the range of int64_t, outside which its result
  // would be undefined. 12.0 gives 12, -0.0 gives 0, and 12.5 gives nothing.
  if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= kTwoTo53) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Takes a real as well when it has no fraction, so 11.0 comes back as the integer 11. A real such
// as 11.5 leaves n empty and gets the same refusal as a number outside the 32-bit range.
std::expected<json::JsonValue, SetupRefusal> check_integer(std::string_view name, const json::JsonValue& value) {
  if (!value.is_number()) return std::unexpected(sentence("The value of {} must be a whole number.", {name}));
  std::optional<std::int64_t> n;
  if (value.kind() == json::JsonValue::Kind::real) {
    n = whole(*value.as_f64());
  } else {
    n = value.as_i64();
  }
  if (!n || *n < INT32_MIN || *n > INT32_MAX) {
    return std::unexpected(
        sentence("The value of {} must be a whole number between {} and {}.", {name, "-2147483648", "2147483647"}));
  }
  return json::JsonValue(*n);
}

// Gives whole numbers one form, so that 72.0 and 72 both become the integer 72 and later compare
// as equal; 72.5 stays a real. Limits on the size of a weight are not applied here but in
// driver_weight_refusal.
std::expected<json::JsonValue, SetupRefusal> check_number(std::string_view name, const json::JsonValue& value) {
  if (!value.is_number()) return std::unexpected(sentence("The value of {} must be a number.", {name}));
  const double d = *value.as_f64();
  if (const auto n = whole(d)) return json::JsonValue(*n);
  return json::JsonValue(d);
}

}  // namespace

// Both initialisers are constant expressions, so the arrays are filled before any dynamic
// initialisation runs and other static objects may read them.
const std::array<SetupField, kSetupFieldCount> kSetupFields = all_values<SetupField, kSetupFieldCount>();
const std::array<SetupGroup, kSetupGroupCount> kAllSetupGroups = all_values<SetupGroup, kSetupGroupCount>();

// The view points at a string literal and does not expire. A value outside the enumeration makes
// at() throw.
std::string_view to_text(SetupField field) { return kFieldNames.at(static_cast<std::size_t>(field)); }

std::optional<SetupField> parse_setup_field(std::string_view name) {
  return find_name<SetupField>(kFieldNames, name);
}

// The index is not checked here, so the group must be a real enumerator. kSetupGroups must list
// its names in the order of SetupGroup; the assertion above compares the count, not the order.
std::string_view to_text(SetupGroup group) {
  return std::span(kSetupGroups)[static_cast<std::size_t>(group)];
}

std::optional<SetupGroup> parse_setup_group(std::string_view name) {
  return find_name<SetupGroup>(kSetupGroups, name);
}

// Checking, reading and writing a field all branch on this kind, so changing it for a field
// changes how its stored column is read. A field without a case of its own counts as text, which a
// new number or object field must not be left to.
SetupFieldKind setup_field_kind(SetupField field) {
  switch (field) {
    case F::front_sprocket:
    case F::rear_sprocket:
    case F::tire_sessions: return SetupFieldKind::integer;
    case F::driver_weight_kg: return SetupFieldKind::number;
    case F::notes: return SetupFieldKind::long_text;
    case F::chassis_setup:
    case F::carburetor:
    case F::pressures_cold:
    case F::pressures_hot:
    case F::brakes:
    case F::custom_fields: return SetupFieldKind::object;
    default: return SetupFieldKind::text;
  }
}

// The long text field notes has no limit and falls to the default, as the number and object fields
// do. A new text field is unlimited until it gets a case here.
std::optional<std::size_t> setup_field_limit(SetupField field) {
  switch (field) {
    case F::chain_type:
    case F::tire_set_id: return 50;
    case F::tire_make:
    case F::tire_compound:
    case F::track_layout: return 100;
    case F::tire_compound_class:
    case F::session_type:
    case F::tire_type: return 20;
    case F::tire_sticker_color: return 30;
    default: return std::nullopt;
  }
}

// The span refers to a constant table, so callers may keep it.
std::span<const SetupField> setup_group_fields(SetupGroup group) {
  return kGroupFields.at(static_cast<std::size_t>(group));
}

std::optional<std::span<const SetupField>> setup_group_fields(std::string_view group) {
  const auto parsed = parse_setup_group(group);
  if (!parsed) return std::nullopt;
  return setup_group_fields(*parsed);
}

// Null passes before the kind is looked at, because null clears a field of whatever kind. The
// other values go through the rule of their kind, and what is returned may differ from the input,
// so callers must store the result and not the value they passed.
std::expected<json::JsonValue, SetupRefusal> check_setup_field_value(SetupField field, const json::JsonValue& value) {
  if (value.is_null()) return value;
  const std::string_view name = to_text(field);
  switch (setup_field_kind(field)) {
    case SetupFieldKind::integer: return check_integer(name, value);
    case SetupFieldKind::number: return check_number(name, value);
    case SetupFieldKind::text:
    case SetupFieldKind::long_text: {
      const std::string* text = value.as_string();
      if (text == nullptr) return std::unexpected(sentence("The value of {} must be text.", {name}));
      // An emptied text field becomes null, so it equals a field that was never filled in.
      if (text->empty()) return json::JsonValue();
      const auto limit = setup_field_limit(field);
      // Counting code points rather than bytes lets a chain_type of 50 accented letters pass,
      // although it takes more than 50 bytes in UTF-8.
      if (limit && count_code_points(*text) > *limit) {
        return std::unexpected(
            sentence("The value of {} is longer than {} characters.", {name, std::to_string(*limit)}));
      }
      return value;
    }
    case SetupFieldKind::object: {
      const json::JsonObject* object = value.as_object();
      if (object == nullptr) return std::unexpected(sentence("The value of {} must be a JSON object.", {name}));
      // Emptiness is judged after the drop: {"a": "", "b": null} loses both members and becomes
      // null, while {"a": "", "b": 0} is kept as {"b": 0}.
      json::JsonObject kept = drop_empty_setup_members(*object);
      if (kept.empty()) return json::JsonValue();
      return json::JsonValue(std::move(kept));
    }
  }
  // Each kind returns inside the switch; this is reached only for a kind outside the enumeration.
  return value;
}

// Walks the field list and not the input, so the result holds a key for each of the twenty fields,
// with null where the input has none.
std::expected<SetupValues, SetupRefusal> validate_setup_values(const SetupValues& values) {
  SetupValues out;
  for (SetupField field : kSetupFields) {
    const json::JsonValue* value = values.find(to_text(field));
    auto checked = check_setup_field_value(field, value == nullptr ? json::JsonValue() : *value);
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.insert_or_assign(std::string(to_text(field)), std::move(*checked));
  }
  return out;
}

// A refused value costs only its own field its normal form; the others are still normalised. An
// empty input gives a map of twenty nulls, which write_session_setup_groups uses as the start of a
// new setup.
SetupValues normalize_setup_value_map(const SetupValues& values) {
  SetupValues out;
  for (SetupField field : kSetupFields) {
    const json::JsonValue* value = values.find(to_text(field));
    const json::JsonValue given = value == nullptr ? json::JsonValue() : *value;
    auto checked = check_setup_field_value(field, given);
    out.insert_or_assign(std::string(to_text(field)), checked ? std::move(*checked) : given);
  }
  return out;
}

// A field that the object leaves out comes back as null, just like one given as null. The pairs
// therefore replace the whole group: {"front_sprocket": 11} for the gearing group also yields null
// for rear_sprocket and chain_type.
std::expected<std::vector<std::pair<SetupField, json::JsonValue>>, SetupRefusal> setup_group_value_to_columns(
    SetupGroup group, const json::JsonValue& value) {
  const std::span<const SetupField> fields = setup_group_fields(group);
  const json::JsonObject* object = value.as_object();
  if (!value.is_null() && object == nullptr) {
    return std::unexpected(sentence("The value of the setup group {} must be a JSON object or null.", {to_text(group)}));
  }
  if (object != nullptr) {
    // Names are checked before any value, so a field of another group is refused even when the
    // values are good, and is not silently dropped.
    for (const auto& [name, member] : *object) {
      const auto field = parse_setup_field(name);
      if (!field || std::ranges::find(fields, *field) == fields.end()) {
        return std::unexpected(sentence("The setup group {} has no field {}.", {to_text(group), name}));
      }
    }
  }
  std::vector<std::pair<SetupField, json::JsonValue>> out;
  out.reserve(fields.size());
  for (SetupField field : fields) {
    const json::JsonValue* member = object == nullptr ? nullptr : object->find(to_text(field));
    auto checked = check_setup_field_value(field, member == nullptr ? json::JsonValue() : *member);
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.emplace_back(field, std::move(*checked));
  }
  return out;
}

// Values are taken as they stand, without a check, so the map should already be normalised. With
// one of three gearing fields set, the object still lists all three, the others as null.
json::JsonValue setup_group_value_from_map(SetupGroup group, const SetupValues& values) {
  json::JsonObject out;
  bool any = false;
  for (SetupField field : setup_group_fields(group)) {
    const json::JsonValue* value = values.find(to_text(field));
    const json::JsonValue kept = value == nullptr ? json::JsonValue() : *value;
    any = any || !kept.is_null();
    out.insert_or_assign(std::string(to_text(field)), kept);
  }
  if (!any) return nullptr;
  return out;
}

// Goes through the column pairs and back, which gives equal group values one shape: null and {}
// both end as null.
std::expected<json::JsonValue, SetupRefusal> normalize_setup_group_value(SetupGroup group, const json::JsonValue& value) {
  auto columns = setup_group_value_to_columns(group, value);
  if (!columns) return std::unexpected(std::move(columns.error()));
  SetupValues map;
  for (auto& [field, checked] : *columns) map.insert_or_assign(std::string(to_text(field)), std::move(checked));
  return setup_group_value_from_map(group, map);
}

// For the gearing group, {"front_sprocket": 11.0} equals {"front_sprocket": 11, "chain_type": ""},
// as both normalise to 11 and two nulls. An unknown group name, or a refusal on either side, falls
// back to comparing the raw values, so a normalised value is not compared with a raw one.
bool setup_values_equal(std::string_view group, const json::JsonValue& a, const json::JsonValue& b) {
  const auto parsed = parse_setup_group(group);
  if (!parsed) return json_values_equal(a, b);
  auto na = normalize_setup_group_value(*parsed, a);
  auto nb = normalize_setup_group_value(*parsed, b);
  if (!na || !nb) return json_values_equal(a, b);
  return json_values_equal(*na, *nb);
}

// Both ends are allowed: 10 and 250 pass, 9.9 and 250.1 do not. NaN and the infinities are refused
// as well.
std::optional<SetupRefusal> driver_weight_refusal(double weight_kg) {
  if (std::isfinite(weight_kg) && weight_kg >= 10 && weight_kg <= 250) return std::nullopt;
  return SetupRefusal("The weight must be between 10 and 250 kg.");
}

// Checks the range alone. A value that is no object, or whose weight is missing, null or of
// another type, passes; the type is left to check_setup_field_value.
std::expected<void, SetupRefusal> check_setup_driver_weight(const json::JsonValue& value) {
  const json::JsonObject* object = value.as_object();
  const json::JsonValue* weight = object == nullptr ? nullptr : object->find("driver_weight_kg");
  if (weight == nullptr || !weight->is_number()) return {};
  if (auto refusal = driver_weight_refusal(*weight->as_f64())) return std::unexpected(std::move(*refusal));
  return {};
}

// Looks for the key and not the value, so a member set to null counts as present. The returned
// views point at literals and outlive the map.
std::vector<std::string_view> newer_setup_fields_present(const SetupValues& values) {
  std::vector<std::string_view> out;
  for (std::string_view name : {"tire_type", "tire_sticker_color", "driver_weight_kg"}) {
    if (values.contains(name)) out.push_back(name);
  }
  return out;
}

// Looks at the first level only: {"a": {"b": null}} stays whole. The kept members are copied in
// their existing order.
json::JsonObject drop_empty_setup_members(const json::JsonObject& object) {
  std::vector<json::JsonObject::Member> kept;
  kept.reserve(object.size());
  for (const auto& member : object) {
    const json::JsonValue& value = member.second;
    const std::string* text = value.as_string();
    if (value.is_null() || (text != nullptr && text->empty())) continue;
    kept.push_back(member);
  }
  return json::JsonObject(std::move(kept));
}

// The transparent comparator lets a view be looked up without building a string. The result points
// into the caller's texts, which must outlive it, and a name listed twice is reported twice.
std::vector<std::string_view> names_not_in_set(std::span<const std::string_view> names,
                                               const std::set<std::string, std::less<>>& present) {
  std::vector<std::string_view> out;
  for (std::string_view name : names) {
    if (!present.contains(name)) out.push_back(name);
  }
  return out;
}

// With base 0 the gearing fields give "front_sprocket = ?2", "rear_sprocket = ?3" and "chain_type
// = ?4". The caller must bind the values in this same column order.
std::vector<std::string> sql_set_assignments(std::span<const SetupField> columns, std::size_t base) {
  std::vector<std::string> out;
  out.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out.push_back(std::string(to_text(columns[i])) + " = ?" + std::to_string(base + i + 2));
  }
  return out;
}

std::vector<std::string> sql_placeholders(std::size_t first, std::size_t last) {
  std::vector<std::string> out;
  // This test must come before the loop, which adds an entry before comparing with last: from 3 to
  // 2 it would step past its end.
  if (last < first) return out;
  for (std::size_t k = first;; ++k) {
    out.push_back("?" + std::to_string(k));
    if (k == last) break;  // also ends a range that reaches the largest count
  }
  return out;
}

std::vector<std::string> sql_placeholders(std::int32_t first, std::int32_t last) {
  return placeholders(first, last);
}

// The names are not escaped, which holds as long as no entry of kSetupGroups contains a single
// quote.
std::vector<std::string> sql_quoted_names(std::span<const SetupGroup> groups) {
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (SetupGroup group : groups) out.push_back("'" + std::string(to_text(group)) + "'");
  return out;
}

}  // namespace corvale_core::library
