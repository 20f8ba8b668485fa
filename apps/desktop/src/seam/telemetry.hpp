#pragma once

// The telemetry answers, written straight into the answer's bytes in the order of their fields:
// the session telemetry (laps as index spans over one series of points), the session's GPS track
// and one lap's telemetry. The records live with the reads that build them.

#include <expected>
#include <cstdint>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "gps_track.hpp"
#include "session_telemetry.hpp"
#include "telemetry_rows.hpp"

namespace corvale_desktop::seam {

namespace json = corvale_core::json;

// Each appends the answer's text to `out`; on failure `out` is left as it was. Only a lap point
// whose instant has a year outside 0 to 9999 can fail.
std::expected<void, json::JsonWriteError> write_session_telemetry_json(
    std::string& out, const corvale_core::session_telemetry::SessionTelemetry& telemetry);
// The same answer's text from its columns, row by row from the gathered values; never fails.
// The data rows are written in ranges on a few threads at once: the text is those parts in order,
// after the one that opens the answer, and is handed on without joining them.
std::vector<std::string> session_telemetry_body(
    const corvale_core::session_telemetry::SessionTelemetryColumns& telemetry);
std::expected<void, json::JsonWriteError> write_gps_track_json(std::string& out,
                                                               const corvale_core::gps_track::GpsTrackAnswer& track);
std::expected<void, json::JsonWriteError> write_lap_telemetry_json(
    std::string& out, const corvale_core::telemetry_rows::LapTelemetry& telemetry);

}  // namespace corvale_desktop::seam
