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

// A data row from its gathered values: "gps_lat" and "gps_lon" first, then one per channel.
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
  for (std::size_t c = 0; c < lap.channels.size(); ++c) {
    const double value = row[2 + c];
    if (value != value) continue;
    writer.key(lap.channels[c].key);
    writer.real(value);
  }
  writer.end_object();
  writer.end_object();
}

// Consecutive rows of one lap gathered at once, at most this many: their values stay in the cache
// until they are written.
constexpr std::size_t kRowsPerRun = 256;

// The values of the rows from `first` up to `end`, all of one lap, read out of its series channel
// by channel (each series forward) into `values`, a row after the other.
void gather_run(const SessionTelemetryColumns& telemetry, const LapColumns& lap, std::size_t first, std::size_t end,
                std::vector<double>& values) {
  const std::size_t width = lap.width();
  values.resize((end - first) * width);
  const auto column = [&](std::size_t c, const corvale_core::SeriesRef* series, bool finite_only) {
    for (std::size_t i = first; i < end; ++i) {
      values[(i - first) * width + c] = LapColumns::value_at(series, telemetry.samples[i].position, finite_only);
    }
  };
  column(0, lap.gps_lat, false);
  column(1, lap.gps_lon, false);
  for (std::size_t c = 0; c < lap.channels.size(); ++c) {
    column(2 + c, lap.channels[c].series, lap.channels[c].finite_only);
  }
}

// The data rows from `first` up to `end`, comma between them.
void write_data_rows(std::string& out, const SessionTelemetryColumns& telemetry, std::size_t first,
                     std::size_t end) {
  // Room for every row at up to 26 bytes a value and its key, so that the text grows once.
  std::size_t room = 0;
  for (std::size_t i = first; i < end; ++i) room += 64 + telemetry.laps[telemetry.samples[i].lap].width() * 26;
  json::Writer writer(out);
  writer.reserve(room);
  std::vector<double> values;
  for (std::size_t i = first; i < end;) {
    const std::size_t lap_index = telemetry.samples[i].lap;
    std::size_t run_end = i + 1;
    while (run_end < end && run_end - i < kRowsPerRun && telemetry.samples[run_end].lap == lap_index) ++run_end;
    const LapColumns& lap = telemetry.laps[lap_index];
    gather_run(telemetry, lap, i, run_end, values);
    const std::size_t width = lap.width();
    for (std::size_t r = i; r < run_end; ++r) {
      write_data_row(writer, corvale_core::telemetry_rows::seconds_between(telemetry.base, telemetry.samples[r].time),
                     lap, values.data() + (r - i) * width);
    }
    i = run_end;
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
