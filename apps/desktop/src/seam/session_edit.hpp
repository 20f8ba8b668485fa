#pragma once

// The bodies of PATCH /sessions/{id} and of the lap GPS-shift route. A three-state member is
// absent (the key is not in the body: keep the value), null (clear it) or a value (set it); the
// racer is a text or none, null and a left-out key alike. Both bodies know only their own keys,
// matched exactly, and refuse any other; a key given twice is refused too. Offsets take any JSON
// number as a 64-bit float; the texts take JSON strings. The array form gives the members in
// declaration order and may end early, leaving the rest absent. Values are not checked here.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "session_telemetry.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;

struct SessionGpsShiftBody {
  json::ThreeState<double> gps_offset_lat;
  json::ThreeState<double> gps_offset_lon;
  std::optional<std::string> racer;  // none: left out or null
  json::ThreeState<std::string> kart_profile_id;  // the route checks it against the kart profiles
  json::ThreeState<std::string> weather;

  friend bool operator==(const SessionGpsShiftBody&, const SessionGpsShiftBody&) = default;
};

constexpr auto json_record(json::For<SessionGpsShiftBody>) {
  using R = SessionGpsShiftBody;
  return json::record<R>("SessionGpsShiftBody", json::field("gps_offset_lat", &R::gps_offset_lat).omitted_when_absent(),
                         json::field("gps_offset_lon", &R::gps_offset_lon).omitted_when_absent(),
                         json::field("racer", &R::racer).defaulted(),
                         json::field("kart_profile_id", &R::kart_profile_id).omitted_when_absent(),
                         json::field("weather", &R::weather).omitted_when_absent())
      .refusing_unknown();
}

struct LapGpsShiftBody {
  json::ThreeState<double> gps_offset_lat;
  json::ThreeState<double> gps_offset_lon;

  friend bool operator==(const LapGpsShiftBody&, const LapGpsShiftBody&) = default;
};

constexpr auto json_record(json::For<LapGpsShiftBody>) {
  using R = LapGpsShiftBody;
  return json::record<R>("LapGpsShiftBody", json::field("gps_offset_lat", &R::gps_offset_lat).omitted_when_absent(),
                         json::field("gps_offset_lon", &R::gps_offset_lon).omitted_when_absent())
      .refusing_unknown();
}

// The bodies as the request brings them, each one JSON document; every string must be valid
// UTF-8. An empty body is refused like any text that is not the record, and so is one longer than
// the cloud answers' bound.
std::expected<SessionGpsShiftBody, json::JsonError> read_session_patch_body(std::span<const std::uint8_t> body);
std::expected<LapGpsShiftBody, json::JsonError> read_lap_gps_shift_body(std::span<const std::uint8_t> body);

// An offset member as the GPS shift check takes it: absent, null or a number.
std::optional<std::optional<double>> offset_of(const json::ThreeState<double>& member);

// Whether one of the laps has the id whose hyphenated lower-case text is `lap_id_text`, byte for
// byte (an upper-case text matches no lap).
bool session_has_lap_text(std::span<const corvale_core::session_telemetry::SessionDetailLap> laps,
                          std::string_view lap_id_text);

}  // namespace corvale_desktop::seam
