#pragma once

// Builds XRK chunk streams byte by byte, so a test shows the bytes that matter: header chunks,
// channel definitions, sample records of every kind, lap chunks and GPS chunks, containers, and
// XRZ files through zlib.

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
// Text, cut or padded with NUL bytes to exactly `width` bytes.
void put_text(Bytes& out, std::string_view text, std::size_t width);

// One framed chunk: "<h", tag (NUL-padded to four bytes), length, header byte, ">", payload,
// "<", tag, the 16-bit byte sum of the payload, ">".
Bytes xrk_chunk(std::string_view tag, std::span<const std::uint8_t> payload, std::uint8_t header_byte = 0);

// A "CHS" channel definition.
struct XrkChannelSpec {
  std::uint32_t number = 0;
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
  XrkWriter& text(std::string_view tag, std::string_view text);  // "TRK", "TMD", "TMT", "RCR", "NDV", "PDLT"
  XrkWriter& channel(const XrkChannelSpec& spec);
  XrkWriter& lap(std::uint32_t duration_ms, std::uint32_t end_ms, char letter = 'L');
  XrkWriter& gps(const XrkGpsSpec& spec);
  // An "(S" record with an integer value of `width` bytes.
  XrkWriter& sample(std::uint16_t channel, std::uint32_t time_ms, std::int64_t value, unsigned width = 2);
  // An "(M" record of integer values of `width` bytes.
  XrkWriter& samples(std::uint16_t channel, std::uint32_t time_ms, std::span<const std::int64_t> values,
                     unsigned width = 2);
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

// An ".xrz": the bytes as one zlib stream.
Bytes zlib_compress(std::span<const std::uint8_t> bytes, int level = 6);
// A zlib stream that inflates to `count` zero bytes, made without holding them.
Bytes zlib_zeros(std::uint64_t count);

}  // namespace testkit
