#pragma once

// Steps of the journal's people records: the groups that a shown value may carry, the group
// values of a stored record, and the stored drivers whose name matches a key.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/value.hpp"

namespace corvale_core::library::journal {

// The next group name of `groups` from `position` on that a shown value of `record_type` may
// carry, with `position` moved past it; nothing at the end of the list. "deleted" is never shown,
// and a driver's "short_name" is not either (exact bytes).
std::optional<std::string_view> next_shown_group(std::span<const std::string_view> groups,
                                                 std::string_view record_type, std::size_t& position);

// Every group that a shown value of the record type may carry, in list order.
std::vector<std::string_view> shown_groups_of_type(std::span<const std::string_view> groups,
                                                   std::string_view record_type);

// One (group, value) pair per shown group, in list order: the record's member of that name, or
// null when it has none.
std::vector<std::pair<std::string, json::JsonValue>> group_value_pairs(
    std::span<const std::string_view> groups, std::string_view record_type, const json::JsonObject& record);

// A stored driver of an account scope, as the driver create reads it.
struct DriverNameRow {
  std::string id;
  std::string name;
  bool archived = false;

  friend bool operator==(const DriverNameRow&, const DriverNameRow&) = default;
};

// The rows whose name, trimmed of Unicode white space and lower-cased by the Unicode rules, equals
// the key (exact bytes), in row order, borrowed from the rows.
std::vector<std::reference_wrapper<const DriverNameRow>> rows_with_name_key(
    std::span<const DriverNameRow> rows, std::string_view key);

}  // namespace corvale_core::library::journal
