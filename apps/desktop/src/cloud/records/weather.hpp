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

#include "cloud/records/answer.hpp"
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

// Gives the exponent of every real in a compact JSON text its sign: 1e16 becomes 1e+16 (1.5e-7
// stays). Outside strings an "e" followed by a digit only occurs in the exponent of a number.
inline std::string with_exponent_signs(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out.push_back(c);
    if (in_string) {
      if (c == '\\') {
        out.push_back(text[++i]);  // the escaped character, a quote included
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == 'e' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      out.push_back('+');
    }
  }
  return out;
}

// Appends the record's compact text to `out`: all 17 keys in declaration order, a missing value
// and a real that is not finite written as null, the exponent of a real with its sign (1e+16).
inline void serialize_cloud_weather(const CloudWeather& weather, std::string& out) {
  out += with_exponent_signs(json::to_json(weather).value());  // a record of texts and reals always writes
}

}  // namespace corvale_desktop::cloud
