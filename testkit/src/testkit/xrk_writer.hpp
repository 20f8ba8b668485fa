#pragma once

// Builds XRK chunk streams byte by byte, so a test shows the bytes that matter: header chunks,
// channel definitions with their value kinds, channel groups, sample records of every kind (group
// records too), lap chunks, GPS and GPS1 chunks, containers, and XRZ files through zlib. Chunk
// footers carry the payload's byte sum, as a logger writes them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

// Little-endian appenders.
void put_u16(Bytes& out, std::uint16_t value);
void put_u32(Bytes& out, std::uint32_t value);
void put_i32(Bytes& out, std::int32_t value);
// A signed integer in `width` bytes (1, 2, 4 or 8), two's complement.
void put_int(Bytes& out, std::int64_t value, unsigned width);
// An IEEE 754 single-precision number.
void put_f32(Bytes& out, float value);
// Text, cut or padded with NUL bytes to exactly `width` bytes.
void put_text(Bytes& out, std::string_view text, std::size_t width);

// One framed chunk: "<h", tag (NUL-padded to four bytes), length, header byte, ">", payload,
// "<", tag, the 16-bit byte sum of the payload, ">".
Bytes xrk_chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte = 0);

// The value kinds of a channel definition (offset 16): how its values are written.
namespace xrk_kind {
inline constexpr std::uint32_t none = 0;  // not given: the width code and flags say it
inline constexpr std::uint32_t half_float = 1;
inline constexpr std::uint32_t integer = 4;
inline constexpr std::uint32_t gps_record = 5;
inline constexpr std::uint32_t float32 = 9;
}  // namespace xrk_kind

// A "CHS" channel definition.
struct XrkChannelSpec {
  std::uint32_t number = 0;
  std::uint32_t value_kind = xrk_kind::none;
  std::string short_name;
  std::string long_name;
  std::uint32_t period_us = 0;        // sample period, microseconds
  std::uint32_t width_code = 2;       // sample width code
  std::string unit = "@AIM";          // unit text at offset 76 ("@AIM" derives it from the names)
  std::uint32_t flags = 0;            // value-format flags at offset 84
  std::size_t payload_bytes = 88;     // the definition's size, at least 64
};
Bytes xrk_channel_payload(const XrkChannelSpec& spec);

// A navigation solution as the logger's GPS records carry it, built from a geodetic position and
// a ground velocity.
struct XrkGpsSpec {
  std::uint32_t logger_ms = 0;
  double lat = 0.0;
  double lon = 0.0;
  double altitude = 0.0;
  double speed_kmh = 0.0;
  double heading_deg = 0.0;
  double climb_ms = 0.0;            // vertical speed, metres per second
  std::uint32_t time_of_week_ms = 0;
  std::uint16_t week = 0;           // 0: no GPS time
  std::uint32_t gps_time_field = 1; // the field at offset 8
  std::uint32_t position_accuracy = 15;  // tenths
  std::uint32_t speed_accuracy = 50;     // hundredths
  std::uint8_t satellites = 9;
};
Bytes xrk_gps_payload(const XrkGpsSpec& spec);

// A "GPS1" payload: the navigation solution and four more bytes.
Bytes xrk_gps1_payload(const XrkGpsSpec& spec);

// A "GRP" payload: the group's id, its member count and the members' channel numbers.
Bytes xrk_group_payload(std::uint16_t id, std::span<const std::uint16_t> channels);

// A "LAP" chunk payload: the letter, duration and end in milliseconds.
Bytes xrk_lap_payload(std::uint32_t duration_ms, std::uint32_t end_ms, char letter = 'L', std::uint8_t byte1 = 0);

// A "TRK" payload: the track name at offset 0 and, when given, the start position at 36 and 40.
Bytes xrk_track_payload(std::string_view name, std::optional<std::pair<double, double>> position);

// An "SRC" payload naming the logger with a number.
Bytes xrk_device_payload(std::uint32_t number);

// Writes a chunk stream. Chunks go into the innermost open container, or the top level.
class XrkWriter {
 public:
  XrkWriter& chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte = 0);
  // A text chunk ("TRK", "TMD", "TMT", "RCR", "NDV", "PDLT", "VEH", "CMP", "VTY"), the text
  // followed by a NUL unless `terminated` is false.
  XrkWriter& text(std::string_view tag, std::string_view text, bool terminated = true);
  XrkWriter& channel(const XrkChannelSpec& spec);
  XrkWriter& group(std::uint16_t id, std::span<const std::uint16_t> channels);
  XrkWriter& lap(std::uint32_t duration_ms, std::uint32_t end_ms, char letter = 'L');
  XrkWriter& gps(const XrkGpsSpec& spec);
  XrkWriter& gps1(const XrkGpsSpec& spec);
  // An "(S" record with an integer value of `width` bytes.
  XrkWriter& sample(std::uint16_t channel, std::uint32_t time_ms, std::int64_t value, unsigned width = 2);
  // An "(M" record of integer values of `width` bytes.
  XrkWriter& samples(std::uint16_t channel, std::uint32_t time_ms, std::span<const std::int64_t> values,
                     unsigned width = 2);
  // A "(G" record: the values of the group's members, each already written as its channel's
  // definition says (see put_f32, put_u16 for half-float bits, put_int).
  XrkWriter& group_record(std::uint16_t group, std::uint32_t time_ms, std::span<const std::uint8_t> values);
  // Any bytes, written as they are.
  XrkWriter& raw(std::span<const std::uint8_t> bytes);
  XrkWriter& raw(std::string_view bytes);

  // A "CNF" container holding what is written until the matching end.
  XrkWriter& begin_container();
  XrkWriter& end_container();

  // The stream (every container closed).
  Bytes bytes() const;

 private:
  Bytes& out() { return open_.empty() ? top_ : open_.back(); }
  Bytes top_;
  std::vector<Bytes> open_;
};

// A typical small recording: a container of two channel definitions ("RPM" number 1 and
// "Water Temp" number 2, both 10 Hz, 2-byte values) with header chunks.
XrkWriter xrk_with_channels();

// A car logger's channels, written into the open container: "Engine RPM" (number 20) and
// "Throttle Pos" (21) as float32 at 100 Hz in group 101, "Oil Temp" (22) as half floats and "Gear"
// (23) as 2-byte integers whose flags would read them as half floats, at 10 Hz in group 102, and
// "GPS Speed" (24), whose values are the GPS records'.
void xrk_car_channels(XrkWriter& writer);
inline constexpr std::uint16_t kXrkEngineGroup = 101;
inline constexpr std::uint16_t kXrkTemperatureGroup = 102;

// One GPS fix of a lap a minute around a 400 m circle near 45 N 10 E at 75 km/h, at `ms` on the
// logger's clock, in a "GPS1" chunk when `gps1` is set, else a "GPS" chunk.
void xrk_circle_gps(XrkWriter& writer, std::uint32_t ms, bool gps1);

// A session shaped like a real car logger's file of 3.9 MB: 81 channels in 14 groups at unrelated
// rates (100, 50, 25, 20, 10, 5, 2 and 1 Hz), the 50 Hz group 3 ms off the others' grid, float32 and
// 2-byte integer members, GPS in "GPS1" chunks at 10 Hz and a lap mark a minute: about 606,000
// values over 69,900 distinct instants in 466 s (3.48 MB). Each second's records are written group
// after group, so the file is in time order within a group but not across groups.
Bytes xrk_car_like_session();

// A car logger's file of two laps, shaped like a real one of 3.9 MB: 81 channels in 12 groups, 70
// of them with samples (32 float32 channels at 100 Hz, the others at 50 down to 1 Hz, the 50 Hz
// group 3 ms off the others' grid) and 11 defined but never recorded, GPS in "GPS1" chunks at
// 10 Hz, over 180.2 s: a 9.6 s out lap and a 170.6 s lap, so the timed lap is 95 % of the session.
Bytes xrk_car_two_lap_session();

// A car logger's file of two laps shaped like a real one whose channels are sampled at unrelated
// instants: over 180.2 s (a 9.6 s out lap and a 170.6 s lap, 95 % of the session), 84 channels in
// 12 groups at 100, 50, 25, 20, 10, 5, 2 and 1 Hz, 11 of them never recorded, the slower groups
// mostly off the 100 Hz grid, so that about 25,000 distinct instants each hold only the few
// channels sampled then; GPS in "GPS1" chunks at 10 Hz.
Bytes xrk_car_sparse_two_lap_session();

// A car logger's file of two laps of the size and shape of a real one: 3.9 MB over 180.2 s (a
// 9.6 s out lap and a 170.6 s lap), 101 channels in 15 groups at 100, 50, 25, 20, 10, 5, 2 and 1 Hz,
// 11 of them never recorded, two of the five 100 Hz groups 5 ms off the other three and every
// slower group off all their instants, so that about 57,000 distinct instants each hold a share of
// the channels (the stored series mostly gaps); GPS in "GPS1" chunks at 10 Hz.
Bytes xrk_car_real_size_two_lap_session();

// An ".xrz": the bytes as one zlib stream.
Bytes zlib_compress(std::span<const std::uint8_t> bytes, int level = 6);
// A zlib stream that inflates to `count` zero bytes, made without holding them.
Bytes zlib_zeros(std::uint64_t count);

}  // namespace testkit
