#pragma once

// The weather feed pull: the cloud's paged feed of session weather ("/sync/session-weather"),
// read from where the account's last complete pull stopped and stored row by row in the library,
// so that a session's weather reads without the cloud. The stored horizon moves only when a page
// that says "complete" is stored; any other end leaves it, and the next pull starts there again.
//
// Log target corvale_desktop::sync_weather.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "library/connection.hpp"
#include "scope.hpp"
#include "sync/journal_push.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kWeatherLogTarget = "corvale_desktop::sync_weather";
inline constexpr std::string_view kWeatherRoute = "/sync/session-weather";
inline constexpr std::uint64_t kWeatherRequestLimit = 10'000;

struct WeatherPullOutcome {
  std::optional<std::string> error;  // why the pull ended early (not for 401, 404, no answer or a stop)
  std::uint64_t pages = 0;           // pages stored
  std::uint64_t rows = 0;            // rows stored
  bool complete = false;             // a complete page was stored
  bool missing = false;              // the cloud answered 404
  bool unauthorized = false;
  bool stopped = false;
  bool offline = false;
};

// The feed's address under the base address: the path, then "horizon" and "page" when given, each
// value percent-encoded.
std::string weather_feed_path(const std::optional<std::string>& horizon, const std::optional<std::string>& page);

// Pulls the feed for the client's account; nothing without an account user id. `keep_going` is
// asked before every request.
WeatherPullOutcome pull_weather_feed(const corvale_core::library::LibraryConnection& library,
                                     cloud::ServerCompatState& compat, const cloud::CloudClient& client,
                                     const KeepGoing& keep_going);


}  // namespace corvale_desktop::sync
