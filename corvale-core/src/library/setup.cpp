#include "library/setup.hpp"

#include <iterator>
#include <utility>

#include "library/migrations.hpp"

namespace corvale_core::library {

namespace {

constexpr std::array<std::string_view, kSetupFieldCount> kFieldNames{
    "front_sprocket", "rear_sprocket",    "chain_type",     "chassis_setup",
    "carburetor",     "tire_make",        "tire_compound",  "tire_compound_class",
    "tire_set_id",    "tire_sessions",    "pressures_cold", "pressures_hot",
    "brakes",         "driver_weight_kg", "session_type",   "track_layout",
    "notes",          "custom_fields",    "tire_type",      "tire_sticker_color",
};

// The group names are those that the migrations show again after adding the setup columns.
static_assert(std::size(kSetupGroups) == kSetupGroupCount);

template <typename Enum, std::size_t N>
constexpr std::array<Enum, N> all_values() {
  std::array<Enum, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<Enum>(i);
  return out;
}

template <typename Enum>
std::optional<Enum> find_name(std::span<const std::string_view> names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

std::vector<std::string> placeholders(std::int64_t first, std::int64_t last) {
  std::vector<std::string> out;
  for (std::int64_t k = first; k <= last; ++k) out.push_back("?" + std::to_string(k));
  return out;
}

}  // namespace

const std::array<SetupField, kSetupFieldCount> kSetupFields = all_values<SetupField, kSetupFieldCount>();
const std::array<SetupGroup, kSetupGroupCount> kAllSetupGroups = all_values<SetupGroup, kSetupGroupCount>();

std::string_view to_text(SetupField field) { return kFieldNames.at(static_cast<std::size_t>(field)); }

std::optional<SetupField> parse_setup_field(std::string_view name) {
  return find_name<SetupField>(kFieldNames, name);
}

std::string_view to_text(SetupGroup group) {
  return std::span(kSetupGroups)[static_cast<std::size_t>(group)];
}

std::optional<SetupGroup> parse_setup_group(std::string_view name) {
  return find_name<SetupGroup>(kSetupGroups, name);
}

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

std::vector<std::string_view> names_not_in_set(std::span<const std::string_view> names,
                                               const std::set<std::string, std::less<>>& present) {
  std::vector<std::string_view> out;
  for (std::string_view name : names) {
    if (!present.contains(name)) out.push_back(name);
  }
  return out;
}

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

std::vector<std::string> sql_quoted_names(std::span<const SetupGroup> groups) {
  std::vector<std::string> out;
  out.reserve(groups.size());
  for (SetupGroup group : groups) out.push_back("'" + std::string(to_text(group)) + "'");
  return out;
}

}  // namespace corvale_core::library
