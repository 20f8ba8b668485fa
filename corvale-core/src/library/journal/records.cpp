/*
 * Filters lists of group names through one shared walker, to list a record type's shown groups or
 * pair them with a record's values, and picks driver rows by their normalized name.
 */
#include "library/journal/records.hpp"

#include "base/text.hpp"

namespace corvale_core::library::journal {

std::optional<std::string_view> next_shown_group(std::span<const std::string_view> groups,
                                                 std::string_view record_type, std::size_t& position) {
  while (position < groups.size()) {
    // The position moves on before the checks, so a hidden name is consumed too and the next call
    // starts behind it.
    const std::string_view name = groups[position++];
    if (name == "deleted") continue;
    if (record_type == "driver" && name == "short_name") continue;
    return name;
  }
  return std::nullopt;
}

std::vector<std::string_view> shown_groups_of_type(std::span<const std::string_view> groups,
                                                   std::string_view record_type) {
  std::vector<std::string_view> out;
  std::size_t position = 0;
  while (auto name = next_shown_group(groups, record_type, position)) out.push_back(*name);
  return out;
}

std::vector<std::pair<std::string, json::JsonValue>> group_value_pairs(
    std::span<const std::string_view> groups, std::string_view record_type, const json::JsonObject& record) {
  std::vector<std::pair<std::string, json::JsonValue>> out;
  std::size_t position = 0;
  while (auto name = next_shown_group(groups, record_type, position)) {
    const json::JsonValue* value = record.find(*name);
    // A missing member and a stored null give the same pair, so the length of the result depends
    // on the groups alone.
    out.emplace_back(std::string(*name), value != nullptr ? *value : json::JsonValue());
  }
  return out;
}

std::vector<std::reference_wrapper<const DriverNameRow>> rows_with_name_key(
    std::span<const DriverNameRow> rows, std::string_view key) {
  std::vector<std::reference_wrapper<const DriverNameRow>> out;
  for (const DriverNameRow& row : rows) {
    // Only the row's name is normalized: " ANA " matches the key "ana", while the key "Ana"
    // matches no row.
    if (to_lower(trim_white_space(row.name)) == key) out.emplace_back(row);
  }
  return out;
}

}  // namespace corvale_core::library::journal
