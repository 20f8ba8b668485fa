#include "xrk_parser.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "le_bytes.hpp"

namespace corvale_core {

namespace {

constexpr std::string_view kXrkLogTarget = "corvale_core::xrk_parser";
constexpr std::size_t kChunkHeaderBytes = 12;
constexpr std::size_t kChunkOverhead = 20;
constexpr unsigned kMaxContainerDepth = 3;
constexpr std::size_t kMaxTextBytes = 1024;
constexpr double kAxisTolerance = 0.000001;

bool pair_at(std::span<const std::uint8_t> bytes, std::size_t at, char first, char second) {
  return at + 1 < bytes.size() && bytes[at] == static_cast<std::uint8_t>(first) &&
         bytes[at + 1] == static_cast<std::uint8_t>(second);
}

// The position of the next "<h" at or after `from`.
std::optional<std::size_t> find_chunk_marker(std::span<const std::uint8_t> bytes, std::size_t from) {
  while (from + 1 < bytes.size()) {
    const void* found = std::memchr(bytes.data() + from, '<', bytes.size() - from - 1);
    if (found == nullptr) return std::nullopt;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
    if (bytes[at + 1] == 'h') return at;
    from = at + 1;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Chunk framing

enum class ChunkFault { none, truncated_header, expected_header, bad_terminator, too_long, bad_footer };

struct ChunkProbe {
  ChunkFault fault = ChunkFault::none;
  std::uint32_t length = 0;
};

ChunkProbe probe_chunk(std::span<const std::uint8_t> bytes, std::size_t p) {
  if (p > bytes.size() || bytes.size() - p < kChunkHeaderBytes) return {ChunkFault::truncated_header};
  if (bytes[p] != '<' || bytes[p + 1] != 'h') return {ChunkFault::expected_header};
  if (bytes[p + 11] != '>') return {ChunkFault::bad_terminator};
  const auto length = read_le<std::uint32_t>(bytes.data() + p + 6);
  if (bytes.size() - p < std::uint64_t{length} + kChunkOverhead) return {ChunkFault::too_long, length};
  const std::size_t footer = p + kChunkHeaderBytes + length;
  if (bytes[footer] != '<' || std::memcmp(bytes.data() + footer + 1, bytes.data() + p + 2, 4) != 0 ||
      bytes[footer + 7] != '>') {
    return {ChunkFault::bad_footer, length};
  }
  return {ChunkFault::none, length};
}

std::string chunk_fault_message(ChunkFault fault, std::string_view tag, std::uint64_t offset, std::uint32_t length) {
  const std::string at = std::to_string(offset);
  switch (fault) {
    case ChunkFault::truncated_header: return "truncated chunk header at offset " + at;
    case ChunkFault::expected_header: return "expected chunk header at offset " + at;
    case ChunkFault::bad_terminator:
      return "chunk " + std::string(tag) + " at offset " + at + " has an invalid header terminator";
    case ChunkFault::too_long:
      return "chunk " + std::string(tag) + " at offset " + at + " length " + std::to_string(length) +
             " exceeds file size";
    case ChunkFault::bad_footer: return "chunk " + std::string(tag) + " at offset " + at + " has a mismatched footer";
    case ChunkFault::none: break;
  }
  return {};
}

bool is_container(const XrkChunk& chunk) {
  return chunk.tag() == "CNF" && chunk.payload.size() > 1 && chunk.payload[0] == '<' && chunk.payload[1] == 'h';
}

bool starts_chunked_file(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kChunkHeaderBytes && std::memcmp(bytes.data(), "<hCNF", 5) == 0;
}

}  // namespace

void XrkChunk::set_tag_text(std::string_view text) {
  tag_length_ = static_cast<std::uint8_t>(std::min(text.size(), tag_text_.size()));
  std::memcpy(tag_text_.data(), text.data(), tag_length_);
}

std::string read_xrk_text_field(std::span<const std::uint8_t, 4> tag) {
  const bool ascii = std::all_of(tag.begin(), tag.end(), [](std::uint8_t b) { return b < 0x80; });
  std::string text = ascii ? std::string(tag.begin(), tag.end()) : utf8_lossy(tag);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  text.resize(trim_white_space_end(text).size());
  return text;
}

std::optional<std::string> read_xrk_ascii_text(std::span<const std::uint8_t> bytes, std::size_t width) {
  const std::size_t limit = std::min({width, kMaxTextBytes, bytes.size()});
  std::size_t length = 0;
  while (length < limit && bytes[length] != 0) ++length;
  if (length == 0) return std::nullopt;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7E) return std::nullopt;
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), length);
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

ParseError malformed_xrk_error(std::string_view message) {
  return ParseError::invalid_format("Malformed chunked XRK: " + std::string(message));
}

std::expected<XrkChunkRead, std::string> read_xrk_chunk_header(std::span<const std::uint8_t> bytes,
                                                               std::size_t position, std::uint64_t base_offset) {
  const ChunkProbe probe = probe_chunk(bytes, position);
  const std::uint64_t offset = position + base_offset;
  std::string tag;
  if (probe.fault != ChunkFault::truncated_header && probe.fault != ChunkFault::expected_header) {
    tag = read_xrk_text_field(std::span<const std::uint8_t, 4>(bytes.data() + position + 2, 4));
  }
  if (probe.fault != ChunkFault::none) return std::unexpected(chunk_fault_message(probe.fault, tag, offset, probe.length));
  XrkChunkRead read;
  read.chunk.payload = bytes.subspan(position + kChunkHeaderBytes, probe.length);
  read.chunk.offset = offset;
  std::memcpy(read.chunk.tag_bytes.data(), bytes.data() + position + 2, 4);
  read.chunk.header_byte = bytes[position + 10];
  read.chunk.set_tag_text(tag);
  read.next = position + probe.length + kChunkOverhead;
  return read;
}

std::expected<void, ParseError> walk_xrk_chunks(std::span<const std::uint8_t> bytes, std::uint64_t base_offset,
                                                bool strict, unsigned depth, XrkChunkList& chunks) {
  std::size_t i = 0;
  bool may_skip = false;
  while (i < bytes.size()) {
    if (bytes.size() - i < kChunkHeaderBytes) {
      if (!strict) return {};
      return std::unexpected(malformed_xrk_error(chunk_fault_message(ChunkFault::truncated_header, {}, base_offset + i, 0)));
    }
    if (!pair_at(bytes, i, '<', 'h')) {
      if (strict) {
        return std::unexpected(
            malformed_xrk_error(chunk_fault_message(ChunkFault::expected_header, {}, base_offset + i, 0)));
      }
      auto next = find_chunk_marker(bytes, i + 1);
      if (!next) return {};
      i = *next;
      continue;
    }
    auto read = read_xrk_chunk_header(bytes, i, base_offset);
    if (!read) {
      if (!may_skip) return std::unexpected(malformed_xrk_error(read.error()));
      auto next = find_chunk_marker(bytes, i + 1);
      if (!next) return {};
      log::debug(kXrkLogTarget, "Skipping invalid top-level chunk candidate",
                 {{"error", read.error()}, {"offset", base_offset + *next}});
      i = *next;
      continue;
    }
    const XrkChunk& chunk = read->chunk;
    if (is_container(chunk)) {
      if (depth > kMaxContainerDepth) {
        return std::unexpected(malformed_xrk_error("chunk containers nest deeper than " +
                                                   std::to_string(kMaxContainerDepth + 1) + " levels at offset " +
                                                   std::to_string(chunk.offset)));
      }
      auto inner = walk_xrk_chunks(chunk.payload, chunk.offset + kChunkHeaderBytes, true, depth + 1, chunks);
      if (!inner) return inner;
    }
    if (chunks.size() >= MAX_CHUNKS) return std::unexpected(parse_limit_error(MAX_CHUNKS, chunks.size() + 1));
    chunks.push_back(chunk);
    may_skip = !strict;
    i = read->next;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Header chunks, date and time texts

namespace {

std::optional<std::string> payload_text(const XrkChunk& chunk) {
  return read_xrk_ascii_text(chunk.payload, chunk.payload.size());
}

std::optional<std::string> device_identity(const XrkChunk& chunk) {
  const auto payload = chunk.payload;
  if (payload.size() < 10 || std::memcmp(payload.data(), "idn", 3) != 0) return std::nullopt;
  const auto number = read_le<std::uint32_t>(payload.data() + 6);
  if (number == 0) return std::nullopt;
  char text[9];
  std::snprintf(text, sizeof text, "%08x", number);
  return std::string(text);
}

// A decimal number with an optional leading "+" (and "-" when negatives are allowed), digits only.
template <typename T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  } else if (allow_minus && !text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<T>::max()} + (negative ? 1 : 0)) return std::nullopt;
  }
  if (negative) value = -value;
  if (!std::in_range<T>(value)) return std::nullopt;
  return static_cast<T>(value);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

std::optional<CalendarDate> date_of(std::string_view year_text, std::string_view month_text, std::string_view day_text) {
  auto year = parse_decimal<std::int32_t>(year_text, true);
  auto month = parse_decimal<std::uint8_t>(month_text, false);
  auto day = parse_decimal<std::uint8_t>(day_text, false);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *year < -9999 || *year > 9999) return std::nullopt;
  const CalendarDate date{std::chrono::year{*year}, std::chrono::month{*month}, std::chrono::day{*day}};
  if (!date.ok()) return std::nullopt;
  return date;
}

}  // namespace

XrkHeader read_xrk_header_chunks(std::span<const XrkChunk> chunks) {
  XrkHeader header;
  ParsedMetadata& meta = header.metadata;
  meta.format = "AiM Chunked XRK";
  for (const XrkChunk& chunk : chunks) {
    const std::string_view tag = chunk.tag();
    if (tag == "SRC") {
      if (auto id = device_identity(chunk)) meta.device_id = std::move(id);
      continue;
    }
    std::optional<std::string>* target = nullptr;
    if (tag == "TRK") target = &header.track_name;
    else if (tag == "TMD") target = &meta.date;
    else if (tag == "TMT") target = &meta.time;
    else if (tag == "RCR") target = &meta.racer;
    else if (tag == "PDLT") target = &meta.comment;
    else if (tag == "NDV" && !meta.vehicle) target = &meta.vehicle;
    else if (tag == "VEH") target = &meta.vehicle_model;
    else if (tag == "CMP") target = &meta.championship;
    else if (tag == "VTY") target = &meta.session;
    if (target == nullptr) continue;
    if (auto text = payload_text(chunk)) *target = std::move(text);
  }
  return header;
}

std::optional<TrackPosition> find_trk_chunk_position(std::span<const XrkChunk> chunks) {
  for (const XrkChunk& chunk : chunks) {
    if (chunk.tag() != "TRK" || chunk.payload.size() < 44) continue;
    const double lat = read_le<std::int32_t>(chunk.payload.data() + 36) / 10'000'000.0;
    const double lon = read_le<std::int32_t>(chunk.payload.data() + 40) / 10'000'000.0;
    if (std::abs(lat) <= 90.0 && std::abs(lon) <= 180.0 && !(lat == 0.0 && lon == 0.0)) return TrackPosition{lat, lon};
  }
  return std::nullopt;
}

std::optional<TrackPosition> read_xrk_track_position(std::span<const std::uint8_t> bytes) {
  if (!starts_chunked_file(bytes)) return std::nullopt;
  XrkChunkList chunks;
  if (!walk_xrk_chunks(bytes, 0, false, 0, chunks)) return std::nullopt;
  return find_trk_chunk_position(chunks);
}

std::optional<CalendarDate> parse_xrk_date_text(std::string_view text) {
  text = trim_white_space(text);
  if (auto pieces = split(text, '-'); pieces.size() == 3) {
    if (auto date = date_of(pieces[0], pieces[1], pieces[2])) return date;
  }
  if (auto pieces = split(text, '/'); pieces.size() == 3) {
    if (auto date = date_of(pieces[2], pieces[0], pieces[1])) return date;
  }
  const char separator = contains(text, "/") ? '/' : '-';
  if (auto pieces = split(text, separator); pieces.size() == 3) {
    if (auto date = date_of(pieces[2], pieces[1], pieces[0])) return date;
  }
  return std::nullopt;
}

std::optional<TimeOfDay> read_xrk_time_of_day(std::string_view text) {
  text = trim_white_space(text);
  std::string_view clock = text;
  std::string marker;
  if (const auto space = text.find(' '); space != std::string_view::npos) {
    clock = text.substr(0, space);
    for (char c : trim_white_space(text.substr(space + 1))) {
      marker += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  const auto pieces = split(clock, ':');
  if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
  auto hours = parse_decimal<std::uint32_t>(pieces[0], false);
  auto minutes = parse_decimal<std::uint32_t>(pieces[1], false);
  auto seconds = pieces.size() == 3 ? parse_decimal<std::uint32_t>(pieces[2], false) : std::optional<std::uint32_t>(0);
  if (!hours || !minutes || !seconds || *minutes >= 60 || *seconds >= 60) return std::nullopt;
  if (marker == "PM" && *hours <= 11) *hours += 12;
  if (marker == "AM" && *hours == 12) *hours = 0;
  if (*hours > 23) return std::nullopt;
  return TimeOfDay{*hours, *minutes, *seconds};
}

// ---------------------------------------------------------------------------------------------
// Channel definitions

namespace {

constexpr std::size_t kChannelDefMinBytes = 64;

bool is_unit_character(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '%' || c == '&' ||
         c == '-' || c == '.' || c == '/' || c == '_';
}

std::string channel_def_unit(std::span<const std::uint8_t> payload, std::string_view short_name,
                             std::string_view long_name) {
  const bool aim_marker = payload.size() >= 80 && std::memcmp(payload.data() + 76, "@AIM", 4) == 0;
  if (!aim_marker && payload.size() >= 84) {
    auto text = read_xrk_ascii_text(payload.subspan(76), 8);
    if (text && !text->empty() && text->size() <= 12 && text->front() != '@' &&
        std::all_of(text->begin(), text->end(), [](char c) { return is_unit_character(static_cast<std::uint8_t>(c)); })) {
      return *text;
    }
  }
  return xrk_channel_unit(short_name, long_name).value_or("");
}

// The value kind at offset 16, where it is one the reader knows, says how values are written;
// otherwise the width code and the value-format flags do.
void apply_value_kind(std::uint32_t kind, XrkChannelDef& def) {
  switch (kind) {
    case 1:
      def.value_type = XrkValueType::half_float;
      def.sample_width = 2;
      break;
    case 4: def.value_type = XrkValueType::integer; break;
    case 5: def.value_type = XrkValueType::gps_record; break;
    case 9:
      def.value_type = XrkValueType::float32;
      def.sample_width = 4;
      break;
    default: break;
  }
}

XrkChannelDef read_channel_def(std::span<const std::uint8_t> payload) {
  XrkChannelDef def;
  def.index = read_le<std::uint32_t>(payload.data());
  def.short_name = read_xrk_ascii_text(payload.subspan(24), 8).value_or("");
  def.long_name = read_xrk_ascii_text(payload.subspan(32), 32).value_or(def.short_name);
  if (payload.size() >= 68) {
    const auto period_us = read_le<std::uint32_t>(payload.data() + 64);
    if (period_us >= 1 && period_us <= 10'000'000) {
      def.period_s = period_us / 1'000'000.0;
      def.rate_hz = std::max<std::uint32_t>(1, 1'000'000 / period_us);
    }
  }
  if (payload.size() >= 76) {
    const auto width = read_le<std::uint32_t>(payload.data() + 72);
    if ((payload[72] & 0x0F) != 0 && std::has_single_bit(width)) def.sample_width = width;
  }
  const std::string short_lower = ascii_lower(def.short_name);
  const std::string long_lower = ascii_lower(def.long_name);
  if (contains(short_lower, "vbat") || contains(short_lower, "vbin") || contains(short_lower, "extv") ||
      contains(long_lower, "batt") || contains(long_lower, "voltage")) {
    def.scale = 0.001;
  }
  if (payload.size() >= 88 && def.sample_width == 2 &&
      (read_le<std::uint32_t>(payload.data() + 84) & ~std::uint32_t{4}) != 0) {
    def.value_type = XrkValueType::half_float;
  }
  apply_value_kind(read_le<std::uint32_t>(payload.data() + 16), def);
  def.unit = channel_def_unit(payload, def.short_name, def.long_name);
  return def;
}

}  // namespace

std::expected<std::vector<XrkChannelDef>, ParseError> read_xrk_channel_defs(std::span<const XrkChunk> chunks) {
  std::vector<XrkChannelDef> defs;
  std::unordered_set<std::string> identities;
  for (const XrkChunk& chunk : chunks) {
    if (chunk.tag() != "CHS") continue;
    if (chunk.payload.size() < kChannelDefMinBytes) {
      return std::unexpected(malformed_xrk_error("chunk " + std::string(chunk.tag()) + " at offset " +
                                                 std::to_string(chunk.offset) +
                                                 " is too short for a channel definition"));
    }
    XrkChannelDef def = read_channel_def(chunk.payload);
    if (def.long_name.empty()) continue;
    std::string identity =
        std::to_string(def.index) + ":" + (def.short_name.empty() ? def.long_name : def.short_name);
    if (!identities.insert(std::move(identity)).second) continue;
    if (defs.size() >= MAX_PARSE_CHANNELS) return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, defs.size() + 1));
    defs.push_back(std::move(def));
  }
  if (defs.empty()) return std::unexpected(ParseError::invalid_format("Chunked XRK file contains no channel definitions"));
  return defs;
}

namespace {

// A name that says by its first small letter that it measures a pressure ("pWater", "pOil"): the
// water or oil in it is what is under pressure, not a temperature.
bool pressure_named(std::string_view name) {
  return name.size() > 1 && name[0] == 'p' && name[1] >= 'A' && name[1] <= 'Z';
}

}  // namespace

std::optional<std::string> xrk_channel_unit(std::string_view short_name, std::string_view long_name) {
  const std::string s = ascii_lower(short_name);
  const std::string l = ascii_lower(long_name);
  if (s == "rpm" || l == "rpm") return "rpm";
  if (contains(s, "vbat") || contains(s, "vbin") || contains(s, "extv")) return "V";
  if (contains(l, "batt") || contains(l, "voltage")) return "V";
  if (pressure_named(short_name) || pressure_named(long_name)) return std::nullopt;
  if (contains(s, "wat") || contains(s, "egt") || contains(s, "logt")) return "C";
  if (s.starts_with("tc")) return "C";
  if (contains(l, "temp")) return "C";
  if (contains(l, "accelerometer") || contains(l, "inlineacc") || contains(l, "lateralacc") ||
      contains(l, "verticalacc")) {
    return "g";
  }
  if (contains(l, "gyro") || contains(l, "rate")) return "deg/s";
  if (contains(l, "angle")) return "deg";
  if (contains(l, "luminosity")) return "%";
  return std::nullopt;
}

namespace {

const std::unordered_map<std::string_view, std::string_view>& channel_key_table() {
  static const std::unordered_map<std::string_view, std::string_view> table{
      {"lat acc", "latacc"},
      {"lateral acc", "latacc"},
      {"lateral acceleration", "latacc"},
      // A logger's own accelerometer, named by its first small letter ("aLat", "aLon").
      {"alat", "latacc"},
      {"lon acc", "lonacc"},
      {"long acc", "lonacc"},
      {"longitudinal acc", "lonacc"},
      {"longitudinal acceleration", "lonacc"},
      {"alon", "lonacc"},
      // A car logger's names by what they measure: a frequency, a temperature, a ratio.
      {"fengrpm", "rpm"},
      {"twater", "water_temp"},
      {"rthrottle", "throttle"},
      {"h2o temp", "water_temp"},
      {"h2o temperature", "water_temp"},
      {"water temperature", "water_temp"},
      {"oil temp", "oil_temp"},
      {"oil temperature", "oil_temp"},
      {"engine rpm", "rpm"},
      {"engine_rpm", "rpm"},
      {"brake press", "brake"},
      {"brake pressure", "brake"},
      {"exhaust temp", "egt"},
      {"exhaust temperature", "egt"},
      {"throttle pos", "throttle"},
      {"throttle position", "throttle"},
      {"steering angle", "steering"},
      {"cylinder head temp", "cht"},
      {"cylinder head temperature", "cht"},
      {"gps_pro_yawrate", "gps_gyro"},
      {"gps_pro_inlineacc", "lon_g"},
      {"gps_pro_lateralacc", "lat_g"},
  };
  return table;
}

}  // namespace

std::string xrk_channel_key(std::string_view name) {
  // Names read from a file are printable ASCII: their lower case needs no Unicode tables.
  const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string key = ascii ? ascii_lower(name) : to_lower(name);
  const auto& table = channel_key_table();
  if (auto it = table.find(key); it != table.end()) return std::string(it->second);
  std::replace(key.begin(), key.end(), ' ', '_');
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

std::vector<ParsedChannel> xrk_channel_entries(std::span<const XrkChannelDef> defs) {
  std::vector<ParsedChannel> channels;
  channels.reserve(defs.size());
  for (const XrkChannelDef& def : defs) channels.push_back({xrk_channel_key(def.long_name), def.long_name, def.unit});
  return channels;
}

std::vector<XrkChannelDescription> xrk_channel_series_specs(std::span<const XrkChannelDef> defs) {
  std::vector<XrkChannelDescription> specs;
  specs.reserve(defs.size());
  for (const XrkChannelDef& def : defs) {
    specs.push_back({def.long_name, def.unit, def.index, def.rate_hz ? static_cast<double>(*def.rate_hz) : 0.0});
  }
  return specs;
}

std::optional<std::uint32_t> xrk_sample_rate(std::span<const XrkChannelDef> defs) {
  std::optional<std::uint32_t> rate;
  for (const XrkChannelDef& def : defs) {
    if (def.rate_hz && (!rate || *def.rate_hz > *rate)) rate = def.rate_hz;
  }
  return rate;
}

// ---------------------------------------------------------------------------------------------
// Sample records

double decode_half_float(std::uint16_t bits) {
  const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
  const int exponent = (bits >> 10) & 0x1F;
  const int fraction = bits & 0x3FF;
  if (exponent == 0) return sign * std::ldexp(static_cast<double>(fraction), -24);
  if (exponent == 31) return fraction == 0 ? sign * std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::quiet_NaN();
  return sign * std::ldexp(1.0 + fraction / 1024.0, exponent - 15);
}

namespace {

// What the sample scan needs of one definition.
struct SampleChannel {
  std::uint32_t series = 0;
  unsigned width = 2;
  XrkValueType type = XrkValueType::integer;
  double scale = 1.0;
  double period = 0.0;
};

double decode_integer(const std::uint8_t* at, unsigned width) {
  switch (width) {
    case 1: return static_cast<std::int8_t>(at[0]);
    case 2: return read_le<std::int16_t>(at);
    case 4: return read_le<std::int32_t>(at);
    default: return static_cast<double>(read_le<std::int64_t>(at));
  }
}

// Decodes values of a channel written one after another, as many as `out` holds.
void decode_sample_values(const std::uint8_t* at, const SampleChannel& channel, std::span<double> out) {
  const auto each = [&](auto&& decode) {
    for (double& value : out) {
      value = decode(at) * channel.scale;
      at += channel.width;
    }
  };
  switch (channel.type) {
    case XrkValueType::half_float:
      each([](const std::uint8_t* v) { return decode_half_float(read_le<std::uint16_t>(v)); });
      return;
    case XrkValueType::float32: each([](const std::uint8_t* v) -> double { return read_le<float>(v); }); return;
    default: break;
  }
  switch (channel.width) {
    case 1: each([](const std::uint8_t* v) { return decode_integer(v, 1); }); return;
    case 2: each([](const std::uint8_t* v) { return decode_integer(v, 2); }); return;
    case 4: each([](const std::uint8_t* v) { return decode_integer(v, 4); }); return;
    default: each([](const std::uint8_t* v) { return decode_integer(v, 8); }); return;
  }
}

// One value of a channel.
double decode_sample_value(const std::uint8_t* at, const SampleChannel& channel) {
  double value = 0.0;
  decode_sample_values(at, channel, std::span(&value, 1));
  return value;
}

// Orders times; NaN, which no record decodes to, goes to the ends.
bool time_before(double a, double b) {
  if (a < b) return true;
  if (b <= a) return false;
  return numeric::total_order_less(a, b);
}

bool time_less(const TimedValue& a, const TimedValue& b) { return time_before(a.time, b.time); }

// Sorts by `less`, equal elements keeping their order. A logger that writes its records a few
// places out of order leaves every sample near its place: an insertion sort puts them back in
// linear time without extra room, and an element far from its place hands over to a merge sort.
template <typename List, typename Less>
void sort_near_order(List& list, Less less) {
  if (std::is_sorted(list.begin(), list.end(), less)) return;
  constexpr std::size_t kMaxShift = 64;
  for (std::size_t i = 1; i < list.size(); ++i) {
    const auto item = list[i];
    std::size_t j = i;
    while (j > 0 && less(item, list[j - 1])) {
      if (i - j >= kMaxShift) {
        list[j] = item;
        std::stable_sort(list.begin(), list.end(), less);
        return;
      }
      list[j] = list[j - 1];
      --j;
    }
    list[j] = item;
  }
}

// Sorts samples by time, equal times keeping their order.
void sort_by_time(SampleList& samples) { sort_near_order(samples, time_less); }

}  // namespace

namespace {

// The sample records of a file: which definition each record's channel number reaches, and which
// definitions each group record's values belong to.
class SampleRecords {
 public:
  SampleRecords(std::span<const std::uint8_t> bytes, std::span<const XrkChannelDef> defs,
                std::span<const SampleChannel> channels, std::span<const XrkGroup> groups)
      : bytes_(bytes), channels_(channels) {
    // Channel numbers reach 65,535; a later definition with the same number wins. The table is
    // as long as the largest number in use.
    std::uint32_t largest = 0;
    for (const XrkChannelDef& d : defs) {
      if (d.index < 65'536) largest = std::max(largest, d.index);
    }
    lookup_.assign(std::size_t{largest} + 1, -1);
    for (std::size_t d = 0; d < defs.size(); ++d) {
      if (defs[d].index <= largest) lookup_[defs[d].index] = static_cast<std::int32_t>(d);
    }
    for (const XrkGroup& group : groups) add_group(group);
  }

  // Calls visit(channel, first value, count, time in seconds) for every record, in file order
  // (for a group record once per member), and counts the values against MAX_PARSE_SAMPLES.
  template <typename Visit>
  std::expected<void, ParseError> scan(Visit&& visit) const {
    const std::uint8_t* data = bytes_.data();
    const std::size_t n = bytes_.size();
    std::uint64_t count = 0;
    std::size_t c = 0;
    while (c + 1 < n) {
      const std::uint8_t first = data[c];
      if (first == '<') {
        if (data[c + 1] == 'h') {
          const ChunkProbe probe = probe_chunk(bytes_, c);
          if (probe.fault == ChunkFault::none) {
            c += probe.length + kChunkOverhead;
            continue;
          }
        }
        ++c;
        continue;
      }
      if (first != '(') {
        ++c;
        continue;
      }
      const std::uint8_t kind = data[c + 1];
      if (kind == 'G') {
        const Group* group = n - c >= 9 ? group_of(data + c + 6) : nullptr;
        const std::uint64_t close = c + 8 + (group != nullptr ? group->width : 0);
        if (group == nullptr || close >= n || data[close] != ')') {
          ++c;
          continue;
        }
        count += group->members.size();
        if (count > MAX_PARSE_SAMPLES) return std::unexpected(parse_limit_error(MAX_PARSE_SAMPLES, count));
        const double time = read_le<std::uint32_t>(data + c + 2) / 1000.0;
        const std::uint8_t* value = data + c + 8;
        for (const std::uint32_t member : group->members) {
          visit(channels_[member], value, 1, time);
          value += channels_[member].width;
        }
        c = static_cast<std::size_t>(close) + 1;
        continue;
      }
      const bool single = kind == 'S' && n - c >= 9;
      const bool multiple = kind == 'M' && n - c >= 11;
      const SampleChannel* channel = (single || multiple) ? channel_of(data + c + 6) : nullptr;
      if (channel == nullptr) {
        ++c;
        continue;
      }
      const std::uint64_t k = single ? 1 : read_le<std::uint16_t>(data + c + 8);
      const std::size_t values_at = c + (single ? 8 : 10);
      const std::uint64_t close = values_at + k * channel->width;
      if (close >= n || data[close] != ')') {
        ++c;
        continue;
      }
      count += k;
      if (count > MAX_PARSE_SAMPLES) return std::unexpected(parse_limit_error(MAX_PARSE_SAMPLES, count));
      visit(*channel, data + values_at, k, read_le<std::uint32_t>(data + c + 2) / 1000.0);
      c = static_cast<std::size_t>(close) + 1;
    }
    return {};
  }

 private:
  // A group whose members all have definitions: the definitions' positions and the bytes of values.
  struct Group {
    std::vector<std::uint32_t> members;
    std::uint64_t width = 0;
  };

  std::optional<std::uint32_t> definition_of(std::uint16_t number) const {
    if (number >= lookup_.size() || lookup_[number] < 0) return std::nullopt;
    return static_cast<std::uint32_t>(lookup_[number]);
  }

  const SampleChannel* channel_of(const std::uint8_t* number_at) const {
    const auto d = definition_of(read_le<std::uint16_t>(number_at));
    return d ? &channels_[*d] : nullptr;
  }

  // A later group with the same id replaces an earlier one; a group naming a channel without a
  // definition is left out, so its records are stepped over like those of unknown channels.
  void add_group(const XrkGroup& group) {
    Group resolved;
    resolved.members.reserve(group.channels.size());
    for (const std::uint16_t number : group.channels) {
      const auto d = definition_of(number);
      if (!d) return;
      resolved.members.push_back(*d);
      resolved.width += channels_[*d].width;
    }
    if (group.id >= group_lookup_.size()) group_lookup_.resize(std::size_t{group.id} + 1, -1);
    group_lookup_[group.id] = static_cast<std::int32_t>(groups_.size());
    groups_.push_back(std::move(resolved));
  }

  const Group* group_of(const std::uint8_t* id_at) const {
    const std::uint16_t id = read_le<std::uint16_t>(id_at);
    if (id >= group_lookup_.size() || group_lookup_[id] < 0) return nullptr;
    return &groups_[static_cast<std::size_t>(group_lookup_[id])];
  }

  std::span<const std::uint8_t> bytes_;
  std::span<const SampleChannel> channels_;
  std::vector<std::int32_t> lookup_;
  std::vector<Group> groups_;
  std::vector<std::int32_t> group_lookup_;
};

}  // namespace

std::vector<XrkGroup> read_xrk_groups(std::span<const XrkChunk> chunks) {
  std::vector<XrkGroup> groups;
  for (const XrkChunk& chunk : chunks) {
    const auto payload = chunk.payload;
    if (chunk.tag() != "GRP" || payload.size() < 4) continue;
    const std::size_t count = read_le<std::uint16_t>(payload.data() + 2);
    if (payload.size() - 4 < count * 2) continue;
    XrkGroup& group = groups.emplace_back();
    group.id = read_le<std::uint16_t>(payload.data());
    group.channels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) group.channels.push_back(read_le<std::uint16_t>(payload.data() + 4 + 2 * i));
  }
  return groups;
}

namespace {

// The series of a recording: one per long name, in the order of each name's first definition,
// and what the sample scan needs of each definition.
struct SeriesLayout {
  std::vector<std::string_view> names;
  std::vector<SampleChannel> channels;  // by definition
};

SeriesLayout series_layout(std::span<const XrkChannelDef> defs) {
  SeriesLayout layout;
  std::unordered_map<std::string_view, std::uint32_t> series_of_name;
  layout.channels.resize(defs.size());
  for (std::size_t d = 0; d < defs.size(); ++d) {
    const XrkChannelDef& def = defs[d];
    auto [it, added] = series_of_name.try_emplace(def.long_name, static_cast<std::uint32_t>(layout.names.size()));
    if (added) layout.names.push_back(def.long_name);
    layout.channels[d] = {it->second, def.sample_width, def.value_type, def.scale, def.period_s.value_or(0.0)};
  }
  return layout;
}

// The time of the i-th value of a record that starts at `start`.
double sample_time(const SampleChannel& channel, double start, std::uint64_t i) {
  return start + static_cast<double>(i) * channel.period;
}

// Calls visit(channel, time, value) for every sample of a channel whose records are kept.
template <typename Visit>
std::expected<void, ParseError> scan_samples(const SampleRecords& records, Visit&& visit) {
  return records.scan([&](const SampleChannel& channel, const std::uint8_t* value, std::uint64_t k, double start) {
    if (channel.type == XrkValueType::gps_record) return;
    for (std::uint64_t i = 0; i < k; ++i, value += channel.width) visit(channel, sample_time(channel, start, i), value);
  });
}

}  // namespace

std::expected<ChannelSeries, ParseError> decode_xrk_sample_records(std::span<const std::uint8_t> bytes,
                                                                   std::span<const XrkChannelDef> defs,
                                                                   std::span<const XrkGroup> groups) {
  const SeriesLayout layout = series_layout(defs);
  const std::vector<SampleChannel>& channels = layout.channels;
  ChannelSeries series;
  for (std::string_view name : layout.names) series.push_back({std::string(name), {}});
  const SampleRecords records(bytes, defs, channels, groups);

  // Counted first, so that every list is made once at its size.
  std::vector<std::uint64_t> counts(series.size(), 0);
  auto counted = records.scan([&](const SampleChannel& channel, const std::uint8_t*, std::uint64_t k, double) {
    if (channel.type != XrkValueType::gps_record) counts[channel.series] += k;
  });
  if (!counted) return std::unexpected(counted.error());
  for (std::size_t s = 0; s < series.size(); ++s) series[s].samples.reserve(counts[s]);

  auto scanned = scan_samples(records, [&](const SampleChannel& channel, double time, const std::uint8_t* value) {
    series[channel.series].samples.push_back({time, decode_sample_value(value, channel)});
  });
  if (!scanned) return std::unexpected(scanned.error());

  for (NamedSeries& one : series) sort_by_time(one.samples);
  drop_empty_channels(series);
  return series;
}

void drop_empty_channels(ChannelSeries& series) {
  std::erase_if(series, [](const NamedSeries& one) { return one.samples.empty(); });
}

// ---------------------------------------------------------------------------------------------
// Recording span, clipping, time zero

namespace {

const NamedSeries* find_series(const ChannelSeries& series, std::string_view name) {
  for (const NamedSeries& one : series) {
    if (one.name == name) return &one;
  }
  return nullptr;
}

}  // namespace

namespace {

// The smallest and largest finite time of a series.
struct TimeExtent {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();

  void take(double time) {
    if (!std::isfinite(time)) return;
    lo = std::min(lo, time);
    hi = std::max(hi, time);
  }
  bool found() const { return lo <= hi; }
};

// The recording span, given each long name's time extent (`extent_of(name)`, none for a name
// without samples).
template <typename ExtentOf>
std::optional<TimeSpan> recording_span_of(std::span<const XrkChannelDef> defs, std::span<const XrkGpsFix> fixes,
                                          ExtentOf&& extent_of) {
  std::unordered_set<std::string_view> visited;
  TimeExtent extent;
  for (const XrkChannelDef& def : defs) {
    if (!def.period_s || *def.period_s >= 1.0) continue;
    if (!visited.insert(def.long_name).second) continue;
    const std::optional<TimeExtent> one = extent_of(std::string_view(def.long_name));
    if (!one || !one->found()) continue;
    extent.take(one->lo);
    extent.take(one->hi);
  }
  if (!extent.found()) return std::nullopt;
  for (const XrkGpsFix& fix : fixes) extent.take(fix.time);
  return TimeSpan{extent.lo, extent.hi};
}

// The times a series keeps when clipped to the span: its tolerance is the largest period among
// the definitions of its name.
TimeSpan kept_times(TimeSpan span, std::span<const XrkChannelDef> defs, std::string_view name) {
  double tolerance = 0.0;
  for (const XrkChannelDef& def : defs) {
    if (def.long_name == name && def.period_s) tolerance = std::max(tolerance, *def.period_s);
  }
  return {span.start - tolerance, span.end + tolerance};
}

bool keeps(TimeSpan kept, double time) { return kept.start <= time && time <= kept.end; }

// What clipping took from one series.
struct ClippedSeries {
  std::string_view name;
  std::size_t dropped = 0;
  std::size_t kept = 0;
};

// Logs the series that lost samples, in series order, and a summary when there are any.
void log_clipping(TimeSpan span, std::vector<ClippedSeries> clipped) {
  std::uint64_t total_dropped = 0;
  for (const ClippedSeries& one : clipped) {
    log::debug(kXrkLogTarget, "Dropped channel samples outside the recording span",
               {{"channel", one.name}, {"dropped", one.dropped}, {"kept", one.kept}});
    total_dropped += one.dropped;
  }
  if (clipped.empty()) return;
  std::sort(clipped.begin(), clipped.end(), [](const ClippedSeries& a, const ClippedSeries& b) {
    return a.name != b.name ? a.name < b.name : a.dropped < b.dropped;
  });
  std::string first_channels;
  for (std::size_t i = 0; i < clipped.size() && i < 3; ++i) {
    if (i > 0) first_channels += ", ";
    first_channels += clipped[i].name;
  }
  log::warn(kXrkLogTarget, "Dropped channel samples outside the recording span",
            {{"clipped_channels", clipped.size()},
             {"total_dropped", total_dropped},
             {"span_start", span.start},
             {"span_end", span.end},
             {"first_channels", first_channels}});
}

// The time zero, given the earliest sample time of all series (none without samples).
std::optional<double> time_zero_of(std::optional<TimeSpan> span, std::optional<double> earliest_sample,
                                   std::span<const XrkGpsFix> fixes, std::span<const XrkLap> laps) {
  if (span) return span->start;
  std::optional<double> earliest;
  auto consider = [&](double time) {
    if (!std::isnan(time) && (!earliest || time < *earliest)) earliest = time;
  };
  if (earliest_sample) consider(*earliest_sample);
  for (const XrkGpsFix& fix : fixes) consider(fix.time);
  if (earliest) return earliest;
  if (!laps.empty()) return laps.front().start;
  return std::nullopt;
}

// A time on the session's axis: clamped at 0.
double shifted_time(double time, double time_zero) { return std::max(time - time_zero, 0.0); }

void shift_fixes_and_laps(double time_zero, std::span<XrkGpsFix> fixes, std::vector<XrkLap>& laps) {
  for (XrkGpsFix& fix : fixes) fix.time = shifted_time(fix.time, time_zero);
  for (XrkLap& lap : laps) {
    lap.start -= time_zero;
    lap.end -= time_zero;
  }
}

}  // namespace

std::optional<TimeSpan> xrk_recording_span(std::span<const XrkChannelDef> defs, const ChannelSeries& series,
                                           std::span<const XrkGpsFix> fixes) {
  return recording_span_of(defs, fixes, [&](std::string_view name) -> std::optional<TimeExtent> {
    const NamedSeries* one = find_series(series, name);
    if (one == nullptr) return std::nullopt;
    TimeExtent extent;
    for (const TimedValue& sample : one->samples) extent.take(sample.time);
    return extent;
  });
}

void clip_xrk_series(TimeSpan span, std::span<const XrkChannelDef> defs, ChannelSeries& series) {
  std::vector<ClippedSeries> clipped;
  for (NamedSeries& one : series) {
    const TimeSpan kept = kept_times(span, defs, one.name);
    const std::size_t before = one.samples.size();
    std::erase_if(one.samples, [&](const TimedValue& s) { return !keeps(kept, s.time); });
    if (one.samples.size() != before) clipped.push_back({one.name, before - one.samples.size(), one.samples.size()});
  }
  log_clipping(span, std::move(clipped));
}

std::optional<double> xrk_time_zero(std::optional<TimeSpan> span, const ChannelSeries& series,
                                    std::span<const XrkGpsFix> fixes, std::span<const XrkLap> laps) {
  std::optional<double> earliest;
  for (const NamedSeries& one : series) {
    for (const TimedValue& sample : one.samples) {
      if (!std::isnan(sample.time) && (!earliest || sample.time < *earliest)) earliest = sample.time;
    }
  }
  return time_zero_of(span, earliest, fixes, laps);
}

void shift_xrk_times(double time_zero, ChannelSeries& series, std::vector<XrkGpsFix>& fixes,
                     std::vector<XrkLap>& laps) {
  for (NamedSeries& one : series) {
    for (TimedValue& sample : one.samples) sample.time = shifted_time(sample.time, time_zero);
  }
  shift_fixes_and_laps(time_zero, fixes, laps);
}

// ---------------------------------------------------------------------------------------------
// Lap chunks

std::expected<std::vector<XrkLap>, ParseError> read_xrk_laps(std::span<const XrkChunk> chunks) {
  std::vector<XrkLap> laps;
  for (const XrkChunk& chunk : chunks) {
    if (chunk.tag() != "LAP" || chunk.payload.size() < 20 || chunk.payload[1] != 0) continue;
    const auto duration = read_le<std::uint32_t>(chunk.payload.data() + 4);
    const auto end = read_le<std::uint32_t>(chunk.payload.data() + 16);
    if (duration == 0 || end < duration) continue;
    if (laps.size() >= MAX_PARSE_LAPS) return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, laps.size() + 1));
    laps.push_back({(end - duration) / 1000.0, end / 1000.0, static_cast<std::uint32_t>(laps.size() + 1)});
  }
  return laps;
}

bool find_xrk_lap_chunk(std::span<const XrkChunk> chunks) {
  return std::any_of(chunks.begin(), chunks.end(), [](const XrkChunk& chunk) {
    return chunk.tag() == "LAP" && !chunk.payload.empty() && chunk.payload[0] == 'W';
  });
}

void adjust_first_lap_start(std::vector<XrkLap>& laps, std::span<const XrkGpsFix> fixes,
                            std::optional<TrackPosition> track_position) {
  if (laps.empty() || !track_position) return;
  constexpr double kMetresPerDegree = 111'320.0;
  constexpr double kLineHalfWidth = 30.0;
  const double a = laps.front().start;
  const double b = laps.front().end;
  const double lat0 = track_position->lat;
  const double lon0 = track_position->lon;
  const double cos_lat0 = std::cos(lat0 * (std::numbers::pi / 180.0));

  bool have_previous = false;
  double prev_time = 0.0;
  double prev_north = 0.0;
  double prev_east = 0.0;
  std::optional<double> crossing;
  for (const XrkGpsFix& fix : fixes) {
    if (fix.time > b) break;
    if (!fix.lat || !fix.lon) continue;
    const double north = (*fix.lat - lat0) * kMetresPerDegree;
    const double east = (*fix.lon - lon0) * cos_lat0 * kMetresPerDegree;
    if (have_previous && fix.time >= a && east != prev_east && std::signbit(east) != std::signbit(prev_east)) {
      const double f = -prev_east / (east - prev_east);
      const double g = prev_time + (fix.time - prev_time) * f;
      const double n = prev_north + (north - prev_north) * f;
      if (a <= g && g <= b && std::abs(n) <= kLineHalfWidth) {
        crossing = g;
        break;
      }
    }
    have_previous = true;
    prev_time = fix.time;
    prev_north = north;
    prev_east = east;
  }
  if (crossing && a < *crossing && *crossing < b) laps.front().start = *crossing;
}

namespace {

// The index of the first lap with the smallest lap time of at least `floor` ms.
std::optional<std::size_t> best_lap_index(std::span<const ParsedLap> laps, std::int64_t floor) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (laps[i].lap_time_ms < floor) continue;
    if (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms) best = i;
  }
  return best;
}

std::int64_t seconds_to_ms(double seconds) { return numeric::round_to<std::int64_t>(seconds * 1000.0); }

}  // namespace

std::vector<ParsedLap> laps_without_rows(std::span<const XrkLap> laps) {
  std::vector<ParsedLap> out(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) {
    out[i].lap_time_ms = seconds_to_ms(laps[i].end - laps[i].start);
    out[i].number = static_cast<std::uint32_t>(i + 1);
  }
  if (auto best = best_lap_index(out, 1)) out[*best].is_best = true;
  return out;
}

// ---------------------------------------------------------------------------------------------
// GPS chunks

namespace {

// A "GPS1" payload begins with the record of a "GPS" payload, field for field.
bool is_gps_chunk(const XrkChunk& chunk) { return chunk.tag() == "GPS" || chunk.tag() == "GPS1"; }

}  // namespace

std::vector<const XrkChunk*> xrk_gps_chunks(std::span<const XrkChunk> chunks) {
  std::vector<const XrkChunk*> found;
  for (const XrkChunk& chunk : chunks) {
    if (is_gps_chunk(chunk)) found.push_back(&chunk);
  }
  return found;
}

std::expected<std::vector<const XrkChunk*>, ParseError> read_xrk_gps_fixes(std::span<const XrkChunk> chunks) {
  auto gps = xrk_gps_chunks(chunks);
  if (gps.size() > MAX_PARSE_GPS_FIXES) return std::unexpected(parse_limit_error(MAX_PARSE_GPS_FIXES, gps.size()));
  return gps;
}

std::vector<std::pair<std::uint32_t, std::uint8_t>> xrk_gps_clock_pairs(std::span<const XrkChunk> chunks) {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> pairs;
  for (const XrkChunk& chunk : chunks) {
    if (!is_gps_chunk(chunk) || chunk.payload.size() < kGpsRecordBytes) continue;
    pairs.emplace_back(read_le<std::uint32_t>(chunk.payload.data() + 8), chunk.payload[15]);
  }
  return pairs;
}

std::vector<std::uint32_t> xrk_gps_time_fields(std::span<const XrkChunk> chunks) {
  std::vector<std::uint32_t> fields;
  for (const auto& [field, byte] : xrk_gps_clock_pairs(chunks)) fields.push_back(field);
  return fields;
}

std::vector<PointRange> lap_gps_point_ranges(std::span<const XrkLapSpan> laps, std::span<const double> point_times) {
  std::vector<PointRange> ranges;
  ranges.reserve(laps.size());
  for (const XrkLapSpan& lap : laps) {
    const auto below = [&](double limit) {
      return static_cast<std::size_t>(
          std::partition_point(point_times.begin(), point_times.end(), [&](double t) { return t < limit; }) -
          point_times.begin());
    };
    const std::size_t first = below(lap.start_s);
    ranges.push_back({first, std::max(first, below(lap.end_s))});
  }
  return ranges;
}

// ---------------------------------------------------------------------------------------------
// Row table

namespace {

// Merges the sorted lists into the time axis, dropping a time less than the tolerance after the
// last time kept. The lists' finite times (others match nothing and take no place on the axis) are
// merged pairwise into one sorted run, equal times keeping the order of their lists, and one pass
// over that run keeps each time at least the tolerance after the last one kept.
bulk_memory::BulkVector<double> merge_time_axis(std::span<const std::span<const double>> lists) {
  // Lists with the same times (the channels of one group record, or of one rate written
  // together) are merged once.
  std::vector<std::span<const double>> distinct;
  std::size_t total = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto same = [&](std::span<const double> earlier) { return std::ranges::equal(earlier, lists[i]); };
    if (std::any_of(lists.begin(), lists.begin() + static_cast<std::ptrdiff_t>(i), same)) continue;
    distinct.push_back(lists[i]);
    total += lists[i].size();
  }
  // A list holding times that are not finite is merged from a copy without them.
  std::deque<bulk_memory::BulkVector<double>> finite_copies;
  for (std::span<const double>& list : distinct) {
    if (std::all_of(list.begin(), list.end(), [](double t) { return std::isfinite(t); })) continue;
    bulk_memory::BulkVector<double>& copy = finite_copies.emplace_back();
    std::copy_if(list.begin(), list.end(), std::back_inserter(copy), [](double t) { return std::isfinite(t); });
    list = copy;
  }
  // The runs side by side in one buffer, run r at [bounds[r], bounds[r + 1]); the first runs are
  // the lists merged two by two.
  bulk_memory::BulkVector<double> runs;
  runs.reserve(total);
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0; i < distinct.size(); i += 2) {
    if (i + 1 < distinct.size()) {
      std::merge(distinct[i].begin(), distinct[i].end(), distinct[i + 1].begin(), distinct[i + 1].end(),
                 std::back_inserter(runs));
    } else {
      runs.insert(runs.end(), distinct[i].begin(), distinct[i].end());
    }
    bounds.push_back(runs.size());
  }
  finite_copies.clear();
  bulk_memory::BulkVector<double> merged;
  if (bounds.size() > 2) merged.reserve(runs.size());
  while (bounds.size() > 2) {
    merged.clear();
    std::vector<std::size_t> merged_bounds{0};
    for (std::size_t r = 0; r + 1 < bounds.size(); r += 2) {
      const auto first = runs.begin() + static_cast<std::ptrdiff_t>(bounds[r]);
      const auto middle = runs.begin() + static_cast<std::ptrdiff_t>(bounds[r + 1]);
      if (r + 2 < bounds.size()) {
        std::merge(first, middle, middle, runs.begin() + static_cast<std::ptrdiff_t>(bounds[r + 2]),
                   std::back_inserter(merged));
      } else {
        merged.insert(merged.end(), first, middle);
      }
      merged_bounds.push_back(merged.size());
    }
    runs.swap(merged);
    bounds = std::move(merged_bounds);
  }
  bulk_memory::BulkVector<double>().swap(merged);
  std::size_t kept = 0;
  for (const double time : runs) {
    if (kept == 0 || time - runs[kept - 1] >= kAxisTolerance) runs[kept++] = time;
  }
  runs.resize(kept);
  // The axis lives as long as the session: it keeps no room for the times merged away.
  runs.shrink_to_fit();
  return runs;
}

// The position of a time that matches no axis position.
constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();

// The axis position a time belongs to, given n, the first position whose time is at least t;
// kNoRow when none is near.
std::size_t resolve_match(std::span<const double> axis, std::size_t n, double t) {
  const bool previous_near = n > 0 && std::abs(t - axis[n - 1]) <= kAxisTolerance;
  const bool next_near = n < axis.size() && std::abs(axis[n] - t) <= kAxisTolerance;
  if (previous_near && next_near) return (axis[n] - t < t - axis[n - 1]) ? n : n - 1;
  if (previous_near) return n - 1;
  if (next_near) return n;
  return kNoRow;
}

// The first axis position whose time is at least t, searched outwards from `hint`.
std::size_t lower_bound_near(std::span<const double> axis, std::size_t hint, double t) {
  const std::size_t n = axis.size();
  hint = std::min(hint, n);
  const auto search = [&](std::size_t lo, std::size_t hi) {
    return static_cast<std::size_t>(std::lower_bound(axis.begin() + static_cast<std::ptrdiff_t>(lo),
                                                     axis.begin() + static_cast<std::ptrdiff_t>(hi), t) -
                                    axis.begin());
  };
  if (hint < n && axis[hint] < t) {
    std::size_t step = 1;
    while (hint + step < n && axis[hint + step] < t) step *= 2;
    return search(hint + step / 2 + 1, std::min(hint + step, n));
  }
  if (hint == 0 || axis[hint - 1] < t) return hint;
  std::size_t step = 1;
  while (step <= hint && axis[hint - step] >= t) step *= 2;
  return search(step > hint ? 0 : hint - step, hint - step / 2);
}

// The axis position of a time (kNoRow when none is near), searched from the position of the
// previous time of the same list, which becomes the first position whose time is at least t.
// Samples in time order find it at the hint or one step after it; others search outwards.
std::size_t match_time_near(std::span<const double> axis, std::size_t& hint, double t) {
  if (!std::isfinite(t)) return kNoRow;
  std::size_t n = hint;
  if (n < axis.size() && axis[n] < t) ++n;
  // The axis holds the samples' own times: most find their time there exactly.
  if (n < axis.size() && axis[n] == t && (n == 0 || axis[n - 1] < t)) {
    hint = n;
    return n;
  }
  if ((n < axis.size() && axis[n] < t) || (n > 0 && n <= axis.size() && axis[n - 1] >= t)) {
    n = lower_bound_near(axis, n, t);
  }
  hint = n;
  return resolve_match(axis, n, t);
}

// Walks one series' samples alongside the axis, giving each sample its axis position; samples
// that match no position are stepped over.
class SeriesCursor {
 public:
  SeriesCursor(std::span<const TimedValue> samples, std::span<const double> axis) : samples_(samples), axis_(axis) {
    settle();
  }

  bool more() const { return at_ < samples_.size(); }
  std::size_t position() const { return position_; }
  double value() const { return samples_[at_].value; }
  void next() {
    ++at_;
    settle();
  }

 private:
  // Finds the position of the sample at `at_`, stepping over those that match none.
  void settle() {
    for (; at_ < samples_.size(); ++at_) {
      if (const std::size_t position = match_time_near(axis_, axis_index_, samples_[at_].time);
          position != kNoRow) {
        position_ = position;
        return;
      }
    }
  }

  std::span<const TimedValue> samples_;
  std::span<const double> axis_;
  std::size_t at_ = 0;
  std::size_t axis_index_ = 0;
  std::size_t position_ = 0;
};

// Writes a series' samples, sorted by time, into a column: the last sample at a position wins.
void fill_column(ChannelColumn& column, const SampleList& samples, std::span<const double> axis) {
  column.reserve(column.size() + samples.size(), axis.size());
  for (SeriesCursor cursor(samples, axis); cursor.more(); cursor.next()) column.set(cursor.position(), cursor.value());
}

// Extra names whose values fill a canonical slot, the first present winning.
struct SlotSource {
  ChannelSlot slot;
  std::array<std::string_view, 2> names;
};
constexpr std::array<SlotSource, 10> kSlotSources{{
    {ChannelSlot::rpm, {"rpm", {}}},
    {ChannelSlot::throttle, {"throttle", "tps"}},
    {ChannelSlot::brake, {"brake", "brake_pressure"}},
    {ChannelSlot::steering, {"steering", "steering_angle"}},
    {ChannelSlot::lat_g, {"latacc", "lat_g"}},
    {ChannelSlot::lon_g, {"lonacc", "lon_g"}},
    {ChannelSlot::water_temp, {"water_temp", "h2o_temp"}},
    {ChannelSlot::egt, {"egt", "exhaust_temp"}},
    {ChannelSlot::cht, {"cht", "cylinder_head_temp"}},
    {ChannelSlot::oil_temp, {"oil_temp", {}}},
}};

constexpr std::array<std::string_view, 8> kGpsChannelNames{"gps speed",    "gps course",   "gps norsud",
                                                           "gps heading",  "gps latitude", "gps altitude",
                                                           "gps estovest", "gps longitude"};

constexpr std::string_view kDistance = "distance";

// Fills a slot from two columns over the rows [0, n): the first column's value where it has one,
// else the second's.
void fill_slot(ChannelColumn& slot, const ChannelColumn* first, const ChannelColumn* second, std::size_t n) {
  slot.reserve((first != nullptr ? first->size() : 0) + (second != nullptr ? second->size() : 0), n);
  if (second == nullptr || second->empty()) {
    if (first != nullptr) first->for_each(0, n, [&](std::size_t row, double value) { slot.set(row, value); });
    return;
  }
  for (std::size_t row = 0; row < n; ++row) {
    std::optional<double> value = first != nullptr ? first->at(row) : std::nullopt;
    if (!value) value = second->at(row);
    if (value) slot.set(row, *value);
  }
}

std::vector<ParsedChannel> table_channels(std::span<const XrkChannelDescription> channels,
                                          const ChannelSeries& series) {
  std::vector<ParsedChannel> list;
  for (const XrkChannelDescription& channel : channels) {
    const std::string lower = ascii_lower(channel.name);
    if (std::find(kGpsChannelNames.begin(), kGpsChannelNames.end(), lower) != kGpsChannelNames.end()) continue;
    if (find_series(series, channel.name) == nullptr) continue;
    list.push_back({xrk_channel_key(channel.name), channel.name, channel.unit});
  }
  return list;
}

// The name and sample count of a series that goes into the table.
struct SeriesSize {
  std::string_view name;
  std::uint64_t samples = 0;
};

// Checks the values, points, cells and name bytes of the table before anything large is built.
std::expected<void, ParseError> check_table_limits(std::uint64_t values, std::uint64_t axis_length,
                                                   std::span<const SeriesSize> series) {
  if (auto ok = check_parse_limit(MAX_PARSE_POINTS, axis_length); !ok) return ok;
  if (auto ok = check_parse_limit(MAX_PARSE_VALUES, values + axis_length); !ok) return ok;
  if (auto ok = check_parse_limit(MAX_PARSE_CELLS, saturating_mul(axis_length, series.size())); !ok) return ok;
  std::uint64_t name_bytes = 0;
  for (const SeriesSize& one : series) name_bytes = saturating_add(name_bytes, saturating_mul(one.name.size(), one.samples));
  return check_parse_limit(MAX_PARSE_NAME_BYTES, name_bytes);
}

// The values a table keeps before its axis: the samples and the fixes' extra entries.
std::expected<std::uint64_t, ParseError> count_table_values(std::span<const XrkGpsFix> fixes,
                                                             std::span<const SeriesSize> series) {
  std::uint64_t values = fixes.size() * kGpsFixExtraNames.size();
  for (const SeriesSize& one : series) values += one.samples;
  if (auto ok = check_parse_limit(MAX_PARSE_VALUES, values); !ok) return std::unexpected(ok.error());
  return values;
}

// The fix times in axis order.
bulk_memory::BulkVector<double> sorted_fix_times(std::span<const XrkGpsFix> fixes) {
  bulk_memory::BulkVector<double> times;
  times.reserve(fixes.size());
  for (const XrkGpsFix& fix : fixes) times.push_back(fix.time);
  if (!std::is_sorted(times.begin(), times.end(), time_before)) std::sort(times.begin(), times.end(), time_before);
  return times;
}

// The table's rows on the axis, with the fixes' values; the names of the fixes' quality figures
// and then the series' keys (`series_keys`, in series order) are the table's first extra names.
ChannelTable table_with_fixes(bulk_memory::BulkVector<double> axis, std::span<const XrkGpsFix> fixes,
                              std::span<const SeriesSize> series, Timestamp base,
                              std::vector<ChannelNames::Id>& series_keys) {
  // From here on the rows' own times are the axis.
  ChannelTable table(std::move(axis), base);
  const std::span<const double> times = std::as_const(table).times();

  std::array<ChannelNames::Id, 4> fix_extra_ids;
  for (std::size_t e = 0; e < kGpsFixExtraNames.size(); ++e) fix_extra_ids[e] = table.intern(kGpsFixExtraNames[e]);
  series_keys.clear();
  for (const SeriesSize& one : series) series_keys.push_back(table.intern(xrk_channel_key(one.name)));

  // The fix of each axis position; a later fix at the same position replaces an earlier one.
  // Fixes mostly come in time order, so each one's position is searched from the previous one's.
  bulk_memory::BulkVector<std::int32_t> fix_at(times.size(), -1);
  std::size_t hint = 0;
  for (std::size_t f = 0; f < fixes.size(); ++f) {
    if (const std::size_t position = match_time_near(times, hint, fixes[f].time); position != kNoRow) {
      fix_at[position] = static_cast<std::int32_t>(f);
    }
  }
  constexpr std::array kFixSlots{ChannelSlot::gps_lat,     ChannelSlot::gps_lon,      ChannelSlot::gps_speed,
                                 ChannelSlot::gps_heading, ChannelSlot::gps_altitude, ChannelSlot::speed};
  std::array<ChannelColumn*, kFixSlots.size()> slot_columns{};
  for (std::size_t c = 0; c < kFixSlots.size(); ++c) slot_columns[c] = &table.column(kFixSlots[c]);
  std::array<ChannelColumn*, kGpsFixExtraNames.size()> extra_columns{};
  for (std::size_t e = 0; e < fix_extra_ids.size(); ++e) extra_columns[e] = &table.add_extra_column(fix_extra_ids[e]);
  for (ChannelColumn* column : slot_columns) column->reserve(fixes.size(), times.size());
  for (ChannelColumn* column : extra_columns) column->reserve(fixes.size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (fix_at[i] < 0) continue;
    const XrkGpsFix& fix = fixes[static_cast<std::size_t>(fix_at[i])];
    const std::array<std::optional<double>, kFixSlots.size()> slot_values{fix.lat,     fix.lon,      fix.speed,
                                                                          fix.heading, fix.altitude, fix.speed};
    for (std::size_t c = 0; c < kFixSlots.size(); ++c) {
      if (slot_values[c]) slot_columns[c]->set(i, *slot_values[c]);
    }
    for (std::size_t e = 0; e < extra_columns.size(); ++e) extra_columns[e]->set(i, fix.extra[e]);
  }
  return table;
}

// The canonical slots that extras fill, the first present name winning, and the distance.
void finish_table(ChannelTable& table) {
  const std::size_t n = table.size();
  // A slot that takes one column's values whole shows that column instead of a copy.
  for (const SlotSource& source : kSlotSources) {
    std::array<const ChannelColumn*, 2> from{};
    std::array<std::optional<ChannelNames::Id>, 2> ids{};
    for (std::size_t j = 0; j < 2; ++j) {
      if (source.names[j].empty()) continue;
      ids[j] = table.find_extra(source.names[j]);
      if (ids[j]) from[j] = std::as_const(table).extra_column(*ids[j]);
    }
    const bool second_empty = from[1] == nullptr || from[1]->empty();
    if (from[0] != nullptr && second_empty && std::as_const(table).column(source.slot).empty()) {
      table.alias_slot(source.slot, *ids[0]);
      continue;
    }
    fill_slot(table.column(source.slot), from[0], from[1], n);
  }
  add_distance_channel(table);
}

}  // namespace

std::expected<LapChannelTable, ParseError> build_lap_channel_table(std::span<const XrkChannelDescription> channels,
                                                                   std::vector<XrkGpsFix> fixes, ChannelSeries series,
                                                                   Timestamp base) {
  std::vector<SeriesSize> sizes;
  for (const NamedSeries& one : series) sizes.push_back({one.name, one.samples.size()});
  const auto values = count_table_values(fixes, sizes);
  if (!values) return std::unexpected(values.error());

  for (NamedSeries& one : series) sort_by_time(one.samples);
  std::vector<bulk_memory::BulkVector<double>> times;
  times.push_back(sorted_fix_times(fixes));
  for (const NamedSeries& one : series) {
    bulk_memory::BulkVector<double>& list = times.emplace_back();
    list.reserve(one.samples.size());
    for (const TimedValue& sample : one.samples) list.push_back(sample.time);
  }
  bulk_memory::BulkVector<double> merged =
      merge_time_axis(std::vector<std::span<const double>>(times.begin(), times.end()));
  times.clear();
  if (merged.empty()) return LapChannelTable{};
  if (auto ok = check_table_limits(*values, merged.size(), sizes); !ok) return std::unexpected(ok.error());

  LapChannelTable result;
  result.channels = table_channels(channels, series);
  std::vector<ChannelNames::Id> keys;
  result.table = table_with_fixes(std::move(merged), fixes, sizes, base, keys);
  std::vector<XrkGpsFix>().swap(fixes);
  ChannelTable& table = result.table;
  // Each series fills its column, the last sample at a position winning; a series' memory goes
  // back as soon as its column is written.
  for (std::size_t s = 0; s < series.size(); ++s) {
    fill_column(table.add_extra_column(keys[s]), series[s].samples, table.times());
    SampleList().swap(series[s].samples);
  }
  finish_table(table);
  return result;
}

namespace {

// The samples of a recording decoded straight into the columns of its row table, without a list
// of samples per channel. A first scan of the records counts each series' samples and finds their
// extent and order; a second collects the times for the axis, once for series whose times are
// the same; the last writes every value into its column at its row.
class RecordTable {
 public:
  RecordTable(std::span<const std::uint8_t> bytes, std::span<const XrkChannelDef> defs,
              std::span<const XrkGroup> groups)
      : defs_(defs), layout_(series_layout(defs)), records_(bytes, defs, layout_.channels, groups),
        series_(layout_.names.size()) {}

  // Counts the samples against MAX_PARSE_SAMPLES. Periods are never negative, so the times within
  // a record rise and its first and last time tell its extent and order.
  std::expected<void, ParseError> count() {
    return records_.scan([&](const SampleChannel& channel, const std::uint8_t*, std::uint64_t k, double start) {
      if (channel.type == XrkValueType::gps_record || k == 0) return;
      Series& s = series_[channel.series];
      s.count += k;
      const double last = k == 1 ? start : sample_time(channel, start, k - 1);
      s.extent.take(start);
      if (k > 1) s.extent.take(last);
      if (start < s.last) s.in_order = false;
      s.last = last;
      for (std::uint64_t i = 0; i < k; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(sample_time(channel, start, i));
        s.fingerprint += (bits ^ (bits >> 29)) * 0x9e3779b97f4a7c15ULL;
      }
    });
  }

  std::optional<TimeSpan> recording_span(std::span<const XrkGpsFix> fixes) const {
    return recording_span_of(defs_, fixes, [&](std::string_view name) -> std::optional<TimeExtent> {
      for (std::size_t i = 0; i < series_.size(); ++i) {
        if (layout_.names[i] == name && series_[i].count > 0) return series_[i].extent;
      }
      return std::nullopt;
    });
  }

  std::optional<double> earliest_sample() const {
    std::optional<double> earliest;
    for (const Series& s : series_) {
      if (s.count > 0 && (!earliest || s.extent.lo < *earliest)) earliest = s.extent.lo;
    }
    return earliest;
  }

  // Collects the times each series keeps within the span, moved onto the axis by the time zero.
  void collect_times(std::optional<TimeSpan> span, std::optional<double> time_zero) {
    time_zero_ = time_zero;
    choose_leaders(span);
    (void)records_.scan([&](const SampleChannel& channel, const std::uint8_t*, std::uint64_t k, double start) {
      if (channel.type == XrkValueType::gps_record) return;
      Series& s = series_[channel.series];
      for (std::uint64_t i = 0; i < k; ++i) {
        const double time = sample_time(channel, start, i);
        if (!keeps(s.kept_range, time)) continue;
        const double moved = on_axis(time);
        if (s.leader >= 0) {
          const auto& lead = series_[static_cast<std::size_t>(s.leader)].times;
          if (s.kept < lead.size() && lead[s.kept] == moved) {
            ++s.kept;
            continue;
          }
          take_own_times(s);
        }
        s.times.push_back(moved);
        ++s.kept;
      }
    });
    for (Series& s : series_) {
      if (s.leader >= 0 && s.kept != series_[static_cast<std::size_t>(s.leader)].times.size()) take_own_times(s);
    }
    if (!span) return;
    std::vector<ClippedSeries> clipped;
    for (std::size_t i = 0; i < series_.size(); ++i) {
      const Series& s = series_[i];
      if (s.kept < s.count) clipped.push_back({layout_.names[i], s.count - s.kept, s.kept});
    }
    log_clipping(*span, std::move(clipped));
  }

  bool empty() const {
    return std::none_of(series_.begin(), series_.end(), [](const Series& s) { return s.kept > 0; });
  }

  // The row table of the fixes and the kept samples; the fixes are consumed.
  std::expected<ChannelTable, ParseError> build(bulk_memory::BulkVector<XrkGpsFix> fixes, Timestamp base) {
    std::vector<std::size_t> kept;
    std::vector<SeriesSize> sizes;
    for (std::size_t i = 0; i < series_.size(); ++i) {
      if (series_[i].kept == 0) continue;
      kept.push_back(i);
      sizes.push_back({layout_.names[i], series_[i].kept});
    }
    const auto values = count_table_values(fixes, sizes);
    if (!values) return std::unexpected(values.error());

    bulk_memory::BulkVector<double> merged = merge_axis(fixes, kept);
    if (merged.empty()) return ChannelTable{};
    if (auto ok = check_table_limits(*values, merged.size(), sizes); !ok) return std::unexpected(ok.error());

    std::vector<ChannelNames::Id> keys;
    ChannelTable table = table_with_fixes(std::move(merged), fixes, sizes, base, keys);
    bulk_memory::BulkVector<XrkGpsFix>().swap(fixes);
    fill_columns(table, kept, keys);
    finish_table(table);
    return table;
  }

 private:
  // How a series' values reach its column: appended, for a series whose records are in time
  // order; set near the latest row, for one whose records are a little out of order; or from its
  // samples sorted by time, for a series that shares its column with another, lies far out of
  // order or has two samples at one row out of order (where the later in time wins).
  enum class Fill : std::uint8_t { append, near, sorted };
  // How far behind its latest row a series out of order may set a value.
  static constexpr std::size_t kNearRows = 256;

  struct Series {
    std::uint64_t count = 0;
    TimeExtent extent;
    double last = -std::numeric_limits<double>::infinity();
    bool in_order = true;
    std::uint64_t fingerprint = 0;  // of the times, in any order
    TimeSpan kept_range{-std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    std::uint64_t kept = 0;
    std::int32_t leader = -1;  // the series whose times this one has, as far as seen
    bulk_memory::BulkVector<double> times;
    Fill fill = Fill::append;
    ChannelColumn* column = nullptr;
    std::size_t hint = 0;  // the axis position of the series' previous sample
    std::size_t top_row = 0;  // the latest row set, for a series out of order
    // The latest sample of a series out of order, held back until a later row comes: records
    // written with neighbours swapped then reach the column in row order.
    std::size_t held_row = kNoRow;
    double held_value = 0.0;
  };

  double on_axis(double time) const { return time_zero_ ? shifted_time(time, *time_zero_) : time; }

  // A series with the same count and times fingerprint as an earlier one follows it: its times
  // are checked against the earlier one's as they come and only kept apart once they differ.
  void choose_leaders(std::optional<TimeSpan> span) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int32_t> first_of;
    for (std::size_t i = 0; i < series_.size(); ++i) {
      Series& s = series_[i];
      if (s.count == 0) continue;
      if (span) s.kept_range = kept_times(*span, defs_, layout_.names[i]);
      auto [it, added] = first_of.try_emplace({s.count, s.fingerprint}, static_cast<std::int32_t>(i));
      if (added) {
        s.times.reserve(s.count);
      } else {
        s.leader = it->second;
      }
    }
  }

  void take_own_times(Series& s) {
    const auto& lead = series_[static_cast<std::size_t>(s.leader)].times;
    s.times.reserve(s.count);
    s.times.assign(lead.begin(), lead.begin() + static_cast<std::ptrdiff_t>(s.kept));
    s.leader = -1;
  }

  // The axis of the fixes and the kept series' times, whose memory goes back here.
  bulk_memory::BulkVector<double> merge_axis(std::span<const XrkGpsFix> fixes, std::span<const std::size_t> kept) {
    const bulk_memory::BulkVector<double> fix_times = sorted_fix_times(fixes);
    std::vector<std::span<const double>> lists{fix_times};
    for (std::size_t i : kept) {
      Series& s = series_[i];
      if (s.leader >= 0) continue;
      if (!s.in_order) sort_near_order(s.times, std::less<double>());
      lists.emplace_back(s.times);
    }
    bulk_memory::BulkVector<double> merged = merge_time_axis(lists);
    for (Series& s : series_) bulk_memory::BulkVector<double>().swap(s.times);
    return merged;
  }

  // The row of a sample, kNoRow when it is clipped or matches no row. The members of a group
  // record, and channels written at the same instant, ask for the same time in a row.
  std::size_t row_of(Series& s, std::span<const double> axis, double time) {
    if (!keeps(s.kept_range, time)) return kNoRow;
    const double moved = on_axis(time);
    if (moved != last_time_) {
      last_time_ = moved;
      last_row_ = match_time_near(axis, s.hint, moved);
      last_hint_ = s.hint;
    }
    s.hint = last_hint_;
    return last_row_;
  }

  // Writes the values of a record of several values.
  void fill_record(Series& s, const SampleChannel& channel, const std::uint8_t* value, std::uint64_t k, double start,
                   std::span<const double> axis) {
    if (s.fill == Fill::append) {
      append_record(s, channel, value, k, start, axis);
      return;
    }
    for (std::uint64_t i = 0; i < k && s.fill == Fill::near; ++i, value += channel.width) {
      place_near(s, channel, row_of(s, axis, sample_time(channel, start, i)), value);
    }
  }

  // Appends the values of a record of a series in time order. Channels written together have
  // records with the same times one after another: the rows found for one record serve the next.
  void append_record(Series& s, const SampleChannel& channel, const std::uint8_t* value, std::uint64_t k,
                     double start, std::span<const double> axis) {
    RecordRows& cached = record_rows_;
    const bool same = cached.start == start && cached.rows.size() == k &&
                      (k <= 1 || cached.period == channel.period) && cached.kept.start == s.kept_range.start &&
                      cached.kept.end == s.kept_range.end;
    if (same) {
      s.hint = cached.hint;
    } else {
      cached.rows.resize(k);
      for (std::uint64_t i = 0; i < k; ++i) cached.rows[i] = row_of(s, axis, sample_time(channel, start, i));
      cached.start = start;
      cached.period = channel.period;
      cached.kept = s.kept_range;
      cached.hint = s.hint;
    }
    std::array<double, 64> decoded;
    for (std::size_t first = 0; first < k; first += decoded.size()) {
      const std::size_t n = std::min<std::size_t>(decoded.size(), k - first);
      decode_sample_values(value + first * channel.width, channel, std::span(decoded).first(n));
      for (std::size_t i = 0; i < n; ++i) {
        if (const std::size_t row = cached.rows[first + i]; row != kNoRow) s.column->set(row, decoded[i]);
      }
    }
  }

  // Sets a value of a series a little out of order at its row: two samples at one row, or a
  // sample far behind the latest, send the series the sorted way.
  void place_near(Series& s, const SampleChannel& channel, std::size_t row, const std::uint8_t* value) {
    if (row == kNoRow) return;
    if (row + kNearRows < s.top_row || row == s.held_row || s.column->has(row)) {
      *s.column = ChannelColumn();
      s.fill = Fill::sorted;
      return;
    }
    s.top_row = std::max(s.top_row, row);
    const double decoded = decode_sample_value(value, channel);
    if (s.held_row != kNoRow && row < s.held_row) {
      s.column->set(row, decoded);
      return;
    }
    if (s.held_row != kNoRow) s.column->set(s.held_row, s.held_value);
    s.held_row = row;
    s.held_value = decoded;
  }

  void fill_columns(ChannelTable& table, std::span<const std::size_t> kept, std::span<const ChannelNames::Id> keys) {
    const std::span<const double> axis = std::as_const(table).times();
    std::map<ChannelNames::Id, std::size_t> uses;
    for (ChannelNames::Id key : keys) ++uses[key];
    for (std::size_t j = 0; j < kept.size(); ++j) {
      Series& s = series_[kept[j]];
      s.column = &table.add_extra_column(keys[j]);
      const std::string_view key = table.names()->name(keys[j]);
      const bool shared = uses[keys[j]] > 1 ||
                          std::find(kGpsFixExtraNames.begin(), kGpsFixExtraNames.end(), key) != kGpsFixExtraNames.end();
      s.fill = shared ? Fill::sorted : s.in_order ? Fill::append : Fill::near;
      if (s.fill != Fill::sorted) s.column->reserve(s.kept, axis.size());
    }
    (void)records_.scan([&](const SampleChannel& channel, const std::uint8_t* value, std::uint64_t k, double start) {
      if (channel.type == XrkValueType::gps_record) return;
      Series& s = series_[channel.series];
      if (s.fill == Fill::sorted || s.column == nullptr) return;
      if (k != 1) {
        fill_record(s, channel, value, k, start, axis);
        return;
      }
      // Records of one value (single records, and each member of a group record) go the short way.
      const std::size_t row = row_of(s, axis, start);
      if (s.fill == Fill::near) {
        place_near(s, channel, row, value);
      } else if (row != kNoRow) {
        s.column->set(row, decode_sample_value(value, channel));
      }
    });
    for (std::size_t i : kept) {
      Series& s = series_[i];
      if (s.fill == Fill::near && s.held_row != kNoRow) s.column->set(s.held_row, s.held_value);
    }
    fill_sorted(axis, kept);
  }

  // The series that go the sorted way, in series order, as the row table of sample lists does.
  void fill_sorted(std::span<const double> axis, std::span<const std::size_t> kept) {
    std::vector<SampleList> samples(series_.size());
    bool any = false;
    for (std::size_t i : kept) {
      if (series_[i].fill != Fill::sorted) continue;
      samples[i].reserve(series_[i].kept);
      any = true;
    }
    if (!any) return;
    (void)scan_samples(records_, [&](const SampleChannel& channel, double time, const std::uint8_t* value) {
      const Series& s = series_[channel.series];
      if (s.fill != Fill::sorted || s.column == nullptr || !keeps(s.kept_range, time)) return;
      samples[channel.series].push_back({on_axis(time), decode_sample_value(value, channel)});
    });
    for (std::size_t i : kept) {
      if (series_[i].fill != Fill::sorted) continue;
      sort_by_time(samples[i]);
      fill_column(*series_[i].column, samples[i], axis);
      SampleList().swap(samples[i]);
    }
  }

  std::span<const XrkChannelDef> defs_;
  SeriesLayout layout_;
  SampleRecords records_;
  std::vector<Series> series_;
  std::optional<double> time_zero_;
  // The rows of the latest record appended, by its first time, period and the kept times.
  struct RecordRows {
    double start = std::numeric_limits<double>::quiet_NaN();
    double period = 0.0;
    TimeSpan kept;
    std::size_t hint = 0;
    std::vector<std::size_t> rows;
  };
  RecordRows record_rows_;
  double last_time_ = std::numeric_limits<double>::quiet_NaN();
  std::size_t last_row_ = kNoRow;
  std::size_t last_hint_ = 0;
};

}  // namespace

void add_distance_channel(ChannelTable& table) {
  if (table.empty()) return;
  const ChannelTable& read = table;
  if (auto id = read.find_extra(kDistance); id && read.extra_column(*id) != nullptr && !read.extra_column(*id)->empty()) {
    return;
  }
  const ChannelColumn& gps_speed = read.column(ChannelSlot::gps_speed);
  const ChannelColumn& speed = read.column(ChannelSlot::speed);
  const auto speed_of = [&](std::size_t row) -> std::optional<double> {
    if (auto v = gps_speed.at(row)) return *v / 3.6;
    if (auto v = speed.at(row)) return *v / 3.6;
    return std::nullopt;
  };
  const std::size_t n = table.size();
  double so_far = 0.0;
  double previous_time = table.time(0);
  double previous_speed = 0.0;
  for (std::size_t row = 0; row < n; ++row) {
    if (auto v = speed_of(row)) {
      previous_speed = *v;
      break;
    }
  }
  ChannelColumn& distance_column = table.add_extra_column(kDistance);
  distance_column.reserve(n, n);
  for (std::size_t row = 0; row < n; ++row) {
    const double time = table.time(row);
    double distance = 0.0;
    if (auto v = speed_of(row)) {
      distance = so_far + (previous_speed + *v) / 2.0 * std::max(0.0, time - previous_time);
      so_far = distance;
      previous_speed = *v;
      previous_time = time;
    } else {
      distance = so_far + std::max(0.0, time - previous_time) * previous_speed;
    }
    distance_column.set(row, distance);
  }
}

// ---------------------------------------------------------------------------------------------
// Lap assembly

namespace {

struct RowRange {
  std::size_t lo = 0;
  std::size_t hi = 0;

  std::size_t size() const { return hi - lo; }
};

LapRows rows_of(const std::shared_ptr<const ChannelTable>& table, RowRange range) {
  return LapRows(table, range.lo, range.size());
}

}  // namespace

std::expected<std::vector<ParsedLap>, ParseError> assemble_xrk_laps(ChannelTable rows_table,
                                                                    std::span<const XrkLap> marks) {
  const auto table = std::make_shared<const ChannelTable>(std::move(rows_table));
  const std::size_t n = table->size();
  const LapRows all_rows = rows_of(table, {0, n});
  if (marks.empty() || n == 0) {
    const LapTableSize size{1, n, n, count_present_channels(all_rows)};
    if (auto ok = check_lap_table_limits(size); !ok) return std::unexpected(ok.error());
    ParsedLap lap;
    lap.lap_time_ms = n >= 2 ? seconds_to_ms(table->time(n - 1) - table->time(0)) : 0;
    lap.number = 1;
    lap.is_best = true;
    lap.rows = all_rows;
    std::vector<ParsedLap> laps;
    laps.push_back(std::move(lap));
    return laps;
  }

  const std::span<const double> times = table->times();
  const auto first_at = [&](double t) {
    return static_cast<std::size_t>(std::partition_point(times.begin(), times.end(), [&](double time) { return time < t; }) -
                                    times.begin());
  };
  std::vector<RowRange> ranges;
  ranges.reserve(marks.size());
  for (const XrkLap& mark : marks) {
    const std::size_t lo = first_at(mark.start);
    ranges.push_back({lo, std::max(lo, first_at(mark.end))});
  }
  const RowRange leading{0, first_at(marks.front().start)};
  RowRange trailing{first_at(marks.back().end), n};
  // A last mark that ends on the recording's last sample keeps that sample: a stretch of the one
  // row spans no time and opens no lap.
  if (trailing.size() == 1 && ranges.back().hi == trailing.lo) {
    ranges.back().hi = n;
    trailing.lo = n;
  }

  std::uint64_t total = saturating_add(leading.size(), trailing.size());
  for (const RowRange& range : ranges) total = saturating_add(total, range.size());
  if (auto ok = check_parse_limit(MAX_PARSE_POINTS, total); !ok) return std::unexpected(ok.error());

  // Coverage of each row by the marks' ranges and both stretches: a row in several laps counts
  // its extra values once per lap. The coverage changes only at the ranges' ends, so the values
  // are counted per stretch between them.
  std::vector<std::pair<std::size_t, std::int64_t>> changes;
  changes.reserve(2 * ranges.size() + 4);
  const auto cover = [&](RowRange range) {
    changes.emplace_back(range.lo, 1);
    changes.emplace_back(range.hi, -1);
  };
  for (const RowRange& range : ranges) cover(range);
  cover(leading);
  cover(trailing);
  changes.emplace_back(n, 0);
  std::sort(changes.begin(), changes.end());
  std::uint64_t entries = 0;
  std::int64_t coverage = 0;
  std::size_t from = 0;
  for (const auto& [at, step] : changes) {
    const std::size_t to = std::min(at, n);
    if (from < to) {
      const auto weight = static_cast<std::uint64_t>(std::max<std::int64_t>(1, coverage));
      for (std::size_t id = 0; id < table->extra_column_count(); ++id) {
        const std::uint64_t values = table->extra_column(static_cast<ChannelNames::Id>(id))->count_in(from, to);
        entries = saturating_add(entries, saturating_mul(weight, values));
      }
      from = to;
    }
    coverage += step;
  }
  if (auto ok = check_parse_limit(MAX_PARSE_VALUES, entries); !ok) return std::unexpected(ok.error());

  const bool lead_counts = rows_hold_motion(rows_of(table, leading));
  const bool trail_counts = rows_hold_motion(rows_of(table, trailing));
  const std::int64_t lead_time = seconds_to_ms(std::max(0.0, marks.front().start - times.front()));
  const std::int64_t trail_time = trailing.size() >= 2 ? seconds_to_ms(times.back() - times[trailing.lo]) : 0;

  std::vector<RowRange> taken = ranges;
  if (lead_counts) taken.insert(taken.begin(), leading);
  if (trail_counts) taken.push_back(trailing);
  LapTableSize size{taken.size(), 0, 0, count_present_channels(all_rows)};
  for (const RowRange& range : taken) {
    size.longest_lap_samples = std::max<std::uint64_t>(size.longest_lap_samples, range.size());
    size.total_samples += range.size();
  }
  if (auto ok = check_lap_table_limits(size); !ok) return std::unexpected(ok.error());

  std::vector<ParsedLap> laps;
  laps.reserve(taken.size());
  if (lead_counts) {
    ParsedLap lap;
    lap.rows = rows_of(table, leading);
    lap.lap_time_ms = lead_time;
    lap.partial = true;
    laps.push_back(std::move(lap));
  }
  const std::size_t first_mark_lap = laps.size();
  for (std::size_t m = 0; m < marks.size(); ++m) {
    ParsedLap lap;
    lap.rows = rows_of(table, ranges[m]);
    lap.lap_time_ms = seconds_to_ms(marks[m].end - marks[m].start);
    laps.push_back(std::move(lap));
  }
  const auto best = best_lap_index(std::span<const ParsedLap>(laps).subspan(first_mark_lap, marks.size()), 1);
  if (trail_counts) {
    ParsedLap lap;
    lap.rows = rows_of(table, trailing);
    lap.lap_time_ms = trail_time;
    lap.partial = true;
    laps.push_back(std::move(lap));
  }
  for (std::size_t i = 0; i < laps.size(); ++i) laps[i].number = static_cast<std::uint32_t>(i + 1);
  if (best) laps[first_mark_lap + *best].is_best = true;
  return laps;
}

// ---------------------------------------------------------------------------------------------
// Reader and quick summary

std::expected<ParsedSession, ParseError> parse_xrk_file(std::span<const std::uint8_t> bytes) {
  return parse_xrk_file(bytes, reading_base());
}

std::expected<ParsedSession, ParseError> parse_xrk_file(std::span<const std::uint8_t> bytes, Timestamp base) {
  if (!starts_chunked_file(bytes)) {
    return std::unexpected(ParseError::invalid_format("Invalid XRK file: not a chunked file"));
  }
  XrkChunkList chunks;
  if (auto walked = walk_xrk_chunks(bytes, 0, false, 0, chunks); !walked) return std::unexpected(walked.error());
  auto defs = read_xrk_channel_defs(chunks);
  if (!defs) return std::unexpected(defs.error());
  XrkHeader header = read_xrk_header_chunks(chunks);
  const auto track_position = find_trk_chunk_position(chunks);
  auto marks = read_xrk_laps(chunks);
  if (!marks) return std::unexpected(marks.error());
  auto gps_chunks = read_xrk_gps_fixes(chunks);
  if (!gps_chunks) return std::unexpected(gps_chunks.error());
  bulk_memory::BulkVector<XrkGpsFix> fixes;
  fixes.reserve(gps_chunks->size());
  for (const XrkChunk* chunk : *gps_chunks) {
    if (auto fix = decode_xrk_gps_record(chunk->payload)) fixes.push_back(*fix);
  }
  const std::vector<XrkGroup> groups = read_xrk_groups(chunks);
  const bool lap_chunk = find_xrk_lap_chunk(chunks);
  ParsedSession session;
  session.gps_time_suspect = gps_time_suspect_flag(xrk_gps_time_fields(chunks));
  // Everything the chunk list holds has been read; give it back before the samples are decoded.
  std::vector<const XrkChunk*>().swap(*gps_chunks);
  XrkChunkList().swap(chunks);

  RecordTable samples(bytes, *defs, groups);
  if (auto counted = samples.count(); !counted) return std::unexpected(counted.error());

  const auto span = samples.recording_span(fixes);
  const auto zero = time_zero_of(span, samples.earliest_sample(), fixes, *marks);
  samples.collect_times(span, zero);
  if (zero) shift_fixes_and_laps(*zero, fixes, *marks);
  if (lap_chunk) adjust_first_lap_start(*marks, fixes, track_position);
  session.gps_start_utc = gps_start_utc_of_fixes(fixes);

  if (samples.empty() && fixes.empty()) {
    session.laps = laps_without_rows(*marks);
  } else {
    auto table = samples.build(std::move(fixes), base);
    if (!table) return std::unexpected(table.error());
    auto laps = assemble_xrk_laps(std::move(*table), *marks);
    if (!laps) return std::unexpected(laps.error());
    session.laps = std::move(*laps);
  }

  ParsedMetadata& meta = header.metadata;
  if (meta.date) session.session_date = parse_xrk_date_text(*meta.date);
  if (!marks->empty()) meta.duration = marks->back().end;
  meta.sample_rate = xrk_sample_rate(*defs);
  session.channels = xrk_channel_entries(*defs);
  session.session_name = meta.session;
  session.track_name = std::move(header.track_name);
  session.xrk_time_of_day = meta.time;
  session.metadata = std::move(meta);
  return session;
}

std::expected<ImportFingerprint, ParseError> summarize_xrk_bytes(std::span<const std::uint8_t> bytes) {
  XrkChunkList chunks;
  if (auto walked = walk_xrk_chunks(bytes, 0, false, 0, chunks); !walked) return std::unexpected(walked.error());
  const XrkHeader header = read_xrk_header_chunks(chunks);
  auto marks = read_xrk_laps(chunks);
  if (!marks) return std::unexpected(marks.error());

  ImportFingerprint fingerprint;
  fingerprint.driver = header.metadata.racer;
  fingerprint.device_id = header.metadata.device_id;
  if (header.metadata.date && header.metadata.time) {
    const auto date = parse_xrk_date_text(*header.metadata.date);
    const auto time = read_xrk_time_of_day(*header.metadata.time);
    if (date && time) {
      fingerprint.start_time_utc = UtcMillis{std::chrono::sys_days{*date}} + std::chrono::hours{time->hours} +
                                   std::chrono::minutes{time->minutes} + std::chrono::seconds{time->seconds};
    }
  }

  auto gps_chunks = read_xrk_gps_fixes(chunks);
  if (!gps_chunks) return std::unexpected(gps_chunks.error());
  bool before_first = false;
  bool after_last = false;
  for (const XrkChunk* chunk : *gps_chunks) {
    auto fix = decode_xrk_gps_record(chunk->payload);
    if (!fix) continue;
    if (!fingerprint.first_position && std::isfinite(*fix->lat) && std::isfinite(*fix->lon) &&
        !(*fix->lat == 0.0 && *fix->lon == 0.0)) {
      fingerprint.first_position = std::pair{*fix->lat, *fix->lon};
    }
    if (!marks->empty()) {
      before_first = before_first || fix->time < marks->front().start;
      after_last = after_last || fix->time >= marks->back().end;
    }
  }
  if (!marks->empty()) {
    fingerprint.lap_count = static_cast<std::uint32_t>(marks->size()) + (before_first ? 1 : 0) + (after_last ? 1 : 0);
  }
  return fingerprint;
}

}  // namespace corvale_core
