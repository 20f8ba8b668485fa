#include "seam/telemetry.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/number.hpp"
#include "base/parallel.hpp"
#include "seam/answer.hpp"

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

// The keys of a lap's "channels" members as they stand between their quotes, and the room one
// member can take: its key, quotes, colon and comma, and the longest number.
struct LapKeys {
  std::vector<std::string> escaped;
  std::size_t member_room = 0;
};

LapKeys lap_keys(const LapColumns& lap) {
  LapKeys out;
  out.escaped.reserve(lap.keys.size());
  std::size_t longest = 0;
  for (const std::string& key : lap.keys) {
    std::string text;
    json::append_escaped(text, key);
    out.escaped.push_back(text.substr(1, text.size() - 2));
    longest = std::max(longest, out.escaped.back().size());
  }
  out.member_room = longest + 4 + json::kRealTextMax;
  return out;
}

void write_data_row(json::Writer& writer, json::RealTexts& texts, double elapsed_s, const LapColumns& lap,
                    const LapKeys& keys, std::size_t row) {
  writer.begin_object();
  writer.plain_key("elapsed_s");
  writer.real(elapsed_s);
  writer.plain_key("lap_number");
  writer.integer(lap.lap_number);
  writer.plain_key("gps_lat");
  write_real_or_null(writer, lap.coordinates[2 * row]);
  writer.plain_key("gps_lon");
  write_real_or_null(writer, lap.coordinates[2 * row + 1]);
  writer.plain_key("channels");
  writer.begin_object();
  const LapColumns::RowMembers members = lap.members(row);
  for (std::size_t m = members.begin; m < members.end; ++m) {
    writer.plain_key(keys.escaped[members.run->keys[m]]);
    writer.real(members.run->values[m], texts);
  }
  writer.end_object();
  writer.end_object();
}

// Room for the data rows from `first` up to `end`, so that their text grows once: each row's
// fields, and its members at their room.
std::size_t rows_room(const SessionTelemetryColumns& telemetry, std::span<const LapKeys> keys, std::size_t first,
                      std::size_t end) {
  std::size_t room = 0;
  for (std::size_t i = first; i < end; ++i) {
    const auto& sample = telemetry.samples[i];
    const LapColumns::RowMembers members = telemetry.laps[sample.lap].members(sample.row);
    room += 256 + (members.end - members.begin) * keys[sample.lap].member_room;
  }
  return room;
}

// The data rows from `first` up to `end`, comma between them and, after the first part, before
// them, in `room` bytes (at least 3) at most.
void write_data_rows(std::string& out, const SessionTelemetryColumns& telemetry, std::span<const LapKeys> keys,
                     std::size_t first, std::size_t end, std::size_t room) {
  // The comma before a later part's first row goes in first: the writer goes on from it.
  out.reserve(room);
  if (first > 0 && first < end) out.push_back(',');
  json::Writer writer(out);
  writer.reserve(room - out.size());
  json::RealTexts texts;
  for (std::size_t i = first; i < end; ++i) {
    const auto& sample = telemetry.samples[i];
    write_data_row(writer, texts, corvale_core::telemetry_rows::seconds_between(telemetry.base, sample.time),
                   telemetry.laps[sample.lap], keys[sample.lap], sample.row);
  }
}

// Rows are written in ranges of at least this many, in at most this many ranges: more ranges than
// threads, so that a thread that ends early takes the next.
constexpr std::size_t kRowsPerPart = 1'000;
constexpr std::size_t kMostParts = 32;

}  // namespace

std::vector<std::string> session_telemetry_body(const SessionTelemetryColumns& telemetry) {
  const std::size_t count = telemetry.samples.size();
  const std::size_t parts = std::max<std::size_t>(1, std::min(count / kRowsPerPart, kMostParts));
  std::vector<std::string> body(parts + 1);
  {
    json::Writer writer(body.front());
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

  std::vector<LapKeys> keys;
  keys.reserve(telemetry.laps.size());
  for (const LapColumns& lap : telemetry.laps) keys.push_back(lap_keys(lap));
  // Each part with room for its comma, and the last for the end of the answer.
  corvale_core::parallel::for_each_part(parts, [&](std::size_t part) {
    const std::size_t first = count * part / parts;
    const std::size_t end = count * (part + 1) / parts;
    write_data_rows(body[part + 1], telemetry, keys, first, end, rows_room(telemetry, keys, first, end) + 3);
  }, corvale_core::parallel::wide_threads());
  body.back().append("]}");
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
