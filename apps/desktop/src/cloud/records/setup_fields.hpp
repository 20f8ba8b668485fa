#pragma once

// The account's setup field definitions as the cloud sends them ("/setup-fields"): a JSON array
// read whole or refused whole. Texts are held as they came (ids not checked, `field_type` not
// compared with a list of kinds, `created_at` not parsed); `options` is kept as the JSON value
// the cloud sent, never looked into.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/records/answer.hpp"

namespace corvale_desktop::cloud {

// The kind of a definition that gives none.
inline constexpr std::string_view kTextFieldType = "text";

// One setup field definition. The array form holds all nine members.
struct CloudFieldDefinition {
  std::string id;
  std::optional<std::string> user_id;
  std::string field_key;
  std::string label;
  std::string field_type{kTextFieldType};
  std::optional<std::string> unit;
  std::optional<json::JsonValue> options;
  std::int32_t sort_order = 0;
  std::string created_at;

  friend bool operator==(const CloudFieldDefinition&, const CloudFieldDefinition&) = default;
};

constexpr auto json_record(json::For<CloudFieldDefinition>) {
  using R = CloudFieldDefinition;
  using json::field;
  return json::record<R>("CloudFieldDefinition", field("id", &R::id), field("user_id", &R::user_id),
                         field("field_key", &R::field_key), field("label", &R::label),
                         field("field_type", &R::field_type).or_default(kTextFieldType), field("unit", &R::unit),
                         field("options", &R::options), field("sort_order", &R::sort_order).defaulted(),
                         field("created_at", &R::created_at));
}

inline std::expected<std::vector<CloudFieldDefinition>, json::JsonError> parse_cloud_field_definitions(
    std::string_view text) {
  return read_answer<std::vector<CloudFieldDefinition>>(text);
}

}  // namespace corvale_desktop::cloud
