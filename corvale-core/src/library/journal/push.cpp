#include "library/journal/push.hpp"

#include <charconv>
#include <limits>
#include <map>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_sent_evidence.hpp"
#include "library/journal/server_images.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kPushLogTarget = "corvale_core::library::journal::push";

// What a first send takes from the previous sent edit of its record group.
struct SentBefore {
  std::string edit_id;
  std::int64_t sent_ms = 0;  // of its sent evidence (its evidence when unsent)
  std::optional<std::int64_t> base_ms;  // of its own base stamp
};

// What the first sends of one batch step know of a session's record group (a session or lap edit's
// session and group name). The batch holds some twenty edits of each group it names, each sent
// after the one before it: what one first send writes is what the next one reads.
struct GroupSends {
  std::optional<SentBefore> last_sent;  // the batch's last edit of the group, sent by now
  // The sent evidence of the group's local stamp as it stands in this step, once read: none when
  // the group has no local stamp; `stamp_written` when the step has yet to write it.
  std::optional<std::optional<std::string>> stamp_text;
  bool stamp_row = false;
  bool stamp_written = false;
  // Known from the step's read of the journal: no earlier edit of the group had been sent.
  bool none_sent_before = false;
};

// One edit's first send, written with the rest of its batch step's.
struct HeldFirstSend {
  std::int64_t seq = 0;
  std::string stamp_text;
  std::string evidence_text;
};

// What the first sends of one batch step read and write. The clock measurement that dates each
// boot's evidence is read once (the step stores this boot's before its first send). The first sends of session and
// lap edits are written together at the step's end: each statement that changes a journal row
// (whose triggers may refuse it) copies the pages it changes for its own rollback, and inside the
// step's savepoint those copies add up to a temporary file of a page per edit. Until then the
// step's record groups stand in for what the journal and the local stamps hold.
struct FirstSendMemo {
  std::map<std::optional<std::string>, std::optional<Measurement>> measurements;  // by boot id
  std::map<std::pair<std::string, std::string>, GroupSends> groups;  // by session id and group name
  std::vector<HeldFirstSend> held;
  // The stamp of the cloud's image of a session edit's group (NULL as none), by the edit's seq, for
  // the edits whose session record has an image of the group; read with the step's edits (the step
  // writes no image).
  std::map<std::int64_t, std::optional<std::string>> image_stamps;
  bool images_read = false;  // whether image_stamps holds every session edit of the step
};

bool is_people_edit(const JournalEdit& edit) {
  return edit.record_id.has_value() && !(edit.lap_role_key() && edit.record_type == "lap");
}

// The step's knowledge of the edit's record group; none outside a batch step and for people edits.
GroupSends* group_sends(FirstSendMemo* memo, const JournalEdit& edit) {
  if (memo == nullptr || is_people_edit(edit)) return nullptr;
  return &memo->groups[{edit.session_id, edit.group_name}];
}

std::expected<std::optional<Measurement>, LibraryError> clock_measurement_of(db::Connection& connection,
                                                                             const std::optional<std::string>& boot_id,
                                                                             FirstSendMemo* memo) {
  if (memo != nullptr) {
    if (auto known = memo->measurements.find(boot_id); known != memo->measurements.end()) return known->second;
  }
  auto measured = read_clock_measurement(connection, boot_id);
  if (measured && memo != nullptr) memo->measurements.emplace(boot_id, *measured);
  return measured;
}

std::string journal_select(std::string_view from_where) {
  return std::string("SELECT ") + std::string(kJournalEditColumns) + std::string(from_where);
}

// The sent evidence of a session edit's local stamp: none when the group has none or it holds
// none. `group`, when given, keeps it for the step.
std::expected<std::optional<std::string>, LibraryError> local_stamp_sent_text(db::Connection& connection,
                                                                            const JournalEdit& edit,
                                                                            GroupSends* group) {
  if (group != nullptr && group->stamp_text) return *group->stamp_text;
  auto text = query_one(connection,
                        "SELECT sent_evidence FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' "
                        "AND record_type = 'session' AND record_key = ?1 AND group_name = ?2",
                        {edit.session_id, edit.group_name}, [](const db::Row& row) { return row.opt_text(0); });
  if (!text) return std::unexpected(std::move(text.error()));
  std::optional<std::string> out = *text ? std::move(**text) : std::nullopt;
  if (group != nullptr) {
    group->stamp_row = text->has_value();
    group->stamp_text = out;
  }
  return out;
}

std::expected<std::optional<TimeEvidence>, LibraryError> previous_sent_evidence(db::Connection& connection,
                                                                                const JournalEdit& edit,
                                                                                FirstSendMemo* memo) {
  if (is_people_edit(edit)) return newest_people_sent_evidence(connection, edit);
  auto text = local_stamp_sent_text(connection, edit, group_sends(memo, edit));
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::nullopt;
  auto evidence = json::parse<TimeEvidence>(**text);
  if (!evidence) return std::nullopt;
  return std::move(*evidence);
}

// The edit's own base stamp (sent one, else the in-scope base's).
json::JsonValue start_base_stamp(const JournalEdit& edit) { return edit_base_stamp(edit); }

std::optional<std::int64_t> stamp_time_ms(const json::JsonValue& stamp) {
  const auto* object = stamp.as_object();
  if (object == nullptr) return std::nullopt;
  const auto* time = object->find("edit_time");
  if (time == nullptr || !time->is_string()) return std::nullopt;
  return parse_rfc3339_to_unix_ms(*time->as_string());
}

bool uuid_before(std::string_view a, std::string_view b) {
  auto ua = parse_uuid(a);
  auto ub = parse_uuid(b);
  return ua && ub && *ua < *ub;
}

// The stamp of the cloud's image of a session edit's group as the step read it with the edit; none
// when the step did not.
std::optional<std::optional<json::JsonValue>> image_stamp_read_with(const FirstSendMemo* memo, const JournalEdit& edit) {
  if (memo == nullptr || !memo->images_read) return std::nullopt;
  const auto found = memo->image_stamps.find(edit.seq);
  if (found == memo->image_stamps.end()) return std::optional<json::JsonValue>();
  return std::optional<json::JsonValue>(found->second ? json_text_or_null(*found->second) : json::JsonValue());
}

// The cloud's image of the group, when this computer set it with an earlier edit.
std::expected<std::optional<json::JsonValue>, LibraryError> own_image_candidate(db::Connection& connection,
                                                                               const JournalEdit& edit,
                                                                               std::string_view device_id,
                                                                               const FirstSendMemo* memo) {
  const bool people = is_people_edit(edit);
  if ((people && edit.group_name == kCreateGroup) || !edit.scope || !edit.session_cloud_id) return std::nullopt;
  std::string record_type = people ? edit.record_type : "session";
  std::string record_id = *edit.session_cloud_id;
  std::string group = edit.group_name;
  if (auto lap_id = edit.lap_role_key(); lap_id && !people) {
    auto lap_record = match_session_lap_keys(connection, *edit.scope, *edit.session_cloud_id, edit.session_id,
                                             *lap_id);
    if (!lap_record) return std::unexpected(std::move(lap_record.error()));
    if (!*lap_record) return std::nullopt;
    record_type = "lap";
    record_id = std::move(**lap_record);
    group = "lap_role";
  }
  auto read_with = people || record_type != "session" ? std::nullopt : image_stamp_read_with(memo, edit);
  auto image_stamp = read_with ? std::expected<std::optional<json::JsonValue>, LibraryError>(std::move(*read_with))
                               : read_server_image_stamp(connection, *edit.scope, record_type, record_id, group);
  if (!image_stamp) return std::unexpected(std::move(image_stamp.error()));
  if (!*image_stamp) return std::nullopt;
  const auto* stamp = (*image_stamp)->as_object();
  if (stamp == nullptr) return std::nullopt;
  const auto* device = stamp->find("edit_device");
  const auto* id = stamp->find("edit_id");
  if (device == nullptr || !device->is_string() || *device->as_string() != device_id) return std::nullopt;
  if (id == nullptr || !id->is_string() || !uuid_before(*id->as_string(), edit.edit_id)) return std::nullopt;
  return std::move(**image_stamp);
}

// The previous sent edit of the same record group.
std::expected<std::optional<JournalEdit>, LibraryError> previous_sent_edit(db::Connection& connection,
                                                                         const JournalEdit& edit) {
  if (is_people_edit(edit)) return find_previous_sent_people_edit(connection, edit);
  std::optional<std::string> base_url;
  std::optional<std::string> account;
  if (edit.scope) {
    base_url = edit.scope->base_url;
    account = edit.scope->account_user_id;
  }
  static const std::string kPrevious = journal_select(
      " FROM sync_journal j JOIN sessions s ON s.id = j.session_id WHERE j.session_id = ?1 AND j.group_name = ?2 AND "
      "j.seq < ?3 AND j.sent_evidence IS NOT NULL AND (j.base_url IS NULL OR (j.base_url = ?4 AND "
      "j.account_user_id = ?5)) ORDER BY j.seq DESC LIMIT 1");
  return query_one(connection, kPrevious, {edit.session_id, edit.group_name, edit.seq, base_url, account},
                   map_journal_edit_row);
}

// The previous sent edit of the edit's record group: the batch step's last edit of the group when
// it has one (every edit a step reads is sent by its end, in journal order), else the journal's.
std::expected<std::optional<SentBefore>, LibraryError> sent_before(db::Connection& connection, const JournalEdit& edit,
                                                                   FirstSendMemo* memo) {
  if (const GroupSends* group = group_sends(memo, edit); group != nullptr) {
    if (group->last_sent) return group->last_sent;
    if (group->none_sent_before) return std::nullopt;
  }
  auto previous = previous_sent_edit(connection, edit);
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (!*previous) return std::nullopt;
  JournalEdit& before = **previous;
  if (!before.scope) before.scope = edit.scope;
  return SentBefore{before.edit_id, time_evidence_edit_ms(before.sent_evidence.value_or(before.evidence)),
                    stamp_time_ms(start_base_stamp(before))};
}

// A stamp naming the previous sent edit of the record group, dated at its sent time and at least
// 1 ms after its own base.
std::expected<std::optional<json::JsonValue>, LibraryError> previous_edit_candidate(db::Connection& connection,
                                                                                   const JournalEdit& edit,
                                                                                   std::string_view device_id,
                                                                                   FirstSendMemo* memo) {
  auto previous = sent_before(connection, edit, memo);
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (!*previous) return std::nullopt;
  const SentBefore& before = **previous;
  constexpr std::int64_t kLowest = -377'705'116'800'000;  // year -9999
  constexpr std::int64_t kHighest = 253'402'300'799'999;  // year 9999
  std::optional<std::int64_t> time;
  if (before.sent_ms >= kLowest && before.sent_ms <= kHighest) time = before.sent_ms;
  if (before.base_ms && *before.base_ms < kHighest) {
    time = time ? std::max(*time, *before.base_ms + 1) : *before.base_ms + 1;
  }
  if (!time || *time < 0) return std::nullopt;
  return json::JsonValue(json::JsonObject({{"edit_device", std::string(device_id)},
                                           {"edit_id", before.edit_id},
                                           {"edit_time", format_millis_rfc3339(*time)}}));
}

std::expected<json::JsonValue, LibraryError> compose_base_stamp(db::Connection& connection, const JournalEdit& edit,
                                                                std::string_view device_id, FirstSendMemo* memo) {
  json::JsonValue result = start_base_stamp(edit);
  if (edit.sent_base_stamp || edit.sent_evidence) return result;
  auto image = own_image_candidate(connection, edit, device_id, memo);
  if (!image) return std::unexpected(std::move(image.error()));
  auto previous = previous_edit_candidate(connection, edit, device_id, memo);
  if (!previous) return std::unexpected(std::move(previous.error()));
  for (auto* candidate : {&*image, &*previous}) {
    if (!*candidate) continue;
    auto candidate_ms = stamp_time_ms(**candidate);
    if (!candidate_ms) continue;
    auto result_ms = stamp_time_ms(result);
    if (!result_ms || *candidate_ms > *result_ms) result = **candidate;
  }
  return result;
}

std::expected<void, LibraryError> write_session_local_stamp(db::Connection& connection, std::string_view session_id,
                                                            std::string_view group_name, const std::string& text) {
  return db::run_cached(connection,
                        "UPDATE sync_local_stamps SET sent_evidence = ?1 WHERE base_url = '' AND account_user_id = "
                        "'' AND record_type = 'session' AND record_key = ?2 AND group_name = ?3",
                        {text, session_id, group_name});
}

// The local stamp of the edit's record group takes the sent evidence; the edit is read back as
// stored.
std::expected<void, LibraryError> write_sent_evidence_to_local_stamp(db::Connection& connection,
                                                                     std::string_view edit_id,
                                                                     const std::string& text) {
  auto edit = query_one(connection, journal_select(" FROM sync_journal j LEFT JOIN sessions s ON s.id = "
                                                   "j.session_id WHERE j.edit_id = ?1"),
                        {edit_id}, map_journal_edit_row);
  if (!edit) return std::unexpected(std::move(edit.error()));
  if (!*edit) return {};
  if (is_people_edit(**edit)) return stamp_people_sent_evidence(connection, **edit, text);
  return write_session_local_stamp(connection, (*edit)->session_id, (*edit)->group_name, text);
}

std::expected<std::string, LibraryError> evidence_json(const TimeEvidence& evidence) {
  auto value = json::to_value(evidence);
  if (!value) return std::unexpected(LibraryError::schema(value.error().message));
  return json::write_value(*value);
}

// Both write-once columns of an edit sent for the first time in one statement, and its group's
// local stamp; false when either column was already written, so that the caller writes each on
// its own. The row is found by the seq it was read with.
std::expected<bool, LibraryError> stamp_first_send(db::Connection& connection, const JournalEdit& edit,
                                                   const json::JsonValue& stamp, const std::string& evidence_text) {
  if (edit.sent_base_stamp || edit.sent_evidence) return false;
  auto written = connection.execute_cached(
      "UPDATE sync_journal SET sent_base_stamp = ?1, sent_evidence = ?2 WHERE seq = ?3 AND sent_base_stamp IS "
      "NULL AND sent_evidence IS NULL",
      {json::write_value(stamp), evidence_text, edit.seq});
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  if (*written == 0) return false;
  // The edit as read holds the stored record group (those columns never change); a people edit's
  // key is read back as stored.
  auto local = is_people_edit(edit) ? write_sent_evidence_to_local_stamp(connection, edit.edit_id, evidence_text)
                                    : write_session_local_stamp(connection, edit.session_id, edit.group_name,
                                                                evidence_text);
  if (!local) return std::unexpected(std::move(local.error()));
  return true;
}

std::expected<TimeEvidence, LibraryError> compose_time_evidence(db::Connection& connection, const JournalEdit& edit,
                                                                FirstSendMemo* memo) {
  if (edit.sent_evidence) return *edit.sent_evidence;
  TimeEvidence working = edit.evidence;
  if (!working.measurement) {
    auto measured = clock_measurement_of(connection, working.boot_id, memo);
    if (!measured) return std::unexpected(std::move(measured.error()));
    working.measurement = std::move(*measured);
  }
  auto previous = previous_sent_evidence(connection, edit, memo);
  if (!previous) return std::unexpected(std::move(previous.error()));
  if (!*previous || !working.boot_id || !(*previous)->boot_id || *working.boot_id != *(*previous)->boot_id) {
    return working;
  }
  const std::int64_t previous_ms = time_evidence_edit_ms(**previous);
  if (time_evidence_edit_ms(working) <= previous_ms && (*previous)->measurement) {
    TimeEvidence retried = working;
    retried.measurement = (*previous)->measurement;
    if (time_evidence_edit_ms(retried) > previous_ms) return retried;
  }
  return working;
}

// What an edit's first send wrote: the sent base stamp and the sent time evidence, with the
// evidence's compact text as stored.
struct FirstSent {
  json::JsonValue stamp;
  TimeEvidence evidence;
  std::string evidence_text;
};

// The statement that writes the first sends of `rows` edits, given the seq, the sent base stamp and
// the sent evidence of each: the rows are bound as they are, not put into a JSON text that the
// statement reads again.
std::string first_sends_sql(std::size_t rows) {
  constexpr std::string_view kHead =
      "UPDATE sync_journal SET sent_base_stamp = w.column2, sent_evidence = w.column3 FROM (VALUES ";
  constexpr std::string_view kTail =
      ") AS w WHERE sync_journal.seq = w.column1 AND sync_journal.sent_base_stamp IS NULL AND "
      "sync_journal.sent_evidence IS NULL";
  std::string sql;
  sql.reserve(kHead.size() + kTail.size() + rows * 24);
  sql += kHead;
  char number[24];
  for (std::size_t parameter = 1; parameter <= 3 * rows; ++parameter) {
    sql += parameter % 3 == 1 ? (parameter == 1 ? "(?" : "), (?") : ", ?";
    sql.append(number, std::to_chars(number, number + sizeof number, parameter).ptr);
  }
  sql += ')';
  sql += kTail;
  return sql;
}

// The first sends a batch step holds, written in one statement, and the local stamps of its
// groups that the step has yet to write; the step's knowledge of its groups stands.
std::expected<void, LibraryError> write_held_first_sends(db::Connection& connection, FirstSendMemo& memo) {
  if (!memo.held.empty()) {
    std::vector<db::Param> params;
    params.reserve(3 * memo.held.size());
    for (const HeldFirstSend& held : memo.held) {
      params.insert(params.end(), {held.seq, held.stamp_text, held.evidence_text});
    }
    auto written = connection.execute_cached(first_sends_sql(memo.held.size()), params);
    if (!written) return std::unexpected(LibraryError(std::move(written.error())));
    // The step read each of these rows unsent, in its own transaction.
    if (*written != static_cast<std::int64_t>(memo.held.size())) {
      return std::unexpected(LibraryError::schema("a journal edit was sent during its first send"));
    }
    memo.held.clear();
  }
  for (auto& [key, group] : memo.groups) {
    if (!group.stamp_written) continue;
    if (auto stamped = write_session_local_stamp(connection, key.first, key.second, **group.stamp_text); !stamped) {
      return stamped;
    }
    group.stamp_written = false;
  }
  return {};
}

// The writes of a session or lap edit's first send in a batch step: held for the step's end when
// the edit has neither write-once column (see FirstSendMemo); none when it has both. An edit that
// has one writes the other at once, after what the step holds, and the step then reads its groups
// from the library again.
std::expected<void, LibraryError> hold_first_send(db::Connection& connection, FirstSendMemo& memo,
                                                  const JournalEdit& edit, const json::JsonValue& stamp,
                                                  const TimeEvidence& evidence, const std::string& evidence_text) {
  if (!edit.sent_base_stamp && !edit.sent_evidence) {
    GroupSends& group = *group_sends(&memo, edit);
    if (auto known = local_stamp_sent_text(connection, edit, &group); !known) {
      return std::unexpected(std::move(known.error()));
    }
    if (group.stamp_row) {
      group.stamp_text = evidence_text;
      group.stamp_written = true;
    }
    memo.held.push_back({edit.seq, json::write_value(stamp), evidence_text});
  } else if (!edit.sent_base_stamp || !edit.sent_evidence) {
    if (auto written = write_held_first_sends(connection, memo); !written) return written;
    memo.groups.clear();
    if (auto written = stamp_sent_base(connection, edit.edit_id, stamp); !written) return written;
    if (auto written = stamp_sent_evidence(connection, edit.edit_id, evidence); !written) return written;
  }
  group_sends(&memo, edit)->last_sent =
      SentBefore{edit.edit_id, time_evidence_edit_ms(evidence), stamp_time_ms(stamp)};
  return {};
}

// The writes of one edit's first send; the caller holds them in a savepoint or transaction of its
// own, which a failure leaves to roll back. In a batch step (given its memo) a session or lap
// edit's writes may wait for the step's end.
std::expected<FirstSent, LibraryError> write_first_send(db::Connection& connection, const JournalEdit& edit,
                                                        std::string_view device_id, FirstSendMemo* memo) {
  auto stamp = compose_base_stamp(connection, edit, device_id, memo);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  auto evidence = compose_time_evidence(connection, edit, memo);
  if (!evidence) return std::unexpected(std::move(evidence.error()));
  auto evidence_text = evidence_json(*evidence);
  if (!evidence_text) return std::unexpected(std::move(evidence_text.error()));
  if (memo != nullptr && !is_people_edit(edit)) {
    if (auto held = hold_first_send(connection, *memo, edit, *stamp, *evidence, *evidence_text); !held) {
      return std::unexpected(std::move(held.error()));
    }
    return FirstSent{std::move(*stamp), std::move(*evidence), std::move(*evidence_text)};
  }
  auto together = stamp_first_send(connection, edit, *stamp, *evidence_text);
  if (!together) return std::unexpected(std::move(together.error()));
  if (!*together) {
    if (auto written = stamp_sent_base(connection, edit.edit_id, *stamp); !written) {
      return std::unexpected(std::move(written.error()));
    }
    if (auto written = stamp_sent_evidence(connection, edit.edit_id, *evidence); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  return FirstSent{std::move(*stamp), std::move(*evidence), std::move(*evidence_text)};
}

void fill_first_sent(JournalEdit& edit, FirstSent sent) {
  edit.sent_base_stamp = std::move(sent.stamp);
  edit.sent_evidence = std::move(sent.evidence);
}

// The first send of one edit, in its savepoint "journal_first_send"; the edit is filled once the
// savepoint is released.
std::expected<void, LibraryError> first_send(db::Connection& connection, JournalEdit& edit, std::string_view device_id,
                                             FirstSendMemo* memo) {
  auto sent = run_in_savepoint(connection, "journal_first_send",
                               [&] { return write_first_send(connection, edit, device_id, memo); });
  if (!sent) return std::unexpected(std::move(sent.error()));
  fill_first_sent(edit, std::move(*sent));
  return {};
}

// The statement of the pending edits after a cursor (see read_pending_journal_edits), each row the
// journal's columns followed by `columns`, read through `joins` as well.
std::string pending_edits_sql(std::string_view columns, std::string_view joins) {
  // Walked in journal order from the cursor (NOT INDEXED keeps the planner off the index of
  // unbound edits, which would read and sort every pending edit for each batch).
  return journal_select(
      std::string(columns) + " FROM sync_journal j NOT INDEXED LEFT JOIN sessions s ON s.id = j.session_id" +
      std::string(joins) +
      " WHERE j.seq > ?3 AND ( (j.session_id IS NOT NULL AND s.cloud_id IS NOT NULL AND ((j.base_url = ?1 AND "
      "j.account_user_id = ?2) OR (j.base_url IS NULL AND ( EXISTS (SELECT 1 FROM sync_records r WHERE r.base_url = "
      "?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = s.cloud_id) OR NOT EXISTS "
      "(SELECT 1 FROM sync_records r WHERE r.record_type = 'session' AND r.record_id = s.cloud_id))))) OR "
      "(j.record_id IS NOT NULL AND j.base_url = ?1 AND j.account_user_id = ?2)) ORDER BY j.seq LIMIT ?4");
}

// Unbound edits carry the account; people edits their record's cloud id.
std::expected<void, LibraryError> fill_pending_edits(db::Connection& connection, const Scope& scope,
                                                     std::vector<JournalEdit>& edits) {
  for (JournalEdit& edit : edits) {
    if (!edit.scope) edit.scope = scope;
    if (auto filled = fill_edit_record_cloud_id(connection, edit); !filled) return filled;
  }
  return {};
}

// What a batch step's read of a session or lap edit finds of its record group as the step begins:
// its local stamp, the cloud's image of the group and whether an earlier edit of it was sent, each
// of which its first send would otherwise look up on its own.
struct GroupAtStart {
  bool stamp_row = false;
  std::optional<std::string> stamp_sent_evidence;
  bool image_row = false;
  std::optional<std::string> image_stamp;
  bool sent_before = false;
};

// The pending edits of a batch step (as read_pending_journal_edits reads them), with what the
// step's first sends take of their record groups put into its memo: a group's facts as the step
// begins stand for its first edit in the step; the step's own sends stand for the rest.
std::expected<std::vector<JournalEdit>, LibraryError> read_batch_edits(db::Connection& connection, const Scope& scope,
                                                                       std::int64_t after_seq, std::int64_t limit,
                                                                       FirstSendMemo& memo) {
  static const std::string kBatch = pending_edits_sql(
      ", ls.record_key IS NOT NULL, ls.sent_evidence, i.record_id IS NOT NULL, i.stamp, EXISTS (SELECT 1 FROM "
      "sync_journal p WHERE p.session_id = j.session_id AND p.group_name = j.group_name AND p.seq < j.seq AND "
      "p.sent_evidence IS NOT NULL AND (p.base_url IS NULL OR (p.base_url = ?1 AND p.account_user_id = ?2)))",
      " LEFT JOIN sync_local_stamps ls ON ls.base_url = '' AND ls.account_user_id = '' AND ls.record_type = "
      "'session' AND ls.record_key = j.session_id AND ls.group_name = j.group_name LEFT JOIN sync_server_images i ON "
      "i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND i.record_id = s.cloud_id AND "
      "i.group_name = j.group_name");
  constexpr int kFirst = 20;  // the first column after the journal's
  auto rows = query_all(connection, kBatch, {scope.base_url, scope.account_user_id, after_seq, limit},
                        [](const db::Row& row) -> std::expected<std::pair<JournalEdit, GroupAtStart>, db::Error> {
                          auto edit = map_journal_edit_row(row);
                          if (!edit) return std::unexpected(std::move(edit.error()));
                          auto stamp_row = row.flag(kFirst);
                          auto stamp_text = row.opt_text(kFirst + 1);
                          auto image_row = row.flag(kFirst + 2);
                          auto image_stamp = row.opt_text(kFirst + 3);
                          auto sent_before = row.flag(kFirst + 4);
                          if (!stamp_row) return std::unexpected(std::move(stamp_row.error()));
                          if (!stamp_text) return std::unexpected(std::move(stamp_text.error()));
                          if (!image_row) return std::unexpected(std::move(image_row.error()));
                          if (!image_stamp) return std::unexpected(std::move(image_stamp.error()));
                          if (!sent_before) return std::unexpected(std::move(sent_before.error()));
                          return std::pair{std::move(*edit),
                                           GroupAtStart{*stamp_row, std::move(*stamp_text), *image_row,
                                                        std::move(*image_stamp), *sent_before}};
                        });
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::vector<JournalEdit> edits;
  edits.reserve(rows->size());
  for (auto& [edit, facts] : *rows) {
    if (!is_people_edit(edit)) {
      if (facts.image_row) memo.image_stamps.emplace(edit.seq, std::move(facts.image_stamp));
      auto [group, first] = memo.groups.try_emplace({edit.session_id, edit.group_name});
      if (first) {
        group->second.stamp_row = facts.stamp_row;
        group->second.stamp_text = std::move(facts.stamp_sent_evidence);
        group->second.none_sent_before = !facts.sent_before;
      }
    }
    edits.push_back(std::move(edit));
  }
  memo.images_read = true;
  if (auto filled = fill_pending_edits(connection, scope, edits); !filled) return std::unexpected(filled.error());
  return edits;
}

// One batch step, inside the caller's transaction.
std::expected<PushBatch, LibraryError> read_push_batch(db::Connection& connection, const Scope& scope,
                                                       std::string_view device_id, std::int64_t after_seq,
                                                       std::int64_t limit,
                                                       const std::optional<Measurement>& server_clock) {
  if (server_clock) {
    if (auto stored = store_clock_measurement(connection, *server_clock); !stored) {
      log::warn(kPushLogTarget, "could not store the clock measurement",
                {{"error", library_error_display(stored.error())}});
    }
  }
  if (auto stored = store_sync_scope(connection, scope); !stored) return std::unexpected(std::move(stored.error()));
  FirstSendMemo memo;
  auto edits = read_batch_edits(connection, scope, after_seq, limit, memo);
  if (!edits) return std::unexpected(std::move(edits.error()));
  PushBatch batch;
  batch.entries.reserve(edits->size());
  std::size_t total = 0;
  bool stopped = false;
  // The step's own transaction (or savepoint) holds every first send of the batch: a failure leaves
  // none of them. A savepoint per edit inside it would copy each page it changes once more, and the
  // copies of a whole batch, kept until the step's end, spill to a temporary file.
  for (JournalEdit& edit : *edits) {
    auto sent = write_first_send(connection, edit, device_id, &memo);
    if (!sent) return std::unexpected(std::move(sent.error()));
    // The evidence goes into the request as the text just stored for it (the same writing of the
    // same evidence): it is not written twice.
    const std::string evidence_text = std::move(sent->evidence_text);
    fill_first_sent(edit, std::move(*sent));
    auto object = pending_edit_head(edit);
    if (!object) continue;
    std::string text = push_form_text(*object, evidence_text, edit.value);
    const std::size_t size = text.size();
    total = size > std::numeric_limits<std::size_t>::max() - total ? std::numeric_limits<std::size_t>::max()
                                                                     : total + size;
    if (!batch.entries.empty() && total > kPushBatchBytes) {
      stopped = true;
      break;
    }
    batch.entries.push_back({std::move(edit), std::move(*object), std::move(text)});
  }
  if (auto written = write_held_first_sends(connection, memo); !written) {
    return std::unexpected(std::move(written.error()));
  }
  batch.more = stopped || static_cast<std::int64_t>(edits->size()) == limit;
  return batch;
}

}  // namespace

std::expected<void, LibraryError> fill_edit_record_cloud_id(db::Connection& connection, JournalEdit& edit) {
  if (!is_people_edit(edit) || !edit.scope) return {};
  auto local = resolve_people_alias(connection, *edit.scope, edit.record_type, *edit.record_id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) {
    edit.session_cloud_id.reset();
    return {};
  }
  auto cloud_id = read_people_record_cloud_id(connection, *edit.scope, edit.record_type, (*local)->id);
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  edit.session_cloud_id = std::move(*cloud_id);
  return {};
}

std::expected<std::vector<JournalEdit>, LibraryError> read_pending_journal_edits(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::int64_t after_seq,
                                                                                 std::int64_t limit) {
  static const std::string kPending = pending_edits_sql("", "");
  auto edits =
      query_all(connection, kPending, {scope.base_url, scope.account_user_id, after_seq, limit}, map_journal_edit_row);
  if (!edits) return std::unexpected(std::move(edits.error()));
  if (auto filled = fill_pending_edits(connection, scope, *edits); !filled) return std::unexpected(filled.error());
  return std::move(*edits);
}

std::expected<TimeEvidence, LibraryError> compose_sent_time_evidence(db::Connection& connection,
                                                                     const JournalEdit& edit) {
  return compose_time_evidence(connection, edit, nullptr);
}

std::expected<json::JsonValue, LibraryError> compose_sent_base_stamp(db::Connection& connection,
                                                                     const JournalEdit& edit,
                                                                     std::string_view device_id) {
  return compose_base_stamp(connection, edit, device_id, nullptr);
}

std::expected<void, LibraryError> stamp_sent_base(db::Connection& connection, std::string_view edit_id,
                                                  const json::JsonValue& stamp) {
  auto written = connection.execute_cached(
      "UPDATE sync_journal SET sent_base_stamp = ?1 WHERE edit_id = ?2 AND sent_base_stamp IS NULL",
      {json::write_value(stamp), edit_id});
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  return {};
}

std::expected<void, LibraryError> stamp_sent_evidence(db::Connection& connection, std::string_view edit_id,
                                                      const TimeEvidence& evidence) {
  const auto text = evidence_json(evidence);
  if (!text) return std::unexpected(text.error());
  const std::string& evidence_text = *text;
  auto written = connection.execute_cached(
      "UPDATE sync_journal SET sent_evidence = ?1 WHERE edit_id = ?2 AND sent_evidence IS NULL",
      {evidence_text, edit_id});
  if (!written) return std::unexpected(LibraryError(std::move(written.error())));
  if (*written == 0) return {};
  return write_sent_evidence_to_local_stamp(connection, edit_id, evidence_text);
}

std::expected<void, LibraryError> first_send_journal_edits(db::Connection& connection, JournalEdit& edit,
                                                           std::string_view device_id) {
  return first_send(connection, edit, device_id, nullptr);
}

std::expected<PushBatch, LibraryError> prepare_push_batch(db::Connection& connection, const Scope& scope,
                                                          std::string_view device_id, std::int64_t after_seq,
                                                          std::int64_t limit,
                                                          const std::optional<Measurement>& server_clock) {
  // One transaction for the whole step: the batch's first sends reach the disk with one flush.
  return run_in_transaction(connection, "journal_push_batch", [&] {
    return read_push_batch(connection, scope, device_id, after_seq, limit, server_clock);
  });
}

std::string push_request_body(std::string_view device_id, std::span<const PushEntry> entries) {
  // The compact text of {"device_id", "edits"}, each edit's text written once, in the batch step.
  std::size_t size = device_id.size() + 32;
  for (const PushEntry& entry : entries) size += entry.push_text.size() + 1;
  std::string body;
  body.reserve(size);
  body += R"({"device_id":)";
  body += json::write_value(json::JsonValue(std::string(device_id)));
  body += R"(,"edits":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) body += ',';
    body += entries[i].push_text;
  }
  body += "]}";
  return body;
}

std::expected<void, LibraryError> note_journal_error(db::Connection& connection,
                                                     std::span<const std::string> edit_ids, std::string_view text) {
  for (const std::string& edit_id : edit_ids) {
    auto noted =
        connection.execute_cached("UPDATE sync_journal SET last_error = ?1 WHERE edit_id = ?2", {text, edit_id});
    if (!noted) return std::unexpected(LibraryError(std::move(noted.error())));
  }
  return {};
}

}  // namespace corvale_core::library::journal
