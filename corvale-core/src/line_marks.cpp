/*
 * Tests whether a mark can belong to a recording and writes correction drafts as stored text.
 */
#include "line_marks.hpp"

#include <cmath>

#include "base/json/finite.hpp"
#include "geo.hpp"

namespace corvale_core {

bool line_mark_in_range(const LineMark& mark, double duration_s) {
  // Infinity passes the lower bound alone, hence the separate finiteness test.
  return finite_within(mark.video_s, 0.0, duration_s) && std::isfinite(mark.elapsed_s) &&
         mark.elapsed_s >= 0.0 && on_globe(mark.lat, mark.lon) && is_heading(mark.heading_deg);
}

std::expected<std::string, json::JsonWriteError> write_correction_draft(const CorrectionDraft& draft) {
  return json::to_stored_json(draft);
}

}  // namespace corvale_core
