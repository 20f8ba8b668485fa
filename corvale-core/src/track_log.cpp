#include "track_log.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale_core {

namespace {

json::JsonObject without_members(const json::JsonObject& object,
                                 std::initializer_list<std::string_view> names) {
  std::vector<json::JsonObject::Member> kept;
  kept.reserve(object.size());
  for (const auto& member : object) {
    if (std::find(names.begin(), names.end(), member.first) == names.end()) kept.push_back(member);
  }
  return json::JsonObject(std::move(kept));
}

}  // namespace

json::JsonObject strip_value_placement_members(const json::JsonObject& object) {
  return without_members(object, {"same_as", "conflict", "placement", "session_id"});
}

json::JsonObject strip_entry_person_members(const json::JsonObject& object) {
  return without_members(object, {"confirmed_by_user_id", "entered_by_user_id", "entered_device_id"});
}

}  // namespace corvale_core
