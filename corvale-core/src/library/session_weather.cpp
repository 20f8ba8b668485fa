/*
 * Keeps weather rows of cloud sessions in the library, one per scope (base URL and account user)
 * and cloud session id. Pages are stored row by row inside a savepoint, and a complete page also
 * moves the scope's horizon, which can be read back on its own. Lookups start from a local session
 * id instead: they find the session's cloud id, then the current scope, then the stored row, and
 * answer a distinct outcome where that path ends early.
 */
#include "library/session_weather.hpp"

#include <utility>

#include "base/db/guards.hpp"
#include "library/people.hpp"
#include "library/queries.hpp"

namespace corvale_core::library {

namespace {

// Storing a session again replaces every column outside the key, so a value that is now null
// clears the earlier one. Nineteen values are bound in column order; the twentieth column,
// downloaded_at, is taken from SQLite's clock in UTC on both insert and update.
constexpr std::string_view kStoreRowSql =
    "INSERT INTO session_weather (base_url, account_user_id, cloud_session_id, id, ambient_temp, humidity, "
    "barometric_pressure, wind_speed, wind_direction, cloud_cover, precipitation, weather_description, "
    "track_temp_estimate, track_temp_measured, track_condition, rubber_level, source, fetched_at, created_at, "
    "downloaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (base_url, account_user_id, cloud_session_id) DO UPDATE SET "
    "id = excluded.id, ambient_temp = excluded.ambient_temp, humidity = excluded.humidity, barometric_pressure = "
    "excluded.barometric_pressure, wind_speed = excluded.wind_speed, wind_direction = excluded.wind_direction, "
    "cloud_cover = excluded.cloud_cover, precipitation = excluded.precipitation, weather_description = "
    "excluded.weather_description, track_temp_estimate = excluded.track_temp_estimate, track_temp_measured = "
    "excluded.track_temp_measured, track_condition = excluded.track_condition, rubber_level = excluded.rubber_level, "
    "source = excluded.source, fetched_at = excluded.fetched_at, created_at = excluded.created_at, downloaded_at = "
    "excluded.downloaded_at";

// Keeps one row per scope. The new horizon replaces the stored one without being compared with it.
constexpr std::string_view kStoreHorizonSql =
    "INSERT INTO session_weather_pull_state (base_url, account_user_id, horizon, pulled_at) VALUES (?1, ?2, ?3, "
    "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT (base_url, account_user_id) DO UPDATE SET horizon = "
    "excluded.horizon, pulled_at = excluded.pulled_at";

// The column order is the contract with read_weather_row, which reads by index: a column added in
// the middle shifts all the later ones there.
constexpr std::string_view kReadRowSql =
    "SELECT id, ambient_temp, humidity, barometric_pressure, wind_speed, wind_direction, cloud_cover, precipitation, "
    "weather_description, track_temp_estimate, track_temp_measured, track_condition, rubber_level, source, "
    "fetched_at, created_at FROM session_weather WHERE base_url = ?1 AND account_user_id = ?2 AND "
    "cloud_session_id = ?3";

// Each `take` files one column into its member, and failures are checked once at the end. The
// session_id is not among the columns, so it stays unset here and the caller fills it in.
std::expected<CloudWeather, db::Error> read_weather_row(const db::Row& row) {
  CloudWeather w;
  ColumnFields take;
  take(row.text(0), w.id);
  take(row.opt_real(1), w.ambient_temp);
  take(row.opt_real(2), w.humidity);
  take(row.opt_real(3), w.barometric_pressure);
  take(row.opt_real(4), w.wind_speed);
  take(row.opt_real(5), w.wind_direction);
  take(row.opt_real(6), w.cloud_cover);
  take(row.opt_real(7), w.precipitation);
  take(row.opt_text(8), w.weather_description);
  take(row.opt_real(9), w.track_temp_estimate);
  take(row.opt_real(10), w.track_temp_measured);
  take(row.opt_text(11), w.track_condition);
  take(row.opt_text(12), w.rubber_level);
  take(row.text(13), w.source);
  take(row.opt_text(14), w.fetched_at);
  take(row.text(15), w.created_at);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return w;
}

// What the lookup needs from the sessions table; an empty cloud id counts as none.
struct SessionCloudLink {
  bool deleted = false;
  std::optional<std::string> cloud_id;
};

}  // namespace

// Here `row.session_id` must hold the cloud session id, since it is bound as part of the key. Rows
// answered by read_session_weather_row carry the local id in that member, so they can't be passed
// back in as they are.
std::expected<void, LibraryError> store_session_weather_row(db::Connection& connection, const Scope& scope,
                                                            const CloudWeather& row) {
  auto stored = connection.execute(
      kStoreRowSql,
      {scope.base_url, scope.account_user_id, row.session_id, row.id, row.ambient_temp, row.humidity,
       row.barometric_pressure, row.wind_speed, row.wind_direction, row.cloud_cover, row.precipitation,
       row.weather_description, row.track_temp_estimate, row.track_temp_measured, row.track_condition,
       row.rubber_level, row.source, row.fetched_at, row.created_at});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  return {};
}

// Stores the rows and, for a complete page, the horizon under one savepoint, released after the
// last write succeeds; any failure returns before the release. Every write is counted,
// replacements included: three rows of which two share a session id give a count of 3 but leave
// two rows in the table, the later one winning.
std::expected<StoredWeatherPage, LibraryError> store_session_weather_page(db::Connection& connection,
                                                                         const Scope& scope, const WeatherPage& page) {
  auto savepoint = db::Savepoint::begin(connection, "session_weather_page");
  if (!savepoint) return std::unexpected(LibraryError(std::move(savepoint.error())));
  StoredWeatherPage stored{.complete = page.complete};
  for (const CloudWeather& row : page.rows) {
    if (auto done = store_session_weather_row(connection, scope, row); !done) return std::unexpected(done.error());
    ++stored.rows;
  }
  // An incomplete page keeps its rows but leaves the horizon where it was, so the stored horizon
  // always comes from a page that was complete.
  if (page.complete) {
    auto horizon = connection.execute(kStoreHorizonSql, {scope.base_url,
                                                         scope.account_user_id,
                                                         page.horizon});
    if (!horizon) return std::unexpected(LibraryError(std::move(horizon.error())));
  }
  if (auto released = savepoint->release(); !released) return std::unexpected(LibraryError(std::move(released.error())));
  return stored;
}

// None means the scope has no pull state row, as before its first complete page is stored.
std::expected<std::optional<std::string>, LibraryError> read_session_weather_horizon(db::Connection& connection,
                                                                                     const Scope& scope) {
  return query_one(connection,
                   "SELECT horizon FROM session_weather_pull_state WHERE base_url = ?1 AND account_user_id = ?2",
                   {scope.base_url, scope.account_user_id},
                   [](const db::Row& row) { return row.text(0); });
}

// A row that cannot be turned into JSON gives an empty object, not an error.
json::JsonValue session_weather_row_json(const CloudWeather& row) {
  auto value = json::to_value(row);
  return value ? std::move(*value) : json::JsonValue(json::JsonObject());
}

// An error means the read failed; an empty optional means that no row is stored under this scope.
// The key uses the cloud id, but the answered JSON carries the local id as its session id, so
// callers see the id they know.
std::expected<std::optional<json::JsonValue>, LibraryError> read_session_weather_row(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view cloud_session_id,
                                                                                    std::string_view local_session_id) {
  auto row = query_one(connection, kReadRowSql,
                       {scope.base_url, scope.account_user_id, cloud_session_id},
                       read_weather_row);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  (*row)->session_id = std::string(local_session_id);
  return session_weather_row_json(**row);
}

// The order of the checks decides the outcome: a deleted session that was never synced answers
// SessionDeleted, not NotSynced. Having no current scope and having no stored row both answer
// NoWeather.
std::expected<SessionWeatherLookup, LibraryError> read_session_weather_for_seam(db::Connection& connection,
                                                                                std::string_view session_id) {
  // NULLIF turns an empty cloud id into null, so both forms end in NotSynced below.
  auto link = query_one(connection, "SELECT deleted_at IS NOT NULL, NULLIF(cloud_id, '') FROM sessions WHERE id = ?1",
                        {session_id}, [](const db::Row& row) -> std::expected<SessionCloudLink, db::Error> {
                          SessionCloudLink l;
                          ColumnFields take;
                          take(row.flag(0), l.deleted);
                          take(row.opt_text(1), l.cloud_id);
                          if (take.failed()) return std::unexpected(std::move(*take.error()));
                          return l;
                        });
  if (!link) return std::unexpected(std::move(link.error()));
  if (!*link) return weather_lookup::SessionMissing{};
  if ((*link)->deleted) return weather_lookup::SessionDeleted{};
  if (!(*link)->cloud_id) return weather_lookup::NotSynced{};
  // Read after the session checks, so a missing, deleted or unsynced session is reported as such
  // even without a scope.
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  if (!*scope) return weather_lookup::NoWeather{};
  auto weather = read_session_weather_row(connection, **scope, *(*link)->cloud_id, session_id);
  if (!weather) return std::unexpected(std::move(weather.error()));
  if (!*weather) return weather_lookup::NoWeather{};
  return std::move(**weather);
}

// Removes the row of this scope alone; the same cloud session stored under another account keeps
// its own. The scope's horizon is not touched.
std::expected<std::uint64_t, LibraryError> delete_session_weather(db::Connection& connection, const Scope& scope,
                                                                  std::string_view cloud_session_id) {
  auto deleted = connection.execute(
      "DELETE FROM session_weather WHERE base_url = ?1 AND account_user_id = ?2 AND cloud_session_id = ?3",
      {scope.base_url, scope.account_user_id, cloud_session_id});
  if (!deleted) return std::unexpected(LibraryError(std::move(deleted.error())));
  return static_cast<std::uint64_t>(*deleted);
}

}  // namespace corvale_core::library
