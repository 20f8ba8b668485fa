/*
 * Answers a client's journal requests from records in memory, through handlers registered on a
 * FakeCloud. A push runs an edit through result_of once, stores the answer under its edit id, and
 * repeats that stored answer when the id comes again. A changed record takes the next number of
 * one shared position counter, and the feed picks records by comparing that number with the marks
 * the client sends back. Handlers and test calls share the records through State, guarded by its
 * mutex. The handlers hold only weak pointers, so they answer 503 once the JournalCloud is gone.
 */
#include "testkit/journal_cloud.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"

namespace testkit {

namespace json = corvale_core::json;

// The server's copy of one record: its groups, revision and version history.
struct JournalGroup {
  json::JsonValue value;
  // Null until the first edit of the group is applied; result_of takes a null stamp to mean there
  // is nothing to lose against.
  json::JsonValue stamp;
  std::int64_t edit_ms = 0;
};

// A new record is a session at revision 1. Its changed value of 0 keeps it out of the feed, which
// asks for positions above the client's mark, so code that adds a record must also give it a
// position.
struct JournalRecord {
  std::string type = "session";
  std::map<std::string, JournalGroup> groups;
  std::int64_t revision = 1;
  std::int64_t changed = 0;  // feed position of the last change
  json::JsonArray versions;
};

namespace {

constexpr std::string_view kBase = "/api/v1";

json::JsonObject object(std::vector<json::JsonObject::Member> members) { return json::JsonObject(std::move(members)); }

// Horizons and cursors carry a blank, a slash and a plus on purpose.
std::string feed_mark(std::string_view kind, std::int64_t position) {
  // Position 2 of kind "h" gives "h /+2". Sent back without encoding, its plus is decoded to a
  // blank, read_mark finds no plus, and the request gets a 400.
  return std::string(kind) + " /+" + std::to_string(position);
}

// Takes the number after the last plus and ignores the kind of mark, so horizons and page cursors
// read alike: "h /+2" and "p /+2" both give 2.
std::optional<std::int64_t> read_mark(std::string_view text) {
  const auto plus = text.rfind('+');
  if (plus == std::string_view::npos || text.substr(0, plus).find(" /") == std::string_view::npos) return std::nullopt;
  try {
    return std::stoll(std::string(text.substr(plus + 1)));
  } catch (...) {
    return std::nullopt;
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded only with two hex digits after the percent sign; otherwise the sign is
    // copied as it is. "%2B" becomes a plus, while a bare plus becomes a blank, as in form
    // encoding.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The decoded query pairs of a target.
std::map<std::string, std::string> query_of(std::string_view target) {
  std::map<std::string, std::string> out;
  const auto question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) out[std::string(pair.substr(0, eq))] = percent_decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return out;
}

const json::JsonValue* member(const json::JsonValue& value, std::string_view name) {
  const auto* object = value.as_object();
  return object ? object->find(name) : nullptr;
}

std::string text_member(const json::JsonValue& value, std::string_view name) {
  const auto* found = member(value, name);
  return found && found->is_string() ? *found->as_string() : std::string();
}

FakeReply json_reply(json::JsonValue body, bool cut) {
  FakeReply reply = FakeReply::json(200, json::write_value(body));
  if (cut) reply.cut_in_the_middle();
  return reply;
}

}  // namespace

// push, changes and versions take the mutex themselves; the helpers that touch the records rely on
// their caller holding it. The mutex is not recursive, so a helper called from push must not lock
// it again.
struct JournalCloud::State {
  mutable std::mutex mutex;
  std::size_t page_size = 2;
  std::int64_t position = 0;
  std::map<std::string, JournalRecord> records;
  std::map<std::string, json::JsonValue> answered;  // by edit id
  // A set, so asking twice for the same route before its next request cuts one answer, not two.
  std::set<std::string> drops;
  FakeCloud* cloud = nullptr;

  bool take_drop(std::string_view route) { return drops.erase(std::string(route)) > 0; }

  // Decides one edit: a person's create goes to create_person, an edit of a record that is not
  // held is refused, and otherwise the edit's time is compared with the group's. Applying an edit
  // changes the record, so push calls this once per edit id.
  json::JsonValue result_of(const json::JsonValue& edit, std::string_view device_id) {
    const std::string edit_id = text_member(edit, "edit_id");
    const std::string record_type = text_member(edit, "record_type");
    const std::string record_id = text_member(edit, "record_id");
    const std::string group = text_member(edit, "group");
    json::JsonObject result = object({{"edit_id", edit_id}, {"record_type", record_type}, {"record_id", record_id},
                                      {"group", group}});
    const json::JsonValue* time = member(edit, "time");
    const std::int64_t edit_ms = time ? member(*time, "wall_ms")->as_i64().value_or(0) : 0;
    const bool person = record_type == "driver" || record_type == "kart_profile";
    if (person && group == "create") return create_person(edit, record_type, edit_ms, device_id, std::move(result));
    auto found = records.find(record_id);
    if ((record_type != "session" && !person) || found == records.end() || found->second.type != record_type) {
      result.insert_or_assign("outcome", "refused_final");
      result.insert_or_assign("reason", "not held");
      return result;
    }
    JournalRecord& record = found->second;
    // The lookup makes the group when the record lacks it, and its null stamp then lets the first
    // edit through at any time. With a stored time of 2000, an edit at 1500 loses and one at 2000
    // is applied, so of equal times the later arrival wins.
    JournalGroup& current = record.groups[group];
    if (!current.stamp.is_null() && edit_ms < current.edit_ms) {
      result.insert_or_assign("outcome", "lost");
      result.insert_or_assign("value", current.value);
      result.insert_or_assign("stamp", current.stamp);
      result.insert_or_assign("record_revision", record.revision);
      return result;
    }
    // Must come before the assignments below, since it keeps the stamp and value that they
    // overwrite. For a group's first edit both are null.
    record.versions.push_back(object({
        {"edit_id", edit_id},
        {"reason", "edit"},
        {"previous", object({{group, object({{"stamp", current.stamp}, {"value", current.value}})}})}}));
    const json::JsonValue* value = member(edit, "value");
    current.value = value ? *value : json::JsonValue();
    current.stamp = stamp_of(device_id, edit_id, edit_ms);
    current.edit_ms = edit_ms;
    ++record.revision;
    record.changed = ++position;
    result.insert_or_assign("outcome", "applied");
    result.insert_or_assign("value", current.value);
    result.insert_or_assign("stamp", current.stamp);
    result.insert_or_assign("record_revision", record.revision);
    return result;
  }

  static json::JsonValue stamp_of(std::string_view device_id, std::string_view edit_id, std::int64_t edit_ms) {
    return object({{"edit_device", std::string(device_id)},
                   {"edit_id", std::string(edit_id)},
                   {"edit_time", corvale_core::format_millis_rfc3339(edit_ms)}});
  }

  // A driver or kart profile made on a computer: every group of the create's value, and not
  // deleted, under the computer's id. A second create of the same id is adopted as it stands.
  json::JsonValue create_person(const json::JsonValue& edit, const std::string& record_type, std::int64_t edit_ms,
                                std::string_view device_id, json::JsonObject result) {
    const std::string edit_id = text_member(edit, "edit_id");
    const std::string record_id = text_member(edit, "record_id");
    auto [found, made] = records.try_emplace(record_id);
    JournalRecord& record = found->second;
    if (made) {
      record.type = record_type;
      const json::JsonValue stamp = stamp_of(device_id, edit_id, edit_ms);
      if (const auto* values = member(edit, "value"); values && values->is_object()) {
        for (const auto& [name, value] : *values->as_object()) record.groups[name] = {value, stamp, edit_ms};
      }
      // Comes after the value's groups, so it replaces a "deleted" group sent by the client.
      record.groups["deleted"] = {false, stamp, edit_ms};
      record.changed = ++position;
    }
    // The groups are read back from the record, not from the edit, so an adopted create gets the
    // values already held, later edits included.
    json::JsonObject groups;
    for (const auto& [name, group] : record.groups) {
      groups.insert_or_assign(name, object({{"stamp", group.stamp}, {"value", group.value}}));
    }
    result.insert_or_assign("outcome", made ? "applied" : "adopted");
    result.insert_or_assign("record_revision", record.revision);
    result.insert_or_assign("cloud_id", record_id);
    result.insert_or_assign("groups", std::move(groups));
    return result;
  }

  FakeReply push(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    auto body = json::parse<json::JsonValue>(request.body);
    if (!body) return FakeReply::json(400, R"({"error":"not json"})");
    const std::string device_id = text_member(*body, "device_id");
    json::JsonArray results;
    if (const auto* edits = member(*body, "edits"); edits && edits->is_array()) {
      for (const json::JsonValue& edit : *edits->as_array()) {
        const std::string edit_id = text_member(edit, "edit_id");
        auto seen = answered.find(edit_id);
        // Refusals are stored as well, so an edit refused for a missing record is still refused
        // under the same id after that record appears.
        if (seen == answered.end()) seen = answered.emplace(edit_id, result_of(edit, device_id)).first;
        results.push_back(seen->second);
      }
    }
    // The edits are already applied when the drop is taken, so a client that resends after the cut
    // answer gets the stored results. A body that is not JSON returns earlier and leaves the drop
    // waiting.
    return json_reply(object({{"results", std::move(results)}}), take_drop("push"));
  }

  json::JsonValue feed_record(const std::string& id, const JournalRecord& record) const {
    json::JsonObject groups;
    for (const auto& [name, group] : record.groups) {
      groups.insert_or_assign(name, object({{"stamp", group.stamp}, {"value", group.value}}));
    }
    const bool session = record.type == "session";
    return object({{"record_type", record.type},
                   {"record_id", id},
                   {"session_id", session ? id : std::string()},
                   {"record_revision", record.revision},
                   {"groups", std::move(groups)},
                   {"facts", json::JsonObject()}});
  }

  // Returns the records changed after the client's mark, oldest change first. With a page size of
  // 2 and changes at 1, 2 and 3, the first page holds 1 and 2 with the marks "h /+2" and "p /+2";
  // a request with either of them gets 3 and complete.
  FakeReply changes(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    const auto query = query_of(request.target);
    std::int64_t after = 0;
    for (const char* key : {"horizon", "page"}) {
      auto found = query.find(key);
      if (found == query.end()) continue;
      auto mark = read_mark(found->second);
      if (!mark) return FakeReply::json(400, R"({"error":"unreadable mark"})");
      // When both marks are sent the further one counts, so an old horizon sent along with a page
      // cursor does not restart the feed.
      after = std::max(after, *mark);
    }
    std::vector<std::pair<std::int64_t, std::string>> changed;
    for (const auto& [id, record] : records) {
      if (record.changed > after) changed.emplace_back(record.changed, id);
    }
    // The map runs by id, but paging needs the order of positions: unsorted, a page could end on a
    // high position and the next request would skip older changes.
    std::sort(changed.begin(), changed.end());
    json::JsonArray page;
    std::int64_t last = after;
    for (std::size_t i = 0; i < changed.size() && i < page_size; ++i) {
      page.push_back(feed_record(changed[i].second, records.at(changed[i].second)));
      last = changed[i].first;
    }
    // A complete page may move the horizon up to the current position; a partial one must stop at
    // its last record, or the rest would be missed.
    const bool complete = changed.size() <= page_size;
    json::JsonObject body = object({{"records", std::move(page)},
                          {"horizon", feed_mark("h", complete ? position : last)},
                          {"complete", complete},
                          {"kinds", json::JsonArray{"driver", "kart_profile", "driver_weight", "track_log_entry",
                                                    "people_tombstone"}}});
    if (!complete) body.insert_or_assign("next_page", feed_mark("p", last));
    return json_reply(std::move(body), take_drop("changes"));
  }

  FakeReply versions(const std::string& id) {
    std::lock_guard lock(mutex);
    return FakeReply::json(200, json::write_value(object({{"versions", records.at(id).versions}})));
  }
};

JournalCloud::JournalCloud(FakeCloud& cloud, std::size_t page_size) : state_(std::make_shared<State>()) {
  state_->page_size = page_size;
  state_->cloud = &cloud;
  std::weak_ptr<State> weak = state_;
  cloud.respond("POST", std::string(kBase) + "/sync/push", [weak](const ReceivedRequest& request) {
    auto state = weak.lock();
    return state ? state->push(request) : FakeReply::status(503);
  });
  cloud.respond("GET", std::string(kBase) + "/sync/changes", [weak](const ReceivedRequest& request) {
    auto state = weak.lock();
    return state ? state->changes(request) : FakeReply::status(503);
  });
}

JournalCloud::~JournalCloud() = default;

void JournalCloud::add_session(std::string_view cloud_id) {
  std::string id(cloud_id);
  {
    std::lock_guard lock(state_->mutex);
    state_->records[id].changed = ++state_->position;
  }
  serve_versions("session", id);
}

void JournalCloud::add_driver(std::string_view cloud_id, std::string_view first_name, std::string_view last_name) {
  // Pushed edits of this driver's groups need a wall_ms of at least this value to be applied; an
  // earlier one is lost, even against a group whose value is null.
  constexpr std::int64_t kMadeMs = 1'790'000'000'000;
  const std::string id(cloud_id);
  const json::JsonValue stamp = State::stamp_of("another-computer", id, kMadeMs);
  std::lock_guard lock(state_->mutex);
  JournalRecord& record = state_->records[id];
  record.type = "driver";
  for (const char* empty : {"age_group", "bio", "date_of_birth", "height_cm", "license_type", "photo_url", "short_name"}) {
    record.groups[empty] = {json::JsonValue(), stamp, kMadeMs};
  }
  record.groups["nationalities"] = {json::JsonArray(), stamp, kMadeMs};
  record.groups["name"] = {object({{"first_name", std::string(first_name)}, {"last_name", std::string(last_name)},
                                   {"middle_names", json::JsonValue()}}),
                           stamp, kMadeMs};
  record.groups["deleted"] = {false, stamp, kMadeMs};
  record.changed = ++state_->position;
}

// Only registers the route. The record is looked up when a request comes, so it may be created
// after this call but must exist by then.
void JournalCloud::serve_versions(std::string_view record_type, std::string_view cloud_id) {
  std::string id(cloud_id);
  std::weak_ptr<State> weak = state_;
  state_->cloud->respond("GET", std::string(kBase) + "/sync/versions/" + std::string(record_type) + "/" + id,
                         [weak, id](const ReceivedRequest&) {
                           auto state = weak.lock();
                           return state ? state->versions(id) : FakeReply::status(503);
                         });
}

void JournalCloud::drop_next(std::string_view route) {
  std::lock_guard lock(state_->mutex);
  state_->drops.insert(std::string(route));
}

std::string JournalCloud::session_values(std::string_view cloud_id) const {
  std::lock_guard lock(state_->mutex);
  json::JsonObject out;
  for (const auto& [name, group] : state_->records.at(std::string(cloud_id)).groups) out.insert_or_assign(name, group.value);
  return json::write_value(out);
}

std::int64_t JournalCloud::revision(std::string_view cloud_id) const {
  std::lock_guard lock(state_->mutex);
  return state_->records.at(std::string(cloud_id)).revision;
}

std::size_t JournalCloud::edits_taken() const {
  std::lock_guard lock(state_->mutex);
  std::size_t taken = 0;
  for (const auto& [id, result] : state_->answered) {
    const std::string outcome = text_member(result, "outcome");
    if (outcome == "applied" || outcome == "lost") ++taken;
  }
  return taken;
}

}  // namespace testkit
