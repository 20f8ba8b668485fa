#pragma once

// Painted start/finish line crossings picked in a camera video, the same crossings placed in the
// session by a landmark sync, and the saved state of a line correction in progress, with their
// JSON forms.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "landmarks.hpp"

namespace corvale_core {

// A crossing of the painted line as picked in the video.
struct LineMarkPick {
  std::int32_t lap_number = 0;
  double video_s = 0.0;

  bool operator==(const LineMarkPick&) const = default;
};

constexpr auto json_record(json::For<LineMarkPick>) {
  using R = LineMarkPick;
  return json::record<R>("LineMarkPick", json::field("lap_number", &R::lap_number),
                         json::field("video_s", &R::video_s));
}

// A crossing of the painted line placed in the session: its session time (video time plus the
// landmark offset) and where the kart was then and which way it was going.
struct LineMark {
  std::int32_t lap_number = 0;
  double video_s = 0.0;
  double elapsed_s = 0.0;
  double lat = 0.0;
  double lon = 0.0;
  double heading_deg = 0.0;  // clockwise from north

  bool operator==(const LineMark&) const = default;
};

constexpr auto json_record(json::For<LineMark>) {
  using R = LineMark;
  return json::record<R>("LineMark", json::field("lap_number", &R::lap_number),
                         json::field("video_s", &R::video_s), json::field("elapsed_s", &R::elapsed_s),
                         json::field("lat", &R::lat), json::field("lon", &R::lon),
                         json::field("heading_deg", &R::heading_deg));
}

// Whether a mark's times and place are possible for a recording of `duration_s` seconds:
// 0 <= video_s <= duration, elapsed_s not negative, a position on the globe and a heading in
// [0, 360), everything finite.
bool line_mark_in_range(const LineMark& mark, double duration_s);

// The picks of a line correction made so far, and how far the user turns the proposed line
// away from square to the driving direction (0 when not given).
struct CorrectionDraft {
  std::vector<LandmarkPick> landmarks;
  std::vector<LineMarkPick> line_marks;
  double rotation_deg = 0.0;

  bool operator==(const CorrectionDraft&) const = default;
};

constexpr auto json_record(json::For<CorrectionDraft>) {
  using R = CorrectionDraft;
  return json::record<R>("CorrectionDraft", json::field("landmarks", &R::landmarks),
                         json::field("line_marks", &R::line_marks),
                         json::field("rotation_deg", &R::rotation_deg).defaulted());
}

// The stored text of a draft; refused when a float is not finite.
std::expected<std::string, json::JsonWriteError> write_correction_draft(const CorrectionDraft& draft);

}  // namespace corvale_core
