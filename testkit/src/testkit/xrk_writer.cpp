/*
 * Assembles telemetry test files in memory as flat little-endian byte vectors. The put functions
 * append single fields, the payload functions lay out one chunk's content from them, and xrk_chunk
 * frames a payload with its length and byte sum. XrkWriter joins framed chunks and bare "("
 * records in one stream, keeping a stack of open containers whose innermost buffer receives what
 * is written. The session builders drive that writer: definitions go into a container, which is
 * closed before the time-stamped records follow at the top level. The zlib functions stand apart
 * and turn bytes into compressed streams.
 */
#include "testkit/xrk_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <string>

namespace testkit {

// The narrowing cast keeps the low eight bits, so the low byte goes first: 0x1234 is written as 34
// 12.
void put_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_i32(Bytes& out, std::int32_t value) { put_u32(out, static_cast<std::uint32_t>(value)); }

// Converting to unsigned first keeps the two's complement bits and makes the shifts well defined:
// -2 in two bytes is FE FF. Bytes above `width` are dropped without a check, so 70,000 in two
// bytes reads back as 4,464. A width over 8 would shift past the 64 bits.
void put_int(Bytes& out, std::int64_t value, unsigned width) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Copies the number's bit pattern and does not convert its value: 1.0f is written as 00 00 80 3F.
void put_f32(Bytes& out, float value) { put_u32(out, std::bit_cast<std::uint32_t>(value)); }

// Text that fills the width gets no closing NUL, and longer text is cut silently. The fixed width
// is what keeps the offsets of later fields constant.
void put_padded_text(Bytes& out, std::string_view text, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}

// The framing adds 20 bytes: 12 before the payload and 8 after it. A tag longer than four
// characters is cut in both places.
Bytes xrk_chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte) {
  Bytes out;
  out.reserve(payload.size() + 20);
  out.push_back('<');
  out.push_back('h');
  put_padded_text(out, tag, 4);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  out.push_back(header_byte);
  out.push_back('>');
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back('<');
  put_padded_text(out, tag, 4);
  // The sum wraps at 65,536 and covers the payload alone, not the tag, length or header byte. For
  // a payload of FF 02 it is 257, written as 01 01.
  std::uint16_t sum = 0;
  for (std::uint8_t b : payload) sum = static_cast<std::uint16_t>(sum + b);
  put_u16(out, sum);
  out.push_back('>');
  return out;
}

// Field order is the format here: the widths add up to the value kind at 16, the names at 24 and
// 32, the period at 64, the width code at 72, the unit at 76 and the flags at 84. Inserting or
// resizing a field moves everything after it.
Bytes xrk_channel_payload(const XrkChannelSpec& spec) {
  Bytes out;
  put_u32(out, spec.number);
  put_padded_text(out, "", 12);
  put_u32(out, spec.value_kind);
  put_padded_text(out, "", 4);
  put_padded_text(out, spec.short_name, 8);
  put_padded_text(out, spec.long_name, 32);
  put_u32(out, spec.period_us);
  put_u32(out, 0);
  put_u32(out, spec.width_code);
  put_padded_text(out, spec.unit, 8);
  put_u32(out, spec.flags);
  // The fields above fill 88 bytes. A smaller size cuts the last ones off, so 64 ends the
  // definition right after the long name, and a larger one appends zeros.
  out.resize(spec.payload_bytes, 0);
  return out;
}

// Turns latitude, longitude and height into earth-centred x, y, z, and the ground velocity into
// the same axes, then writes 52 bytes. At 0 N 0 E and zero altitude, x is 637,813,700 cm and y and
// z are 0.
Bytes xrk_gps_payload(const XrkGpsSpec& spec) {
  // The ellipsoid's equatorial radius in metres and its squared eccentricity.
  constexpr double a = 6'378'137.0;
  constexpr double e2 = 0.00669437999014;
  const double phi = spec.lat * std::numbers::pi / 180.0;
  const double lambda = spec.lon * std::numbers::pi / 180.0;
  // The radius of curvature across the meridian. It grows with latitude because the ellipsoid is
  // flattened, which is also why z below scales it by 1 - e2 while x and y do not.
  const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  const double x = (n + spec.altitude) * std::cos(phi) * std::cos(lambda);
  const double y = (n + spec.altitude) * std::cos(phi) * std::sin(lambda);
  const double z = (n * (1.0 - e2) + spec.altitude) * std::sin(phi);
  // Kilometres per hour become metres per second: 36 km/h is 10 m/s.
  const double ground = spec.speed_kmh / 3.6;
  const double heading = spec.heading_deg * std::numbers::pi / 180.0;
  // Heading runs clockwise from north, so the sine gives the east part and the cosine the north
  // part; 90 degrees is due east.
  const double east = ground * std::sin(heading);
  const double north = ground * std::cos(heading);
  const double up = spec.climb_ms;
  // Rotates the local east, north and up components into the earth-centred axes. At 0 N 0 E, east
  // is +y, north is +z and up is +x.
  const double vx = -std::sin(lambda) * east - std::sin(phi) * std::cos(lambda) * north +
                    std::cos(phi) * std::cos(lambda) * up;
  const double vy = std::cos(lambda) * east - std::sin(phi) * std::sin(lambda) * north +
                    std::cos(phi) * std::sin(lambda) * up;
  const double vz = std::cos(phi) * north + std::sin(phi) * up;
  // Serves positions and speeds alike, giving centimetres and centimetres per second. A signed
  // 32-bit count of centimetres reaches about 21,474 km, well beyond the earth's radius but not
  // high orbits.
  const auto centi = [](double metres) { return static_cast<std::int32_t>(std::lround(metres * 100.0)); };

  Bytes out;
  put_u32(out, spec.logger_ms);
  put_u32(out, spec.time_of_week_ms);
  put_u32(out, spec.gps_time_field);
  put_u16(out, spec.week);
  out.push_back(0);
  out.push_back(0);
  put_i32(out, centi(x));
  put_i32(out, centi(y));
  put_i32(out, centi(z));
  put_u32(out, spec.position_accuracy);
  put_i32(out, centi(vx));
  put_i32(out, centi(vy));
  put_i32(out, centi(vz));
  put_u32(out, spec.speed_accuracy);
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  out.push_back(spec.satellites);
  return out;
}

// Shares the first 52 bytes with the plain payload, so a change to that layout changes both kinds
// of chunk; this one is 56 bytes long.
Bytes xrk_gps1_payload(const XrkGpsSpec& spec) {
  Bytes out = xrk_gps_payload(spec);
  put_u32(out, 0x00034ae0);  // a field the readers do not use
  return out;
}

// The order of `channels` is the order in which a group record must hold its values. The count is
// 16 bits wide and wraps beyond 65,535 members.
Bytes xrk_group_payload(std::uint16_t id, std::span<const std::uint16_t> channels) {
  Bytes out;
  put_u16(out, id);
  put_u16(out, static_cast<std::uint16_t>(channels.size()));
  for (std::uint16_t channel : channels) put_u16(out, channel);
  return out;
}

// Twenty bytes in all, with the duration at 4 and the end time at 16. The lap's start is not
// stored; it follows as end minus duration.
Bytes xrk_lap_payload(std::uint32_t duration_ms, std::uint32_t end_ms, char letter, std::uint8_t byte1) {
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(letter));
  out.push_back(byte1);
  put_u16(out, 0);
  put_u32(out, duration_ms);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, end_ms);
  return out;
}

// Without a position the payload stops after the 32-byte name, so its length tells the two forms
// apart.
Bytes xrk_track_payload(std::string_view name, std::optional<std::pair<double, double>> position) {
  Bytes out;
  put_padded_text(out, name, 32);
  if (position) {
    put_u32(out, 0);
    // Degrees are stored in units of 1e-7: 45.0 becomes 450,000,000. The 32-bit limit lies near
    // 214 degrees, so longitudes up to 180 fit.
    put_i32(out, static_cast<std::int32_t>(std::lround(position->first * 10'000'000.0)));
    put_i32(out, static_cast<std::int32_t>(std::lround(position->second * 10'000'000.0)));
  }
  return out;
}

// The number sits at offset 6, unaligned, after the three letters and three zero bytes.
Bytes xrk_device_payload(std::uint32_t number) {
  Bytes out{'i', 'd', 'n', 0, 0, 0};
  put_u32(out, number);
  return out;
}

// The frame is complete before the stream is touched, so a payload that views the writer's own
// bytes is still read correctly even if the append reallocates them.
XrkWriter& XrkWriter::chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte) {
  const Bytes framed = xrk_chunk(tag, payload, header_byte);
  out().insert(out().end(), framed.begin(), framed.end());
  return *this;
}

// The closing NUL is part of the payload, so the chunk's length counts it: "Ada" is stored as four
// bytes.
XrkWriter& XrkWriter::text(std::string_view tag, std::string_view text, bool terminated) {
  Bytes payload(text.begin(), text.end());
  if (terminated) payload.push_back(0);
  return chunk(tag, payload);
}

XrkWriter& XrkWriter::channel(const XrkChannelSpec& spec) { return chunk("CHS", xrk_channel_payload(spec)); }

XrkWriter& XrkWriter::group(std::uint16_t id, std::span<const std::uint16_t> channels) {
  return chunk("GRP", xrk_group_payload(id, channels));
}

XrkWriter& XrkWriter::lap(std::uint32_t duration_ms, std::uint32_t end_ms, char letter) {
  return chunk("LAP", xrk_lap_payload(duration_ms, end_ms, letter));
}

XrkWriter& XrkWriter::gps(const XrkGpsSpec& spec) { return chunk("GPS", xrk_gps_payload(spec)); }

XrkWriter& XrkWriter::gps1(const XrkGpsSpec& spec) { return chunk("GPS1", xrk_gps1_payload(spec)); }

// Records carry neither a length nor a byte sum, and the value's width is not written either.
// `width` therefore has to agree with the channel's definition, or a reader looks for the closing
// bracket in the wrong place. With two bytes the record is 11 bytes long.
XrkWriter& XrkWriter::sample(std::uint16_t channel, std::uint32_t time_ms, std::int64_t value, unsigned width) {
  Bytes& o = out();
  o.push_back('(');
  o.push_back('S');
  put_u32(o, time_ms);
  put_u16(o, channel);
  put_int(o, value, width);
  o.push_back(')');
  return *this;
}

// One time stamp covers the whole run; the spacing of the later values has to come from the
// channel's period.
XrkWriter& XrkWriter::samples(std::uint16_t channel, std::uint32_t time_ms, std::span<const std::int64_t> values,
                              unsigned width) {
  Bytes& o = out();
  o.push_back('(');
  o.push_back('M');
  put_u32(o, time_ms);
  put_u16(o, channel);
  // The count is 16 bits wide, while the loop below writes every value. Beyond 65,535 values the
  // two would disagree.
  put_u16(o, static_cast<std::uint16_t>(values.size()));
  for (std::int64_t value : values) put_int(o, value, width);
  o.push_back(')');
  return *this;
}

// The values go in unchecked and without a count. Their order and widths must match the group's
// member list and those channels' definitions.
XrkWriter& XrkWriter::group_record(std::uint16_t group, std::uint32_t time_ms, std::span<const std::uint8_t> values) {
  Bytes& o = out();
  o.push_back('(');
  o.push_back('G');
  put_u32(o, time_ms);
  put_u16(o, group);
  o.insert(o.end(), values.begin(), values.end());
  o.push_back(')');
  return *this;
}

// No framing or checks are applied, which lets a caller place damaged or unusual bytes at an exact
// spot in the stream.
XrkWriter& XrkWriter::raw(std::span<const std::uint8_t> bytes) {
  out().insert(out().end(), bytes.begin(), bytes.end());
  return *this;
}

XrkWriter& XrkWriter::raw(std::string_view bytes) {
  out().insert(out().end(), bytes.begin(), bytes.end());
  return *this;
}

// Pushes an empty buffer that collects later writes. Nothing reaches the enclosing stream until
// the matching end, since the chunk header needs the final length.
XrkWriter& XrkWriter::begin_container() {
  open_.emplace_back();
  return *this;
}

// Throws std::logic_error when there is nothing to close.
XrkWriter& XrkWriter::end_container() {
  if (open_.empty()) throw std::logic_error("no container is open");
  // The buffer must leave the stack before chunk() runs, because chunk() writes to the innermost
  // open one. Popping first sends the finished container to its parent, or to the top level.
  Bytes payload = std::move(open_.back());
  open_.pop_back();
  return chunk("CNF", payload);
}

// Closes the containers on a copy, innermost first, so this writer keeps its open ones and can go
// on. Each call copies all that was written so far.
Bytes XrkWriter::bytes() const {
  XrkWriter closed = *this;
  while (!closed.open_.empty()) closed.end_container();
  return closed.top_;
}

// The container is already closed on return, so samples the caller adds land after it at the top
// level.
XrkWriter xrk_with_channels() {
  XrkWriter writer;
  writer.begin_container()
      .channel({.number = 1, .short_name = "RPM", .long_name = "RPM", .period_us = 100'000})
      .channel({.number = 2, .short_name = "WatT", .long_name = "Water Temp", .period_us = 100'000})
      .text("TRK", "Lonato")
      .text("TMD", "2024-03-07")
      .text("TMT", "14:05:00")
      .text("RCR", "Ada")
      .end_container();
  return writer;
}

// Neither opens nor closes a container; the caller does both. Records of the engine group then
// need 4 + 4 value bytes and those of the temperature group 2 + 2. Channel 24 belongs to no group.
void xrk_car_channels(XrkWriter& writer) {
  writer
      .channel({.number = 20, .value_kind = xrk_kind::float32, .short_name = "RPM", .long_name = "Engine RPM",
                .period_us = 10'000, .width_code = 4})
      .channel({.number = 21, .value_kind = xrk_kind::float32, .short_name = "TPS", .long_name = "Throttle Pos",
                .period_us = 10'000, .width_code = 4})
      .channel({.number = 22, .value_kind = xrk_kind::half_float, .short_name = "OilT", .long_name = "Oil Temp",
                .period_us = 100'000, .width_code = 2})
      .channel({.number = 23, .value_kind = xrk_kind::integer, .short_name = "Gear", .long_name = "Gear",
                .period_us = 100'000, .width_code = 2, .flags = 6})
      .channel({.number = 24, .value_kind = xrk_kind::gps_record, .short_name = "GPSS", .long_name = "GPS Speed",
                .period_us = 100'000, .width_code = 4})
      .group(kXrkEngineGroup, std::vector<std::uint16_t>{20, 21})
      .group(kXrkTemperatureGroup, std::vector<std::uint16_t>{22, 23});
}

void xrk_circle_gps(XrkWriter& writer, std::uint32_t ms, bool gps1) {
  // One turn takes 60,000 ms. At 15,000 ms the angle is a quarter turn, giving 45.0018 N 10.0025
  // E, and at each full minute the position is back at 45 N 10 E.
  const double angle = ms / 1000.0 / 60.0 * 2.0 * 3.141592653589793;
  const XrkGpsSpec spec{.logger_ms = ms,
                        .lat = 45.0 + 0.0018 * std::sin(angle),
                        .lon = 10.0 + 0.0025 * (1.0 - std::cos(angle)),
                        .speed_kmh = 75.0,
                        .heading_deg = std::fmod(angle * 180.0 / 3.141592653589793, 360.0) - 180.0,
                        .time_of_week_ms = 200'000'000 + ms,
                        .week = 2300,
                        .gps_time_field = 200'000'000 + ms};
  if (gps1) {
    writer.gps1(spec);
  } else {
    writer.gps(spec);
  }
}

namespace {

// One group of a car-shaped session: its member count, rate, offset from the second's start and
// member type; a group recorded at 0 Hz is defined but never written.
struct CarGroupShape {
  // Also sets the size of a group record: members times 4 bytes for float32, or times 2 for
  // integers.
  std::uint16_t members;
  // Must divide 1000 evenly, since the step between records is a whole number of milliseconds.
  std::uint32_t rate_hz;
  // Kept below the step, so that a group's last record stays within its own second.
  std::uint32_t offset_ms;
  bool float32;
};

// A lap mark: the lap's duration and its end on the logger's clock.
struct CarLapMark {
  std::uint32_t duration_ms;
  std::uint32_t end_ms;
  char letter;
};

// The groups' channels numbered from 1 in group 100, 101, ..., header chunks, then each second's
// records group after group with GPS fixes at 10 Hz, each lap mark after the fix at its end, until
// `duration_ms`.
Bytes car_shaped_session(std::uint32_t duration_ms, std::span<const CarGroupShape> groups,
                         std::span<const CarLapMark> laps, std::pair<double, double> track_position) {
  XrkWriter writer;
  writer.begin_container();
  // Runs on across the groups and is not reset for each, so no two channels share a number.
  std::uint16_t number = 1;
  for (std::uint16_t g = 0; g < groups.size(); ++g) {
    // Stands in for a rate of 0, which would otherwise divide by zero in the period below. A group
    // that is not recorded is thus defined with a period of one second; at 100 Hz the period is
    // 10,000 microseconds.
    const std::uint32_t period_hz = std::max<std::uint32_t>(groups[g].rate_hz, 1);
    std::vector<std::uint16_t> members;
    for (std::uint16_t m = 0; m < groups[g].members; ++m, ++number) {
      writer.channel({.number = number,
                      .value_kind = groups[g].float32 ? xrk_kind::float32 : xrk_kind::integer,
                      .short_name = "C" + std::to_string(number),
                      .long_name = "Sensor " + std::to_string(number),
                      .period_us = 1'000'000 / period_hz,
                      .width_code = groups[g].float32 ? 4u : 2u});
      members.push_back(number);
    }
    // The id is rebuilt as 100 + g when records are written, and both places have to agree.
    writer.group(static_cast<std::uint16_t>(100 + g), members);
  }
  writer.chunk("TRK", xrk_track_payload("Lonato", track_position))
      .text("TMD", "2024-03-07")
      .text("TMT", "09:00:00")
      .text("RCR", "Endurance")
      .end_container();

  Bytes values;
  for (std::uint32_t second = 0; second * 1000 < duration_ms; ++second) {
    for (std::uint16_t g = 0; g < groups.size(); ++g) {
      // Must come before the division below, which a rate of 0 would break.
      if (groups[g].rate_hz == 0) continue;
      const std::uint32_t step_ms = 1000 / groups[g].rate_hz;
      for (std::uint32_t i = 0; i < groups[g].rate_hz; ++i) {
        // For 50 Hz with an offset of 3 the step is 20, so second 2 gives 2003, 2023 and so on up
        // to 2983.
        const std::uint32_t ms = second * 1000 + i * step_ms + groups[g].offset_ms;
        // Matters in a last, partial second: with a duration of 180,200 ms, a 100 Hz group without
        // offset stops after 180,190.
        if (ms >= duration_ms) break;
        values.clear();
        for (std::uint16_t m = 0; m < groups[g].members; ++m) {
          // A sine within ±1000 fits a two-byte integer. The group and member shift its phase, so
          // channels differ from one another, and the result is the same on each run.
          const double value = 1000.0 * std::sin(ms / 1000.0 + g + m * 0.1);
          if (groups[g].float32) {
            put_f32(values, static_cast<float>(value));
          } else {
            put_int(values, static_cast<std::int64_t>(value), 2);
          }
        }
        writer.group_record(static_cast<std::uint16_t>(100 + g), ms, values);
      }
    }
    // The fixes of a second come after all its group records, so time steps back here, as it does
    // between groups.
    for (std::uint32_t ms = second * 1000; ms < std::min((second + 1) * 1000, duration_ms); ms += 100) {
      xrk_circle_gps(writer, ms, true);
      for (const CarLapMark& lap : laps) {
        // The window is half open, so a mark cannot be written after two neighbouring fixes. One
        // ending at 9,600 follows the fix at 9,600, and not the one at 9,500.
        if (lap.end_ms >= ms && lap.end_ms < ms + 100) writer.lap(lap.duration_ms, lap.end_ms, lap.letter);
      }
    }
  }
  // These chunks follow all the records, so a reader that stops at the first record misses them.
  // The vehicle text has no closing NUL, unlike the other two.
  return writer.text("VEH", "GT3 Cup", false).text("CMP", "Club Cup").text("VTY", "Q1").bytes();
}

}  // namespace

// The track position equals the point the GPS circle passes at each full minute, which is where
// the lap marks are set.
Bytes xrk_car_like_session() {
  constexpr std::uint32_t kDurationS = 466;
  constexpr CarGroupShape kGroups[] = {{6, 100, 0, true}, {6, 50, 3, true},  {8, 20, 0, false}, {4, 25, 0, true},
                                       {6, 10, 0, false}, {6, 5, 0, true},   {6, 2, 0, false},  {6, 1, 0, true},
                                       {6, 1, 10, false}, {6, 1, 20, true},  {6, 1, 30, false}, {5, 1, 40, true},
                                       {5, 1, 50, false}, {5, 1, 60, true}};
  std::vector<CarLapMark> laps;
  // Gives seven marks, from 60,000 to 420,000 ms; the last 46 seconds have none. The first mark
  // gets its own letter.
  for (std::uint32_t end = 60'000; end < kDurationS * 1000; end += 60'000) {
    laps.push_back({60'000, end, end == 60'000 ? 'W' : 'L'});
  }
  return car_shaped_session(kDurationS * 1000, kGroups, laps, {45.0, 10.0});
}

Bytes xrk_car_two_lap_session() {
  constexpr std::uint32_t kDurationMs = 180'200;
  // The last group has a rate of 0: its 11 channels are defined but get no records.
  constexpr CarGroupShape kGroups[] = {{8, 100, 0, true}, {8, 100, 0, true},  {8, 100, 0, true}, {8, 100, 0, true},
                                       {8, 50, 3, true},  {8, 20, 0, false},  {6, 25, 0, true},  {8, 10, 0, false},
                                       {4, 5, 0, true},   {2, 2, 0, false},   {2, 1, 0, true},   {11, 0, 0, true}};
  constexpr CarLapMark kLaps[] = {{9'600, 9'600, 'W'}, {170'600, 180'200, 'L'}};
  // The track's position is off the circle, so the out lap keeps the logger's start.
  return car_shaped_session(kDurationMs, kGroups, kLaps, {45.01, 10.0});
}

Bytes xrk_car_sparse_two_lap_session() {
  constexpr std::uint32_t kDurationMs = 180'200;
  // The offsets of the 20 Hz and slower groups are not multiples of 10 while their steps are, so
  // those groups miss the 100 Hz instants throughout. The 50 and 25 Hz groups have no offset and
  // fall on them.
  constexpr CarGroupShape kGroups[] = {{8, 100, 0, true}, {8, 50, 0, true}, {8, 25, 0, true}, {8, 20, 7, false},
                                       {8, 10, 4, false}, {6, 5, 2, true},  {6, 2, 6, false}, {6, 1, 8, true},
                                       {6, 1, 9, false},  {5, 1, 11, true}, {4, 1, 13, false}, {11, 0, 0, true}};
  constexpr CarLapMark kLaps[] = {{9'600, 9'600, 'W'}, {170'600, 180'200, 'L'}};
  return car_shaped_session(kDurationMs, kGroups, kLaps, {45.01, 10.0});
}

Bytes xrk_car_real_size_two_lap_session() {
  constexpr std::uint32_t kDurationMs = 180'200;
  // The 100 Hz groups at offsets 0 and 5 together occupy the multiples of 5 ms. The slower groups
  // have steps that are multiples of 5 and offsets that are not, so they never meet them. Keep
  // this in mind when changing an offset.
  constexpr CarGroupShape kGroups[] = {
      {6, 100, 0, true}, {6, 100, 0, true}, {6, 100, 0, true}, {6, 100, 5, true}, {6, 100, 5, true},
      {8, 50, 3, true},  {8, 25, 7, true},  {8, 20, 4, false}, {8, 10, 2, false}, {6, 5, 6, true},
      {6, 2, 9, false},  {6, 1, 1, true},   {6, 1, 8, false},  {4, 1, 11, true},  {11, 0, 0, true}};
  constexpr CarLapMark kLaps[] = {{9'600, 9'600, 'W'}, {170'600, 180'200, 'L'}};
  return car_shaped_session(kDurationMs, kGroups, kLaps, {45.01, 10.0});
}

Bytes zlib_compress(std::span<const std::uint8_t> bytes, int level) {
  // `size` goes in as the room available and comes back as the length used. compressBound gives
  // the worst case, so incompressible input fits too, and the vector is cut to the real length
  // afterwards.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), level) != Z_OK) {
    throw std::runtime_error("zlib compression failed");
  }
  out.resize(size);
  return out;
}

// Feeds one shared block of zeros again and again, so only the compressed output grows with
// `count`.
Bytes zlib_zeros(std::uint64_t count) {
  z_stream stream{};
  if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("zlib compression failed");
  const Bytes zeros(1 << 20, 0);
  Bytes out;
  std::uint8_t window[1 << 16];
  int flush = Z_NO_FLUSH;
  // Runs at least once, so a count of 0 still yields a complete, empty stream.
  do {
    const std::uint64_t take = std::min<std::uint64_t>(count, zeros.size());
    count -= take;
    // The finish flag has to go with the last block, since it makes zlib write the stream's end.
    // For 2.5 MiB the blocks are 1, 1 and 0.5 MiB, and the third carries it.
    flush = count == 0 ? Z_FINISH : Z_NO_FLUSH;
    // The cast is needed because zlib declares its input pointer non-const; deflate only reads
    // through it.
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(take);
    // A completely filled window means more output may be waiting, so deflate is called again
    // until it leaves room. Leaving earlier would lose output or drop unread input when the next
    // block is set.
    do {
      stream.next_out = window;
      stream.avail_out = sizeof window;
      deflate(&stream, flush);
      out.insert(out.end(), window, window + (sizeof window - stream.avail_out));
    } while (stream.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&stream);
  return out;
}

}  // namespace testkit
