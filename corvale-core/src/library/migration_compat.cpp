/*
 * Decides which version-9 schema a library has from the objects it holds, since the version number
 * cannot tell. The gates table is checked first and its answer kept, then a track identity table
 * is ruled out, and then the GPS shift columns are counted. The gates answer and the count
 * together pick the result: all columns without gates, or gates without any column. Other
 * combinations are refused, so a repair does not start on a schema that was not recognised.
 */
#include "library/migration_compat.hpp"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "library/gates.hpp"
#include "library/schema.hpp"

namespace corvale_core::library::migration_compat {

namespace {

using db::LibraryError;

using db::Result;

// `sql` has to give a row with an integer first, as count(*) does even when nothing matches.
Result<std::int64_t> count(db::Connection& connection, std::string_view sql) {
  auto value = connection.query_row(sql, {}, [](const db::Row& row) { return row.int64(0); });
  if (!value) return std::unexpected(std::move(value.error()));
  return *value;
}

// Whether the library holds the gates table exactly as script 11 creates it, with nothing else on it.
// No gates objects at all is false; a gates table of another shape, or gates objects without the
// table, is a refusal.
Result<bool> has_legacy_gates(db::Connection& connection) {
  auto table = stored_schema_sql(connection, "table", "gates");
  if (!table) return std::unexpected(std::move(table.error()));
  if (!*table) {
    // The lookup above asks for a table, so something else of that name, such as a view called
    // gates, would pass as absent without this count.
    auto objects =
        count(connection, "SELECT count(*) FROM sqlite_schema WHERE name = 'gates' OR tbl_name = 'gates'");
    if (!objects) return std::unexpected(std::move(objects.error()));
    if (*objects != 0)
      return std::unexpected(LibraryError::schema("schema version 9 contains unrecognized gates objects"));
    return false;
  }

  auto index = stored_schema_sql(connection, "index", "idx_gates_track");
  if (!index) return std::unexpected(std::move(index.error()));
  // Indexes that SQLite makes itself for a key or unique constraint have no stored SQL. Leaving
  // them out keeps them from counting as extra indexes.
  auto indexes = connection.prepare(
      "SELECT name FROM sqlite_schema WHERE type = 'index' AND tbl_name = 'gates' AND sql IS NOT NULL");
  if (!indexes) return std::unexpected(std::move(indexes.error()));
  auto names = indexes->query({}, [](const db::Row& row) { return row.text(0); });
  if (!names) return std::unexpected(std::move(names.error()));
  auto triggers =
      count(connection, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger' AND tbl_name = 'gates'");
  if (!triggers) return std::unexpected(std::move(triggers.error()));

  const std::set<std::string> index_set(names->begin(), names->end());
  // White space is collapsed on both sides, so a different line layout still matches while other
  // differences in the text refuse. The test for an index comes before its text is dereferenced.
  // Comparing the whole set of names also catches an additional index, which looking up
  // idx_gates_track alone would miss.
  const bool recognised = collapse_sql_whitespace(**table) == collapse_sql_whitespace(gates_table_sql()) && index->has_value() &&
                          collapse_sql_whitespace(**index) == collapse_sql_whitespace(gates_index_sql()) &&
                          index_set == std::set<std::string>{"idx_gates_track"} && *triggers == 0;
  if (!recognised)
    return std::unexpected(LibraryError::schema("schema version 9 contains an unrecognized gates schema"));
  return true;
}

struct ShiftColumn {
  std::string_view table;
  std::string_view column;
};

// The size of this list is also the count that classify_version_9 takes as complete, so an entry
// added or removed here changes what passes as the primary schema.
constexpr std::array<ShiftColumn, 8> kShiftColumns = {{
    {"tracks", "gps_shift_lat"},
    {"tracks", "gps_shift_lon"},
    {"sessions", "gps_offset_lat"},
    {"sessions", "gps_offset_lon"},
    {"sessions", "gps_offset_updated_at"},
    {"laps", "gps_offset_lat"},
    {"laps", "gps_offset_lon"},
    {"laps", "gps_offset_updated_at"},
}};

// Whether the column is present with the shape script 9 gives it; a column of another shape is a
// refusal naming it.
Result<bool> has_shift_column(db::Connection& connection, const ShiftColumn& wanted) {
  // The table name comes from the fixed list above.
  auto info = connection.prepare("PRAGMA table_info(" + std::string(wanted.table) + ")");
  if (!info) return std::unexpected(std::move(info.error()));
  struct Column {
    std::string name;
    std::string type;
    std::int64_t not_null;
    bool has_default;
    std::int64_t primary_key;
  };
  // Positions follow the result of table_info, where 0 is the column's number and is not needed.
  auto columns = info->query({}, [](const db::Row& row) -> std::expected<Column, db::Error> {
    auto name = row.text(1);
    auto type = row.text(2);
    auto not_null = row.int64(3);
    // Just the storage class is read, because it matters whether there is a default and not what
    // it is; NULL means none.
    auto default_class = row.storage_class(4);
    auto primary_key = row.int64(5);
    if (!name) return std::unexpected(name.error());
    if (!type) return std::unexpected(type.error());
    if (!not_null) return std::unexpected(not_null.error());
    if (!default_class) return std::unexpected(default_class.error());
    if (!primary_key) return std::unexpected(primary_key.error());
    return Column{*name, *type, *not_null, *default_class != db::StorageClass::null, *primary_key};
  });
  if (!columns) return std::unexpected(std::move(columns.error()));

  // The type follows from the name: gps_offset_updated_at must be TEXT, gps_shift_lat must be
  // REAL.
  const std::string_view expected_type = wanted.column.ends_with("updated_at") ? "TEXT" : "REAL";
  for (const Column& column : *columns) {
    if (column.name != wanted.column) continue;
    if (column.type == expected_type && column.not_null == 0 && !column.has_default &&
        column.primary_key == 0) {
      return true;
    }
    return std::unexpected(LibraryError::schema("schema version 9 has an unrecognized " +
                                                std::string(wanted.table) + "." + std::string(wanted.column) +
                                                " column"));
  }
  return false;
}

}  // namespace

std::expected<Version9Schema, db::LibraryError> classify_version_9(db::Connection& connection) {
  auto gates = has_legacy_gates(connection);
  if (!gates) return std::unexpected(std::move(gates.error()));

  // This table rules out both known forms, so it is refused before the columns are looked at.
  auto links = stored_schema_sql(connection, "table", "track_cloud_links");
  if (!links) return std::unexpected(std::move(links.error()));
  if (*links)
    return std::unexpected(
        LibraryError::schema("schema version 9 unexpectedly contains a track identity table"));

  int present = 0;
  for (const ShiftColumn& column : kShiftColumns) {
    auto found = has_shift_column(connection, column);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found) ++present;
  }

  // None or all eight go on; a count of 3, say, is refused, because neither running script 9 nor
  // skipping it would fit.
  if (present > 0 && present < static_cast<int>(kShiftColumns.size())) {
    return std::unexpected(LibraryError::schema("schema version 9 has only part of the GPS shift migration"));
  }
  // Past the check above, a count over zero means all eight columns are there.
  if (present > 0) {
    if (*gates)
      return std::unexpected(LibraryError::schema("schema version 9 contains both gates and GPS columns"));
    return Version9Schema::primary_gps;
  }
  // No columns and no gates table: nothing tells which form this is, so it is refused instead of
  // guessed.
  if (!*gates) {
    return std::unexpected(LibraryError::schema(
        "schema version 9 is neither the primary GPS schema nor the legacy gates schema"));
  }
  return Version9Schema::legacy_gates;
}

}  // namespace corvale_core::library::migration_compat
