/*
 * Stores driver and kart profile values from the cloud in the local tables without overwriting
 * rows that have edits waiting. choose_store_step resolves a record's cloud id and picks one of
 * four steps, and the store function for its type runs the matching SQL. Storing a full list first
 * clears the listed flag of cloud-owned rows, then stores each record, so rows the list does not
 * name stay in the table but unlisted. Records fetched singly skip that clearing. The unlisting
 * and the choice of step share one SQL test for waiting edits, so they agree on which rows are
 * protected.
 */
#include "library/people_store.hpp"

#include <utility>
#include <vector>

#include "base/text.hpp"
#include "library/journal/journal.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

// True when a journal edit waits for the row (table alias given) of the record type under its id,
// its cloud id or an id merged into it. Both parts are the program's own constants.
std::string pending_journal_test(std::string_view record_type, std::string_view row) {
  // The row may be named by its table as well as by an alias: the unlisting UPDATE passes the bare
  // table name, is_cloud_record_unedited passes t. A null cloud_id matches no edit, and the other
  // two comparisons still decide. The placeholders are filled by position, so a change to the text
  // needs the same change in the list after it.
  return fill_sql("EXISTS (SELECT 1 FROM sync_journal j WHERE j.record_type = '{}' AND j.base_url = {}.base_url AND "
                  "j.account_user_id = {}.account_user_id AND (j.record_id = {}.id OR j.record_id = {}.cloud_id OR "
                  "j.record_id IN (SELECT a.alias_id FROM people_aliases a WHERE a.base_url = {}.base_url AND "
                  "a.account_user_id = {}.account_user_id AND a.record_type = '{}' AND a.id = {}.id)))",
                  {record_type, row, row, row, row, row, row, record_type, row});
}

// Unlists the scope's cloud-owned, unedited rows of the table.
Result<void> unlist_cloud_owned_rows(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                     std::string_view table) {
  // Rows with no cloud id, with a refusal or with a waiting edit keep their flag, so being absent
  // from a cloud list does not hide them.
  const std::string sql =
      fill_sql("UPDATE {} SET listed = 0 WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id IS NOT NULL AND "
               "refused IS NULL AND NOT {}",
               {table, pending_journal_test(record_type, table)});
  return db::done(connection.execute(sql, {scope.base_url, scope.account_user_id}));
}

// What a store does with a record the library may already hold.
enum class StoreStep { insert, overwrite, relist, keep };

// Picks the step and the id of the row to act on. That id is the cloud id for an insert and
// otherwise the local id, which may differ from it. The caller's listed flag matters only for a
// row that may not be overwritten.
Result<std::pair<StoreStep, std::string>> choose_store_step(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view cloud_id,
                                                            bool listed) {
  auto local = canonical_people_id(connection, scope, record_type, cloud_id);
  if (!local) return std::unexpected(std::move(local.error()));
  if (!*local) return std::pair{StoreStep::insert, std::string(cloud_id)};
  auto unedited = is_cloud_record_unedited(connection, scope, record_type, **local);
  if (!unedited) return std::unexpected(std::move(unedited.error()));
  if (*unedited) return std::pair{StoreStep::overwrite, std::move(**local)};
  // The row has a waiting edit, a refusal or no cloud id, so its values stay. Without a request to
  // list it there is nothing to do.
  if (!listed) return std::pair{StoreStep::keep, std::move(**local)};
  auto deleted = newest_pending_deleted_value(connection, scope, record_type, **local);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  // No deletion edit and an undone deletion both give false, so the row is listed again. Only a
  // newest waiting value of true keeps it as it is, so that a record deleted here does not
  // reappear before the deletion is sent.
  const bool deletion_waits = deleted->value_or(false);
  return std::pair{deletion_waits ? StoreStep::keep : StoreStep::relist, std::move(**local)};
}

// Runs the unlisting and the stores inside one savepoint, and hands the first failure to
// run_in_savepoint. The result is the length of the input list, so records whose step was keep are
// counted too.
template <typename Record, typename Store>
Result<std::int64_t> store_list(db::Connection& connection, const Scope& scope, std::string_view savepoint,
                                std::string_view record_type, std::string_view table, std::span<const Record> records,
                                Store store) {
  return journal::run_in_savepoint(connection, savepoint, [&]() -> Result<std::int64_t> {
    // Has to come before the loop; afterwards it would unlist the rows just stored. Take unedited
    // rows A and B, both listed, and a row C with a waiting edit. A list naming only A ends with A
    // overwritten and listed, B unlisted, and C unchanged.
    if (auto unlisted = unlist_cloud_owned_rows(connection, scope, record_type, table); !unlisted) {
      return std::unexpected(std::move(unlisted.error()));
    }
    for (const Record& record : records) {
      if (auto stored = store(record); !stored) return std::unexpected(std::move(stored.error()));
    }
    return static_cast<std::int64_t>(records.size());
  });
}

}  // namespace

// Each driver in the list is stored as listed and not archived. An empty list is valid: it unlists
// the cloud-owned rows and returns 0.
Result<std::int64_t> store_cloud_driver_list(db::Connection& connection, const Scope& scope,
                                             std::span<const CloudDriverValues> drivers) {
  return store_list(connection, scope, "people_drivers", "driver", "drivers", drivers,
                    [&](const CloudDriverValues& d) { return store_cloud_driver(connection, scope, d, false, true); });
}

// Follows the same path as the driver list under its own savepoint name. Kart profiles are stored
// without an archived flag.
Result<std::int64_t> store_cloud_kart_profile_list(db::Connection& connection, const Scope& scope,
                                                   std::span<const CloudKartProfileValues> profiles) {
  return store_list(connection, scope, "people_karts", "kart_profile", "kart_profiles", profiles,
                    [&](const CloudKartProfileValues& k) { return store_cloud_kart_profile(connection, scope, k, true); });
}

// archived and listed are written as given by insert and overwrite. A relist sets its own values,
// and keep writes nothing.
Result<void> store_cloud_driver(db::Connection& connection, const Scope& scope, const CloudDriverValues& d,
                                bool archived, bool listed) {
  auto step = choose_store_step(connection, scope, "driver", d.id, listed);
  if (!step) return std::unexpected(std::move(step.error()));
  const auto& [what, local_id] = *step;
  switch (what) {
    // The new row takes the cloud id both as its local id and as its cloud_id, which is why ?1
    // stands twice. Should a row with that id exist all the same, the conflict clause updates it
    // instead of failing.
    case StoreStep::insert:
      return db::done(connection.execute(
          "INSERT INTO drivers (id, cloud_id, base_url, account_user_id, name, first_name, middle_names, last_name, "
          "short_name, short_name_source, archived, listed, downloaded_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, ?9, ?10, ?11, strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (base_url, account_user_id, id) DO "
          "UPDATE SET cloud_id = excluded.cloud_id, name = excluded.name, first_name = excluded.first_name, "
          "middle_names = excluded.middle_names, last_name = excluded.last_name, short_name = excluded.short_name, "
          "short_name_source = excluded.short_name_source, archived = excluded.archived, listed = excluded.listed, "
          "downloaded_at = excluded.downloaded_at",
          {d.id, scope.base_url, scope.account_user_id, d.name, d.first_name, d.middle_names, d.last_name,
           d.short_name, d.short_name_source, archived, listed}));
    // Addressed by local_id and not by d.id, since the two can differ. The row's id and cloud_id
    // stay as they are.
    case StoreStep::overwrite:
      return db::done(connection.execute(
          "UPDATE drivers SET name = ?4, first_name = ?5, middle_names = ?6, last_name = ?7, short_name = ?8, "
          "short_name_source = ?9, archived = ?10, listed = ?11, downloaded_at = "
          "strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
          {scope.base_url, scope.account_user_id, local_id, d.name, d.first_name, d.middle_names, d.last_name,
           d.short_name, d.short_name_source, archived, listed}));
    // Makes the driver visible again but leaves the names alone, as they may hold local edits not
    // yet sent. This step is chosen only when the caller asked for a listed row.
    case StoreStep::relist:
      return db::done(connection.execute(
          "UPDATE drivers SET listed = 1, archived = 0 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
          {scope.base_url, scope.account_user_id, local_id}));
    case StoreStep::keep:
      return {};
  }
  return {};
}

// The same four steps as for a driver, with the kart's own columns. A column added here belongs in
// the insert, its conflict clause and the overwrite, or stored rows would differ by the step they
// took.
Result<void> store_cloud_kart_profile(db::Connection& connection, const Scope& scope,
                                      const CloudKartProfileValues& k, bool listed) {
  auto step = choose_store_step(connection, scope, "kart_profile", k.id, listed);
  if (!step) return std::unexpected(std::move(step.error()));
  const auto& [what, local_id] = *step;
  switch (what) {
    case StoreStep::insert:
      return db::done(connection.execute(
          "INSERT INTO kart_profiles (id, cloud_id, base_url, account_user_id, name, chassis, engine, class, "
          "engine_class, listed, downloaded_at) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
          "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (base_url, account_user_id, id) DO UPDATE SET cloud_id "
          "= excluded.cloud_id, name = excluded.name, chassis = excluded.chassis, engine = excluded.engine, class = "
          "excluded.class, engine_class = excluded.engine_class, listed = excluded.listed, downloaded_at = "
          "excluded.downloaded_at",
          {k.id, scope.base_url, scope.account_user_id, k.name, k.chassis, k.engine, k.kart_class, k.engine_class,
           listed}));
    case StoreStep::overwrite:
      return db::done(connection.execute(
          "UPDATE kart_profiles SET name = ?4, chassis = ?5, engine = ?6, class = ?7, engine_class = ?8, listed = "
          "?9, downloaded_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE base_url = ?1 AND account_user_id = ?2 AND "
          "id = ?3",
          {scope.base_url, scope.account_user_id, local_id, k.name, k.chassis, k.engine, k.kart_class,
           k.engine_class, listed}));
    // Sets the flag and nothing else, so locally edited values and the download time are kept.
    case StoreStep::relist:
      return db::done(connection.execute(
          "UPDATE kart_profiles SET listed = 1 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
          {scope.base_url, scope.account_user_id, local_id}));
    case StoreStep::keep:
      return {};
  }
  return {};
}

// Stores the driver as archived and unlisted. This also applies to a row already present if it is
// unedited; a row with waiting edits stays untouched, because relist is never chosen without
// listed.
Result<void> store_fetched_driver(db::Connection& connection, const Scope& scope, const CloudDriverValues& driver) {
  return store_cloud_driver(connection, scope, driver, true, false);
}

// A new or unedited profile ends up unlisted with the fetched values, and one with waiting edits
// is left alone.
Result<void> store_fetched_kart_profile(db::Connection& connection, const Scope& scope,
                                        const CloudKartProfileValues& profile) {
  return store_cloud_kart_profile(connection, scope, profile, false);
}

// Expects the local id, not the cloud id. False covers several cases: an unknown record type, no
// such row, no cloud id, a refusal or a waiting edit. The listed flag plays no part, so a row that
// store_list has just unlisted can still be overwritten.
Result<bool> is_cloud_record_unedited(db::Connection& connection, const Scope& scope, std::string_view record_type,
                                      std::string_view id) {
  const auto table = people_table_name(record_type);
  if (!table) return false;
  auto found = connection.exists(
      fill_sql("SELECT 1 FROM {} t WHERE t.base_url = ?1 AND t.account_user_id = ?2 AND t.id = ?3 AND t.cloud_id IS "
               "NOT NULL AND t.refused IS NULL AND NOT {}",
               {to_text(*table), pending_journal_test(record_type, "t")}),
      {scope.base_url, scope.account_user_id, id});
  if (!found) return std::unexpected(LibraryError(std::move(found.error())));
  return *found;
}

// Tells three states apart: none when no deletion edit waits, true when the first one returned
// deletes the record, false when it holds another value.
Result<std::optional<bool>> newest_pending_deleted_value(db::Connection& connection, const Scope& scope,
                                                         std::string_view record_type, std::string_view id) {
  // Here listed is the JSON text of the record's ids, bound as one parameter, and not the listing
  // flag used elsewhere.
  auto listed = list_people_alias_ids_json(connection, scope, record_type, id);
  if (!listed) return std::unexpected(std::move(listed.error()));
  auto edits = query_all(connection, kPeopleDeletionEdits, {record_type, scope.base_url, scope.account_user_id, *listed},
                         read_people_deletion_edit_row);
  if (!edits) return std::unexpected(std::move(edits.error()));
  if (edits->empty()) return std::nullopt;
  // The first row is taken as the newest, so this depends on the order in which
  // kPeopleDeletionEdits returns its rows. The value is compared as trimmed text, so " true "
  // counts as a deletion.
  return trim_white_space(edits->front().second) == "true";
}

}  // namespace corvale_core::library
