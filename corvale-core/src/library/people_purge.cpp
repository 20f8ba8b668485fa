/*
 * Decides whether a driver or weight reading erased by the cloud goes or stays, and carries that
 * out in the local tables. purge_cloud_erased_person is the centre: it keeps a record only if the
 * record is live and its journal holds a revival. The two entry points for refused edits resolve
 * the id they are given and then go through it. A kept record passes to
 * upload_person_again_as_new, which for a driver also moves the links and settles the readings.
 * Session links are found through journal and alias rows, so they are collected before those rows
 * are deleted.
 */
#include "library/people_purge.hpp"

#include <algorithm>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/runtime/clock.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/driver_age.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_links.hpp"
#include "library/journal/people_tombstone.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

// The time of a journal edit on the cloud's clock: its sent evidence, else its evidence, else its
// creation time; none when none of them reads.
std::optional<std::int64_t> journal_edit_time_ms(const journal::PersonJournalEdit& edit) {
  // One evidence text is tried: the sent one when it exists, the other one when it does not. If
  // the chosen text does not parse, the creation time decides.
  if (auto read = json::parse<TimeEvidence>(edit.sent_evidence ? *edit.sent_evidence : edit.evidence)) {
    return journal::time_evidence_edit_ms(*read);
  }
  return parse_rfc3339_to_unix_ms(edit.created_at);
}

// Whether the edit brought the record back as the trigger weighs it: for a pushed purge only an
// undo of the deletion counts, whatever its time; for a tombstone a create or an undo of the
// deletion made strictly after the deletion time.
bool counts_as_revival(const journal::PersonJournalEdit& edit, const PurgeTrigger& trigger) {
  const bool created = edit.group_name == journal::kCreateGroup;
  // The stored value is JSON text and is compared after parsing, so the literal false counts while
  // the string "false" does not.
  const bool undeleted =
      edit.group_name == "deleted" && json::parse_json_value(edit.value) == json::JsonValue(false);
  if (trigger.kind == PurgeTrigger::Kind::pushed) return undeleted;
  if (!created && !undeleted) return false;
  const auto time = journal_edit_time_ms(edit);
  // An edit whose time cannot be read does not count. With deleted_ms 1000, an edit at 1000 does
  // not revive the record and one at 1001 does.
  return time && *time > trigger.deleted_ms;
}

// Looks through the journal under each id that list_people_alias_ids gives, so an edit recorded
// under another id of the same record also counts. One counting edit is enough: the search stops
// there and does not weigh later edits against it.
Result<bool> journal_revived(db::Connection& connection, const Scope& scope, std::string_view record_type,
                             std::string_view record_id, const PurgeTrigger& trigger) {
  auto ids = list_people_alias_ids(connection, scope, record_type, record_id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  for (const std::string& id : *ids) {
    auto edits = journal::read_person_journal_edits(connection, scope, record_type, id);
    if (!edits) return std::unexpected(std::move(edits.error()));
    if (std::ranges::any_of(*edits, [&](const auto& edit) { return counts_as_revival(edit, trigger); })) return true;
  }
  return false;
}

// The sessions whose driver link follows a driver that uploads again: the caller's session, then
// the sessions of the journal edits naming the driver; each once, and only while the session's
// driver still resolves to that driver.
Result<std::vector<std::string>> sessions_to_relink(db::Connection& connection, const Scope& scope,
                                                    std::string_view driver_id,
                                                    std::optional<std::string_view> session_id) {
  // The caller's session goes in first, so it is considered even when no journal edit leads to it.
  std::vector<std::string> candidates;
  if (session_id) candidates.emplace_back(*session_id);
  auto edits = list_session_edits_naming_person(connection, scope, "driver", driver_id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  for (const std::string& edit_id : *edits) {
    auto session = query_one(connection, "SELECT session_id FROM sync_journal WHERE edit_id = ?1", {edit_id},
                             [](const db::Row& row) { return row.opt_text(0); });
    if (!session) return std::unexpected(std::move(session.error()));
    // Two empty cases are passed over: the journal row is not there, or its session_id is null.
    // The search through the candidates keeps each session once, so two edits of one session lead
    // to a single new edit later.
    if (*session && **session && std::ranges::find(candidates, ***session) == candidates.end()) {
      candidates.push_back(std::move(***session));
    }
  }
  std::vector<std::string> out;
  for (std::string& candidate : candidates) {
    auto driver = query_one(connection, "SELECT driver_id FROM sessions WHERE id = ?1", {candidate},
                            [](const db::Row& row) { return row.opt_text(0); });
    if (!driver) return std::unexpected(std::move(driver.error()));
    // A session that does not exist here, or that has no driver, has no link to renew.
    if (!*driver || !**driver) continue;
    // The session may store an older id of the driver, so that id is resolved before the
    // comparison. driver_id must itself be the canonical id, or nothing would match. A session
    // that was given another driver in the meantime fails the test and keeps that driver.
    auto canonical = canonical_people_id(connection, scope, "driver", ***driver);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical == driver_id) out.push_back(std::move(candidate));
  }
  return out;
}

// Sessions, device assignments, track-log entries and weight readings of the old driver ids name
// the new id. A reading whose date the new id already holds stays behind.
Result<void> move_driver_links(db::Connection& connection, const Scope& scope, std::span<const std::string> old_ids,
                               std::string_view new_id) {
  for (const std::string& old_id : old_ids) {
    if (auto moved = journal::repoint_people_references(connection, scope, "driver", old_id, new_id); !moved) {
      return moved;
    }
    // OR IGNORE leaves a reading where it is when the move would break a uniqueness rule; without
    // it one such clash would fail the whole purge. The caller afterwards looks for readings still
    // under the old ids and removes them.
    for (std::string_view sql : {
             "UPDATE track_log_entries SET person_driver_id = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND "
             "person_driver_id = ?3",
             "UPDATE OR IGNORE driver_weight_readings SET driver_id = ?4 WHERE base_url = ?1 AND account_user_id = ?2 "
             "AND driver_id = ?3",
         }) {
      if (auto moved = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, old_id, new_id});
          !moved) {
        return moved;
      }
    }
  }
  return {};
}

// Adds up what remove_erased_person reports for each reading. The first failure is returned in
// place of a partial sum.
Result<std::int64_t> remove_weight_readings(db::Connection& connection, const Scope& scope,
                                            std::span<const std::string> reading_ids) {
  std::int64_t removed = 0;
  for (const std::string& reading : reading_ids) {
    auto count = journal::remove_erased_person(connection, scope, "driver_weight", reading);
    if (!count) return count;
    removed += *count;
  }
  return removed;
}

// Each session to re-link gets a journal edit naming the new driver id. A refused edit is logged
// and the next session follows; a library failure ends the purge.
Result<void> relink_sessions(db::Connection& connection, std::span<const std::string> sessions,
                             std::string_view new_id, const TimeEvidence& now) {
  for (const std::string& session : sessions) {
    auto edited = journal::edit_session_group(connection, session, "driver", json::JsonValue(std::string(new_id)), now);
    if (edited) continue;
    if (const auto* failure = std::get_if<LibraryError>(&edited.error().error)) return std::unexpected(*failure);
    log::warn(kPeoplePurgeLogTarget, "a session link to a driver that uploads again was not journaled",
              {{"error", journal::to_string(edited.error())}});
  }
  return {};
}

// The driver's readings, now under its new id: live ones upload again as new, the rest go.
Result<PeoplePurgeOutcome> settle_readings_of_new_driver(db::Connection& connection, const Scope& scope,
                                                   std::string_view new_id, const TimeEvidence& now) {
  const std::string driver_ids[] = {std::string(new_id)};
  auto readings = list_driver_weight_ids(connection, scope, driver_ids, false);
  if (!readings) return std::unexpected(std::move(readings.error()));
  PeoplePurgeOutcome out;
  // The ids are listed in full before the loop starts, because both branches change the rows being
  // walked: one gives the reading a new id, the other removes it.
  for (const std::string& reading : *readings) {
    // A reading is live only if its driver is, and by now it names the driver's new id. The
    // driver's row must therefore be renamed before this runs. If that driver is archived, every
    // reading takes the removal branch.
    auto live = person_record_is_live(connection, scope, "driver_weight", reading);
    if (!live) return std::unexpected(std::move(live.error()));
    if (*live) {
      // This nested call is for a reading and returns before the driver part, so the recursion
      // goes no deeper. It needs no session, as the session id is used for drivers alone.
      auto again = upload_person_again_as_new(connection, scope, "driver_weight", reading, now, std::nullopt);
      if (!again) return std::unexpected(std::move(again.error()));
      out.removed += again->counts.removed;
      out.reuploaded += again->counts.reuploaded;
    } else {
      auto removed = journal::remove_erased_person(connection, scope, "driver_weight", reading);
      if (!removed) return std::unexpected(std::move(removed.error()));
      out.removed += *removed;
    }
  }
  return out;
}

// Turns an id from a push answer into the canonical local one before purging. An id that resolves
// to nothing gives zero counts and no error. The trigger is a pushed one, so a create in the
// journal does not keep the record, while an undo of its deletion can.
Result<PeoplePurgeOutcome> purge_if_known(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                    std::string_view id, std::optional<std::string_view> session_id) {
  auto canonical = canonical_people_id(connection, scope, record_type, id);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!*canonical) return PeoplePurgeOutcome{};
  return purge_cloud_erased_person(connection, scope, record_type, **canonical, PurgeTrigger::pushed(), session_id);
}

// The driver of a weight reading that came back "purged_driver": the answer's fact `driver_id`,
// else the reading's stored driver.
Result<std::optional<std::string>> refused_reading_driver(db::Connection& connection, const Scope& scope,
                                                          std::string_view reading_id,
                                                          const std::optional<json::JsonValue>& facts) {
  if (facts && facts->as_object()) {
    // A driver_id fact that is absent or not a string counts as no answer, and the stored driver
    // is used.
    if (const auto* driver = facts->as_object()->find("driver_id"); driver && driver->as_string()) {
      return std::optional<std::string>(*driver->as_string());
    }
  }
  return read_weight_reading_driver_id(connection, scope, reading_id);
}

}  // namespace

// Both conditions are needed to keep a record. A live record without a revival is removed, and a
// revival does not help a record that is no longer live, for example a driver archived since. The
// journal is searched only for a live record. record_id has to be the canonical id, because the
// liveness queries and the later rename compare it directly with the id column.
Result<PeoplePurgeOutcome> purge_cloud_erased_person(db::Connection& connection, const Scope& scope,
                                               std::string_view record_type, std::string_view record_id,
                                               PurgeTrigger trigger, std::optional<std::string_view> session_id) {
  auto live = person_record_is_live(connection, scope, record_type, record_id);
  if (!live) return std::unexpected(std::move(live.error()));
  bool keep = false;
  if (*live) {
    auto revived = journal_revived(connection, scope, record_type, record_id, trigger);
    if (!revived) return std::unexpected(std::move(revived.error()));
    keep = *revived;
  }
  if (!keep) {
    auto removed = journal::remove_erased_person(connection, scope, record_type, record_id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return PeoplePurgeOutcome{*removed, 0};
  }
  // The time is read once and handed down, so the driver, its sessions and its readings are
  // journalled with the same evidence. Only the wall clock is filled in.
  const TimeEvidence now{runtime::system_clock()->wall_ms(), std::nullopt, std::nullopt, std::nullopt};
  auto again = upload_person_again_as_new(connection, scope, record_type, record_id, now, session_id);
  if (!again) return std::unexpected(std::move(again.error()));
  return again->counts;
}

// The caller gets no counts: success does not tell whether the driver was removed, kept or not
// found here.
Result<void> purge_driver_of_refused_session_link(db::Connection& connection, const Scope& scope,
                                                  std::string_view driver_id, std::string_view session_id) {
  auto purged = purge_if_known(connection, scope, "driver", driver_id, session_id);
  if (!purged) return std::unexpected(std::move(purged.error()));
  return {};
}

Result<void> purge_after_refused_people_edit(db::Connection& connection, const Scope& scope,
                                             std::string_view record_type, std::string_view record_id,
                                             const std::optional<json::JsonValue>& facts, std::string_view code) {
  const bool reading = record_type == "driver_weight";
  // Three pairs pass: "purged_driver" with a driver, "purged_driver" with a reading, and
  // "purged_weight" with a reading. A driver with "purged_weight", for instance, returns success
  // with nothing changed.
  const bool accepted = (code == "purged_driver" && (record_type == "driver" || reading)) ||
                        (code == "purged_weight" && reading);
  if (!accepted) return {};
  // A reading refused because of its driver has the driver purged first. The driver's id must be
  // found before that, since the purge can remove the reading or give it a new id, and its stored
  // driver could then no longer be read under the old one.
  if (reading && code == "purged_driver") {
    auto canonical = canonical_people_id(connection, scope, "driver_weight", record_id);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    if (*canonical) {
      auto driver = refused_reading_driver(connection, scope, **canonical, facts);
      if (!driver) return std::unexpected(std::move(driver.error()));
      if (*driver) {
        auto purged = purge_if_known(connection, scope, "driver", **driver, std::nullopt);
        if (!purged) return std::unexpected(std::move(purged.error()));
      }
    }
  }
  // After the driver's purge the reading may be gone: it is looked up again.
  auto purged = purge_if_known(connection, scope, record_type, record_id, std::nullopt);
  if (!purged) return std::unexpected(std::move(purged.error()));
  return {};
}

// The order of steps carries the result. Old ids and sessions are gathered first, then the journal
// and alias rows under the old ids are deleted, then the row takes its new id, and only then are
// links moved and creates written for that id. A failure midway leaves the earlier steps done in
// the connection, so the caller must roll back to its savepoint.
Result<UploadAgainOutcome> upload_person_again_as_new(db::Connection& connection, const Scope& scope,
                                                      std::string_view record_type, std::string_view record_id,
                                                      const TimeEvidence& now,
                                                      std::optional<std::string_view> session_id) {
  const auto table = people_table_name(record_type);
  // A record type without a people table changes nothing: the outcome repeats the given id with
  // zero counts.
  if (!table) return UploadAgainOutcome{std::string(record_id), {}};
  auto old_ids = list_people_alias_ids(connection, scope, record_type, record_id);
  if (!old_ids) return std::unexpected(std::move(old_ids.error()));
  const bool driver = *table == PeopleTable::drivers;
  std::vector<std::string> sessions;
  if (driver) {
    // Must run before delete_people_sync_rows, which deletes both the journal edits that lead to
    // the sessions and the aliases that resolve their stored driver ids.
    auto relink = sessions_to_relink(connection, scope, record_id, session_id);
    if (!relink) return std::unexpected(std::move(relink.error()));
    sessions = std::move(*relink);
  }
  const std::string new_id = to_string(new_uuid_v4());
  if (auto deleted = delete_people_sync_rows(connection, scope, record_type, *old_ids); !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  // Clearing cloud_id also keeps the row out of the unlisting done when a cloud list is stored,
  // since that touches only rows with a cloud id. The listed flag is set for drivers alone; the
  // statement for other tables leaves it out.
  const std::string renamed =
      fill_sql("UPDATE {} SET id = ?4, cloud_id = NULL, refused = NULL{} WHERE base_url = ?1 AND account_user_id = ?2 "
               "AND id = ?3",
               {to_text(*table), driver ? ", listed = 1" : ""});
  if (auto done = db::done(connection.execute(renamed, {scope.base_url, scope.account_user_id, record_id, new_id}));
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  // Anything but a driver ends here with one record uploaded again and none removed, as only
  // drivers have links and readings to carry along.
  if (!driver) {
    auto created = journal::journal_record_again_as_create(connection, scope, record_type, new_id, now);
    if (!created) return std::unexpected(std::move(created.error()));
    return UploadAgainOutcome{new_id, {0, 1}};
  }

  UploadAgainOutcome out{new_id, {0, 1}};
  if (auto moved = move_driver_links(connection, scope, *old_ids, new_id); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  // What is still under an old id was held back by OR IGNORE in move_driver_links, so this has to
  // follow the move. If old ids A and B both have a reading for the same day, the one moved first
  // takes the date under the new id, and the other is found here and removed.
  auto left_behind = list_driver_weight_ids(connection, scope, *old_ids, false);
  if (!left_behind) return std::unexpected(std::move(left_behind.error()));
  auto removed = remove_weight_readings(connection, scope, *left_behind);
  if (!removed) return std::unexpected(std::move(removed.error()));
  out.counts.removed += *removed;
  // The driver's create is journalled before the session edits and the readings' creates that
  // depend on the new id.
  if (auto created = journal::journal_record_again_as_create(connection, scope, "driver", new_id, now); !created) {
    return std::unexpected(std::move(created.error()));
  }
  if (auto relinked = relink_sessions(connection, sessions, new_id, now); !relinked) {
    return std::unexpected(std::move(relinked.error()));
  }
  auto readings = settle_readings_of_new_driver(connection, scope, new_id, now);
  if (!readings) return std::unexpected(std::move(readings.error()));
  // The counts start at 0 removed and 1 uploaded for the driver. With one reading left behind, one
  // live and one not live, they end at 2 removed and 2 uploaded.
  out.counts.removed += readings->removed;
  out.counts.reuploaded += readings->reuploaded;
  log::info(kPeoplePurgeLogTarget, "a record that the cloud erased uploads again as new from this computer",
            {{"record_type", record_type},
             {"reuploaded", out.counts.reuploaded},
             {"removed", out.counts.removed},
             {"sessions", static_cast<std::int64_t>(sessions.size())}});
  return out;
}

// Every type other than "driver" is looked up among the weight readings. A missing row gives false
// and not an error, so purge_cloud_erased_person goes on to the removal.
Result<bool> person_record_is_live(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                   std::string_view record_id) {
  auto driver_live = [&](std::string_view driver_id) -> Result<bool> {
    auto live = query_one(connection,
                          "SELECT archived = 0 AND refused IS NULL FROM drivers WHERE base_url = ?1 AND "
                          "account_user_id = ?2 AND id = ?3",
                          {scope.base_url, scope.account_user_id, driver_id},
                          [](const db::Row& row) { return row.flag(0); });
    if (!live) return std::unexpected(std::move(live.error()));
    return live->value_or(false);
  };
  if (record_type == "driver") return driver_live(record_id);
  auto reading = query_one(connection,
                           "SELECT deleted = 0 AND refused IS NULL AND weight_kg IS NOT NULL, driver_id FROM "
                           "driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                           {scope.base_url, scope.account_user_id, record_id},
                           [](const db::Row& row) { return row.columns<bool, std::string>(); });
  if (!reading) return std::unexpected(std::move(reading.error()));
  if (!*reading || !std::get<0>(**reading)) return false;
  // The reading may name its driver by an older id, while driver_live compares with the id column
  // alone. A driver that does not resolve makes the reading not live.
  auto driver = canonical_people_id(connection, scope, "driver", std::get<1>(**reading));
  if (!driver) return std::unexpected(std::move(driver.error()));
  if (!*driver) return false;
  return driver_live(**driver);
}

// None means that the scope has no reading under this id. The id is compared with the id column
// only, so a cloud id or an alias has to be resolved first.
Result<std::optional<std::string>> read_weight_reading_driver_id(db::Connection& connection, const Scope& scope,
                                                                 std::string_view reading_id) {
  return query_one(connection,
                   "SELECT driver_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 AND "
                   "id = ?3",
                   {scope.base_url, scope.account_user_id, reading_id}, [](const db::Row& row) { return row.text(0); });
}

// Leaves the record's own row alone. The ids must have been collected beforehand, since the last
// statement deletes the aliases from which they are listed.
Result<void> delete_people_sync_rows(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                     std::span<const std::string> ids) {
  for (const std::string& id : ids) {
    // The statements number their parameters alike, so one argument list serves them all. A
    // statement added here has to keep ?1 to ?4 as base URL, account, record type and id.
    for (std::string_view sql : {
             "DELETE FROM sync_journal WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_id = ?4",
             "DELETE FROM sync_server_images WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_id = ?4",
             "DELETE FROM sync_records WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_id = ?4",
             "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_key = ?4",
             "DELETE FROM sync_history WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_id = ?4",
             "DELETE FROM sync_conflicts WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
             "record_id = ?4",
             "DELETE FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND (id = "
             "?4 OR alias_id = ?4)",
         }) {
      if (auto done = db::run_cached(connection, sql, {scope.base_url, scope.account_user_id, record_type, id});
          !done) {
        return done;
      }
    }
  }
  return {};
}

}  // namespace corvale_core::library
