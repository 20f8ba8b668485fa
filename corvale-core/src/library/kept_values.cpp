#include "library/kept_values.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <tuple>

#include "base/db/guards.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

constexpr std::array kKeptValues = {KeptValue::driver_names, KeptValue::filter_choices, KeptValue::roster,
                                    KeptValue::chart_samples};

// What each value reads; the kept values' test checks these lists against the columns each value's
// statements name.
constexpr std::string_view kScopeSettings[] = {"key", "value"};
constexpr std::string_view kScopeRows = "@.key IN ('sync_scope', 'sync_last_scope')";

constexpr std::string_view kNameMapSessions[] = {"driver_id", "pilot", "created_at"};
constexpr std::string_view kNameMapDrivers[] = {"id", "name", "short_name", "base_url", "account_user_id",
                                                "listed", "refused"};
constexpr WatchedColumns kNameMapReads[] = {
    {"settings", kScopeSettings, kScopeRows},
    {"sessions", kNameMapSessions, {}, true},
    {"drivers", kNameMapDrivers},
};

constexpr std::string_view kChoicesSessions[] = {"id", "deleted_at", "track_id", "session_date", "metadata",
                                                 "kart_profile_id", "driver_id", "pilot", "cloud_id"};
constexpr std::string_view kChoicesTracks[] = {"id", "name"};
constexpr std::string_view kChoicesDrivers[] = {"id", "name", "base_url", "account_user_id", "cloud_id"};
constexpr std::string_view kChoicesKartProfiles[] = {"id", "name", "base_url", "account_user_id", "cloud_id", "deleted"};
constexpr std::string_view kChoicesSyncRecords[] = {"base_url", "account_user_id", "record_type", "record_id"};
constexpr std::string_view kChoicesAliases[] = {"id", "base_url", "account_user_id", "record_type", "alias_id"};
constexpr WatchedColumns kChoicesReads[] = {
    {"settings", kScopeSettings, kScopeRows},
    {"sessions", kChoicesSessions, {}, true},
    {"tracks", kChoicesTracks},
    {"drivers", kChoicesDrivers},
    {"kart_profiles", kChoicesKartProfiles},
    {"sync_records", kChoicesSyncRecords},
    {"people_aliases", kChoicesAliases},
};

constexpr std::string_view kRosterSessions[] = {"deleted_at", "pilot", "gps_start_utc", "sync_offset_ms",
                                                "session_date", "created_at", "metadata", "id"};
constexpr WatchedColumns kRosterReads[] = {
    {"sessions", kRosterSessions, {}, true},
};

constexpr std::string_view kChartSamplesSeries[] = {"lap_id", "channel_id", "n_samples", "values_f4", "values_f8"};
constexpr std::string_view kChartSamplesChannels[] = {"id", "key", "precision_class"};
constexpr WatchedColumns kChartSamplesReads[] = {
    {"lap_telemetry", kChartSamplesSeries, {}, true},
    {"telemetry_channels", kChartSamplesChannels},
};

// The table where the value's triggers note the pilot texts each change of a session moves, empty
// for a value that keeps no notes.
std::string_view moves_table(KeptValue value) {
  switch (value) {
    case KeptValue::roster:
      return "kept_roster_moves";
    case KeptValue::driver_names:
      return "kept_driver_name_moves";
    default:
      return {};
  }
}

// Each text of `each` with "@" replaced by the name, joined by `between`.
std::string filled(std::span<const std::string_view> names, std::string_view each, std::string_view between) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += between;
    for (char ch : each) {
      if (ch == '@') out += name;
      else out += ch;
    }
  }
  return out;
}

std::string filled(std::string_view name, std::string_view each) {
  return filled(std::span<const std::string_view>(&name, 1), each, "");
}

// The triggers of every value by name, each with its CREATE statement (as sqlite_schema keeps it).
// The names, columns and conditions come from the tables above, never from outside text.
std::map<std::string, std::string> counter_triggers() {
  std::map<std::string, std::string> triggers;
  for (KeptValue value : kKeptValues) {
    const std::string name(to_text(value));
    const std::string count = "(SELECT changes FROM kept_value_changes WHERE value = '" + name + "')";
    const std::string bump = " BEGIN UPDATE kept_value_changes SET changes = changes + 1 WHERE value = '" + name + "';";
    // A value with notes notes the pilot texts each change of a session moves, and lets go of the
    // notes of old changes.
    const std::string moves(moves_table(value));
    const auto noted = [&](std::string_view table, bool removed) {
      if (moves.empty() || table != "sessions") return bump + " END";
      const std::string forget =
          " DELETE FROM " + moves + " WHERE seq < 2 * (" + count + " - " + std::to_string(kPilotMovesKept) + ");";
      if (removed) {
        return bump + " INSERT OR REPLACE INTO " + moves + " (seq, pilot, removed_rowid) VALUES (2 * " + count +
               ", OLD.pilot, OLD.rowid);" + forget + " END";
      }
      return bump + " INSERT OR REPLACE INTO " + moves + " (seq, pilot, removed_rowid) VALUES (2 * " + count +
             ", OLD.pilot, NULL), (2 * " + count + " + 1, NEW.pilot, NULL);" + forget + " END";
    };
    for (const WatchedColumns& read : watched_columns(value)) {
      const std::string table(read.table);
      const std::string prefix = "kept_" + name + "_" + table + "_";
      const auto when = [&](std::string_view row) {
        return read.rows.empty() ? std::string() : " WHEN " + filled(row, read.rows);
      };
      if (!read.added_by_rowid) {
        triggers[prefix + "insert"] =
            "CREATE TRIGGER " + prefix + "insert AFTER INSERT ON " + table + when("NEW") + bump + " END";
      }
      triggers[prefix + "delete"] =
          "CREATE TRIGGER " + prefix + "delete AFTER DELETE ON " + table + when("OLD") + noted(table, true);
      std::string changed = "(" + filled(read.columns, "OLD.@ IS NOT NEW.@", " OR ") + ")";
      if (!read.rows.empty()) changed = "(" + filled("OLD", read.rows) + " OR " + filled("NEW", read.rows) + ") AND " + changed;
      triggers[prefix + "update"] = "CREATE TRIGGER " + prefix + "update AFTER UPDATE OF " +
                                    filled(read.columns, "@", ", ") + " ON " + table + " WHEN " + changed +
                                    noted(table, false);
    }
  }
  return triggers;
}

constexpr std::string_view kCountersTableSql =
    "CREATE TABLE IF NOT EXISTS kept_value_changes (value TEXT PRIMARY KEY NOT NULL, changes INTEGER NOT NULL "
    "DEFAULT 0) WITHOUT ROWID";
// The columns of that table as pragma_table_info gives them (name, type, not null, default, key).
constexpr std::string_view kCountersTableShape = "value TEXT 1  1,changes INTEGER 1 0 0";
// The pilot texts that the triggers of a value with notes note for each change, read to bring the
// value up to date.
constexpr std::string_view kMovesTablesSql =
    "CREATE TABLE IF NOT EXISTS kept_roster_moves (seq INTEGER PRIMARY KEY, pilot TEXT, removed_rowid INTEGER); "
    "CREATE TABLE IF NOT EXISTS kept_driver_name_moves (seq INTEGER PRIMARY KEY, pilot TEXT, removed_rowid INTEGER)";
constexpr std::string_view kDropMovesTablesSql =
    "DROP TABLE IF EXISTS kept_roster_moves; DROP TABLE IF EXISTS kept_driver_name_moves";

// What an open finds of the counters: the triggers whose names start with "kept_" (SQLite's names
// ignore the case of ASCII letters: "KEPT_..." is one of them), by their name in small letters, and
// whether the counters table has its shape and a row per value, and whether the notes tables are
// there.
struct FoundCounters {
  struct Trigger {
    std::string name;  // as stored
    std::string sql;
  };
  std::map<std::string, Trigger> triggers;
  bool table_in_shape = false;
  bool rows_in_place = false;
  bool moves_table = false;

  bool in_place(const std::map<std::string, std::string>& wanted) const {
    if (!table_in_shape || !rows_in_place || !moves_table || triggers.size() != wanted.size()) return false;
    return std::ranges::all_of(wanted, [&](const auto& trigger) {
      auto same = triggers.find(trigger.first);
      return same != triggers.end() && same->second.name == trigger.first && same->second.sql == trigger.second;
    });
  }
};

// A name read from the file, quoted for a statement: it stays one name whatever it holds.
std::string quoted_name(std::string_view name) {
  std::string quoted = "\"";
  for (char ch : name) {
    quoted += ch;
    if (ch == '"') quoted += '"';
  }
  return quoted + "\"";
}

std::expected<FoundCounters, LibraryError> find_counters(db::Connection& connection) {
  auto stored = query_all(connection,
                          "SELECT lower(name), name, sql FROM sqlite_schema WHERE type = 'trigger' AND "
                          "lower(name) GLOB 'kept_*'",
                          {}, [](const db::Row& row) { return row.columns<std::string, std::string, std::string>(); });
  if (!stored) return std::unexpected(std::move(stored.error()));
  FoundCounters found;
  for (auto& [key, name, sql] : *stored) found.triggers.emplace(std::move(key), FoundCounters::Trigger{std::move(name), std::move(sql)});
  auto shape = query_one(connection,
                         "SELECT ifnull(group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
                         "ifnull(dflt_value, '') || ' ' || pk, ','), '') = ?1 FROM "
                         "(SELECT * FROM pragma_table_info('kept_value_changes') ORDER BY cid)",
                         {kCountersTableShape}, [](const db::Row& row) { return row.int64(0); });
  if (!shape) return std::unexpected(std::move(shape.error()));
  found.table_in_shape = shape->value_or(0) == 1;
  auto moves = query_one(connection,
                         "SELECT (SELECT COUNT(*) > 0 FROM pragma_table_info('kept_roster_moves')) AND (SELECT "
                         "COUNT(*) > 0 FROM pragma_table_info('kept_driver_name_moves'))",
                         {}, [](const db::Row& row) { return row.int64(0); });
  if (!moves) return std::unexpected(std::move(moves.error()));
  found.moves_table = moves->value_or(0) == 1;
  if (!found.table_in_shape) return found;
  auto rows = query_one(connection, "SELECT COUNT(*) = ?1 FROM kept_value_changes",
                        {static_cast<std::int64_t>(kKeptValues.size())}, [](const db::Row& row) { return row.int64(0); });
  if (!rows) return std::unexpected(std::move(rows.error()));
  found.rows_in_place = rows->value_or(0) == 1;
  return found;
}

struct PilotMove {
  std::optional<std::string> pilot;
  std::optional<std::int64_t> removed_rowid;
};

// The notes of the value's changes after count `from` up to count `to`; none when the value keeps
// no notes, or the notes of any of those changes are not kept (or cannot be read).
std::optional<std::vector<PilotMove>> pilot_moves(db::Connection& connection, KeptValue value, std::int64_t from,
                                                  std::int64_t to) {
  const std::string_view table = moves_table(value);
  if (table.empty() || to < from || to - from > kPilotMovesKept) return std::nullopt;
  // The table's name comes from moves_table, never from outside text.
  auto statement = connection.prepare_cached("SELECT seq, pilot, removed_rowid FROM " + std::string(table) +
                                             " WHERE seq BETWEEN ?1 AND ?2");
  if (!statement) return std::nullopt;
  auto moves = (*statement)->query({2 * (from + 1), 2 * to + 1}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::optional<std::string>, std::optional<std::int64_t>>();
  });
  if (!moves) return std::nullopt;
  // Every change notes its text before at an even place.
  const auto noted = std::ranges::count_if(*moves, [](const auto& move) { return std::get<0>(move) % 2 == 0; });
  if (noted != to - from) return std::nullopt;
  std::vector<PilotMove> out;
  out.reserve(moves->size());
  for (auto& [_, pilot, removed] : *moves) out.push_back({std::move(pilot), removed});
  return out;
}

}  // namespace

std::string_view to_text(KeptValue value) {
  switch (value) {
    case KeptValue::driver_names:
      return "driver_names";
    case KeptValue::filter_choices:
      return "filter_choices";
    case KeptValue::roster:
      return "roster";
    case KeptValue::chart_samples:
      return "chart_samples";
  }
  return "";
}

std::span<const WatchedColumns> watched_columns(KeptValue value) {
  switch (value) {
    case KeptValue::driver_names:
      return kNameMapReads;
    case KeptValue::filter_choices:
      return kChoicesReads;
    case KeptValue::roster:
      return kRosterReads;
    case KeptValue::chart_samples:
      return kChartSamplesReads;
  }
  return {};
}

std::expected<void, LibraryError> create_kept_value_counters(db::Connection& connection) {
  // Most opens find everything in place and write nothing.
  const std::map<std::string, std::string> wanted = counter_triggers();
  auto found = find_counters(connection);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->in_place(wanted)) return {};

  // The write lock first, then a second look: another process that opened the file at the same time
  // may have put everything in place meanwhile.
  auto savepoint = db::Savepoint::begin(connection, "kept_value_counters");
  if (!savepoint) return std::unexpected(std::move(savepoint.error()));
  found = find_counters(connection);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->table_in_shape) {
    // A counters table of another shape (made by hand) is made again: its counts start afresh, and
    // so do the notes, which are numbered by them.
    if (auto dropped = connection.execute_batch("DROP TABLE IF EXISTS kept_value_changes; " + std::string(kDropMovesTablesSql));
        !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
  }
  if (auto made = connection.execute_batch(std::string(kCountersTableSql) + "; " + std::string(kMovesTablesSql)); !made) {
    return std::unexpected(std::move(made.error()));
  }
  for (KeptValue value : kKeptValues) {
    if (auto added = db::run_cached(connection, "INSERT OR IGNORE INTO kept_value_changes (value) VALUES (?1)",
                                    {to_text(value)});
        !added) {
      return added;
    }
  }
  for (const auto& [key, trigger] : found->triggers) {
    if (auto same = wanted.find(key); same != wanted.end() && same->second == trigger.sql) continue;
    if (auto dropped = connection.execute_batch("DROP TRIGGER " + quoted_name(trigger.name)); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
  }
  for (const auto& [name, sql] : wanted) {
    if (auto same = found->triggers.find(name); same != found->triggers.end() && same->second.sql == sql) continue;
    if (auto made = connection.execute_batch(sql); !made) return std::unexpected(std::move(made.error()));
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(std::move(released.error()));
  return {};
}

std::optional<db::KeptMark> kept_value_mark(db::Connection& connection, KeptValue value) {
  // The tables' names come from the tables above; at most one table tells its added rows by rowid.
  std::string added = "0";
  for (const WatchedColumns& read : watched_columns(value)) {
    if (read.added_by_rowid) added = "COALESCE((SELECT MAX(rowid) FROM " + std::string(read.table) + "), 0)";
  }
  auto statement = connection.prepare_cached("SELECT changes, " + added + " FROM kept_value_changes WHERE value = ?1");
  if (!statement) return std::nullopt;
  auto mark = (*statement)->query_row({to_text(value)}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::int64_t>();
  });
  if (!mark) return std::nullopt;
  return db::KeptMark{std::get<0>(*mark), std::get<1>(*mark)};
}

std::optional<std::set<std::string>> moved_pilot_texts(db::Connection& connection, KeptValue value,
                                                       const db::KeptMark& from, const db::KeptMark& to) {
  auto moves = pilot_moves(connection, value, from[0], to[0]);
  if (!moves) return std::nullopt;
  std::set<std::string> moved;
  for (PilotMove& move : *moves) {
    if (move.removed_rowid && *move.removed_rowid >= from[1]) return std::nullopt;
    if (move.pilot) moved.insert(std::move(*move.pilot));
  }
  if (to[1] > from[1]) {
    auto added = query_all(connection, "SELECT pilot FROM sessions WHERE rowid > ?1 AND pilot IS NOT NULL", {from[1]},
                           [](const db::Row& row) { return row.text(0); });
    if (!added) return std::nullopt;
    moved.insert(std::make_move_iterator(added->begin()), std::make_move_iterator(added->end()));
  }
  return moved;
}

}  // namespace corvale_core::library
