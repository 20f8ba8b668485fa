/*
 * Builds SQLite library files for tests and fills them with rows, throwing std::runtime_error when
 * a step fails. Because creating a schema is slow, library_at_version and new_library start from a
 * copy of a template made once per version. Only the main database file is copied, so templates
 * and seeded files are checkpointed before use. The row helpers lay the caller's columns over
 * their defaults and end in one shared insert function.
 */
#include "testkit/library_seed.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "base/hash.hpp"
#include "library/migrations.hpp"
#include "library/schema.hpp"
#include "library/telemetry.hpp"
#include "testkit/temp_dir.hpp"

namespace testkit {

namespace db = corvale_core::db;

namespace {

[[noreturn]] void fail(std::string_view what, const db::Error& error) {
  throw std::runtime_error(std::string(what) + ": " + error.message());
}

// The default columns with those of `extra` replacing or following them.
std::vector<Column> merged(std::initializer_list<Column> defaults, std::initializer_list<Column> extra) {
  // Defaults keep their places and new names go to the end: with defaults name and lat, an extra
  // lat of 46.0 replaces the value and an extra lon adds a third column. The search also covers
  // columns already added, so a name repeated in extra keeps its last value.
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

// Values are bound in the order of the names; the columns id and name for tracks give INSERT INTO
// tracks ("id", "name") VALUES (?, ?). The quotes let a column bear the name of an SQL keyword.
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

// Runs no schema scripts: a new file comes back without tables, and a copied one keeps its
// version. foreign_keys, busy_timeout and synchronous belong to the connection and must be set at
// every open, while WAL mode stays with the file.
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

namespace {

constexpr const char* kRunTemplateVariable = "CORVALE_LIBRARY_TEMPLATE";

// A library as the program creates it, made by the test run's fixture when CTest names one.
std::optional<std::filesystem::path> run_template() {
  const char* named = std::getenv(kRunTemplateVariable);
  // An empty variable counts as unset. A named file that does not exist throws instead of falling
  // back to a build in this process.
  if (named == nullptr || *named == '\0') return std::nullopt;
  std::filesystem::path path(named);
  if (!std::filesystem::exists(path))
    throw std::runtime_error(std::string(kRunTemplateVariable) + " names " + path.string() +
                             ", which does not exist (the run's library_template fixture makes it)");
  return path;
}

// Running the schema scripts costs more than most tests that need a library (SQLite re-reads the
// schema after each change), so each version is built once into a template file that every later
// library of that version copies: the current version once per test run (see run_template), each
// older one once per process. The folder is removed at exit by the process that made it, not by a
// forked child that exits.
class LibraryTemplates {
 public:
  ~LibraryTemplates() {
    if (dir_ && getpid() == owner_) dir_.reset();
    else (void)dir_.release();
  }

  // Holds the lock through the whole build, so threads asking for the same version wait and then
  // get the finished file. The build must not come back here, for instance through new_library, as
  // the mutex is not recursive.
  std::filesystem::path at_version(std::uint32_t version) {
    std::lock_guard lock(mutex_);
    if (auto found = built_.find(version); found != built_.end()) return found->second;
    std::filesystem::path path;
    if (auto from_run = version == corvale_core::library::kSchemaVersion ? run_template() : std::nullopt) {
      path = *from_run;
    } else {
      if (!dir_) {
        dir_ = std::make_unique<TempDir>("corvale-library-templates");
        owner_ = getpid();
      }
      path = *dir_ / ("library-" + std::to_string(version) + ".sqlite");
      build(path, version);
    }
    built_.emplace(version, path);
    return path;
  }

 private:
  static void build(const std::filesystem::path& path, std::uint32_t version) {
    // The current version goes through open_library, while an older one runs the schema scripts on
    // a bare connection, from version 0 up to the wanted one.
    if (version == corvale_core::library::kSchemaVersion) {
      make_library_template(path);
      return;
    }
    Connection connection = open_bare_library(path);
    auto built = corvale_core::library::run_schema_scripts(connection, 0, version);
    if (!built)
      throw std::runtime_error("building a library at version " + std::to_string(version) + ": " +
                               built.error().to_string());
    // Moves the write-ahead log into the main file, so the template is complete without its -wal
    // file, which is not copied.
    run_sql(connection, "PRAGMA wal_checkpoint(TRUNCATE)");
  }

  std::mutex mutex_;
  std::unique_ptr<TempDir> dir_;
  pid_t owner_ = 0;
  std::map<std::uint32_t, std::filesystem::path> built_;
};

LibraryTemplates& templates() {
  static LibraryTemplates instance;
  return instance;
}

}  // namespace

Connection library_at_version(const std::filesystem::path& path, std::uint32_t version) {
  std::filesystem::copy_file(templates().at_version(version), path, std::filesystem::copy_options::overwrite_existing);
  return open_bare_library(path);
}

Connection new_library(const std::filesystem::path& path) {
  copy_library_file(templates().at_version(corvale_core::library::kSchemaVersion), path);
  auto connection = corvale_core::library::open_library(path);
  if (!connection) throw std::runtime_error("opening " + path.string() + ": " + connection.error().to_string());
  return std::move(*connection);
}

void make_library_template(const std::filesystem::path& path) {
  seed_library_file(path, [](Connection&) {});
}

void insert_row(Connection& connection, std::string_view table, std::initializer_list<Column> columns) {
  insert_columns(connection, table, std::vector<Column>(columns));
}

void seed_track(Connection& connection, std::string_view id, std::initializer_list<Column> extra) {
  insert_columns(connection, "tracks",
                 merged({{"id", id}, {"name", "Test Circuit"}, {"lat", 45.0}, {"lon", 9.0}}, extra));
}

void seed_session(Connection& connection, std::string_view id, std::initializer_list<Column> extra) {
  // Derived from the id, so sessions with different ids get different hashes by default. It is a
  // named local because the column is given a string_view of it.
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
    // Time and coordinates are stored as f8 and the other channels as f4. This one flag picks the
    // precision class, the encoder and the value column to fill, so the three agree.
    const bool wide = key == "time" || key == "gps_lat" || key == "gps_lon";
    // DO NOTHING lets many laps share one channel row, which keeps the precision class it was
    // first given.
    auto registered = connection.execute(
        "INSERT INTO telemetry_channels (key, precision_class) VALUES (?1, ?2) ON CONFLICT(key) DO NOTHING",
        {std::string_view(key), wide ? "f8" : "f4"});
    if (!registered) fail("seed_lap_telemetry", registered.error());
    const std::vector<std::uint8_t> blob =
        wide ? telemetry::encode_values_f8(series) : telemetry::encode_values_f4(series);
    const corvale_core::db::Param bytes{corvale_core::db::Blob{blob}};
    // The channel's id is looked up by key inside the insert, which relies on the row registered
    // just above: without it the SELECT would yield no row and the insert would store nothing,
    // without an error.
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

std::filesystem::path seed_stored_session(Connection& connection, const std::filesystem::path& sessions_dir,
                                          std::string_view id, int laps, std::initializer_list<Column> extra) {
  // By default the row and the file agree: for the id "s1" the file s1.xrk holds "logger file of
  // s1", and the row carries its SHA-256 and its size of 17. Columns in extra change only the row,
  // not the file.
  const std::filesystem::path file = sessions_dir / (std::string(id) + ".xrk");
  const std::string bytes = "logger file of " + std::string(id);
  std::filesystem::create_directories(sessions_dir);
  std::ofstream(file, std::ios::binary) << bytes;
  const std::string path = file.string();
  const std::string hash = corvale_core::sha256_hex(bytes);
  const std::string name = std::string(id) + ".xrk";
  insert_columns(connection, "sessions",
                 merged({{"id", id},
                         {"name", "Session"},
                         {"track_name", "Unknown Track"},
                         {"session_date", "2024-05-01"},
                         {"file_path", std::string_view(path)},
                         {"file_type", "xrk"},
                         {"data_source", "xrk"},
                         {"file_hash", std::string_view(hash)},
                         {"file_size", static_cast<std::int64_t>(bytes.size())},
                         {"original_filename", std::string_view(name)},
                         {"pilot_source", "none"},
                         {"lap_cut_source", "device"}},
                        extra));
  run_sql(connection, "INSERT OR IGNORE INTO telemetry_channels (key) VALUES ('speed')");
  insert_row(connection, "session_channels",
             {{"session_id", id}, {"channel_key", "speed"}, {"original_name", "Speed"}, {"unit", "km/h"}});
  const std::int64_t channel = query_int(connection, "SELECT id FROM telemetry_channels WHERE key = 'speed'");
  // Four f4 samples of four bytes each, matching the n_samples of 4 below.
  const std::vector<std::uint8_t> samples(16, 0);
  for (int n = 1; n <= laps; ++n) {
    const std::string lap_id = std::string(id) + "-lap" + std::to_string(n);
    seed_lap(connection, lap_id, id, n);
    insert_row(connection, "lap_telemetry",
               {{"lap_id", std::string_view(lap_id)},
                {"channel_id", channel},
                {"n_samples", 4},
                {"values_f4", corvale_core::db::Blob{samples}}});
  }
  return file;
}

namespace {

// Pads n to the twelve digits that end a UUID: 42 gives 000000000042 after the prefix. n must not
// be negative or longer than twelve digits, as the padding length is an unsigned difference.
std::string numbered(std::string_view prefix, std::int64_t n) {
  const std::string digits = std::to_string(n);
  return std::string(prefix) + std::string(12 - digits.size(), '0') + digits;
}

void must_run(std::string_view what, const std::expected<std::int64_t, db::Error>& done) {
  if (!done) fail(what, done.error());
}

// The UTC instant `hours` hours after 2020-01-01T00:00:00Z, in RFC 3339 with milliseconds.
std::string utc_after_hours(std::int64_t hours) {
  // 25 hours give 2020-01-02T01:00:00.000Z. The milliseconds are fixed text, since the steps are
  // whole hours.
  const std::time_t t = 1'577'836'800 + hours * 3600;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

}  // namespace

// The rows go into one transaction through prepared statements, which keeps large libraries quick
// to build: SQLite would otherwise commit after each insert. Ids, times and names come from the
// spec and the loop indexes alone, so the same spec gives the same rows.
void seed_logged_sessions(Connection& connection, const LoggedLibrarySpec& spec) {
  run_sql(connection, "BEGIN");
  for (int t = 0; t < spec.tracks; ++t) {
    seed_track(connection, numbered("7ac07ac0-0000-4000-8000-", t),
               {{"name", "Track " + std::to_string(t)}, {"lat", spec.lat + t * 0.1}, {"lon", spec.lon}});
  }
  auto session = connection.prepare(
      "INSERT INTO sessions (id, name, session_date, track_name, track_id, device_id, gps_start_utc, metadata, "
      "time_base_provenance, file_type, data_source, import_status, file_path, file_hash, original_filename) "
      "VALUES (?1, ?2, substr(?3, 1, 10), ?4, ?5, ?6, ?3, ?7, 'live', 'xrk', 'xrk', 'ready', ?8, ?9, ?10)");
  auto lap = connection.prepare(
      "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, is_best_lap, lap_type, is_valid) "
      "VALUES (?1, ?2, ?3, ?4, ?5, 'racing', 1)");
  if (!session) fail("seed_logged_sessions", session.error());
  if (!lap) fail("seed_logged_sessions", lap.error());
  for (std::int64_t i = 0; i < spec.sessions; ++i) {
    const std::string id = numbered("5e55105e-0000-4000-8000-", i);
    // Sessions take the tracks in turn: with 3 tracks, session 7 gets track 1. Without tracks the
    // row still has the name "Track 0", but its track_id is NULL.
    const std::int64_t track = spec.tracks > 0 ? i % spec.tracks : 0;
    char device[9];
    // Eight hex digits and the final zero fill the nine bytes. With 4 loggers, session 9 gets
    // 00000002; spec.loggers must be at least 1 because of the modulo.
    std::snprintf(device, sizeof device, "%08x", static_cast<unsigned>(1 + i % spec.loggers));
    const std::string start = utc_after_hours(i);
    // For a start of 2020-01-01T05:00:00.000Z the first ten characters give the date, and the
    // eight from offset 11 give the time 05:00:00.
    const std::string metadata =
        R"({"date":")" + start.substr(0, 10) + R"(","time":")" + start.substr(11, 8) + R"("})";
    const std::string name = "session_" + std::to_string(i) + ".xrk";
    const std::optional<std::string> track_id =
        spec.tracks > 0 ? std::optional(numbered("7ac07ac0-0000-4000-8000-", track)) : std::nullopt;
    must_run("seed_logged_sessions",
             session->execute({id, "Session " + std::to_string(i), start, "Track " + std::to_string(track), track_id,
                               std::string(device), metadata, "/sessions/" + name, "hash-" + id, name}));
    // Multiplying by spec.laps keeps lap ids unique: with 3 laps, session 0 uses 1 to 3 and
    // session 1 uses 4 to 6. Times stay between 50000 and 50899 ms; session 2, lap 3 gets 50017.
    // Lap 3 is flagged best whatever its time, so sessions with fewer laps have no best lap.
    for (int n = 1; n <= spec.laps; ++n) {
      must_run("seed_logged_sessions",
               lap->execute({numbered("1a910000-0000-4000-8000-", i * spec.laps + n), id, n,
                             50'000 + (i * 7 + n) % 900, n == 3 ? 1 : 0}));
    }
  }
  run_sql(connection, "COMMIT");
}

void run_sql(Connection& connection, std::string_view sql) {
  if (auto ran = connection.execute_batch(sql); !ran) fail(sql, ran.error());
}

// An SQL NULL comes back as the text NULL, so a test can compare it directly; a stored text "NULL"
// looks the same.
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

// Sorted by type and name, so two schemas can be compared as text whatever order their objects
// were made in. coalesce covers the indexes that SQLite makes itself, which have no SQL text.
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

void seed_library_file(const std::filesystem::path& path, const std::function<void(Connection&)>& seed) {
  auto connection = corvale_core::library::open_library(path);
  if (!connection)
    throw std::runtime_error("opening " + path.string() + ": " + connection.error().to_string());
  seed(*connection);
  // Runs after the seed, so the seeded rows are in the main file too and copy_library_file can
  // take that file alone.
  run_sql(*connection, "PRAGMA wal_checkpoint(TRUNCATE)");
}

void copy_library_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // A -wal file left from an earlier database at this path must not meet the new main file. The
  // main file is removed as well, because copy_file without options fails on an existing target.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(to.string() + suffix);
  std::filesystem::copy_file(from, to);
}

corvale_core::library::LibraryConnection open_library_copy(const std::filesystem::path& from,
                                                           const std::filesystem::path& to) {
  // The source needs its rows in the main file, as seed_library_file leaves them, because a -wal
  // file beside it is not copied.
  copy_library_file(from, to);
  auto connection = corvale_core::library::open_library(to);
  if (!connection) throw std::runtime_error("opening " + to.string() + ": " + connection.error().to_string());
  return corvale_core::library::LibraryConnection(std::move(*connection));
}

}  // namespace testkit
