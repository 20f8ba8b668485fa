#include "library/kept_values.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "base/db/guards.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

constexpr std::array kKeptValues = {KeptValue::driver_names, KeptValue::filter_choices, KeptValue::roster,
                                    KeptValue::chart_samples, KeptValue::track_figures, KeptValue::long_sessions};

// What each value reads; the kept values' test checks these lists against the columns each value's
// statements name.
constexpr std::string_view kScopeSettings[] = {"key", "value"};
constexpr std::string_view kScopeRows = "@.key IN ('sync_scope', 'sync_last_scope')";

constexpr std::string_view kNameMapSessions[] = {"driver_id", "pilot", "created_at"};
constexpr std::string_view kNameMapDrivers[] = {"id", "name", "short_name", "base_url", "account_user_id",
                                                "listed", "refused"};
// The drivers the map can read: listed and not refused (in any account), or named by a session. A
// pull stores the account's other drivers unlisted, and their changes move nothing of the map.
constexpr std::string_view kNameMapDriverRows =
    "((@.listed = 1 AND @.refused IS NULL) OR EXISTS (SELECT 1 FROM sessions WHERE driver_id = @.id))";
constexpr WatchedColumns kNameMapReads[] = {
    {"settings", kScopeSettings, kScopeRows},
    {"sessions", kNameMapSessions, {}, true, "@.pilot", "(SELECT name FROM drivers WHERE id = @.driver_id)"},
    {"drivers", kNameMapDrivers, kNameMapDriverRows, false, "NULL", "@.name"},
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
    {"sessions", kRosterSessions, {}, true, "@.pilot"},
};

constexpr std::string_view kChartSamplesSeries[] = {"lap_id", "channel_id", "n_samples", "values_f4", "values_f8"};
constexpr std::string_view kChartSamplesChannels[] = {"id", "key", "precision_class"};
constexpr WatchedColumns kChartSamplesReads[] = {
    {"lap_telemetry", kChartSamplesSeries, {}, true},
    {"telemetry_channels", kChartSamplesChannels},
};

constexpr std::string_view kFiguresSessions[] = {"id", "track_id", "deleted_at", "archived_at", "session_date"};
constexpr std::string_view kFiguresLaps[] = {"session_id", "lap_type", "lap_time_ms", "is_valid"};
constexpr std::string_view kFiguresTracks[] = {"id", "name", "country", "city", "gps_shift_lat", "gps_shift_lon",
                                               "short_name", "name_state", "osm_next_try_at", "name_admin_set"};
constexpr std::string_view kLapsTrack = "(SELECT track_id FROM sessions WHERE id = @.session_id)";
constexpr WatchedColumns kFiguresReads[] = {
    {"sessions", kFiguresSessions, {}, true, "@.track_id"},
    {"laps", kFiguresLaps, {}, true, kLapsTrack},
    {"tracks", kFiguresTracks, {}, true, "@.id"},
};

constexpr std::string_view kLongSessionsLaps[] = {"session_id", "lap_time_ms"};
constexpr WatchedColumns kLongSessionsReads[] = {
    {"laps", kLongSessionsLaps, {}, true},
};

// The table where the value's triggers note what each change moves (in `column`, and the driver's
// name in `driver_column` where it has one), none for a value that keeps no notes. With
// `removed_from`, a removal also notes the table of the row removed.
struct MovesTable {
  std::string_view name;
  std::string_view column;
  bool removed_from = false;
  std::string_view driver_column = {};
};

MovesTable moves_table(KeptValue value) {
  switch (value) {
    case KeptValue::roster:
      return {"kept_roster_moves", "pilot"};
    case KeptValue::driver_names:
      return {"kept_driver_name_moves", "pilot", false, "driver"};
    case KeptValue::track_figures:
      return {"kept_track_figure_moves", "track_id", true};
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
    // A value with notes notes what each change of a row moves, and lets go of the notes of old
    // changes.
    const MovesTable notes = moves_table(value);
    const std::string moves(notes.name);
    const bool drivers_noted = !notes.driver_column.empty();
    const std::string into = " INSERT OR REPLACE INTO " + moves + " (seq, " + std::string(notes.column) +
                             (drivers_noted ? ", " + std::string(notes.driver_column) : "") +
                             (notes.removed_from ? ", removed_from" : "") + ", removed_rowid) VALUES ";
    // What a change notes of the row ("OLD" or "NEW"): its texts.
    const auto texts = [&](const WatchedColumns& read, std::string_view row) {
      return filled(row, read.noted) + (drivers_noted ? ", " + filled(row, read.noted_driver) : "");
    };
    enum class Change { insert, update, remove };
    const auto noted = [&](const WatchedColumns& read, Change change) {
      if (moves.empty() || read.noted.empty()) return bump + " END";
      const std::string forget =
          " DELETE FROM " + moves + " WHERE seq < 2 * (" + count + " - " + std::to_string(kPilotMovesKept) + ");";
      const std::string none = notes.removed_from ? ", NULL, NULL)" : ", NULL)";
      if (change == Change::remove) {
        // The rowid of a row removed matters only for a table whose added rows are told by rowid.
        const std::string from = notes.removed_from ? ", '" + std::string(read.table) + "'" : "";
        const std::string rowid = read.added_by_rowid ? "OLD.rowid" : "NULL";
        return bump + into + "(2 * " + count + ", " + texts(read, "OLD") + from + ", " + rowid + ");" + forget +
               " END";
      }
      // A row inserted has no texts before: its own are noted in the first place alone.
      if (change == Change::insert) {
        return bump + into + "(2 * " + count + ", " + texts(read, "NEW") + none + ";" + forget + " END";
      }
      return bump + into + "(2 * " + count + ", " + texts(read, "OLD") + none + ", (2 * " + count + " + 1, " +
             texts(read, "NEW") + none + ";" + forget + " END";
    };
    for (const WatchedColumns& read : watched_columns(value)) {
      const std::string table(read.table);
      const std::string prefix = "kept_" + name + "_" + table + "_";
      const auto when = [&](std::string_view row) {
        return read.rows.empty() ? std::string() : " WHEN " + filled(row, read.rows);
      };
      if (!read.added_by_rowid) {
        triggers[prefix + "insert"] =
            "CREATE TRIGGER " + prefix + "insert AFTER INSERT ON " + table + when("NEW") + noted(read, Change::insert);
      }
      triggers[prefix + "delete"] =
          "CREATE TRIGGER " + prefix + "delete AFTER DELETE ON " + table + when("OLD") + noted(read, Change::remove);
      std::string changed = "(" + filled(read.columns, "OLD.@ IS NOT NEW.@", " OR ") + ")";
      if (!read.rows.empty()) changed = "(" + filled("OLD", read.rows) + " OR " + filled("NEW", read.rows) + ") AND " + changed;
      triggers[prefix + "update"] = "CREATE TRIGGER " + prefix + "update AFTER UPDATE OF " +
                                    filled(read.columns, "@", ", ") + " ON " + table + " WHEN " + changed +
                                    noted(read, Change::update);
    }
  }
  return triggers;
}

// The largest count an open takes for a counter: far more changes than a library sees, and small
// enough that the places of its notes (2 × the count + 1) stay within a 64-bit integer however long
// a program counts on from there. A counter edited beyond it starts afresh at the next open.
constexpr std::int64_t kCountLimit = std::int64_t{1} << 60;

// What this program keeps in the library for the kept values, pinned: the counters table (a row per
// value), the notes tables of the values that keep notes, every counter's trigger, and the chart
// sample choices kept in the library with their triggers. An open
// compares each of them with what the file holds under its name and makes again what differs: a
// table by its columns as pragma_table_info gives them (name, declared type, not null, default,
// key) and whether it is a WITHOUT ROWID table, a trigger by its statement as sqlite_schema keeps
// it. What is kept later is added to this list.
struct Pinned {
  enum class Kind { table, trigger } kind;
  std::string name;
  std::string sql;              // the statement that makes it
  std::string columns = {};     // a table's
  bool without_rowid = false;   // a table's
};

// The sessions' chart sample choices kept beside their laps' stored series (kept_chart_samples.hpp),
// and the triggers that remove those a change of the series makes wrong: a series removed or
// rewritten, its session's; a channel whose key or width changes, or that is removed, every one.
// (A series added moves the number of the session's series that a choice was made at.)
constexpr std::string_view kChartChoicesTable =
    "CREATE TABLE kept_chart_choices (session_id TEXT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE, "
    "all_laps INTEGER NOT NULL, laps TEXT NOT NULL, series INTEGER NOT NULL, chosen_by INTEGER NOT NULL, "
    "positions BLOB NOT NULL, PRIMARY KEY (session_id, all_laps))";
constexpr std::string_view kChartChoicesColumns =
    "session_id TEXT 1  1,all_laps INTEGER 1  2,laps TEXT 1  0,series INTEGER 1  0,chosen_by INTEGER 1  0,"
    "positions BLOB 1  0";
constexpr std::pair<std::string_view, std::string_view> kChartChoicesTriggers[] = {
    {"kept_chart_choices_lap_telemetry_delete",
     "CREATE TRIGGER kept_chart_choices_lap_telemetry_delete AFTER DELETE ON lap_telemetry BEGIN "
     "DELETE FROM kept_chart_choices WHERE session_id = "
     "(SELECT session_id FROM laps WHERE id = OLD.lap_id); END"},
    {"kept_chart_choices_lap_telemetry_update",
     "CREATE TRIGGER kept_chart_choices_lap_telemetry_update AFTER UPDATE ON lap_telemetry BEGIN "
     "DELETE FROM kept_chart_choices WHERE session_id IN "
     "(SELECT session_id FROM laps WHERE id IN (OLD.lap_id, NEW.lap_id)); END"},
    {"kept_chart_choices_telemetry_channels_delete",
     "CREATE TRIGGER kept_chart_choices_telemetry_channels_delete AFTER DELETE ON telemetry_channels BEGIN "
     "DELETE FROM kept_chart_choices; END"},
    {"kept_chart_choices_telemetry_channels_update",
     "CREATE TRIGGER kept_chart_choices_telemetry_channels_update AFTER UPDATE OF id, key, precision_class "
     "ON telemetry_channels BEGIN DELETE FROM kept_chart_choices; END"},
};

// The notes table's columns as pragma_table_info gives them, and the statement that makes it.
std::string moves_columns(const MovesTable& notes) {
  const std::string driver = notes.driver_column.empty() ? "" : std::string(notes.driver_column) + " TEXT 0  0,";
  return "seq INTEGER 0  1," + std::string(notes.column) + " TEXT 0  0," + driver +
         (notes.removed_from ? "removed_from TEXT 0  0," : "") + "removed_rowid INTEGER 0  0";
}

std::string moves_table_sql(const MovesTable& notes) {
  const std::string driver = notes.driver_column.empty() ? "" : std::string(notes.driver_column) + " TEXT, ";
  return "CREATE TABLE " + std::string(notes.name) + " (seq INTEGER PRIMARY KEY, " + std::string(notes.column) +
         " TEXT, " + driver + (notes.removed_from ? "removed_from TEXT, " : "") + "removed_rowid INTEGER)";
}

std::vector<Pinned> pinned_shapes() {
  std::vector<Pinned> pinned = {
      {Pinned::Kind::table, "kept_value_changes",
       "CREATE TABLE kept_value_changes (value TEXT PRIMARY KEY NOT NULL, changes INTEGER NOT NULL DEFAULT 0) "
       "WITHOUT ROWID",
       "value TEXT 1  1,changes INTEGER 1 0 0", true},
  };
  for (KeptValue value : kKeptValues) {
    const MovesTable notes = moves_table(value);
    if (notes.name.empty()) continue;
    pinned.push_back({Pinned::Kind::table, std::string(notes.name), moves_table_sql(notes), moves_columns(notes)});
  }
  for (auto& [name, sql] : counter_triggers()) pinned.push_back({Pinned::Kind::trigger, name, std::move(sql)});
  pinned.push_back({Pinned::Kind::table, "kept_chart_choices", std::string(kChartChoicesTable),
                    std::string(kChartChoicesColumns)});
  for (const auto& [name, sql] : kChartChoicesTriggers) {
    pinned.push_back({Pinned::Kind::trigger, std::string(name), std::string(sql)});
  }
  return pinned;
}

// What the file holds under a name that starts with "kept_" (SQLite's names ignore the case of ASCII
// letters: "KEPT_..." is one of them), and every trigger on a kept table whatever its name: one
// made by hand could stop every write the kept values follow.
struct Held {
  std::string type;  // as sqlite_schema gives it: "table", "view", "index" or "trigger"
  std::string name;  // as stored
  std::string sql;
  std::string columns;  // a table's or a view's
  bool without_rowid = false;
};

// What an open finds of the pinned shapes: tables, views and indexes by their name in small letters,
// and apart from them the triggers (whose names SQLite keeps apart), and whether the counters table
// holds a count in range for every value.
struct Found {
  std::map<std::string, Held> tables;
  std::map<std::string, Held> triggers;
  bool counts_in_place = false;

  bool table_in_place(const Pinned& table) const {
    const auto held = tables.find(table.name);
    return held != tables.end() && held->second.type == "table" && held->second.columns == table.columns &&
           held->second.without_rowid == table.without_rowid;
  }
  bool trigger_in_place(const Pinned& trigger) const {
    const auto held = triggers.find(trigger.name);
    return held != triggers.end() && held->second.name == trigger.name && held->second.sql == trigger.sql;
  }
  bool tables_in_place(std::span<const Pinned> pinned) const {
    return counts_in_place && std::ranges::all_of(pinned, [&](const Pinned& shape) {
             return shape.kind != Pinned::Kind::table || table_in_place(shape);
           });
  }
  bool in_place(std::span<const Pinned> pinned) const {
    const auto pinned_triggers =
        std::ranges::count_if(pinned, [](const Pinned& shape) { return shape.kind == Pinned::Kind::trigger; });
    return tables_in_place(pinned) && std::cmp_equal(triggers.size(), pinned_triggers) &&
           std::ranges::all_of(pinned, [&](const Pinned& shape) {
             return shape.kind != Pinned::Kind::trigger || trigger_in_place(shape);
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

// The columns of the table or view and whether it is a WITHOUT ROWID table, as Held keeps them.
std::expected<void, LibraryError> read_table_shape(db::Connection& connection, Held& held) {
  auto shape = query_one(
      connection,
      "SELECT (SELECT ifnull(group_concat(name || ' ' || type || ' ' || \"notnull\" || ' ' || "
      "ifnull(dflt_value, '') || ' ' || pk, ','), '') FROM (SELECT * FROM pragma_table_info(?1, 'main') ORDER BY "
      "cid)), "
      "ifnull((SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'), 0)",
      {held.name}, [](const db::Row& row) { return row.columns<std::string, std::int64_t>(); });
  if (!shape) return std::unexpected(std::move(shape.error()));
  if (*shape) {
    held.columns = std::move(std::get<0>(**shape));
    held.without_rowid = std::get<1>(**shape) != 0;
  }
  return {};
}

// Whether the counters table, in its pinned shape, holds a whole count from 0 to kCountLimit for
// every value. The names and the limit are this program's own, never outside text.
std::expected<bool, LibraryError> counts_in_place(db::Connection& connection) {
  std::string names;
  for (KeptValue value : kKeptValues) names += (names.empty() ? "'" : ", '") + std::string(to_text(value)) + "'";
  auto counted = query_one(connection,
                           "SELECT COUNT(*) FROM kept_value_changes WHERE value IN (" + names +
                               ") AND typeof(changes) = 'integer' AND changes BETWEEN 0 AND " +
                               std::to_string(kCountLimit),
                           {}, [](const db::Row& row) { return row.int64(0); });
  if (!counted) return std::unexpected(std::move(counted.error()));
  return std::cmp_equal(counted->value_or(0), kKeptValues.size());
}

std::expected<Found, LibraryError> find_pinned(db::Connection& connection, std::span<const Pinned> pinned) {
  auto stored = query_all(connection,
                          "SELECT type, lower(name), name, sql FROM sqlite_schema WHERE lower(name) GLOB 'kept_*' OR "
                          "(type = 'trigger' AND lower(tbl_name) GLOB 'kept_*')",
                          {},
                          [](const db::Row& row) {
                            return row.columns<std::string, std::string, std::string, std::optional<std::string>>();
                          });
  if (!stored) return std::unexpected(std::move(stored.error()));
  Found found;
  for (auto& [type, key, name, sql] : *stored) {
    auto& kind = type == "trigger" ? found.triggers : found.tables;
    kind.emplace(std::move(key), Held{std::move(type), std::move(name), std::move(sql).value_or("")});
  }
  for (auto& [key, held] : found.tables) {
    if (held.type != "table" && held.type != "view") continue;
    if (auto read = read_table_shape(connection, held); !read) return std::unexpected(std::move(read.error()));
  }
  const auto counters = std::ranges::find(pinned, std::string_view("kept_value_changes"), &Pinned::name);
  if (counters != pinned.end() && found.table_in_place(*counters)) {
    auto counted = counts_in_place(connection);
    if (!counted) return std::unexpected(std::move(counted.error()));
    found.counts_in_place = *counted;
  }
  return found;
}

// Drops what the file holds under a pinned table's name (a table, a view or an index made by hand)
// and makes the table as pinned.
std::expected<void, LibraryError> make_table_again(db::Connection& connection, const Found& found,
                                                   const Pinned& table) {
  if (const auto held = found.tables.find(table.name); held != found.tables.end()) {
    const std::string& type = held->second.type;
    const std::string_view drop = type == "view" ? "DROP VIEW IF EXISTS " : type == "index" ? "DROP INDEX IF EXISTS "
                                                                                            : "DROP TABLE IF EXISTS ";
    if (auto dropped = connection.execute_batch(std::string(drop) + quoted_name(held->second.name)); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
  }
  if (auto made = connection.execute_batch(table.sql); !made) return std::unexpected(std::move(made.error()));
  return {};
}

// Whether the notes of the changes after count `from` up to count `to` can all be kept.
bool notes_reach(std::int64_t from, std::int64_t to) {
  return from >= 0 && to >= from && to <= kCountLimit && to - from <= kPilotMovesKept;
}

struct PilotMove {
  std::optional<std::string> pilot;
  std::optional<std::string> driver;  // the driver's name, for a value whose notes keep it
  std::optional<std::int64_t> removed_rowid;
};

// The notes of the value's changes after count `from` up to count `to`; none when the value keeps
// no notes, or the notes of any of those changes are not kept (or cannot be read).
std::optional<std::vector<PilotMove>> pilot_moves(db::Connection& connection, KeptValue value, std::int64_t from,
                                                  std::int64_t to) {
  const MovesTable notes = moves_table(value);
  if (notes.name.empty() || notes.removed_from || !notes_reach(from, to)) return std::nullopt;
  // The names come from moves_table, never from outside text.
  const std::string driver = notes.driver_column.empty() ? "NULL" : std::string(notes.driver_column);
  auto statement = connection.prepare_cached("SELECT seq, pilot, " + driver + ", removed_rowid FROM " +
                                             std::string(notes.name) + " WHERE seq BETWEEN ?1 AND ?2");
  if (!statement) return std::nullopt;
  auto moves = (*statement)->query({2 * (from + 1), 2 * to + 1}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::int64_t>>();
  });
  if (!moves) return std::nullopt;
  // Every change notes its text before at an even place.
  const auto noted = std::ranges::count_if(*moves, [](const auto& move) { return std::get<0>(move) % 2 == 0; });
  if (noted != to - from) return std::nullopt;
  std::vector<PilotMove> out;
  out.reserve(moves->size());
  for (auto& [_, pilot, driver, removed] : *moves) out.push_back({std::move(pilot), std::move(driver), removed});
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
    case KeptValue::track_figures:
      return "track_figures";
    case KeptValue::long_sessions:
      return "long_sessions";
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
    case KeptValue::track_figures:
      return kFiguresReads;
    case KeptValue::long_sessions:
      return kLongSessionsReads;
  }
  return {};
}

std::expected<void, LibraryError> create_kept_value_counters(db::Connection& connection) {
  // Most opens find everything in place and write nothing.
  const std::vector<Pinned> pinned = pinned_shapes();
  auto found = find_pinned(connection, pinned);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->in_place(pinned)) return {};

  // The write lock first, then a second look: another process that opened the file at the same time
  // may have put everything in place meanwhile.
  auto savepoint = db::Savepoint::begin(connection, "kept_value_counters");
  if (!savepoint) return std::unexpected(std::move(savepoint.error()));
  found = find_pinned(connection, pinned);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!found->tables_in_place(pinned)) {
    // A kept table of another shape (made by hand), or a count missing or out of range, makes every
    // kept table again: the counts start afresh, and so do the notes, which are numbered by them.
    for (const Pinned& table : pinned) {
      if (table.kind != Pinned::Kind::table) continue;
      if (auto made = make_table_again(connection, *found, table); !made) return made;
    }
    // The roster stored at a count of before would be taken for one made at the same count now.
    if (auto dropped = connection.execute_batch("DELETE FROM kept_roster_made"); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
    for (KeptValue value : kKeptValues) {
      if (auto added =
              db::run_cached(connection, "INSERT INTO kept_value_changes (value) VALUES (?1)", {to_text(value)});
          !added) {
        return added;
      }
    }
  }
  for (const auto& [key, held] : found->triggers) {
    const bool pinned_here = std::ranges::any_of(pinned, [&](const Pinned& shape) {
      return shape.kind == Pinned::Kind::trigger && shape.name == key && found->trigger_in_place(shape);
    });
    if (pinned_here) continue;
    if (auto dropped = connection.execute_batch("DROP TRIGGER IF EXISTS " + quoted_name(held.name)); !dropped) {
      return std::unexpected(std::move(dropped.error()));
    }
  }
  for (const Pinned& trigger : pinned) {
    if (trigger.kind != Pinned::Kind::trigger || found->trigger_in_place(trigger)) continue;
    if (auto made = connection.execute_batch(trigger.sql); !made) return std::unexpected(std::move(made.error()));
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(std::move(released.error()));
  return {};
}

std::optional<db::KeptMark> kept_value_mark(db::Connection& connection, KeptValue value) {
  // The tables' names come from the tables above.
  std::string added = "0";
  for (const WatchedColumns& read : watched_columns(value)) {
    if (read.added_by_rowid) added += " + COALESCE((SELECT MAX(rowid) FROM " + std::string(read.table) + "), 0)";
  }
  auto statement = connection.prepare_cached("SELECT changes, " + added + " FROM kept_value_changes WHERE value = ?1");
  if (!statement) return std::nullopt;
  auto mark = (*statement)->query_row({to_text(value)}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::int64_t>();
  });
  if (!mark) return std::nullopt;
  return db::KeptMark{std::get<0>(*mark), std::get<1>(*mark)};
}

std::optional<MovedNames> moved_names(db::Connection& connection, KeptValue value, const db::KeptMark& from,
                                      const db::KeptMark& to) {
  auto moves = pilot_moves(connection, value, from[0], to[0]);
  if (!moves) return std::nullopt;
  MovedNames moved;
  for (PilotMove& move : *moves) {
    if (move.removed_rowid && *move.removed_rowid >= from[1]) return std::nullopt;
    if (move.pilot) moved.pilots.insert(std::move(*move.pilot));
    if (move.driver) moved.drivers.insert(std::move(*move.driver));
  }
  if (to[1] > from[1]) {
    const auto text = [](const db::Row& row) { return row.text(0); };
    auto added = query_all(connection, "SELECT pilot FROM sessions WHERE rowid > ?1 AND pilot IS NOT NULL", {from[1]},
                           text);
    if (!added) return std::nullopt;
    moved.pilots.insert(std::make_move_iterator(added->begin()), std::make_move_iterator(added->end()));
    if (!moves_table(value).driver_column.empty()) {
      auto drivers = query_all(connection,
                               "SELECT DISTINCT d.name FROM sessions s JOIN drivers d ON d.id = s.driver_id WHERE "
                               "s.rowid > ?1",
                               {from[1]}, text);
      if (!drivers) return std::nullopt;
      moved.drivers.insert(std::make_move_iterator(drivers->begin()), std::make_move_iterator(drivers->end()));
    }
  }
  return moved;
}

std::optional<std::set<std::string>> moved_pilot_texts(db::Connection& connection, KeptValue value,
                                                       const db::KeptMark& from, const db::KeptMark& to) {
  auto moved = moved_names(connection, value, from, to);
  if (!moved) return std::nullopt;
  return std::move(moved->pilots);
}

std::expected<TrackFiguresMade, LibraryError> track_figures_made(db::Connection& connection) {
  auto made = query_one(connection,
                        "SELECT (SELECT COALESCE(MAX(rowid), 0) FROM sessions), (SELECT COALESCE(MAX(rowid), 0) FROM "
                        "laps), (SELECT COALESCE(MAX(rowid), 0) FROM tracks)",
                        {}, [](const db::Row& row) { return row.columns<std::int64_t, std::int64_t, std::int64_t>(); });
  if (!made) return std::unexpected(std::move(made.error()));
  if (!*made) return TrackFiguresMade{};
  const auto& [sessions, laps, tracks] = **made;
  return TrackFiguresMade{sessions, laps, tracks};
}

std::optional<std::set<std::string>> moved_tracks(db::Connection& connection, const TrackFiguresMade& made,
                                                  const db::KeptMark& from, const db::KeptMark& to) {
  if (!notes_reach(from[0], to[0])) return std::nullopt;
  auto statement = connection.prepare_cached(
      "SELECT seq, track_id, removed_from, removed_rowid FROM kept_track_figure_moves WHERE seq BETWEEN ?1 AND ?2");
  if (!statement) return std::nullopt;
  auto moves = (*statement)->query({2 * (from[0] + 1), 2 * to[0] + 1}, [](const db::Row& row) {
    return row.columns<std::int64_t, std::optional<std::string>, std::optional<std::string>,
                       std::optional<std::int64_t>>();
  });
  if (!moves) return std::nullopt;
  const auto noted = std::ranges::count_if(*moves, [](const auto& move) { return std::get<0>(move) % 2 == 0; });
  if (noted != to[0] - from[0]) return std::nullopt;
  // Rows added since are told by their rowids, above the largest of each table when the figures were
  // made. Where that row itself, or one added since, was removed, a row added later may have taken
  // its rowid: then they cannot be told.
  const std::pair<std::string_view, std::int64_t> newest[] = {
      {"sessions", made.sessions_rowid}, {"laps", made.laps_rowid}, {"tracks", made.tracks_rowid}};
  std::set<std::string> moved;
  for (auto& [_, track, removed_from, removed_rowid] : *moves) {
    for (const auto& [table, rowid] : newest) {
      if (removed_from == table && removed_rowid >= rowid) return std::nullopt;
    }
    if (track) moved.insert(std::move(*track));
  }
  auto added = query_all(connection,
                         "SELECT track_id FROM sessions WHERE rowid > ?1 AND track_id IS NOT NULL\n"
                         "UNION SELECT track FROM (SELECT (SELECT track_id FROM sessions WHERE id = l.session_id) AS "
                         "track FROM laps l WHERE l.rowid > ?2) WHERE track IS NOT NULL\n"
                         "UNION SELECT id FROM tracks WHERE rowid > ?3",
                         {made.sessions_rowid, made.laps_rowid, made.tracks_rowid},
                         [](const db::Row& row) { return row.text(0); });
  if (!added) return std::nullopt;
  moved.insert(std::make_move_iterator(added->begin()), std::make_move_iterator(added->end()));
  return moved;
}

namespace {

// The makings under way in this process. Never torn down: a making may end after the statics.
struct MakingsUnderWay {
  std::mutex mutex;
  std::condition_variable ended;
  std::size_t count = 0;

  static MakingsUnderWay& of_process() {
    static auto* const under_way = new MakingsUnderWay;
    return *under_way;
  }
};

}  // namespace

beside::UnderWay::UnderWay() {
  // A making may still run as the process exits: the exit waits for it before the statics it reads
  // (those set up before the first making) go.
  static const bool waited_at_exit = std::atexit([] { wait_for_makings_beside(); }) == 0;
  (void)waited_at_exit;
  auto& under_way = MakingsUnderWay::of_process();
  const std::lock_guard lock(under_way.mutex);
  ++under_way.count;
}

beside::UnderWay::~UnderWay() {
  if (!counted_) return;
  auto& under_way = MakingsUnderWay::of_process();
  const std::lock_guard lock(under_way.mutex);
  if (--under_way.count == 0) under_way.ended.notify_all();
}

void wait_for_makings_beside() {
  auto& under_way = MakingsUnderWay::of_process();
  std::unique_lock lock(under_way.mutex);
  under_way.ended.wait(lock, [&] { return under_way.count == 0; });
}

}  // namespace corvale_core::library
