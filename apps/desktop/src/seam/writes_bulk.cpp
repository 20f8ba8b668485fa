/*
 * Gives one value to many sessions in a single request. Each route parses the JSON body, reads the
 * session ids and checks its value before a transaction is opened, so a request refused at that
 * stage has written nothing. It then hands the ids, a fixed group name and the value to
 * apply_bulk_group_edit, which wraps bulk_edit_session_group in the transaction. Skipping,
 * counting and rolling back are therefore the same for all the routes, and a route differs only in
 * how it reads and checks its value.
 */
#include "seam/writes_bulk.hpp"

#include <set>

#include "base/text.hpp"
#include "change_feed.hpp"
#include "lap_classifier.hpp"

namespace corvale_desktop::seam {

namespace db = corvale_core::db;

std::expected<std::vector<std::string>, SeamAnswer> read_bulk_session_ids(const json::JsonObject& body,
                                                                          std::string_view what) {
  // A missing member and an explicit null get the same "required" answer as an empty array, while
  // a text, a number or an object gets the "could not be read" one.
  const json::JsonValue* member = body.find("session_ids");
  if (!member || member->is_null()) return std::unexpected(answer_error(400, "session_ids are required"));
  const json::JsonArray* items = member->as_array();
  if (!items) return std::unexpected(unreadable(what));
  for (const json::JsonValue& item : *items) {
    if (!item.is_string()) return std::unexpected(unreadable(what));
  }
  if (items->empty()) return std::unexpected(answer_error(400, "session_ids are required"));
  std::vector<std::string> ids;
  ids.reserve(items->size());
  for (const json::JsonValue& item : *items) {
    // Two spellings of one UUID, say upper and lower case, become the same text here. The
    // duplicate check in bulk_edit_session_group compares plain text and depends on that.
    auto id = canonical_uuid_text(*item.as_string());
    if (!id) return std::unexpected(unreadable(what));
    ids.push_back(std::move(*id));
  }
  return ids;
}

std::expected<std::int64_t, SeamAnswer> bulk_edit_session_group(db::Connection& connection,
                                                                const std::vector<std::string>& ids,
                                                                std::string_view group, const json::JsonValue& value) {
  // The set holds views into the strings of ids, so ids must stay unchanged while the loop runs.
  std::set<std::string_view> seen;
  std::int64_t count = 0;
  for (const std::string& id : ids) {
    // For the ids a, b, a where b is not found, a is edited once, b is skipped and the second a is
    // passed over, so the count is 1.
    if (!seen.insert(id).second) continue;
    auto edited = edit_session_group_answer(connection, id, group, value);
    if (edited) {
      ++count;
    } else if (edited.error().status != 404) {
      // Edits made earlier in the loop are still pending here; the caller has to roll them back.
      return std::unexpected(std::move(edited.error()));
    }
  }
  return count;
}

SeamAnswer apply_bulk_group_edit(db::Connection& connection, const std::vector<std::string>& ids,
                                 std::string_view group, const json::JsonValue& value) {
  // The refusal is returned as the answer of the steps, and its status is what makes the
  // transaction roll back. A count of 0 is still a 200.
  return answer_in_one_transaction(connection, [&] {
    auto count = bulk_edit_session_group(connection, ids, group, value);
    if (!count) return std::move(count.error());
    return answer_json(200, json::JsonObject({{"updated", *count}}));
  });
}

SeamAnswer seam_bulk_assign_class(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "class");
  if (!object) return object.error();
  const json::JsonValue* member = object->find("class");
  // Stays null when the class is missing or null, and that null is then written as the edit's
  // value.
  json::JsonValue value;
  if (member && !member->is_null()) {
    if (!member->is_string()) return unreadable("class");
    value = *member;
  }
  auto ids = read_bulk_session_ids(*object, "class");
  if (!ids) return ids.error();
  // A null value has no text, so it passes without the check against the known classes.
  if (const std::string* text = value.as_string(); text && !corvale_core::lap_classifier::is_known_kart_class(*text)) {
    return answer_error(400, "Invalid class: " + *text);
  }
  return apply_bulk_group_edit(connection, *ids, "class", value);
}

SeamAnswer seam_bulk_assign_label(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "label");
  if (!object) return object.error();
  auto ids = read_bulk_session_ids(*object, "label");
  if (!ids) return ids.error();
  auto label = build_label_edit(*object);
  if (!label) return label.error();
  return apply_bulk_group_edit(connection, *ids, "label", *label);
}

SeamAnswer seam_bulk_assign_pilot(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "pilot");
  if (!object) return object.error();
  const std::string* sent = member_text(*object, "pilot");
  const std::string pilot(sent ? corvale_core::trim_white_space(*sent) : std::string_view());
  const json::JsonValue* listed = object->find("session_ids");
  // The list is checked here as well so that a missing, wrongly typed or empty one shares a single
  // text with a blank pilot. What is left for read_bulk_session_ids to refuse are the items, for
  // example a number in the array.
  if (!listed || !listed->as_array() || pilot.empty() || listed->as_array()->empty()) {
    return answer_error(400, "pilot and session_ids are required");
  }
  auto ids = read_bulk_session_ids(*object, "pilot");
  if (!ids) return ids.error();
  return apply_bulk_group_edit(connection, *ids, "pilot", pilot);
}

SeamAnswer seam_bulk_assign_track(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "track");
  if (!object) return object.error();
  auto ids = read_bulk_session_ids(*object, "track");
  if (!ids) return ids.error();
  const std::string* sent = member_text(*object, "track_id");
  auto track_id = sent ? canonical_uuid_text(*sent) : std::nullopt;
  if (!track_id) return unreadable("track");
  // The track edit carries both members, the canonical id and a null name.
  return apply_bulk_group_edit(connection, *ids, "track",
                               json::JsonObject({{"track_id", *track_id}, {"track_name", nullptr}}));
}

SeamAnswer seam_bulk_assign_weather(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "weather");
  if (!object) return object.error();
  const std::string* weather = member_text(*object, "weather");
  if (!weather) return unreadable("weather");
  auto ids = read_bulk_session_ids(*object, "weather");
  if (!ids) return ids.error();
  // Runs after the ids are read, so a request with both a bad id and an unknown weather is
  // answered for the id.
  if (auto checked = check_weather_value(*weather); !checked) return checked.error();
  return apply_bulk_group_edit(connection, *ids, "weather", *weather);
}

SeamAnswer seam_bulk_assign_session_type(db::Connection& connection, Body body) {
  auto object = parse_seam_json_body(body, "session type");
  if (!object) return object.error();
  auto ids = read_bulk_session_ids(*object, "session type");
  if (!ids) return ids.error();
  const std::string* sent = member_text(*object, "session_type");
  // A missing or non-text type is checked as an empty text, so a refusal then ends right after the
  // colon.
  const std::string type = sent ? *sent : std::string();
  if (!corvale_core::parse_session_class(type)) return answer_error(400, "Invalid session_type: " + type);
  return apply_bulk_group_edit(connection, *ids, "session_type", type);
}

}  // namespace corvale_desktop::seam
