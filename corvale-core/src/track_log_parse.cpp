/*
 * Turns a whole new entry, or an edit of one group, into canonical groups, or answers with a
 * refusal or with NeedsNewerRelease. Shape is tested first, then content that only a newer release
 * takes, and only then the detailed rules, so such content is not reported as a plain rule error.
 * The rules themselves sit in the group checks this code calls, and both paths use the same ones.
 * The remaining functions guard an edit by group name, base edit id, size and daily count, and
 * hash its content from the canonical JSON text.
 */
#include "track_log_parse.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "track_log_values.hpp"

namespace corvale_core {

namespace {

constexpr std::array<std::string_view, 7> kCreateGroups{"facts", "values", "time", "pair", "place", "confirm", "tag"};
// These ways in are answered with NeedsNewerRelease. Any other value but "typed" goes on to
// parse_track_log_facts, which refuses it as way_in_invalid.
constexpr std::array<std::string_view, 5> kLaterWaysIn{"mark", "speech", "import", "device", "photo"};

bool null_or_object(const json::JsonValue* value) { return value == nullptr || value->is_null() || value->is_object(); }

// The objects of an array whose elements are all objects; none otherwise.
std::optional<std::vector<json::JsonObject>> objects_of(const json::JsonValue& value) {
  const json::JsonArray* array = value.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<json::JsonObject> out;
  // An empty array gives an empty vector, not none, so callers can tell "no elements" from "wrong
  // shape".
  out.reserve(array->size());
  for (const json::JsonValue& element : *array) {
    if (!element.is_object()) return std::nullopt;
    out.push_back(*element.as_object());
  }
  return out;
}

// Whether a group object holds the member with a value other than null.
bool holds_non_null(const json::JsonValue* group, std::string_view name) {
  // False for a group of the wrong kind too; the null_or_object test is what refuses that.
  if (group == nullptr || !group->is_object()) return false;
  const json::JsonValue* member = group->as_object()->find(name);
  return member != nullptr && !member->is_null();
}

// Lets an absent group and an explicit null take the same path through the group checks.
json::JsonValue or_null(const json::JsonValue* value) { return value == nullptr ? json::JsonValue() : *value; }

// The confirm group as its check takes it: an object without the three person-id members.
json::JsonValue confirm_without_ids(const json::JsonValue& confirm) {
  if (const json::JsonObject* object = confirm.as_object()) return strip_entry_person_members(*object);
  // Anything but an object passes unchanged, so the confirm check can choose the refusal for its
  // kind.
  return confirm;
}

// Carries a group check's result into the parser's wider error type, which can also hold
// NeedsNewerRelease.
template <class T>
TrackLogParsed<T> lift(TrackLogChecked<T> checked) {
  if (!checked) return std::unexpected(TrackLogRejection(checked.error()));
  return std::move(*checked);
}

}  // namespace

TrackLogParsed<TrackLogEntry> parse_track_log_entry_create(const json::JsonValue& value, std::int64_t now_ms) {
  const json::JsonObject* entry = value.as_object();
  if (entry == nullptr) return std::unexpected(refuse(TrackLogCode::group_invalid));
  for (const auto& [name, member] : *entry) {
    if (std::ranges::find(kCreateGroups, name) == kCreateGroups.end()) {
      return std::unexpected(refuse(TrackLogCode::group_invalid));
    }
  }
  const json::JsonValue* facts_value = entry->find("facts");
  if (facts_value == nullptr || !facts_value->is_object()) return std::unexpected(refuse(TrackLogCode::group_invalid));
  // The pointers read_values and way_in below point into this copy, so it has to stay alive and
  // unchanged until the last use of read_values.
  const json::JsonObject facts = strip_entry_person_members(*facts_value->as_object());

  const json::JsonValue* values_value = entry->find("values");
  // A missing list and a list with an element that isn't an object both become none and share one
  // refusal.
  auto values = values_value == nullptr ? std::nullopt : objects_of(*values_value);
  if (!values) return std::unexpected(refuse(TrackLogCode::group_invalid));

  const json::JsonValue* read_values = facts.find("read_values");
  // May be absent, but when present it has to be an array of objects; null is refused. The later
  // as_array() call relies on this.
  if (read_values != nullptr && !objects_of(*read_values)) return std::unexpected(refuse(TrackLogCode::group_invalid));

  const json::JsonValue* time = entry->find("time");
  const json::JsonValue* pair = entry->find("pair");
  const json::JsonValue* place = entry->find("place");
  const json::JsonValue* confirm = entry->find("confirm");
  const json::JsonValue* tag = entry->find("tag");
  for (const json::JsonValue* group : {time, pair, place, confirm, tag}) {
    if (!null_or_object(group)) return std::unexpected(refuse(TrackLogCode::group_invalid));
  }

  const json::JsonValue* way_in = facts.find("way_in");
  const bool later_way_in = way_in != nullptr && way_in->is_string() &&
                            std::ranges::find(kLaterWaysIn, *way_in->as_string()) != kLaterWaysIn.end();
  // Runs before the rules: an entry with way_in "photo" gets NeedsNewerRelease here, where
  // parse_track_log_facts would call it way_in_invalid. An empty object for pair or place counts
  // as present.
  if ((pair != nullptr && !pair->is_null()) || (place != nullptr && !place->is_null()) || later_way_in ||
      holds_non_null(tag, "tag") || holds_non_null(time, "spoken_time") ||
      track_log_values_need_newer_release(*values)) {
    return std::unexpected(NeedsNewerRelease{});
  }

  // The time and confirm checks below take these canonical facts, not the raw input, so this has
  // to succeed first.
  auto canonical_facts = parse_track_log_facts(facts, now_ms);
  if (!canonical_facts) return std::unexpected(canonical_facts.error());
  // The canonical facts hold an empty list in any case, so without this test the given read values
  // would vanish unnoticed.
  if (read_values != nullptr && !read_values->as_array()->empty()) {
    return std::unexpected(refuse(TrackLogCode::typed_fields));
  }
  auto canonical_values = parse_track_log_values(*values);
  if (!canonical_values) return std::unexpected(canonical_values.error());
  auto canonical_time = check_track_log_time_group(or_null(time), *canonical_facts);
  if (!canonical_time) return std::unexpected(canonical_time.error());
  // An absent confirm becomes null, which its check refuses, so a new entry can't be made without
  // a confirmation. Time and tag may be left out.
  auto canonical_confirm =
      check_track_log_confirm_group(confirm_without_ids(or_null(confirm)), *canonical_facts, now_ms);
  if (!canonical_confirm) return std::unexpected(canonical_confirm.error());
  auto canonical_tag = check_track_log_tag_group(or_null(tag));
  if (!canonical_tag) return std::unexpected(canonical_tag.error());

  return TrackLogEntry{std::move(*canonical_facts), std::move(*canonical_values), std::move(*canonical_time),
                       std::move(*canonical_confirm), std::move(*canonical_tag)};
}

// The stored facts serve as the yardstick for the time and confirm groups; the other groups are
// judged on the new value alone.
TrackLogParsed<json::JsonValue> parse_track_log_entry_edit(std::string_view group, const json::JsonValue& value,
                                                           const json::JsonObject& stored_facts, std::int64_t now_ms) {
  if (group == "facts") return std::unexpected(refuse(TrackLogCode::facts_fixed));
  if (group == "pair" || group == "place") return std::unexpected(NeedsNewerRelease{});
  if (group == "tag" || group == "time") {
    if (!null_or_object(&value)) return std::unexpected(refuse(TrackLogCode::group_invalid));
    // The same test as at creation, so an edit can't bring in content that a new entry would be
    // turned away for.
    if (holds_non_null(&value, group == "tag" ? "tag" : "spoken_time")) return std::unexpected(NeedsNewerRelease{});
    // Null is allowed and clears the group, though clearing the time can still fail with
    // person_time_required when the stored entry time lies too far from the day.
    return lift(group == "tag" ? check_track_log_tag_group(value) : check_track_log_time_group(value, stored_facts));
  }
  if (group == "values") {
    auto values = objects_of(value);
    if (!values) return std::unexpected(refuse(TrackLogCode::group_invalid));
    if (track_log_values_need_newer_release(*values)) return std::unexpected(NeedsNewerRelease{});
    auto canonical = parse_track_log_values(*values);
    if (!canonical) return std::unexpected(canonical.error());
    return json::JsonValue(std::move(*canonical));
  }
  if (group == "confirm") {
    // Null is refused here as well, so an edit can replace a confirmation but not remove it.
    auto canonical = check_track_log_confirm_group(confirm_without_ids(value), stored_facts, now_ms);
    if (!canonical) return std::unexpected(canonical.error());
    return json::JsonValue(std::move(*canonical));
  }
  if (group == "deleted") {
    // Both true and false are accepted, so the same group can set the mark and take it back.
    if (!value.is_bool()) return std::unexpected(refuse(TrackLogCode::group_invalid));
    return value;
  }
  return std::unexpected(refuse(TrackLogCode::group_invalid));
}

// Judges the name alone. Pair and place pass here, although parse_track_log_entry_edit answers
// them with NeedsNewerRelease. The list has to agree with the branches of that function, or a
// group would pass one and fail the other.
std::expected<void, TrackLogRefusal> check_track_log_edit_group(std::string_view group) {
  constexpr std::array<std::string_view, 7> kEditable{"tag", "time", "pair", "place", "values", "confirm", "deleted"};
  if (std::ranges::find(kEditable, group) != kEditable.end()) return {};
  return std::unexpected(track_log_refusal_for_code(group == "facts" ? TrackLogCode::facts_fixed
                                                                     : TrackLogCode::group_invalid));
}

bool same_track_log_edit_id(const json::JsonValue& current_stamp, const json::JsonValue& base) {
  // Gives null for a stamp that isn't an object, has no edit_id or has one that isn't a string.
  const auto edit_id = [](const json::JsonValue& value) -> const std::string* {
    const json::JsonObject* object = value.as_object();
    if (object == nullptr) return nullptr;
    const json::JsonValue* id = object->find("edit_id");
    return id == nullptr ? nullptr : id->as_string();
  };
  const std::string* current = edit_id(current_stamp);
  // With no id on the current stamp there is nothing to conflict with, so any base matches, even
  // null. Once there is one, a base without an id does not match.
  if (current == nullptr) return true;
  const std::string* given = edit_id(base);
  if (given == nullptr || given->size() != current->size()) return false;
  // Folds ASCII letters only and ignores the locale, so "3F-a" equals "3f-A".
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(*current, *given, {}, fold, fold);
}

std::expected<void, TrackLogRefusal> check_track_log_edit_size(const json::JsonValue& value) {
  std::string text;
  write_canonical_json(value, text);
  // The limit is in bytes of the canonical text, not characters, and a text of exactly the limit
  // passes.
  if (text.size() > kTrackLogEditMaxBytes) return std::unexpected(track_log_refusal_for_code(TrackLogCode::edit_too_large));
  return {};
}

std::expected<void, TrackLogRefusal> check_day_reading_count(std::int64_t readings_of_day) {
  // A day that already has the maximum is full; at one below it, one more reading is accepted.
  if (readings_of_day >= kTrackLogDayMaxReadings) return std::unexpected(track_log_refusal_for_code(TrackLogCode::day_full));
  return {};
}

// Appends to out and does not clear it, so a caller that measures or hashes the text has to start
// with an empty string.
void write_canonical_json(const json::JsonValue& value, std::string& out) {
  // A JsonObject keeps its members in byte order of the keys and the writer adds no white space.
  out += json::write_value(value);
}

std::string track_log_edit_content_sha256(std::string_view device_id, std::optional<std::string_view> record_id,
                                          const json::JsonValue& body) {
  json::JsonObject edit;
  // A missing record id is hashed as null, which keeps it distinct from any text id.
  edit.insert_or_assign("id", record_id ? json::JsonValue(*record_id) : json::JsonValue());
  edit.insert_or_assign("body", body);
  json::JsonObject request;
  request.insert_or_assign("device_id", device_id);
  request.insert_or_assign("edit", std::move(edit));
  std::string text;
  // For device "d1", no record id and an empty object as body, the hashed text is
  // {"device_id":"d1","edit":{"body":{},"id":null}}. The order of the inserts above has no effect,
  // but a changed member name or nesting would give the same edit another hash.
  write_canonical_json(request, text);
  return sha256_hex(text);
}

}  // namespace corvale_core
