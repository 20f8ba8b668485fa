#pragma once

// The reader of the logger's chunked recording (".xrk", and ".xrz" once inflated): the chunk
// stream, the header chunks, channel definitions, sample records, lap marks and GPS chunks, the
// row table that merges channels and GPS on one time axis, the lap assembly, and the quick
// summary taken before an import. Readers are plain functions of the bytes and keep no state.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "aim_navsol.hpp"
#include "geo.hpp"
#include "parser.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// Chunk stream

// One chunk of the stream. Borrows the payload from the walked bytes.
struct XrkChunk {
  std::span<const std::uint8_t> payload;
  std::uint64_t offset = 0;  // absolute offset of the chunk's first byte
  std::array<std::uint8_t, 4> tag_bytes{};
  std::uint8_t header_byte = 0;

  // The tag text ("CHS", "LAP", "GPS", ...), as `read_xrk_text_field` gives it.
  std::string_view tag() const { return {tag_text_.data(), tag_length_}; }
  void set_tag_text(std::string_view text);

 private:
  std::array<char, 12> tag_text_{};  // four bytes decode to at most four replacement characters
  std::uint8_t tag_length_ = 0;
};

// A chunk read at a position and the position after it.
struct XrkChunkRead {
  XrkChunk chunk;
  std::size_t next = 0;
};

// Reads one chunk at `position`; the error is the message that names what is wrong.
std::expected<XrkChunkRead, std::string> read_xrk_chunk_header(std::span<const std::uint8_t> bytes,
                                                               std::size_t position, std::uint64_t base_offset);

// The chunks of a file: a long session has hundreds of thousands.
using XrkChunkList = bulk_memory::BulkVector<XrkChunk>;

// Walks a chunk stream (a whole file, or a container's payload), appending every chunk to the
// list: children of a container before the container. A tolerant walk steps over bytes between
// chunks and skips damaged candidates after the first chunk; a strict walk accepts only chunks.
std::expected<void, ParseError> walk_xrk_chunks(std::span<const std::uint8_t> bytes, std::uint64_t base_offset,
                                                bool strict, unsigned depth, XrkChunkList& chunks);

// "Malformed chunked XRK: {message}" as an InvalidFormat error.
ParseError malformed_xrk_error(std::string_view message);

// The four tag bytes as text: UTF-8 with invalid sequences replaced, trailing NULs and then
// trailing white space removed.
std::string read_xrk_text_field(std::span<const std::uint8_t, 4> tag);

// A printable text in a payload: the bytes up to the first NUL, at most min(width, 1024); none
// when that run is empty or holds a byte outside 0x20..0x7E; trimmed, none when nothing is left.
std::optional<std::string> read_xrk_ascii_text(std::span<const std::uint8_t> bytes, std::size_t width);

// ---------------------------------------------------------------------------------------------
// Header chunks, date and time texts

struct XrkHeader {
  ParsedMetadata metadata;
  std::optional<std::string> track_name;
};

// The session texts of the "TRK", "TMD", "TMT", "RCR", "NDV", "PDLT", "SRC", "VEH", "CMP" and
// "VTY" chunks.
XrkHeader read_xrk_header_chunks(std::span<const XrkChunk> chunks);

// The track's start position from the first "TRK" chunk that gives a valid one.
std::optional<TrackPosition> find_trk_chunk_position(std::span<const XrkChunk> chunks);

// The track's start position of a chunked file's bytes; none for anything else.
std::optional<TrackPosition> read_xrk_track_position(std::span<const std::uint8_t> bytes);

// The recording date: "Y-M-D", then "M/D/Y", then "D/M/Y" or "D-M-Y".
std::optional<CalendarDate> parse_xrk_date_text(std::string_view text);

struct TimeOfDay {
  std::uint32_t hours = 0;
  std::uint32_t minutes = 0;
  std::uint32_t seconds = 0;

  bool operator==(const TimeOfDay&) const = default;
};

// The time of day: "H:M" or "H:M:S", with an optional "AM" or "PM" after a space.
std::optional<TimeOfDay> read_xrk_time_of_day(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Channel definitions

// How a channel's values are written in the sample records.
enum class XrkValueType : std::uint8_t {
  integer,     // a signed two's-complement integer of the channel's width
  half_float,  // an IEEE 754 half-precision number (2 bytes)
  float32,     // an IEEE 754 single-precision number (4 bytes)
  gps_record,  // the channel's values are the GPS records' own; sample records of it are not kept
};

// One "CHS" chunk.
struct XrkChannelDef {
  std::uint32_t index = 0;  // the channel number that sample records carry
  std::string short_name;
  std::string long_name;
  std::string unit;
  std::optional<double> period_s;
  std::optional<std::uint32_t> rate_hz;
  unsigned sample_width = 2;  // 1, 2, 4 or 8 bytes
  double scale = 1.0;
  XrkValueType value_type = XrkValueType::integer;
};

// The kept definitions, in chunk order.
std::expected<std::vector<XrkChannelDef>, ParseError> read_xrk_channel_defs(std::span<const XrkChunk> chunks);

// A unit derived from the channel's names, when the names suggest one.
std::optional<std::string> xrk_channel_unit(std::string_view short_name, std::string_view long_name);

// The channel's key: a canonical or known key for the names the table knows, else the lower-cased
// name with spaces and "-" turned into "_".
std::string xrk_channel_key(std::string_view name);

// The session's channel list: one entry per definition (key of the long name, long name, unit).
std::vector<ParsedChannel> xrk_channel_entries(std::span<const XrkChannelDef> defs);

// A channel as the row table sees it.
struct XrkChannelDescription {
  std::string name;
  std::string unit;
  std::uint32_t channel_number = 0;
  double sample_rate_hz = 0.0;  // 0 when the definition has no rate
};

std::vector<XrkChannelDescription> xrk_channel_series_specs(std::span<const XrkChannelDef> defs);

// The largest rate among the definitions.
std::optional<std::uint32_t> xrk_sample_rate(std::span<const XrkChannelDef> defs);

// ---------------------------------------------------------------------------------------------
// Sample records, recording span and time zero

struct TimedValue {
  double time = 0.0;
  double value = 0.0;

  bool operator==(const TimedValue&) const = default;
};

// A channel's samples. The reader counts a channel's samples before it decodes them, so a list is
// made once at its full size.
using SampleList = bulk_memory::BulkVector<TimedValue>;

// One channel's samples in time order, under the channel's long name.
struct NamedSeries {
  std::string name;
  SampleList samples;
};

// The samples of every channel; definitions sharing a long name feed one series. Ordered by the
// first definition of each name.
using ChannelSeries = std::vector<NamedSeries>;

// One "GRP" chunk: channels whose values share "(G" records, in the order the records hold them.
struct XrkGroup {
  std::uint16_t id = 0;
  std::vector<std::uint16_t> channels;  // channel numbers of the definitions

  bool operator==(const XrkGroup&) const = default;
};

// The groups of the "GRP" chunks, in chunk order; a payload too short for its member count is
// left out.
std::vector<XrkGroup> read_xrk_groups(std::span<const XrkChunk> chunks);

// The reader decodes samples straight into the row table's columns. The steps below do the same work
// one at a time on sorted sample lists (decode, span, clip, drop empty channels, time zero, shift);
// the reader's tests check its rows against them.

// Decodes the "(S", "(M" and "(G" records between the chunks. A group naming a channel that no
// definition has takes no records.
std::expected<ChannelSeries, ParseError> decode_xrk_sample_records(std::span<const std::uint8_t> bytes,
                                                                   std::span<const XrkChannelDef> defs,
                                                                   std::span<const XrkGroup> groups = {});

// An IEEE 754 half-precision number.
double decode_half_float(std::uint16_t bits);

struct TimeSpan {
  double start = 0.0;
  double end = 0.0;

  bool operator==(const TimeSpan&) const = default;
};

// The span in which the fast channels (period under 1 s) recorded, widened by the GPS fixes.
std::optional<TimeSpan> xrk_recording_span(std::span<const XrkChannelDef> defs, const ChannelSeries& series,
                                           std::span<const XrkGpsFix> fixes);

// Drops samples outside the span, with a tolerance of each channel's period.
void clip_xrk_series(TimeSpan span, std::span<const XrkChannelDef> defs, ChannelSeries& series);

// Removes the series left without samples.
void drop_empty_channels(ChannelSeries& series);

// One lap mark: the lap's start and end in seconds, and its number from 1.
struct XrkLap {
  double start = 0.0;
  double end = 0.0;
  std::uint32_t number = 0;

  bool operator==(const XrkLap&) const = default;
};

// The session's time zero: the span's start, else the earliest sample or fix, else the first lap
// mark's start.
std::optional<double> xrk_time_zero(std::optional<TimeSpan> span, const ChannelSeries& series,
                                    std::span<const XrkGpsFix> fixes, std::span<const XrkLap> laps);

// Moves every time onto the session's axis (samples and fixes clamped at 0, lap marks not).
void shift_xrk_times(double time_zero, ChannelSeries& series, std::vector<XrkGpsFix>& fixes,
                     std::vector<XrkLap>& laps);

// ---------------------------------------------------------------------------------------------
// Lap chunks

std::expected<std::vector<XrkLap>, ParseError> read_xrk_laps(std::span<const XrkChunk> chunks);

// True when a "LAP" chunk begins with the letter W (the file asks for the first-lap adjustment).
bool find_xrk_lap_chunk(std::span<const XrkChunk> chunks);

// Moves the first lap's start onto the GPS crossing of the start line near the track position.
void adjust_first_lap_start(std::vector<XrkLap>& laps, std::span<const XrkGpsFix> fixes,
                            std::optional<TrackPosition> track_position);

// The laps of a file without samples and GPS fixes, straight from the lap marks.
std::vector<ParsedLap> laps_without_rows(std::span<const XrkLap> laps);

// ---------------------------------------------------------------------------------------------
// GPS chunks

// The GPS chunks ("GPS", and "GPS1" whose payload begins with the same record), refused past
// MAX_PARSE_GPS_FIXES.
std::expected<std::vector<const XrkChunk*>, ParseError> read_xrk_gps_fixes(std::span<const XrkChunk> chunks);

// The chunks whose tag text is exactly "GPS" or "GPS1".
std::vector<const XrkChunk*> xrk_gps_chunks(std::span<const XrkChunk> chunks);

// For every GPS chunk of at least 52 bytes: its GPS time field (offset 8) and its byte 15.
std::vector<std::pair<std::uint32_t, std::uint8_t>> xrk_gps_clock_pairs(std::span<const XrkChunk> chunks);

// The GPS time fields of the chunk list, for the GPS-time flag.
std::vector<std::uint32_t> xrk_gps_time_fields(std::span<const XrkChunk> chunks);

// ---------------------------------------------------------------------------------------------
// Row table and lap assembly

struct XrkLapSpan {
  double start_s = 0.0;
  double end_s = 0.0;
};

// The GPS points [first, end) of each lap, over point times sorted ascending.
struct PointRange {
  std::size_t first = 0;
  std::size_t end = 0;

  bool operator==(const PointRange&) const = default;
};
std::vector<PointRange> lap_gps_point_ranges(std::span<const XrkLapSpan> laps, std::span<const double> point_times);

struct LapChannelTable {
  ChannelTable table;                    // ascending time
  std::vector<ParsedChannel> channels;   // the non-GPS channels that have samples
};

// Merges the GPS fixes and the series on one time axis: one row per distinct instant, with the
// GPS slots, every channel value by key, the canonical slots and a derived "distance". The fixes
// and series are consumed, each given back as soon as the table holds it. Row timestamps are
// `base` plus the row's time.
std::expected<LapChannelTable, ParseError> build_lap_channel_table(std::span<const XrkChannelDescription> channels,
                                                                   std::vector<XrkGpsFix> fixes, ChannelSeries series,
                                                                   Timestamp base);

// Adds "distance" in metres, integrated from the rows' speed, unless some row already has one.
void add_distance_channel(ChannelTable& table);

// Cuts the rows into laps at the lap marks, with a leading and a trailing lap when they show
// movement; those two are partial laps and never best. The laps share the table: a row on a lap
// boundary is in both laps.
std::expected<std::vector<ParsedLap>, ParseError> assemble_xrk_laps(ChannelTable rows,
                                                                    std::span<const XrkLap> laps);

// ---------------------------------------------------------------------------------------------
// Reader and quick summary

// Reads a chunked recording into a session. Row timestamps count from the moment of parsing, at
// the whole second (reading_base).
std::expected<ParsedSession, ParseError> parse_xrk_file(std::span<const std::uint8_t> bytes);
// The same with the rows' base instant given.
std::expected<ParsedSession, ParseError> parse_xrk_file(std::span<const std::uint8_t> bytes, Timestamp base);

// The quick fingerprint: first position, driver, logger, start time and lap count.
std::expected<ImportFingerprint, ParseError> summarize_xrk_bytes(std::span<const std::uint8_t> bytes);

}  // namespace corvale_core
