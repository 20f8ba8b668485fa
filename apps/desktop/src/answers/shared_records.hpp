#pragma once

// Small records that several answers nest, as the desktop writes them: a track's start/finish
// line and a sector boundary (the core records StartFinishLine and SectorBoundary), a corner
// offered by the gate options, and a sentence of a video sync estimate with its method's word.
// Floats that are not finite are written as null.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/json.hpp"
#include "geo.hpp"
#include "video_sync/sync_input.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

// A corner stored with a track.
struct GateCorner {
  std::int32_t number = 0;
  std::optional<std::string> name;
  double lat = 0.0;
  double lon = 0.0;

  friend bool operator==(const GateCorner&, const GateCorner&) = default;
};

constexpr auto json_record(json::For<GateCorner>) {
  return json::record<GateCorner>("GateCorner", json::field("number", &GateCorner::number),
                                  json::field("name", &GateCorner::name), json::field("lat", &GateCorner::lat),
                                  json::field("lon", &GateCorner::lon));
}

// How a video was synced with a session: the core's video sync names it.
using SyncMethod = corvale_core::video_sync::SyncMethod;

// "gps", "motion", "landmark" or "manual".
std::string_view sync_method_word(SyncMethod method);

}  // namespace corvale_desktop::answers

template <>
struct corvale_core::json::Codec<corvale_desktop::answers::SyncMethod> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, corvale_desktop::answers::SyncMethod method) {
    out.string(corvale_desktop::answers::sync_method_word(method));
  }
  static bool absent(corvale_desktop::answers::SyncMethod) { return false; }
};

namespace corvale_desktop::answers {

// One explanatory sentence of a video sync estimate.
struct SyncSentence {
  SyncMethod method = SyncMethod::gps;
  std::string sentence;

  friend bool operator==(const SyncSentence&, const SyncSentence&) = default;
};

constexpr auto json_record(json::For<SyncSentence>) {
  return json::record<SyncSentence>("SyncSentence", json::field("method", &SyncSentence::method),
                                    json::field("sentence", &SyncSentence::sentence));
}

json::JsonValue sync_sentence_to_json(const SyncSentence& sentence);

// The start/finish line as a JSON value (members by key: heading_deg, lat, lon, width_m) and as
// text (lat, lon, heading_deg, width_m); the sector boundary and the corner as text. They append to
// `out` and cannot fail.
json::JsonValue write_start_finish_line_value(const corvale_core::StartFinishLine& line);
void write_start_finish_line_bytes(std::string& out, const corvale_core::StartFinishLine& line);
void write_sector_boundary_bytes(std::string& out, const corvale_core::SectorBoundary& boundary);
void write_gate_corner_json(std::string& out, const GateCorner& corner);

}  // namespace corvale_desktop::answers
