#include "seam/telemetry.hpp"

#include <algorithm>
#include <mutex>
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

// The data rows from `first` up to `end`, comma between them, in `room` bytes at most.
void write_data_rows(std::string& out, const SessionTelemetryColumns& telemetry, std::span<const LapKeys> keys,
                     std::size_t first, std::size_t end, std::size_t room) {
  json::Writer writer(out);
  writer.reserve(room);
  json::RealTexts texts;
  for (std::size_t i = first; i < end; ++i) {
    const auto& sample = telemetry.samples[i];
    write_data_row(writer, texts, corvale_core::telemetry_rows::seconds_between(telemetry.base, sample.time),
                   telemetry.laps[sample.lap], keys[sample.lap], sample.row);
  }
}

// The parts' texts joined into the body in their order while further parts are still being
// written: the thread that ends a part appends every ended part up to the first one not yet
// ended, unless another thread is appending, which then takes it too. The body has room for all.
class PartJoiner {
 public:
  PartJoiner(std::vector<std::uint8_t>& body, std::size_t parts) : body_(body), texts_(parts), ended_(parts, false) {}

  std::string& text(std::size_t part) { return texts_[part]; }

  void ended(std::size_t part) {
    {
      const std::lock_guard lock(mutex_);
      ended_[part] = true;
      if (joining_) return;
      joining_ = true;
    }
    for (;;) {
      const std::size_t first = joined_;
      const std::size_t end = ended_run_end();
      if (end == first) return;
      for (std::size_t i = first; i < end; ++i) {
        if (i > 0 && !texts_[i].empty()) append_to_body(body_, ",");
        append_to_body(body_, texts_[i]);
        std::string().swap(texts_[i]);
      }
      joined_ = end;
    }
  }

 private:
  // The end of the run of ended parts from joined_ on; when it is empty the joining stops.
  std::size_t ended_run_end() {
    const std::lock_guard lock(mutex_);
    std::size_t end = joined_;
    while (end < ended_.size() && ended_[end]) ++end;
    if (end == joined_) joining_ = false;
    return end;
  }

  std::vector<std::uint8_t>& body_;
  std::vector<std::string> texts_;
  std::mutex mutex_;
  std::vector<bool> ended_;
  bool joining_ = false;
  // Touched only by the thread that is joining.
  std::size_t joined_ = 0;
};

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
  std::vector<LapKeys> keys;
  keys.reserve(telemetry.laps.size());
  for (const LapColumns& lap : telemetry.laps) keys.push_back(lap_keys(lap));
  std::vector<std::size_t> rooms(parts);
  std::size_t room = head.size() + parts + 2;
  for (std::size_t part = 0; part < parts; ++part) {
    rooms[part] = rows_room(telemetry, keys, count * part / parts, count * (part + 1) / parts);
    room += rooms[part];
  }
  // Only the bytes written take memory: the room past them is never touched.
  std::vector<std::uint8_t> body;
  body.reserve(room);
  append_to_body(body, head);
  PartJoiner joiner(body, parts);
  corvale_core::parallel::for_each_part(parts, [&](std::size_t part) {
    write_data_rows(joiner.text(part), telemetry, keys, count * part / parts, count * (part + 1) / parts,
                    rooms[part]);
    joiner.ended(part);
  }, corvale_core::parallel::wide_threads());
  append_to_body(body, "]}");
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
