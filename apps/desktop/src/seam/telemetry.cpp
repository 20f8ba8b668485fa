#include "seam/telemetry.hpp"

namespace corvale_desktop::seam {

namespace {

// The answers start with room for 128 bytes.
template <class T>
std::expected<void, json::JsonWriteError> append_answer(std::string& out, const T& answer) {
  out.reserve(out.size() + 128);
  return json::append_json(out, answer);
}

}  // namespace

std::expected<void, json::JsonWriteError> write_session_telemetry_json(
    std::string& out, const corvale_core::session_telemetry::SessionTelemetry& telemetry) {
  return append_answer(out, telemetry);
}

std::expected<void, json::JsonWriteError> write_gps_track_json(std::string& out,
                                                               const corvale_core::gps_track::GpsTrackAnswer& track) {
  return append_answer(out, track);
}

std::expected<void, json::JsonWriteError> write_lap_telemetry_json(
    std::string& out, const corvale_core::telemetry_rows::LapTelemetry& telemetry) {
  return append_answer(out, telemetry);
}

}  // namespace corvale_desktop::seam
