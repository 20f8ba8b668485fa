/*
 * Appends each record through the one generic JSON writer, so names and order of the fields come
 * from the record's own description and a change to the answer belongs there.
 */
#include "seam/figures.hpp"

namespace corvale_desktop::seam {

std::expected<void, json::JsonWriteError> write_session_sectors_json(std::string& out, const SessionSectors& sectors) {
  return json::append_json(out, sectors);
}

std::expected<void, json::JsonWriteError> write_theoretical_best_json(
    std::string& out, const corvale_core::sectors::TheoreticalBest& best) {
  return json::append_json(out, best);
}

std::expected<void, json::JsonWriteError> write_lap_stats_json(std::string& out, const LapStats& stats) {
  return json::append_json(out, stats);
}

}  // namespace corvale_desktop::seam
