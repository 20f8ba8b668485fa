/*
 * Merges an entry's row, its local journal edits and the stored server image into the JSON answers
 * about readings. For an entry or a day, the scope's journal edits are read once and passed down,
 * a record is built per entry, and track_log_reading_items turns the record summaries into items
 * that are joined back to their records. The stamp of a single group takes a shorter path that
 * loads the edits of one entry. Database errors are handed up as they are, while an entry that is
 * not there gives none or null. The edits must be newest first wherever a stamp is chosen.
 */
#include "library/track_log_answers.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include "base/time_text.hpp"
#include "library/journal/log_records.hpp"
#include "library/journal/server_images.hpp"
#include "library/people_aliases.hpp"
#include "library/settings.hpp"
#include "library/track_log.hpp"
#include "track_log_readings.hpp"

namespace corvale_core::library {

namespace {

// Each name must be a key of the object from read_track_log_entry, because
// build_track_log_entry_record dereferences the lookup without a test.
constexpr std::array<std::string_view, 8> kGroups{"facts", "values", "time", "pair",
                                                  "place", "confirm", "tag", "deleted"};

json::JsonValue stamp_of(const TrackLogEdit& edit, std::string_view device_id) {
  return edit_stamp_json(device_id, edit.edit_id, edit.created_at);
}

// Takes the first match, so the result is the newest only if the span is ordered newest first.
// With facts at seq 7 and 4 after time at seq 9, "facts" gives seq 7. The pointer refers into the
// caller's edits and lives no longer than they do.
const TrackLogEdit* newest_of_group(std::span<const TrackLogEdit> edits, std::string_view group) {
  const auto found = std::ranges::find(edits, group, &TrackLogEdit::group_name);
  return found == edits.end() ? nullptr : &*found;
}

// The edits recorded under any of the ids, newest first.
std::vector<TrackLogEdit> edits_of_ids(const TrackLogJournalEdits& journal, std::span<const std::string> ids) {
  std::vector<TrackLogEdit> out;
  for (const std::string& id : ids) {
    const auto found = journal.edits.find(id);
    // An id without journal edits adds nothing.
    if (found != journal.edits.end()) out.insert(out.end(), found->second.begin(), found->second.end());
  }
  // Each id's list arrives by group name and then rising seq, so the joined list is in no useful
  // order yet. Seqs 3 and 8 of one id and 5 of another become 8, 5, 3, which newest_of_group
  // relies on.
  std::ranges::sort(out, std::greater<>{}, &TrackLogEdit::seq);
  return out;
}

json::JsonValue refusal_json(const TrackLogEntryState& state) {
  const auto pair = [](const std::optional<std::string>& code, const std::string& sentence) {
    json::JsonObject out;
    out.insert_or_assign("code", code ? json::JsonValue(*code) : json::JsonValue());
    out.insert_or_assign("sentence", sentence);
    return json::JsonValue(std::move(out));
  };
  // A refusal of the entry hides a refusal of an edit, so at most one is reported. The sentence
  // decides whether there is a refusal at all; its code may still be null.
  if (state.refused) return pair(state.refused_code, *state.refused);
  if (state.edit_refused) return pair(state.edit_refused_code, *state.edit_refused);
  return nullptr;
}

}  // namespace

std::expected<json::JsonValue, LibraryError> read_track_log_entry_groups(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::span<const TrackLogEdit> edits,
                                                                         std::string_view device_id,
                                                                         const std::optional<std::string>& cloud_id,
                                                                         std::string_view group) {
  // A local edit of the group itself wins over both the creation and the server image.
  if (const TrackLogEdit* edit = newest_of_group(edits, group)) return stamp_of(*edit, device_id);
  if (const TrackLogEdit* create = newest_of_group(edits, "create")) {
    // A creation counts as the edit that set these three groups, whatever its value holds.
    if (group == "facts" || group == "values" || group == "confirm") return stamp_of(*create, device_id);
    if (group == "tag" || group == "time") {
      const json::JsonObject* value = create->value.as_object();
      const json::JsonValue* member = value == nullptr ? nullptr : value->find(group);
      // Tag and time are stamped by the creation only if it carried a value for them. A creation
      // with {"time": null} leaves the time group without a stamp, and so does a value that is not
      // an object.
      if (member != nullptr && !member->is_null()) return stamp_of(*create, device_id);
    }
    // Once a creation is among the edits, the server image is not consulted, even if a cloud id is
    // already known.
    return nullptr;
  }
  // Server images are looked up by cloud id, so without one there is nothing left to ask.
  if (!cloud_id) return nullptr;
  auto image = journal::read_server_image(connection, scope, kTrackLogRecordType, *cloud_id, group);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image || !(*image)->stamp.is_object()) return nullptr;
  // Only these three members are copied, which gives the stamp the same shape as one made by
  // edit_stamp_json. A member that the image lacks is left out, not set to null.
  json::JsonObject stamp;
  for (std::string_view member : {"edit_time", "edit_device", "edit_id"}) {
    if (const json::JsonValue* value = (*image)->stamp.as_object()->find(member)) {
      stamp.insert_or_assign(std::string(member), *value);
    }
  }
  return json::JsonValue(std::move(stamp));
}

// Tries the sources in a fixed order and stops at the first that has a time: the row's local
// deletion time, the newest local edit of the deleted group, the applied deletion time, and last
// the group's stamp.
std::expected<std::optional<std::int64_t>, LibraryError> track_log_delete_from_ms(
    db::Connection& connection, const Scope& scope, std::span<const TrackLogEdit> edits, std::string_view device_id,
    const TrackLogEntryState& state, bool deleted) {
  if (!deleted) return std::nullopt;
  std::optional<std::string> chosen = state.local_deleted_at;
  if (!chosen) {
    const TrackLogEdit* edit = newest_of_group(edits, "deleted");
    // The edit's time counts only if its value is exactly true; an edit that set the group to
    // false does not supply a time here.
    if (edit != nullptr && edit->value == json::JsonValue(true)) chosen = edit->created_at;
  }
  if (!chosen) chosen = state.delete_applied_at;
  if (!chosen) {
    // With no local edit of the group and no creation among the edits, this yields the edit_time
    // of the server image.
    auto stamp = read_track_log_entry_groups(connection, scope, edits, device_id, state.cloud_id, "deleted");
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    const json::JsonValue* time = stamp->is_object() ? stamp->as_object()->find("edit_time") : nullptr;
    if (time != nullptr && time->is_string()) chosen = *time->as_string();
  }
  if (!chosen) return std::nullopt;
  return parse_rfc3339_to_unix_ms(*chosen);
}

std::expected<std::optional<TrackLogEntryRecord>, LibraryError> build_track_log_entry_record(
    db::Connection& connection, const Scope& scope, std::string_view id, const TrackLogJournalEdits& journal) {
  auto groups = read_track_log_entry(connection, scope, id);
  if (!groups) return std::unexpected(std::move(groups.error()));
  auto state = read_track_log_entry_state(connection, scope, id);
  if (!state) return std::unexpected(std::move(state.error()));
  // Both reads must find the row; either one coming back empty means there is no entry to
  // describe.
  if (!*groups || !*state) return std::nullopt;
  // The journal files edits under the record id they were stored with, so those of every id listed
  // for this entry are gathered before any stamp is chosen.
  auto ids = list_people_alias_ids(connection, scope, kTrackLogRecordType, id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  const std::vector<TrackLogEdit> edits = edits_of_ids(journal, *ids);

  TrackLogEntryRecord record;
  for (std::string_view group : kGroups) {
    auto stamp = read_track_log_entry_groups(connection, scope, edits, journal.device_id, (*state)->cloud_id, group);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    json::JsonObject entry;
    entry.insert_or_assign("value", *(*groups)->find(group));
    entry.insert_or_assign("stamp", std::move(*stamp));
    record.groups.insert_or_assign(std::string(group), std::move(entry));
  }
  // The revision is kept under the cloud id. An entry without one, or without a stored revision,
  // reports 0.
  if ((*state)->cloud_id) {
    auto revision =
        journal::read_record_revision(connection, scope, kTrackLogRecordType, *(*state)->cloud_id);
    if (!revision) return std::unexpected(std::move(revision.error()));
    record.record_revision = revision->value_or(0);
  }
  record.refused = refusal_json(**state);
  // A deleted value that is null or not a boolean counts as not deleted, and then delete_from_ms
  // is null.
  const bool deleted = (*groups)->find("deleted")->as_bool().value_or(false);
  auto from = track_log_delete_from_ms(connection, scope, edits, journal.device_id, **state, deleted);
  if (!from) return std::unexpected(std::move(from.error()));
  record.summary.insert_or_assign("id", id);
  record.summary.insert_or_assign("facts", *(*groups)->find("facts"));
  record.summary.insert_or_assign("time", *(*groups)->find("time"));
  record.summary.insert_or_assign("delete_from_ms", *from ? json::JsonValue(**from) : json::JsonValue());
  return record;
}

// Joins the stored side of an entry (record) with the computed side (item). A member missing from
// the item becomes null, so the answer has the same six members every time.
json::JsonObject track_log_entry_answer_json(std::string_view id, const TrackLogEntryRecord& record,
                                             const json::JsonObject& item) {
  const auto member = [&](std::string_view name) {
    const json::JsonValue* value = item.find(name);
    return value == nullptr ? json::JsonValue() : *value;
  };
  json::JsonObject out;
  out.insert_or_assign("id", id);
  out.insert_or_assign("record_revision", record.record_revision);
  out.insert_or_assign("groups", record.groups);
  out.insert_or_assign("reading_time", member("reading_time"));
  out.insert_or_assign("days_left", member("days_left"));
  out.insert_or_assign("refused", record.refused);
  return out;
}

std::expected<std::optional<json::JsonObject>, LibraryError> read_track_log_entry_answer(db::Connection& connection,
                                                                                        const Scope& scope,
                                                                                        std::string_view id,
                                                                                        std::int64_t now_ms) {
  // The id asked for may be an alias. Everything below uses the resolved id, and the answer
  // carries that id too.
  auto resolved = resolve_people_alias(connection, scope, kTrackLogRecordType, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::nullopt;
  auto journal = read_journal_edits_of_type(connection, scope.base_url, scope.account_user_id);
  if (!journal) return std::unexpected(std::move(journal.error()));
  auto record = build_track_log_entry_record(connection, scope, (*resolved)->id, *journal);
  if (!record) return std::unexpected(std::move(record.error()));
  if (!*record) return std::nullopt;
  // A list of one goes through the same function as a whole day, so both answers derive reading
  // time and days left alike.
  const std::array summaries{(*record)->summary};
  const json::JsonArray items = track_log_reading_items(summaries, now_ms);
  if (items.empty()) return std::nullopt;
  return track_log_entry_answer_json((*resolved)->id, **record, *items.front().as_object());
}

std::expected<json::JsonArray, LibraryError> list_track_log_day_answers(db::Connection& connection,
                                                                        const Scope& scope, std::string_view day,
                                                                        std::int64_t now_ms) {
  // The query sets no order; the order of the answers comes from track_log_reading_items.
  auto statement = connection.prepare(
      "SELECT id FROM track_log_entries WHERE base_url = ?1 AND account_user_id = ?2 AND day = ?3");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto ids = statement->query({scope.base_url, scope.account_user_id, day}, [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(LibraryError(std::move(ids.error())));
  auto journal = read_journal_edits_of_type(connection, scope.base_url, scope.account_user_id);
  if (!journal) return std::unexpected(std::move(journal.error()));

  std::map<std::string, TrackLogEntryRecord, std::less<>> records;
  for (const std::string& id : *ids) {
    auto record = build_track_log_entry_record(connection, scope, id, *journal);
    if (!record) return std::unexpected(std::move(record.error()));
    // An id whose row can no longer be read is skipped and does not fail the day.
    if (*record) records.emplace(id, std::move(**record));
  }
  std::vector<json::JsonObject> summaries;
  summaries.reserve(records.size());
  // The summaries are copied, not moved, and the records stay keyed by id for the join below.
  for (const auto& [id, record] : records) summaries.push_back(record.summary);

  json::JsonArray out;
  for (const json::JsonValue& item : track_log_reading_items(summaries, now_ms)) {
    // Every item must carry a string id, as the lookups are dereferenced without a test.
    const std::string& id = *item.as_object()->find("id")->as_string();
    const auto found = records.find(id);
    if (found != records.end()) out.emplace_back(track_log_entry_answer_json(id, found->second, *item.as_object()));
  }
  return out;
}

std::expected<json::JsonValue, LibraryError> read_track_log_group_stamp(db::Connection& connection,
                                                                        const Scope& scope, std::string_view id,
                                                                        std::string_view group) {
  auto resolved = resolve_people_alias(connection, scope, kTrackLogRecordType, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return nullptr;
  // Loads the edits of this one entry instead of the whole scope. They must come newest first,
  // since they go to the stamp choice unsorted.
  auto edits = journal::list_track_log_journal_edits(connection, scope, (*resolved)->id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  auto device = query_setting_value(connection, "device_id");
  if (!device) return std::unexpected(std::move(device.error()));
  auto state = read_track_log_entry_state(connection, scope, (*resolved)->id);
  if (!state) return std::unexpected(std::move(state.error()));
  // Without a row there is no cloud id, so only journal edits can supply a stamp.
  const std::optional<std::string> cloud_id = *state ? (*state)->cloud_id : std::nullopt;
  return read_track_log_entry_groups(connection, scope, *edits, device->value_or(""), cloud_id, group);
}

}  // namespace corvale_core::library
