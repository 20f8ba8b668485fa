#pragma once

// A synced session's measured weather: read from the library's copy (GET /sessions/{id}/weather),
// and fetched, fetched again or corrected through the cloud (POST .../fetch-weather, POST
// .../retry-weather, PATCH .../weather); the weather the cloud answers is stored in the library
// under the account that asked, and answered with the local session id.
//
// Two refusals carry a code: "weather_not_synced" (the session has no cloud id yet) and
// "weather_offline" (no sign-in, no connection, a refused sign-in, or an account that changed
// while the request was out).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "seam/answer.hpp"
#include "seam/handler.hpp"

namespace corvale_desktop::seam {

// The sub-codes of the weather actions.
enum class WeatherAction : std::uint8_t { fetch = 0, retry = 1, correct = 2 };

inline constexpr std::string_view kWeatherNotSynced =
    "The measured weather shows after this session has synced to the cloud.";
inline constexpr std::string_view kWeatherOffline =
    "The measured weather shows when this computer is online and signed in.";

// GET /sessions/{id}/weather, under the caller's library lock.
SeamAnswer answer_session_weather(corvale_core::db::Connection& connection, std::string_view session_id);

// The three actions; never fails.
SeamAnswer answer_session_weather_action(WeatherAction action, std::string_view session_id,
                                         std::span<const std::uint8_t> body, const ApiCells& cells,
                                         const WaitClock& wait);

// The session's cloud id, or the refusal: 404 for a missing or deleted session, 400
// "weather_not_synced" without a cloud id.
std::expected<std::string, SeamAnswer> check_weather_session_synced(corvale_core::db::Connection& connection,
                                                                    std::string_view session_id);

// A correction's body as sent: the object written again compactly; 400 "The weather could not be
// read." for anything but a JSON object.
std::expected<std::string, SeamAnswer> read_cloud_weather_body(std::span<const std::uint8_t> body);

std::string format_session_weather_path(WeatherAction action, std::string_view cloud_id);

// A cloud error answer as the local API's: its status when 400 to 599 (else 502) with the cloud's
// "error" text when it holds more than white space, else "The cloud could not answer this request.".
SeamAnswer answer_cloud_error_body(std::uint16_t status, std::string_view body);

// Equal UUID values (any case, with or without hyphens), else byte-equal texts.
bool same_session_id(std::string_view a, std::string_view b);

}  // namespace corvale_desktop::seam
