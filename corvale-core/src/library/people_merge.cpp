/*
 * Joins two local records that turn out to be one and redirects what pointed at the one that goes.
 * The entry point looks for another holder of the cloud id inside a savepoint, then splits: weight
 * readings are joined into the existing holder, the other types absorb the holder into the given
 * record. Merging drivers also carries their weight readings across, which can set off reading
 * merges of its own. On each path the alias is written and the references and stamps are moved
 * before the losing row is deleted. The first failing step returns its error at once and the steps
 * after it do not run.
 */
#include "library/people_merge.hpp"

#include <span>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/people_edits.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

// Serves the statements whose table or column name is filled in; those with fixed text go through
// db::run_cached.
Result<void> run(db::Connection& connection, const std::string& sql, std::initializer_list<db::Param> params) {
  return db::done(connection.execute(sql, params));
}

// An alias that already exists keeps its first target. Older aliases are not rewritten when their
// target is merged in turn: with A pointing to B, merging B into X adds B to X, and resolution
// follows A, B, X. That is why lookups walk a chain.
Result<void> add_people_alias(db::Connection& connection, const Scope& scope, std::string_view record_type,
                              std::string_view alias_id, std::string_view id) {
  return db::run_cached(connection,
                        "INSERT INTO people_aliases (base_url, account_user_id, record_type, alias_id, id) VALUES (?1, "
                        "?2, ?3, ?4, ?5) ON CONFLICT (base_url, account_user_id, record_type, alias_id) DO NOTHING",
                        {scope.base_url, scope.account_user_id, record_type, alias_id, id});
}

// Sessions synced in this scope, or in none, that name the removed record name the surviving one.
// A session synced only under another account keeps its link.
Result<void> move_session_links(db::Connection& connection, const Scope& scope, SessionPersonColumn column,
                                std::string_view removed_id, std::string_view surviving_id) {
  const std::string_view name = to_text(column);
  // A session without a cloud id matches no sync record, so the NOT EXISTS branch takes it and its
  // link moves too.
  return run(connection,
             fill_sql("UPDATE sessions SET {} = ?4 WHERE {} = ?3 AND (EXISTS (SELECT 1 FROM sync_records r WHERE "
                      "r.base_url = ?1 AND r.account_user_id = ?2 AND r.record_type = 'session' AND r.record_id = "
                      "sessions.cloud_id) OR NOT EXISTS (SELECT 1 FROM sync_records r WHERE r.record_type = "
                      "'session' AND r.record_id = sessions.cloud_id))",
                      {name, name}),
             {scope.base_url, scope.account_user_id, removed_id, surviving_id});
}

// Track-log entries of the scope that name the removed record name the surviving one. A record
// that came down from the cloud carries the cloud's id as its own, and that is the id the cloud's
// track-log entries name it by.
Result<void> move_track_log_links(db::Connection& connection, const Scope& scope, SessionPersonColumn column,
                                  std::string_view removed_id, std::string_view surviving_id) {
  // The prefix gives person_driver_id or person_kart_profile_id, with one name filling both the
  // SET and the WHERE.
  return run(connection,
             fill_sql("UPDATE track_log_entries SET person_{} = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND "
                      "person_{} = ?3",
                      {to_text(column), to_text(column)}),
             {scope.base_url, scope.account_user_id, removed_id, surviving_id});
}

// Weight readings: X takes C when no other reading holds it; otherwise X joins the other reading
// when both name one driver and date, and nothing changes when they do not.
Result<std::optional<std::string>> adopt_weight_reading(db::Connection& connection, const Scope& scope,
                                                        std::string_view record_id, std::string_view cloud_id,
                                                        const std::optional<std::string>& other) {
  // Nobody else holds the cloud id, so taking it is a plain update and no record is removed.
  if (!other) {
    if (auto taken = db::run_cached(connection,
                                    "UPDATE driver_weight_readings SET cloud_id = ?3 WHERE base_url = ?1 AND "
                                    "account_user_id = ?2 AND id = ?4",
                                    {scope.base_url, scope.account_user_id, cloud_id, record_id});
        !taken) {
      return std::unexpected(std::move(taken.error()));
    }
    return std::nullopt;
  }
  auto adopted = read_weight_reading(connection, scope, record_id);
  if (!adopted) return std::unexpected(std::move(adopted.error()));
  auto holder = read_weight_reading(connection, scope, *other);
  if (!holder) return std::unexpected(std::move(holder.error()));
  // A row that could not be found counts as a mismatch, so neither reading is touched unless both
  // were read.
  const bool one_date = *adopted && *holder && (*adopted)->driver_id == (*holder)->driver_id &&
                        (*adopted)->recorded_on == (*holder)->recorded_on;
  if (!one_date) {
    log::warn(kPeopleLogTarget, "an adopted weight reading names another driver or date on this computer; both "
                                "readings stay");
    return std::nullopt;
  }
  // The direction is the reverse of the other types: record_id is the one removed and the holder
  // survives. The holder already carries the cloud id, so no row has to take it.
  if (auto merged = merge_weight_readings_of_one_date(connection, scope, record_id, *other); !merged) {
    return std::unexpected(std::move(merged.error()));
  }
  // The removed id is the one the caller passed in. From here on it exists only as an alias of the
  // holder.
  return std::string(record_id);
}

// Drivers, kart profiles and track-log entries: the other record gives up C, X takes it, and the
// other record is merged into X.
Result<std::optional<std::string>> adopt_people_row(db::Connection& connection, const Scope& scope,
                                                    std::string_view record_type, PeopleTable table,
                                                    std::string_view record_id, std::string_view cloud_id,
                                                    const std::optional<std::string>& other) {
  const std::string_view table_name = to_text(table);
  if (other) {
    // Clearing the holder before the next update means the cloud id is not on two rows of the
    // scope at any point.
    if (auto given_up = run(connection,
                            fill_sql("UPDATE {} SET cloud_id = NULL WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                     "id = ?3",
                                     {table_name}),
                            {scope.base_url, scope.account_user_id, *other});
        !given_up) {
      return std::unexpected(std::move(given_up.error()));
    }
  }
  if (auto taken = run(connection,
                       fill_sql("UPDATE {} SET cloud_id = ?3 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?4",
                                {table_name}),
                       {scope.base_url, scope.account_user_id, cloud_id, record_id});
      !taken) {
    return std::unexpected(std::move(taken.error()));
  }
  if (!other) return std::nullopt;

  // Only the local id needs an alias; the cloud id now sits on the surviving row and is found
  // there directly.
  if (auto aliased = add_people_alias(connection, scope, record_type, *other, record_id); !aliased) {
    return std::unexpected(std::move(aliased.error()));
  }
  // Sessions and track-log entries refer to drivers and kart profiles only, so merging two
  // track-log entries skips both moves.
  if (const auto column = session_person_column(record_type)) {
    if (auto moved = move_session_links(connection, scope, *column, *other, record_id); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
    if (auto moved = move_track_log_links(connection, scope, *column, *other, record_id); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  // Readings belong to a driver, so kart profiles and track-log entries have none to move.
  if (table == PeopleTable::drivers) {
    if (auto moved = move_driver_weight_readings(connection, scope, *other, record_id); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  if (auto moved = move_people_stamps(connection, scope, record_type, *other, record_id); !moved) {
    return std::unexpected(std::move(moved.error()));
  }
  // Comes after the moves because the steps above still look for rows by the old id. Once the row
  // is gone, that id resolves through its alias, since a row's own id would be matched before any
  // alias.
  if (auto deleted = run(connection,
                         fill_sql("DELETE FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
                                  {table_name}),
                         {scope.base_url, scope.account_user_id, *other});
      !deleted) {
    return std::unexpected(std::move(deleted.error()));
  }
  return *other;
}

}  // namespace

Result<std::optional<std::string>> merge_people_record(db::Connection& connection, const Scope& scope,
                                                       std::string_view record_type, std::string_view record_id,
                                                       std::string_view cloud_id) {
  const auto table = people_table_name(record_type);
  if (!table) return std::nullopt;
  return journal::run_in_savepoint(connection, "people_merge", [&]() -> Result<std::optional<std::string>> {
    // The record itself is excluded, so one that already holds this cloud id does not count as its
    // own rival; the update then writes the same value again and nothing is merged.
    auto other = query_one(connection,
                           fill_sql("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3 "
                                    "AND id <> ?4",
                                    {to_text(*table)}),
                           {scope.base_url, scope.account_user_id, cloud_id, record_id},
                           [](const db::Row& row) { return row.text(0); });
    if (!other) return std::unexpected(std::move(other.error()));
    if (*table == PeopleTable::driver_weight_readings) {
      return adopt_weight_reading(connection, scope, record_id, cloud_id, *other);
    }
    return adopt_people_row(connection, scope, record_type, *table, record_id, cloud_id, *other);
  });
}

// Both ids are plain text views, so swapping them compiles and deletes the wrong row: the removed
// id comes first. The surviving row's own cloud id is left as it is.
Result<void> merge_weight_readings_of_one_date(db::Connection& connection, const Scope& scope,
                                               std::string_view removed_id, std::string_view surviving_id) {
  // Has to be read before the delete below, as the row is the source of this value.
  auto cloud_id = query_one(connection,
                            "SELECT cloud_id FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 "
                            "AND id = ?3",
                            {scope.base_url, scope.account_user_id, removed_id},
                            [](const db::Row& row) { return row.opt_text(0); });
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  std::vector<std::string> aliases{std::string(removed_id)};
  // A removed reading "w1" with cloud id "c9" leaves two aliases, "w1" and "c9". When the cloud id
  // equals the local id, one alias covers both.
  if (*cloud_id && **cloud_id && ***cloud_id != removed_id) aliases.push_back(***cloud_id);
  for (const std::string& alias : aliases) {
    if (auto added = add_people_alias(connection, scope, "driver_weight", alias, surviving_id); !added) return added;
  }
  if (auto moved = move_people_stamps(connection, scope, "driver_weight", removed_id, surviving_id); !moved) {
    return moved;
  }
  if (auto deleted = db::run_cached(connection,
                                    "DELETE FROM driver_weight_readings WHERE base_url = ?1 AND account_user_id = ?2 "
                                    "AND id = ?3",
                                    {scope.base_url, scope.account_user_id, removed_id});
      !deleted) {
    return deleted;
  }
  // Runs last, when the aliases and stamps already name the surviving reading and the removed row
  // is gone.
  if (auto replayed = journal::replay_weight_reading_edits(connection, scope, surviving_id); !replayed) {
    return replayed;
  }
  log::info(kPeopleLogTarget, "two weight readings of one date were merged on this computer");
  return {};
}

// Works in two passes: dates that both drivers have are merged one by one, then a single update
// hands over whatever the removed driver still has.
Result<void> move_driver_weight_readings(db::Connection& connection, const Scope& scope,
                                         std::string_view removed_driver_id, std::string_view surviving_driver_id) {
  // The whole list is fetched before the loop, since the merges inside it delete rows of the same
  // table.
  auto readings = query_all(connection, kDriverWeightIds, {scope.base_url, scope.account_user_id, removed_driver_id},
                            read_driver_weight_id_row);
  if (!readings) return std::unexpected(std::move(readings.error()));
  for (const DriverWeightIdRow& reading : *readings) {
    auto same_day = find_weight_reading_on_date(connection, scope, surviving_driver_id, reading.recorded_on);
    if (!same_day) return std::unexpected(std::move(same_day.error()));
    // A free date needs no merge; the update after the loop moves this reading.
    if (!*same_day) continue;
    const WeightReadingRow& kept = **same_day;
    // True only when the removed driver's reading has a cloud id and the other has none. With
    // cloud ids on both, the surviving driver's reading is kept and the other's cloud id becomes
    // an alias of it.
    const bool removed_survives = reading.cloud_id && !kept.cloud_id;
    auto merged = removed_survives ? merge_weight_readings_of_one_date(connection, scope, kept.id, reading.id)
                                   : merge_weight_readings_of_one_date(connection, scope, reading.id, kept.id);
    if (!merged) return merged;
  }
  // Covers the readings on free dates and those that won their merge, which still name the removed
  // driver until now. Run before the loop, it would put two readings of one date under one driver.
  return db::run_cached(connection,
                        "UPDATE driver_weight_readings SET driver_id = ?4 WHERE base_url = ?1 AND account_user_id = "
                        "?2 AND driver_id = ?3",
                        {scope.base_url, scope.account_user_id, removed_driver_id, surviving_driver_id});
}

// The two keys must differ: with the same key the copy changes nothing and the delete then takes
// the stamps away.
Result<void> move_people_stamps(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                std::string_view old_key, std::string_view new_key) {
  // The order fixes the numbering for every statement below: ?4 is the old key and ?5 the new one.
  const db::Param keys[] = {scope.base_url, scope.account_user_id, record_type, old_key, new_key};
  // The delete uses no ?5, so it gets a view of the first four entries of the same array.
  const db::Params old_only = std::span(keys).first(4);
  // Copies instead of renaming the key, because the new key may already have a stamp for the same
  // group. An old edit_id of 7 replaces a 5 there, along with its time and evidence; an old 5
  // against a 5 or a 7 leaves the existing stamp alone. Groups the new key lacks are simply added.
  if (auto copied = db::run_cached(
          connection,
          "INSERT INTO sync_local_stamps (base_url, account_user_id, record_type, record_key, group_name, edit_id, "
          "edit_time, sent_evidence) SELECT base_url, account_user_id, record_type, ?5, group_name, edit_id, "
          "edit_time, sent_evidence FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
          "record_type = ?3 AND record_key = ?4 ON CONFLICT (base_url, account_user_id, record_type, record_key, "
          "group_name) DO UPDATE SET edit_id = excluded.edit_id, edit_time = excluded.edit_time, sent_evidence = "
          "excluded.sent_evidence WHERE excluded.edit_id > sync_local_stamps.edit_id",
          keys);
      !copied) {
    return copied;
  }
  // Clears the winners already copied as well as the losers, so it must follow the copy.
  if (auto deleted = db::run_cached(connection,
                                    "DELETE FROM sync_local_stamps WHERE base_url = ?1 AND account_user_id = ?2 AND "
                                    "record_type = ?3 AND record_key = ?4",
                                    old_only);
      !deleted) {
    return deleted;
  }
  // These two are renamed in place with no conflict rule, so entries of both records end up side
  // by side under the new id.
  for (std::string_view sql : {
           "UPDATE sync_history SET record_id = ?5 WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 "
           "AND record_id = ?4",
           "UPDATE sync_conflicts SET record_id = ?5 WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = "
           "?3 AND record_id = ?4",
       }) {
    if (auto moved = db::run_cached(connection, sql, keys); !moved) return moved;
  }
  return {};
}

}  // namespace corvale_core::library
