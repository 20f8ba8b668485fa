/*
 * Turns any id a people record has gone by into the row that holds it now, and back again.
 * Resolution tries the row's own id, then the cloud id, then the alias chain, and stops at the
 * first hit; the lookups for drivers, kart profiles and deleted flags all pass through that one
 * path. Listing walks the alias table the other way, from a surviving id to the ids merged into
 * it. Table names are spliced into the SQL from an enumeration while ids and scope are bound as
 * parameters. A database failure travels up as an error, whereas "not found" is a successful empty
 * answer or false.
 */
#include "library/people_aliases.hpp"

#include <algorithm>

#include "base/json/json.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

// Fills one placeholder only, so a format passed here holds a single "{}"; a second one would stay
// in the SQL as literal text.
std::string with_table(std::string_view format, PeopleTable table) { return fill_sql(format, {to_text(table)}); }

// Reads column 0 of the row found. No row gives an empty optional and a failed statement gives an
// error, so callers test the result twice.
Result<std::optional<std::string>> one_text(db::Connection& connection, const std::string& sql,
                                            std::initializer_list<db::Param> params) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto value =
      db::optional_row((*statement)->query_row(params, [](const db::Row& row) { return row.text(0); }));
  if (!value) return std::unexpected(std::move(value.error()));
  return std::move(*value);
}

// Narrower than people_table_name: weight readings and track-log entries have tables too, but the
// functions guarded by this answer none or false for them.
bool is_driver_or_kart(std::string_view record_type) {
  return record_type == "driver" || record_type == "kart_profile";
}

}  // namespace

// One pass from left to right, and inserted text is not scanned again. For example "SET {} = ?4
// WHERE {} = ?3" with the parts "driver_id", "driver_id" becomes "SET driver_id = ?4 WHERE
// driver_id = ?3". Surplus parts are ignored, and a "{}" with no part left is copied as it stands.
std::string fill_sql(std::string_view format, std::initializer_list<std::string_view> parts) {
  std::string sql;
  auto part = parts.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    // At the last character substr yields one character, so the comparison fails without reading
    // past the end.
    if (format.substr(i, 2) == "{}" && part != parts.end()) {
      sql += *part++;
      // Steps over the closing brace; the loop's own increment steps over the opening one.
      ++i;
    } else {
      sql += format[i];
    }
  }
  return sql;
}

std::string_view to_text(PeopleTable table) {
  switch (table) {
    case PeopleTable::drivers:
      return "drivers";
    case PeopleTable::kart_profiles:
      return "kart_profiles";
    case PeopleTable::driver_weight_readings:
      return "driver_weight_readings";
    case PeopleTable::track_log_entries:
      return "track_log_entries";
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here.
  return "drivers";
}

std::optional<PeopleTable> people_table_name(std::string_view record_type) {
  if (record_type == "driver") return PeopleTable::drivers;
  if (record_type == "kart_profile") return PeopleTable::kart_profiles;
  if (record_type == "driver_weight") return PeopleTable::driver_weight_readings;
  if (record_type == "track_log_entry") return PeopleTable::track_log_entries;
  return std::nullopt;
}

// The text is used as a column name in sessions and, behind the prefix "person_", in
// track_log_entries, so both tables depend on this spelling.
std::string_view to_text(SessionPersonColumn column) {
  return column == SessionPersonColumn::driver_id ? "driver_id" : "kart_profile_id";
}

std::optional<SessionPersonColumn> session_person_column(std::string_view record_type) {
  if (record_type == "driver") return SessionPersonColumn::driver_id;
  if (record_type == "kart_profile") return SessionPersonColumn::kart_profile_id;
  return std::nullopt;
}

// Tests the local id alone. A row whose deleted flag is set still exists for this purpose.
Result<bool> people_row_exists(db::Connection& connection, const Scope& scope, PeopleTable table,
                               std::string_view id) {
  // Asked for every session a run of edits links, so the statement is kept prepared.
  auto statement = connection.prepare_cached(
      with_table("SELECT 1 FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", table));
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto found = (*statement)->exists({scope.base_url, scope.account_user_id, id});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found;
}

// With aliases A to B and B to C, and a row only for C, the id A fails the row and cloud id tests,
// step one reaches B (no row), and step two reaches C, which is returned as by_alias.
Result<std::optional<ResolvedPersonId>> resolve_people_alias(db::Connection& connection, const Scope& scope,
                                                             std::string_view record_type, std::string_view id) {
  const auto table = people_table_name(record_type);
  if (!table) return std::nullopt;
  auto exists = people_row_exists(connection, scope, *table, id);
  if (!exists) return std::unexpected(std::move(exists.error()));
  // A row's own id outranks the same text held elsewhere as a cloud id or an alias.
  if (*exists) return ResolvedPersonId{std::string(id), PersonIdSource::as_given};

  auto by_cloud = one_text(
      connection, with_table("SELECT id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_id = ?3", *table),
      {scope.base_url, scope.account_user_id, id});
  if (!by_cloud) return std::unexpected(std::move(by_cloud.error()));
  if (*by_cloud) return ResolvedPersonId{std::move(**by_cloud), PersonIdSource::by_cloud_id};

  // Prepared once and run again for each link of the chain, with only the last parameter changing.
  auto step = connection.prepare_cached(
      "SELECT id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 AND "
      "alias_id = ?4");
  if (!step) return std::unexpected(std::move(step.error()));
  std::string current(id);
  for (int i = 0; i < kPeopleAliasChainLimit; ++i) {
    auto next =
        db::optional_row((*step)->query_row({scope.base_url, scope.account_user_id, record_type, current},
                                            [](const db::Row& row) { return row.text(0); }));
    if (!next) return std::unexpected(std::move(next.error()));
    if (!*next) return std::nullopt;
    // The walk ends at the first id that has a row. Links are tested as local ids only, not as
    // cloud ids.
    auto reached = people_row_exists(connection, scope, *table, **next);
    if (!reached) return std::unexpected(std::move(reached.error()));
    if (*reached) return ResolvedPersonId{std::move(**next), PersonIdSource::by_alias};
    current = std::move(**next);
  }
  return std::nullopt;
}

// Drops how the id was found and keeps the id itself.
Result<std::optional<std::string>> canonical_people_id(db::Connection& connection, const Scope& scope,
                                                       std::string_view record_type, std::string_view id) {
  auto resolved = resolve_people_alias(connection, scope, record_type, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (!*resolved) return std::nullopt;
  return std::move((*resolved)->id);
}

Result<std::optional<std::string>> resolve_driver_or_kart_alias(db::Connection& connection,
                                                                const std::optional<Scope>& scope,
                                                                std::string_view record_type, std::string_view id) {
  if (!scope || !is_driver_or_kart(record_type)) return std::nullopt;
  return canonical_people_id(connection, *scope, record_type, id);
}

// A profile or driver flagged as deleted is still known, because resolution does not look at that
// flag.
Result<bool> is_known_person(db::Connection& connection, const std::optional<Scope>& scope,
                             std::string_view record_type, std::string_view id) {
  if (!scope || !is_driver_or_kart(record_type)) return false;
  auto resolved = resolve_people_alias(connection, *scope, record_type, id);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return resolved->has_value();
}

// Does not resolve the id first, so pass the surviving one: a former id yields only what was
// merged into it, not its successors. With A merged into X and B earlier into A, X lists X, its
// cloud id, A, B.
Result<std::vector<std::string>> list_people_alias_ids(db::Connection& connection, const Scope& scope,
                                                       std::string_view record_type, std::string_view id) {
  std::vector<std::string> ids{std::string(id)};
  const auto table = people_table_name(record_type);
  if (!table) return ids;
  auto cloud_id_statement = connection.prepare_cached(
      with_table("SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3", *table));
  if (!cloud_id_statement) return std::unexpected(std::move(cloud_id_statement.error()));
  auto cloud_id = db::optional_row(
      (*cloud_id_statement)->query_row({scope.base_url, scope.account_user_id, id}, [](const db::Row& row) {
        return row.opt_text(0);
      }));
  if (!cloud_id) return std::unexpected(std::move(cloud_id.error()));
  // Holds ids by reference and so sees each later addition, which removes duplicates and keeps a
  // cycle of aliases from being walked again.
  auto known = [&](std::string_view candidate) { return std::find(ids.begin(), ids.end(), candidate) != ids.end(); };
  // The outer optional says whether the row exists, the inner one whether its cloud id is set. A
  // cloud id equal to the local id is not listed twice.
  if (*cloud_id && **cloud_id && !known(***cloud_id)) ids.push_back(***cloud_id);

  auto aliases = connection.prepare_cached(
      "SELECT alias_id FROM people_aliases WHERE base_url = ?1 AND account_user_id = ?2 AND record_type = ?3 "
      "AND id = ?4 ORDER BY alias_id");
  if (!aliases) return std::unexpected(std::move(aliases.error()));
  // Only the given id starts the search; the cloud id is listed but not searched for aliases of
  // its own.
  std::vector<std::string> generation{std::string(id)};
  for (int i = 0; i < kPeopleAliasChainLimit && !generation.empty(); ++i) {
    std::vector<std::string> next;
    for (const std::string& looked_at : generation) {
      auto rows = (*aliases)->query({scope.base_url, scope.account_user_id, record_type, looked_at},
                                    [](const db::Row& row) { return row.text(0); });
      if (!rows) return std::unexpected(std::move(rows.error()));
      for (std::string& alias : *rows) {
        if (known(alias)) continue;
        // Copied here first, because the next line moves the string away.
        ids.push_back(alias);
        next.push_back(std::move(alias));
      }
    }
    generation = std::move(next);
  }
  return ids;
}

Result<std::string> list_people_alias_ids_json(db::Connection& connection, const Scope& scope,
                                               std::string_view record_type, std::string_view id) {
  auto ids = list_people_alias_ids(connection, scope, record_type, id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  std::string listed;
  // One id that cannot be written as JSON fails the whole call, so a caller does not get a
  // shortened list.
  if (!json::append_json(listed, *ids)) return std::unexpected(LibraryError::schema("a record's id is no valid text"));
  return listed;
}

// Resolves first and reads the flag from the row reached, so a former id of a merged profile
// answers for the survivor.
Result<bool> is_kart_profile_deleted(db::Connection& connection, const std::optional<Scope>& scope,
                                     std::string_view id) {
  if (!scope) return false;
  auto canonical = canonical_people_id(connection, *scope, "kart_profile", id);
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  if (!*canonical) return false;
  auto deleted = db::optional_row(connection.query_row(
      "SELECT deleted FROM kart_profiles WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope->base_url, scope->account_user_id, **canonical}, [](const db::Row& row) { return row.flag(0); }));
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  return deleted->value_or(false);
}

}  // namespace corvale_core::library
