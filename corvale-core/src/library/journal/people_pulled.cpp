/*
 * Moves pulled people records from the page and the stored server images onto local rows. A record
 * is first matched to a row, or given a new one, then marked as delivered; after that its groups
 * are shown, except those that a pending local edit holds back, and a deletion that overwrote a
 * local change is recorded as a conflict. Weight readings whose driver is unknown or whose day is
 * taken keep their driver and day as fact images, and a later retry sends them down the same path
 * without a page. After a full pull, synced drivers and kart profiles with an older delivery time
 * are set aside.
 */
#include "library/journal/people_pulled.hpp"

#include <span>
#include <utility>
#include <vector>

#include "base/hash.hpp"
#include "base/log.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "library/journal/evidence.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_answers.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/people_links.hpp"
#include "library/journal/people_lookups.hpp"
#include "library/journal/people_refusals.hpp"
#include "library/journal/people_rows.hpp"
#include "library/journal/row_readers.hpp"
#include "library/journal/server_images.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"
#include "library/track_log_pull.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kPulledLogTarget = "corvale_core::library::journal::records";

using PulledStep = std::expected<void, LibraryError>;

// The page is null on a retry, and a record may have no facts in its page; both give null. The
// pointer leads into the page, so it must not outlive it.
const json::JsonObject* facts_of(const PeoplePullPage* page, std::string_view type, std::string_view id) {
  if (page == nullptr) return nullptr;
  const auto found = page->records.find({std::string(type), std::string(id)});
  return found != page->records.end() ? &found->second : nullptr;
}

std::optional<std::string> text_member(const json::JsonObject* object, std::string_view name) {
  const auto* value = object != nullptr ? object->find(name) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(*value->as_string());
}

// A missing image and an image whose value is no text both give none, so a caller cannot tell them
// apart; only a failed read is an error.
std::expected<std::optional<std::string>, LibraryError> fact_image_text(db::Connection& connection,
                                                                        const Scope& scope, std::string_view id,
                                                                        std::string_view group) {
  auto image = read_server_image(connection, scope, "driver_weight", id, group);
  if (!image) return std::unexpected(std::move(image.error()));
  if (!*image || !(*image)->value.is_string()) return std::nullopt;
  return std::string(*(*image)->value.as_string());
}

// The record id is bound to both id and cloud_id, so a row made by the pull has its cloud id as
// its local id. Once the row holds driver and day, the fact images that kept them while the
// reading waited are dropped.
PulledStep insert_pulled_reading(db::Connection& connection, const Scope& scope, std::string_view id,
                                 std::string_view driver_id, std::string_view day) {
  if (auto done = db::run_cached(connection,
                                 "INSERT INTO driver_weight_readings (id, cloud_id, base_url, account_user_id, "
                                 "driver_id, recorded_on) VALUES (?1, ?1, ?2, ?3, ?4, ?5)",
                                 {id, scope.base_url, scope.account_user_id, driver_id, day});
      !done) {
    return done;
  }
  return drop_weight_reading_fact_images(connection, scope, id);
}

// Makes the local row of a pulled record this computer does not hold; none when it waits.
std::expected<std::optional<std::string>, LibraryError> make_pulled_row(db::Connection& connection,
                                                                        const Scope& scope, const FeedRecord& record,
                                                                        PeopleTable table, const PeoplePullPage* page,
                                                                        bool retry) {
  switch (table) {
    case PeopleTable::driver_weight_readings:
      return create_pulled_weight_reading(connection, scope, record.record_id, record.record_revision, page, retry);
    case PeopleTable::track_log_entries:
      if (auto done = insert_pulled_track_log_entry(connection, scope, record.record_id); !done) {
        return std::unexpected(std::move(done.error()));
      }
      return record.record_id;
    case PeopleTable::drivers:
    case PeopleTable::kart_profiles:
      break;
  }
  // Both tables share one statement, and the driver table gets an extra first_name column. For a
  // driver the columns end in "name, first_name, listed, downloaded_at" with the values '', '', 0
  // and now; for a kart profile first_name and its '' fall out together. The row starts unnamed
  // and unlisted, and the caller shows the groups on it afterwards.
  const bool driver = table == PeopleTable::drivers;
  if (auto done = db::run_cached(
          connection,
          fill_sql("INSERT INTO {} (id, cloud_id, base_url, account_user_id, name, {}listed, downloaded_at) VALUES "
                   "(?1, ?1, ?2, ?3, '', {}0, strftime('%Y-%m-%dT%H:%M:%fZ','now'))",
                   {to_text(table), driver ? "first_name, " : "", driver ? "'', " : ""}),
          {record.record_id, scope.base_url, scope.account_user_id});
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  return record.record_id;
}

// Marks the row as delivered by the pull, lifting a set-aside of a synced row.
PulledStep note_delivered(db::Connection& connection, const Scope& scope, const FeedRecord& record,
                          PeopleTable table, std::string_view local_id) {
  // A reading that has a row no longer waits, whichever way it got that row, so its fact images
  // are dropped here as well.
  if (table == PeopleTable::driver_weight_readings) {
    return drop_weight_reading_fact_images(connection, scope, record.record_id);
  }
  if (table == PeopleTable::track_log_entries) return {};
  // Only the set-aside text is lifted, and only on a row with a cloud id: "Driver not found" on a
  // synced driver becomes NULL, while another refusal stays and stops the caller. The new
  // downloaded_at keeps the row out of set_aside_undelivered_people for a pull that started
  // earlier.
  return db::run_cached(
      connection,
      fill_sql("UPDATE {} SET downloaded_at = strftime('%Y-%m-%dT%H:%M:%fZ','now'), refused = CASE WHEN cloud_id IS "
               "NOT NULL AND refused = ?4 THEN NULL ELSE refused END WHERE base_url = ?1 AND account_user_id = ?2 "
               "AND id = ?3",
               {to_text(table)}),
      {scope.base_url, scope.account_user_id, local_id, people_not_found_text(record.record_type)});
}

// Showing a group writes the record's row and history, never its pending edits or ids, so the
// edits listed before the first group answer for every group.
std::expected<std::uint64_t, LibraryError> show_pulled_groups(db::Connection& connection, const Scope& scope,
                                                              const FeedRecord& record, std::string_view local_id,
                                                              std::span<const PendingPeopleEdit> pending) {
  std::uint64_t shown = 0;
  for (std::string_view group : people_record_groups(record.record_type)) {
    auto image = read_server_image(connection, scope, record.record_type, record.record_id, group);
    if (!image) return std::unexpected(std::move(image.error()));
    // No image means that nothing from the server is stored for this group, so the row keeps what
    // it has.
    if (!*image) continue;
    if (edits_hold_group(pending, group)) continue;
    auto before = show_cloud_value_on_people_record(connection, scope, record.record_type, local_id, group,
                                                    (*image)->value);
    if (!before) return std::unexpected(std::move(before.error()));
    // An empty answer writes no history and is not counted, so the result equals the number of
    // history rows added.
    if (!*before) continue;
    const PeopleHistoryRow row{.record_type = record.record_type, .record_id = local_id, .group = group,
                               .value = (*image)->value, .stamp = json::JsonValue(), .reason = HistoryReason::pull,
                               .edit_id = std::nullopt, .note = std::nullopt};
    if (auto done = insert_people_history(connection, scope, row); !done) return std::unexpected(done.error());
    ++shown;
  }
  return shown;
}

struct LocalStamp {
  std::string edit_id;
  std::string edit_time;
};

std::expected<std::optional<LocalStamp>, LibraryError> read_local_stamp(db::Connection& connection,
                                                                        const Scope& scope,
                                                                        std::string_view record_type,
                                                                        std::string_view key,
                                                                        std::string_view group) {
  // The key is the local id, not the cloud id, and the group may be "create" for the stamp of the
  // record's create.
  return query_one(connection,
                   "SELECT edit_id, edit_time FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 "
                   "AND record_type = ?3 AND record_key = ?4 AND group_name = ?5",
                   {scope.base_url, scope.account_user_id, record_type, key, group},
                   [](const db::Row& row) -> std::expected<LocalStamp, db::Error> {
                     auto id = row.text(0);
                     if (!id) return std::unexpected(std::move(id.error()));
                     auto time = row.text(1);
                     if (!time) return std::unexpected(std::move(time.error()));
                     return LocalStamp{std::move(*id), std::move(*time)};
                   });
}

// True when the server's value came from the very edit that this computer stamped last for the
// group. A stamp that is no object or has no text edit_id matches nothing, and neither does a
// missing local stamp.
bool stamp_names_edit(const json::JsonValue& stamp, const std::optional<LocalStamp>& local) {
  const auto* object = stamp.as_object();
  const auto* id = object != nullptr ? object->find("edit_id") : nullptr;
  return local && id != nullptr && id->is_string() && *id->as_string() == local->edit_id;
}

// The group whose change of this computer the deletion overwrote: its name, value and time.
struct LostChange {
  std::string group;
  json::JsonValue value;
  // None when a pending edit has no local stamp to take the time from.
  std::optional<std::string> time;
};

// Answers at most one group, the first in people_record_groups order that qualifies. Within a
// group a pending edit comes first, then a server value that carries this computer's stamp for the
// group, then one that carries the stamp of its create. None means that the deletion overwrote
// nothing made here.
std::expected<std::optional<LostChange>, LibraryError> find_lost_change(db::Connection& connection,
                                                                        const Scope& scope,
                                                                        std::string_view record_type,
                                                                        std::string_view local_id,
                                                                        std::string_view cloud_id) {
  auto pending = list_pending_people_edits(connection, scope, record_type, local_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // Read once for all groups, since values sent along with the create carry the create's edit id
  // and not one of their own.
  auto create = read_local_stamp(connection, scope, record_type, local_id, "create");
  if (!create) return std::unexpected(std::move(create.error()));
  for (std::string_view group : people_record_groups(record_type)) {
    // The deletion is what did the overwriting, so it cannot be the lost change itself.
    if (group == "deleted") continue;
    auto stamp = read_local_stamp(connection, scope, record_type, local_id, group);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    const PendingPeopleEdit* newest = nullptr;
    for (const PendingPeopleEdit& edit : *pending) {
      // The list is in journal order, so the last match wins: with edits to "Ann" and then "Anna"
      // for the same group, "Anna" is reported as lost.
      if (edit.group_name == group) newest = &edit;
    }
    if (newest != nullptr) {
      return LostChange{std::string(group), newest->value,
                        *stamp ? std::optional((*stamp)->edit_time) : std::nullopt};
    }
    auto image = read_server_image(connection, scope, record_type, cloud_id, group);
    if (!image) return std::unexpected(std::move(image.error()));
    if (!*image) continue;
    if (stamp_names_edit((*image)->stamp, *stamp)) return LostChange{std::string(group), (*image)->value, (*stamp)->edit_time};
    if (stamp_names_edit((*image)->stamp, *create)) {
      return LostChange{std::string(group), (*image)->value, (*create)->edit_time};
    }
  }
  return std::nullopt;
}

// The same deletion of the same record always gives the same conflict id.
std::string deleted_elsewhere_conflict_id(const Scope& scope, std::string_view record_type,
                                          std::string_view local_id, const json::JsonValue& deletion_stamp) {
  // Line breaks keep neighbouring parts apart, so "ab" before "c" cannot give the same text as "a"
  // before "bc". A change to this text or its order gives new ids, and conflicts already stored
  // would then be inserted a second time.
  std::string text = "deleted_elsewhere\n" + scope.base_url + "\n" + scope.account_user_id + "\n" +
                     std::string(record_type) + "\n" + std::string(local_id) + "\n" +
                     people_change_identity_text(deletion_stamp);
  const Sha256Digest digest = sha256(text);
  // A UUID takes 16 bytes, so the first half of the 32-byte digest is used.
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  return to_string(Uuid(bytes));
}

// The links to a kart profile go once the cloud's own image says it is deleted.
PulledStep unlink_kart_profile_deleted_in_cloud(db::Connection& connection, const Scope& scope,
                                                std::string_view local_id, std::string_view cloud_id) {
  auto image = read_server_image(connection, scope, "kart_profile", cloud_id, "deleted");
  if (!image) return std::unexpected(std::move(image.error()));
  // The row's own deleted state is not enough here. A missing image, false and a value that is no
  // boolean all keep the links.
  if (!*image || (*image)->value.as_bool() != true) return {};
  return unlink_deleted_kart_profile(connection, scope, local_id);
}

}  // namespace

// The page step passes the page and retry false; apply_waiting_readings calls the same function
// with a null page and retry true.
PeoplePullSteps journal_people_pull_steps() {
  return {[](db::Connection& connection, const Scope& scope, const FeedRecord& record, const PeoplePullPage& page) {
            return show_pulled_people_record(connection, scope, record, &page, false);
          },
          apply_waiting_readings, set_aside_undelivered_people};
}

// The text is also a marker in the refused column: set_aside_undelivered_people writes it and
// note_delivered compares against it. If it changes, rows set aside under the old text are no
// longer lifted when the cloud delivers them again.
std::string_view people_not_found_text(std::string_view record_type) {
  return record_type == "kart_profile" ? "Kart profile not found" : "Driver not found";
}

std::expected<std::uint64_t, LibraryError> show_pulled_people_record(db::Connection& connection, const Scope& scope,
                                                                     const FeedRecord& record,
                                                                     const PeoplePullPage* page, bool retry) {
  const auto table = people_record_table(record.record_type);
  // A record type without a people table is passed over with 0, not an error.
  if (!table) return 0;
  auto resolved = resolve_people_alias(connection, scope, record.record_type, record.record_id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  std::string local_id;
  if (!*resolved) {
    auto made = make_pulled_row(connection, scope, record, *table, page, retry);
    if (!made) return std::unexpected(std::move(made.error()));
    // A weight reading that has to wait has no row yet, so there is nothing to show.
    if (!*made) return 0;
    local_id = std::move(**made);
  } else {
    local_id = (*resolved)->id;
    // The pulled id is itself the id of a local row. If that row has neither a cloud id nor a
    // refusal, it is bound to the record now. Adoption answers the id to go on with, which
    // replaces local_id for all later steps.
    if ((*resolved)->found_by == PersonIdSource::as_given) {
      auto cloud_id = read_people_record_cloud_id(connection, scope, record.record_type, local_id);
      if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
      auto refused = read_people_record_refused(connection, scope, record.record_type, local_id);
      if (!refused) return std::unexpected(std::move(refused.error()));
      if (!*cloud_id && !*refused) {
        auto adopted = adopt_cloud_people_record(connection, scope, record.record_type, local_id, record.record_id);
        if (!adopted) return std::unexpected(std::move(adopted.error()));
        local_id = std::move(*adopted);
      }
    }
  }
  // Must come before the refusal is read below, because it can lift a set-aside; in the other
  // order a driver that came back would stay hidden for this pull.
  if (auto done = note_delivered(connection, scope, record, *table, local_id); !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto refused = read_people_record_refused(connection, scope, record.record_type, local_id);
  if (!refused) return std::unexpected(std::move(refused.error()));
  if (*refused) return 0;
  auto pending = list_pending_people_edits(connection, scope, record.record_type, local_id);
  if (!pending) return std::unexpected(std::move(pending.error()));
  // While the row's own create is pending, none of the pulled groups, facts or deletions are
  // applied to it.
  if (edits_hold_group(*pending, "create")) return 0;
  // Taken before the groups are shown, so that the second read below can tell a deletion that
  // arrives now from one the row already had.
  auto was_deleted = read_driver_deleted_group(connection, scope, record.record_type, local_id);
  if (!was_deleted) return std::unexpected(std::move(was_deleted.error()));
  auto shown = show_pulled_groups(connection, scope, record, local_id, *pending);
  if (!shown) return shown;
  // A retry has no page, so facts stored earlier are left as they are.
  if (const auto* facts = facts_of(page, record.record_type, record.record_id)) {
    if (auto done = store_people_record_facts(connection, scope, record.record_type, local_id, json::JsonValue(*facts));
        !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  // Stands after the groups and before the second read, so that the comparison sees the final
  // deleted state.
  if (auto done = reapply_people_deleted_group(connection, scope, record.record_type, local_id, record.record_id);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  auto deleted = read_driver_deleted_group(connection, scope, record.record_type, local_id);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // Only the change from not deleted to deleted counts. A row that goes from false to true gets
  // the conflict check; when the same deletion is pulled again, the row already reads true and the
  // check is skipped.
  if (*deleted && !*was_deleted) {
    auto conflict = record_deleted_elsewhere_conflict(connection, scope, record.record_type, local_id,
                                                      record.record_id);
    if (!conflict) return std::unexpected(std::move(conflict.error()));
  }
  // Runs whenever the profile reads as deleted, not only on the pull that first brought the
  // deletion.
  if (record.record_type == "kart_profile" && *deleted) {
    if (auto done = unlink_kart_profile_deleted_in_cloud(connection, scope, local_id, record.record_id); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return shown;
}

// Answers the id of the row that now stands for the reading, which may be an existing row it was
// joined to, or none when no row can be made yet.
std::expected<std::optional<std::string>, LibraryError> create_pulled_weight_reading(
    db::Connection& connection, const Scope& scope, std::string_view record_id, std::int64_t record_revision,
    const PeoplePullPage* page, bool retry) {
  const json::JsonObject* facts = facts_of(page, "driver_weight", record_id);
  std::optional<std::string> driver_id = text_member(facts, "driver_id");
  std::optional<std::string> day = text_member(facts, "recorded_on");
  // Driver and day are taken as a pair from one source. If the page has the driver but no day,
  // both come from the fact images, so values from two sources are not mixed.
  if (!driver_id || !day) {
    auto image_driver = fact_image_text(connection, scope, record_id, kFactDriverIdGroup);
    if (!image_driver) return std::unexpected(std::move(image_driver.error()));
    auto image_day = fact_image_text(connection, scope, record_id, kFactRecordedOnGroup);
    if (!image_day) return std::unexpected(std::move(image_day.error()));
    driver_id = std::move(*image_driver);
    day = std::move(*image_day);
  }
  // With either one missing nothing is stored here, so this call adds no images for the retry to
  // find.
  if (!driver_id || !day) return std::nullopt;
  // Storing the driver's fact image is what makes apply_waiting_readings find this reading again.
  // The lambda reads both optionals, so it may be called only after the check above.
  auto wait = [&]() -> std::expected<std::optional<std::string>, LibraryError> {
    if (auto done = store_weight_reading_fact_images(connection, scope, record_id, record_revision, *driver_id, *day);
        !done) {
      return std::unexpected(std::move(done.error()));
    }
    return std::nullopt;
  };
  // The pulled driver id may differ from the local one; the day lookup and the new row use the id
  // of the resolved row.
  auto driver = resolve_people_alias(connection, scope, "driver", *driver_id);
  if (!driver) return std::unexpected(std::move(driver.error()));
  if (!*driver) return wait();
  auto existing = find_weight_reading_on_date(connection, scope, (*driver)->id, *day);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // A refused reading gives up its day: its row is removed and control falls through to the insert
  // below.
  if (*existing && (*existing)->refused) {
    if (auto removed = remove_local_people_row(connection, scope, "driver_weight", (*existing)->id); !removed) {
      return std::unexpected(std::move(removed.error()));
    }
  } else if (*existing && !(*existing)->cloud_id) {
    // A local reading of the same driver and day that has no cloud id is taken to be the same
    // reading. If local row L holds the day and record C is pulled, L is adopted for C and no
    // second row is made.
    if (auto done = drop_weight_reading_fact_images(connection, scope, record_id); !done) {
      return std::unexpected(std::move(done.error()));
    }
    auto adopted = adopt_cloud_people_record(connection, scope, "driver_weight", (*existing)->id, record_id);
    if (!adopted) return std::unexpected(std::move(adopted.error()));
    return std::move(*adopted);
  } else if (*existing) {
    // The day belongs to a reading with a cloud id of its own, so the pulled one waits until the
    // day is free. Only a retry warns, which keeps the first pull quiet about a clash that may
    // clear up.
    if (retry) {
      log::warn(kPulledLogTarget, "a pulled weight reading has the date of another reading of its driver; it waits");
    }
    return wait();
  }
  if (auto done = insert_pulled_reading(connection, scope, record_id, (*driver)->id, *day); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return std::string(record_id);
}

// True only when a new conflict row was written. False covers a track-log entry, a deletion
// without a server image, no lost local change and a conflict that is already stored.
std::expected<bool, LibraryError> record_deleted_elsewhere_conflict(db::Connection& connection, const Scope& scope,
                                                                    std::string_view record_type,
                                                                    std::string_view local_id,
                                                                    std::string_view cloud_id) {
  if (record_type == "track_log_entry") return false;
  auto deletion = read_server_image(connection, scope, record_type, cloud_id, "deleted");
  if (!deletion) return std::unexpected(std::move(deletion.error()));
  if (!*deletion) return false;
  auto lost = find_lost_change(connection, scope, record_type, local_id, cloud_id);
  if (!lost) return std::unexpected(std::move(lost.error()));
  if (!*lost) return false;
  auto device = query_one(connection, "SELECT value FROM settings WHERE key = 'device_id'", {}, read_text_row);
  if (!device) return std::unexpected(std::move(device.error()));
  // The kept side is the deletion; its source is judged from its stamp and this computer's device
  // id.
  const ConflictSide kept = classify_edit_evidence((*deletion)->value, (*deletion)->stamp, device->value_or(""));
  auto title = read_people_record_title(connection, scope, record_type, local_id);
  if (!title) return std::unexpected(std::move(title.error()));
  const std::string id = deleted_elsewhere_conflict_id(scope, record_type, local_id, (*deletion)->stamp);
  // The id depends on the deletion's identity, so a repeat hits ON CONFLICT, inserts 0 rows and
  // returns false below without a second log line.
  auto inserted = connection.execute_cached(
      "INSERT INTO sync_conflicts (id, base_url, account_user_id, session_id, record_type, record_id, record_title, "
      "group_name, kind, kept_value, kept_source, kept_time, replaced_value, replaced_source, replaced_time) VALUES "
      "(?1, ?2, ?3, '', ?4, ?5, ?6, ?7, 'deleted_elsewhere', ?8, ?9, ?10, ?11, 'this_mac', ?12) ON CONFLICT (id) DO "
      "NOTHING",
      {id, scope.base_url, scope.account_user_id, record_type, local_id, *title, (*lost)->group,
       json::write_value(kept.value), kept.source, kept.time, json::write_value((*lost)->value), (*lost)->time});
  if (!inserted) return std::unexpected(LibraryError(std::move(inserted.error())));
  if (*inserted == 0) return false;
  log::info(kPulledLogTarget, "a record with a change of this computer was deleted on another device",
            {{"record_type", record_type}, {"group", (*lost)->group}});
  return true;
}

// Runs in one savepoint, so an error on one reading is returned and the retry does not stay half
// done.
std::expected<std::uint64_t, LibraryError> apply_waiting_readings(db::Connection& connection, const Scope& scope) {
  return run_in_savepoint(connection, "journal_waiting_readings", [&]() -> std::expected<std::uint64_t, LibraryError> {
    // A reading waits when its record and its driver fact image are stored but no row has the
    // record id as id or cloud_id.
    auto waiting = query_all(
        connection,
        "SELECT r.record_id, r.record_revision FROM sync_records r WHERE r.base_url = ?1 AND r.account_user_id = ?2 "
        "AND r.record_type = 'driver_weight' AND EXISTS (SELECT 1 FROM sync_server_images i WHERE i.base_url = "
        "r.base_url AND i.account_user_id = r.account_user_id AND i.record_type = 'driver_weight' AND i.record_id = "
        "r.record_id AND i.group_name = ?3) AND NOT EXISTS (SELECT 1 FROM driver_weight_readings w WHERE w.base_url "
        "= r.base_url AND w.account_user_id = r.account_user_id AND (w.id = r.record_id OR w.cloud_id = "
        "r.record_id)) ORDER BY r.record_id",
        {scope.base_url, scope.account_user_id, kFactDriverIdGroup},
        [](const db::Row& row) -> std::expected<std::pair<std::string, std::int64_t>, db::Error> {
          auto id = row.text(0);
          if (!id) return std::unexpected(std::move(id.error()));
          auto revision = row.int64(1);
          if (!revision) return std::unexpected(std::move(revision.error()));
          return std::pair{std::move(*id), *revision};
        });
    if (!waiting) return std::unexpected(std::move(waiting.error()));
    std::uint64_t shown = 0;
    for (const auto& [id, revision] : *waiting) {
      // The query compares only two columns, while this lookup also follows aliases; a reading
      // that already has a row by that way is left alone.
      auto local = resolve_people_alias(connection, scope, "driver_weight", id);
      if (!local) return std::unexpected(std::move(local.error()));
      if (*local) continue;
      // The groups are empty because the values are read from the stored server images. With a
      // null page, driver and day come from the fact images. A reading that still has to wait adds
      // 0.
      const FeedRecord record{"driver_weight", id, "", revision, {}, std::nullopt};
      auto count = show_pulled_people_record(connection, scope, record, nullptr, true);
      if (!count) return count;
      shown += *count;
    }
    return shown;
  });
}

std::expected<std::uint64_t, LibraryError> set_aside_undelivered_people(db::Connection& connection, const Scope& scope,
                                                                        std::int64_t started_ms) {
  // Compared with downloaded_at as text, which orders by time only while both are written in the
  // same layout. A row stamped exactly at the start is kept, and so is one with a null
  // downloaded_at.
  const std::string started = format_millis_rfc3339(started_ms);
  std::uint64_t retired = 0;
  for (std::string_view record_type : {"driver", "kart_profile"}) {
    const std::string_view table = to_text(*people_record_table(record_type));
    const std::string_view not_found = people_not_found_text(record_type);
    // Rows without a cloud id are left out, since the cloud cannot deliver what it does not have.
    // Rows already refused are skipped, so an earlier reason is not overwritten and nothing is
    // counted twice.
    auto ids = query_all(connection,
                         fill_sql("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id IS NOT "
                                  "NULL AND refused IS NULL AND downloaded_at < ?3",
                                  {table}),
                         {scope.base_url, scope.account_user_id, started}, read_text_row);
    if (!ids) return std::unexpected(std::move(ids.error()));
    for (const std::string& id : *ids) {
      if (auto done = db::run_cached(connection,
                                     fill_sql("UPDATE {} SET listed = 0, refused = ?4 WHERE base_url = ?1 AND "
                                              "account_user_id = ?2 AND id = ?3",
                                              {table}),
                                     {scope.base_url, scope.account_user_id, id, not_found});
          !done) {
        return std::unexpected(std::move(done.error()));
      }
      // Pending edits that depend on this person are refused with the same text as the row.
      if (auto done = refuse_edits_leaning_on_person(connection, scope, record_type, id, not_found); !done) {
        return std::unexpected(std::move(done.error()));
      }
      ++retired;
    }
  }
  if (retired > 0) {
    log::info(kPulledLogTarget, "rows that the pull from the start did not deliver were set aside",
              {{"retired", static_cast<std::int64_t>(retired)}});
  }
  return retired;
}

}  // namespace corvale_core::library::journal
