#include "testkit/library_seed.hpp"

#include <stdexcept>
#include <vector>

#include "library/migrations.hpp"
#include "library/telemetry.hpp"

namespace testkit {

namespace db = corvale_core::db;

namespace {

[[noreturn]] void fail(std::string_view what, const db::Error& error) {
  throw std::runtime_error(std::string(what) + ": " + error.message());
}

// The default columns with those of `extra` replacing or following them.
std::vector<Column> merged(std::initializer_list<Column> defaults, std::initializer_list<Column> extra) {
  std::vector<Column> out(defaults);
  for (const Column& column : extra) {
    bool replaced = false;
    for (Column& existing : out) {
      if (existing.name == column.name) {
        existing.value = column.value;
        replaced = true;
      }
    }
    if (!replaced) out.push_back(column);
  }
  return out;
}

void insert_columns(Connection& connection, std::string_view table, const std::vector<Column>& columns) {
  std::string names;
  std::string places;
  std::vector<db::Param> values;
  for (const Column& column : columns) {
    if (!names.empty()) {
      names += ", ";
      places += ", ";
    }
    names += "\"" + std::string(column.name) + "\"";
    places += "?";
    values.push_back(column.value);
  }
  const std::string sql = "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + places + ")";
  auto inserted = connection.execute(sql, db::Params(values));
  if (!inserted) fail(sql, inserted.error());
}

}  // namespace

Connection open_bare_library(const std::filesystem::path& path) {
  auto connection = db::Connection::open(path.string(), db::OpenFlags::read_write | db::OpenFlags::create |
                                                            db::OpenFlags::uri | db::OpenFlags::no_mutex);
  if (!connection) fail("open " + path.string(), connection.error());
  // Fixtures need no durability: without syncs, building them costs little.
  run_sql(*connection,
          "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 5000; PRAGMA "
          "synchronous = OFF;");
  return std::move(*connection);
}

Connection library_at_version(const std::filesystem::path& path, std::uint32_t version) {
  Connection connection = open_bare_library(path);
  auto built = corvale_core::library::run_schema_scripts(connection, 0, version);
  if (!built)
    throw std::runtime_error("building a library at version " + std::to_string(version) + ": " +
                             built.error().to_string());
  return connection;
}

void insert_row(Connection& connection, std::string_view table, std::initializer_list<Column> columns) {
  insert_columns(connection, table, std::vector<Column>(columns));
}

void seed_track(Connection& connection, std::string_view id, std::initializer_list<Column> extra) {
  insert_columns(connection, "tracks",
                 merged({{"id", id}, {"name", "Test Circuit"}, {"lat", 45.0}, {"lon", 9.0}}, extra));
}

void seed_session(Connection& connection, std::string_view id, std::initializer_list<Column> extra) {
  const std::string hash = "hash-" + std::string(id);
  insert_columns(connection, "sessions",
                 merged({{"id", id},
                         {"name", "Session"},
                         {"track_name", "Test Circuit"},
                         {"session_date", "2024-05-01"},
                         {"file_path", "/sessions/session.xrk"},
                         {"file_type", "xrk"},
                         {"file_hash", std::string_view(hash)}},
                        extra));
}

void seed_lap(Connection& connection, std::string_view id, std::string_view session_id, std::int64_t number,
              std::initializer_list<Column> extra) {
  insert_columns(
      connection, "laps",
      merged({{"id", id}, {"session_id", session_id}, {"lap_number", number}, {"lap_time_ms", 60'000}},
             extra));
}

void seed_lap_telemetry(Connection& connection, const corvale_core::ChannelSeriesMap& lap) {
  namespace telemetry = corvale_core::library::telemetry;
  const std::string lap_id = corvale_core::to_string(lap.lap_id);
  for (const auto& [key, series] : lap.channels) {
    const bool wide = key == "time" || key == "gps_lat" || key == "gps_lon";
    auto registered = connection.execute(
        "INSERT INTO telemetry_channels (key, precision_class) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING",
        {std::string_view(key), wide ? "f8" : "f4"});
    if (!registered) fail("seed_lap_telemetry", registered.error());
    const std::vector<std::uint8_t> blob =
        wide ? telemetry::encode_values_f8(series) : telemetry::encode_values_f4(series);
    const corvale_core::db::Param bytes{corvale_core::db::Blob{blob}};
    auto stored = connection.execute(
        "INSERT INTO lap_telemetry (lap_id, channel_id, n_samples, values_f4, values_f8) "
        "SELECT ?1, id, ?2, ?3, ?4 FROM telemetry_channels WHERE key = ?5",
        {std::string_view(lap_id), static_cast<std::int64_t>(series.size()), wide ? nullptr : bytes,
         wide ? bytes : nullptr, std::string_view(key)});
    if (!stored) fail("seed_lap_telemetry", stored.error());
  }
}

void seed_session_channel(Connection& connection, std::string_view session_id, std::string_view key,
                          std::optional<std::string_view> unit, std::optional<std::string_view> original_name) {
  insert_columns(connection, "session_channels",
                 std::vector<Column>{{"session_id", session_id}, {"channel_key", key}, {"unit", unit}, {"original_name", original_name}});
}

void seed_recording(Connection& connection, std::string_view id, std::initializer_list<Column> extra) {
  insert_columns(connection, "recordings",
                 merged({{"id", id},
                         {"codec", "h264"},
                         {"width", 1920},
                         {"height", 1080},
                         {"frame_rate", 59.94},
                         {"duration_s", 60.0},
                         {"size_bytes", 1'000'000}},
                        extra));
}

void run_sql(Connection& connection, std::string_view sql) {
  if (auto ran = connection.execute_batch(sql); !ran) fail(sql, ran.error());
}

std::string query_text(Connection& connection, std::string_view sql) {
  auto value = connection.query_row(sql, {}, [](const db::Row& row) -> std::expected<std::string, db::Error> {
    auto text = row.opt_text(0);
    if (!text) return std::unexpected(text.error());
    return text->value_or("NULL");
  });
  if (!value) fail(sql, value.error());
  return *value;
}

std::int64_t query_int(Connection& connection, std::string_view sql) {
  auto value = connection.query_row(sql, {}, [](const db::Row& row) { return row.int64(0); });
  if (!value) fail(sql, value.error());
  return *value;
}

std::string schema_dump(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_schema ORDER BY type, name");
  if (!statement) fail("schema", statement.error());
  auto rows = statement->query({}, [](const db::Row& row) {
    return row.columns<std::string, std::string, std::string, std::string>();
  });
  if (!rows) fail("schema", rows.error());
  std::string out;
  for (const auto& [type, name, table, sql] : *rows) {
    out += "-- " + type + " " + name + " on " + table + "\n" + sql + "\n\n";
  }
  return out;
}

}  // namespace testkit
