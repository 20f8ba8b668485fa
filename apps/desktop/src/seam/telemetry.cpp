#include "seam/telemetry.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/parallel.hpp"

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

// The data rows from `first` up to `end`, comma between them.
void write_data_rows(std::string& out, const SessionTelemetryColumns& telemetry, std::size_t first,
                     std::size_t end) {
  // Room for every row at up to 26 bytes a value and its key, so that the text grows once.
  std::size_t room = 0;
  for (std::size_t i = first; i < end; ++i) room += 64 + telemetry.laps[telemetry.samples[i].lap].width() * 26;
  json::Writer writer(out);
  writer.reserve(room);
  for (std::size_t i = first; i < end; ++i) {
    const auto& sample = telemetry.samples[i];
    const LapColumns& lap = telemetry.laps[sample.lap];
    write_data_row(writer, corvale_core::telemetry_rows::seconds_between(telemetry.base, sample.time), lap,
                   lap.values.data() + sample.row * lap.width());
  }
}

// Rows are written in ranges of at least this many, in at most this many ranges: more ranges than
// threads, so that a thread that ends early takes the next.
constexpr std::size_t kRowsPerPart = 1'000;
constexpr std::size_t kMostParts = 32;

}  // namespace

std::vector<std::uint8_t> session_telemetry_body(const SessionTelemetryColumns& telemetry) {
  std::string head;
  {
    json::Writer writer(head);
    writer.begin_object();
    writer.plain_key("session_time");
    json::Codec<std::optional<std::string>>::write(writer, telemetry.session_time);
    writer.plain_key("driver_short_name");
    json::Codec<std::optional<std::string>>::write(writer, telemetry.driver_short_name);
    writer.plain_key("laps");
    json::Codec<std::vector<corvale_core::session_telemetry::SessionLapSpan>>::write(writer, telemetry.spans);
    writer.plain_key("data");
    writer.begin_array();
  }

  const std::size_t count = telemetry.samples.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min(count / kRowsPerPart, kMostParts));
  std::vector<std::string> texts(parts);
  corvale_core::parallel::for_each_part(parts, [&](std::size_t part) {
    write_data_rows(texts[part], telemetry, count * part / parts, count * (part + 1) / parts);
  }, corvale_core::parallel::wide_threads());

  std::size_t size = head.size() + 2;
  for (const std::string& text : texts) size += text.size() + 1;
  std::vector<std::uint8_t> body;
  body.reserve(size);
  const auto append = [&](std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    body.insert(body.end(), bytes, bytes + text.size());
  };
  append(head);
  for (std::size_t part = 0; part < parts; ++part) {
    if (part > 0 && !texts[part].empty()) append(",");
    append(texts[part]);
  }
  append("]}");
  return body;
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
