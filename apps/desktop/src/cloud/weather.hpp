#pragma once

// The weather of cloud sessions as the cloud sends it: one record as the answer to a weather
// action on a session (bytes), and the pages of the account's weather feed (text). The records
// live with the library's copy of the weather (library/session_weather.hpp); this module reads
// and writes them. Texts are taken as they come: no word list, no time form is checked here.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "cloud/answer.hpp"
#include "library/session_weather.hpp"

namespace corvale_desktop::cloud {

using corvale_core::library::CloudWeather;
using corvale_core::library::WeatherPage;

inline std::expected<CloudWeather, json::JsonError> parse_cloud_weather(std::span<const std::uint8_t> bytes) {
  return read_answer_bytes<CloudWeather>(bytes);
}

inline std::expected<WeatherPage, json::JsonError> parse_weather_page(std::string_view text) {
  return read_answer<WeatherPage>(text);
}

// Appends the record's compact text to `out`: all 17 keys in declaration order, a missing value
// and a real that is not finite written as null.
inline void serialize_cloud_weather(const CloudWeather& weather, std::string& out) {
  (void)json::append_json(out, weather);  // a record of texts and reals always writes
}

}  // namespace corvale_desktop::cloud
