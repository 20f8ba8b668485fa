/*
 * Reads one parsed JSON page into a PeoplePullPage with three separate passes over its top-level
 * arrays. A missing or mistyped array skips just its own pass, and a bad element is dropped
 * without ending the loop around it.
 */
#include "library/people_pull_page.hpp"

namespace corvale_core::library {
namespace {

const json::JsonArray* array_member(const json::JsonObject& page, std::string_view name) {
  const auto* member = page.find(name);
  return member ? member->as_array() : nullptr;
}

// The checks all come before the insert, so a bad element neither adds a partial entry nor
// disturbs an earlier one under the same key.
void add_pull_record(const json::JsonValue& element, PeoplePullPage& out) {
  const auto* record = element.as_object();
  if (!record) return;
  const auto* type = record->find("record_type");
  const auto* id = record->find("record_id");
  const auto* facts = record->find("facts");
  if (!type || !type->is_string() || !id || !id->is_string() || !facts || !facts->is_object()) return;
  out.records.insert_or_assign({*type->as_string(), *id->as_string()}, *facts->as_object());
}

}  // namespace

PeoplePullPage read_people_pull_page(const json::JsonValue& page) {
  PeoplePullPage out;
  const auto* object = page.as_object();
  if (!object) return out;
  if (const auto* kinds = array_member(*object, "kinds")) {
    // Engaged before the elements are read, so an empty array gives an empty list, not none.
    out.kinds.emplace();
    for (const auto& kind : *kinds) {
      if (const auto* text = kind.as_string()) out.kinds->push_back(*text);
    }
  }
  if (const auto* records = array_member(*object, "records")) {
    for (const auto& element : *records) add_pull_record(element, out);
  }
  if (const auto* tombstones = array_member(*object, "record_tombstones")) {
    for (const auto& element : *tombstones) {
      if (auto tombstone = json::from_value<FeedRecordTombstone>(element)) out.tombstones.push_back(std::move(*tombstone));
    }
  }
  return out;
}

}  // namespace corvale_core::library
