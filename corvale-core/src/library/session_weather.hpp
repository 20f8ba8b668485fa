#pragma once

// The local copy of the weather the cloud measured for synced sessions, kept per account and cloud
// session so that the session screen shows it offline: storing one page of the weather feed with
// the feed's position (all or nothing), storing one record, reading a session's weather, and
// deleting the weather of a session the cloud removed. Runs on the caller's connection inside its
// hold of the library lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

// One weather record of the cloud; its units are the cloud's, stored as received. Every optional
// member may be missing, also where the array form ends early (before `source` or `created_at`,
// which are required).
struct CloudWeather {
  std::string id;
  std::string session_id;  // the cloud session id (the local id when read for the local API)
  std::optional<double> ambient_temp;
  std::optional<double> humidity;
  std::optional<double> barometric_pressure;
  std::optional<double> wind_speed;
  std::optional<double> wind_direction;
  std::optional<double> cloud_cover;
  std::optional<double> precipitation;
  std::optional<std::string> weather_description;
  std::optional<double> track_temp_estimate;
  std::optional<double> track_temp_measured;
  std::optional<std::string> track_condition;
  std::optional<std::string> rubber_level;
  std::string source;
  std::optional<std::string> fetched_at;
  std::string created_at;

  friend bool operator==(const CloudWeather&, const CloudWeather&) = default;
};

constexpr auto json_record(json::For<CloudWeather>) {
  using R = CloudWeather;
  using json::field;
  return json::record<R>(
      "CloudWeather", field("id", &R::id), field("session_id", &R::session_id),
      field("ambient_temp", &R::ambient_temp).defaulted(), field("humidity", &R::humidity).defaulted(),
      field("barometric_pressure", &R::barometric_pressure).defaulted(),
      field("wind_speed", &R::wind_speed).defaulted(), field("wind_direction", &R::wind_direction).defaulted(),
      field("cloud_cover", &R::cloud_cover).defaulted(), field("precipitation", &R::precipitation).defaulted(),
      field("weather_description", &R::weather_description).defaulted(),
      field("track_temp_estimate", &R::track_temp_estimate).defaulted(),
      field("track_temp_measured", &R::track_temp_measured).defaulted(),
      field("track_condition", &R::track_condition).defaulted(), field("rubber_level", &R::rubber_level).defaulted(),
      field("source", &R::source), field("fetched_at", &R::fetched_at).defaulted(),
      field("created_at", &R::created_at));
}

// One page of the cloud's weather feed.
struct WeatherPage {
  std::vector<CloudWeather> rows;
  std::string horizon;  // the feed position; stored only with the last page of a pull
  bool complete = false;
  std::optional<std::string> next_page;  // the cursor of the following page

  friend bool operator==(const WeatherPage&, const WeatherPage&) = default;
};

constexpr auto json_record(json::For<WeatherPage>) {
  using R = WeatherPage;
  using json::field;
  return json::record<R>("WeatherPage", field("rows", &R::rows).defaulted(), field("horizon", &R::horizon),
                         field("next_page", &R::next_page).defaulted(), field("complete", &R::complete).defaulted());
}

struct StoredWeatherPage {
  std::uint64_t rows = 0;
  bool complete = false;

  friend bool operator==(const StoredWeatherPage&, const StoredWeatherPage&) = default;
};

// Stores every row of the page and, when it is the last page, its horizon, in one savepoint: a
// failing row leaves nothing of the page stored.
std::expected<StoredWeatherPage, LibraryError> store_session_weather_page(db::Connection& connection,
                                                                         const Scope& scope, const WeatherPage& page);

// Stores the record, replacing every column of an earlier record of the same cloud session.
std::expected<void, LibraryError> store_session_weather_row(db::Connection& connection, const Scope& scope,
                                                            const CloudWeather& row);

std::expected<std::optional<std::string>, LibraryError> read_session_weather_horizon(db::Connection& connection,
                                                                                     const Scope& scope);

// The record as a JSON object (members by name).
json::JsonValue session_weather_row_json(const CloudWeather& row);

// The account's record of the cloud session as a JSON object carrying the local session id; none
// when nothing is stored.
std::expected<std::optional<json::JsonValue>, LibraryError> read_session_weather_row(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view cloud_session_id,
                                                                                    std::string_view local_session_id);

// What the local API finds for a session's weather.
namespace weather_lookup {
struct SessionMissing {};
struct SessionDeleted {};
struct NotSynced {};  // the session has no cloud id
struct NoWeather {};  // no current account, or nothing stored
}  // namespace weather_lookup

using SessionWeatherLookup = std::variant<weather_lookup::SessionMissing, weather_lookup::SessionDeleted,
                                          weather_lookup::NotSynced, weather_lookup::NoWeather, json::JsonValue>;

// The stored weather of a local session in the current account ("sync_scope", else
// "sync_last_scope").
std::expected<SessionWeatherLookup, LibraryError> read_session_weather_for_seam(db::Connection& connection,
                                                                                std::string_view session_id);

// Answers the rows deleted.
std::expected<std::uint64_t, LibraryError> delete_session_weather(db::Connection& connection, const Scope& scope,
                                                                  std::string_view cloud_session_id);

}  // namespace corvale_core::library
