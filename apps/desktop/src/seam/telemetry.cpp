#include "seam/telemetry.hpp"

#include <vector>

namespace corvale_desktop::seam {

namespace {

// The answers start with room for 128 bytes.
template <class T>
std::expected<void, json::JsonWriteError> append_answer(std::string& out, const T& answer) {
  out.reserve(out.size() + 128);
  return json::append_json(out, answer);
}

using corvale_core::session_telemetry::LapColumns;
using corvale_core::session_telemetry::SessionTelemetryColumns;

// A value of a gathered row: NaN is none.
void write_real_or_null(json::Writer& writer, double value) {
  if (value == value) {
    writer.real(value);
  } else {
    writer.null_value();
  }
}

void write_data_row(json::Writer& writer, double elapsed_s, const LapColumns& lap, const double* row) {
  writer.begin_object();
  writer.plain_key("elapsed_s");
  writer.real(elapsed_s);
  writer.plain_key("lap_number");
  writer.integer(lap.lap_number);
  writer.plain_key("gps_lat");
  write_real_or_null(writer, row[0]);
  writer.plain_key("gps_lon");
  write_real_or_null(writer, row[1]);
  writer.plain_key("channels");
  writer.begin_object();
  for (std::size_t c = 0; c < lap.keys.size(); ++c) {
    const double value = row[2 + c];
    if (value != value) continue;
    writer.key(lap.keys[c]);
    writer.real(value);
  }
  writer.end_object();
  writer.end_object();
}

}  // namespace

void write_session_telemetry_json(std::string& out, const SessionTelemetryColumns& telemetry) {
  // Room for every row at up to 26 bytes a value and its key, so that the text grows once.
  std::size_t room = 128 + telemetry.spans.size() * 160;
  for (const auto& sample : telemetry.samples) room += 64 + telemetry.laps[sample.lap].width() * 26;

  json::Writer writer(out);
  writer.reserve(room);
  writer.begin_object();
  writer.plain_key("session_time");
  json::Codec<std::optional<std::string>>::write(writer, telemetry.session_time);
  writer.plain_key("driver_short_name");
  json::Codec<std::optional<std::string>>::write(writer, telemetry.driver_short_name);
  writer.plain_key("laps");
  json::Codec<std::vector<corvale_core::session_telemetry::SessionLapSpan>>::write(writer, telemetry.spans);
  writer.plain_key("data");
  writer.begin_array();
  for (const auto& sample : telemetry.samples) {
    const LapColumns& lap = telemetry.laps[sample.lap];
    write_data_row(writer, corvale_core::telemetry_rows::seconds_between(telemetry.base, sample.time), lap,
                   lap.values.data() + sample.row * lap.width());
  }
  writer.end_array();
  writer.end_object();
}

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
