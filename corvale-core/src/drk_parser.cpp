/*
 * Reads a .drk recording from bytes in memory by searching for tagged blocks. read_drk_file takes
 * the date and track from the bytes before the first "MMX" tag, then collects the "MMX" channel
 * blocks and the "GGX" lap blocks in two separate scans. Sample arrays are located from the end of
 * the file, so the counts of all channels are needed before a single sample can be found. Only the
 * RPM channel's samples are decoded, with their times spread over the total lap time. A missing
 * date, track or RPM channel leaves its field unfilled, while a wrong magic, no channels,
 * impossible counts or a passed limit give an error.
 */
#include "drk_parser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/text.hpp"
#include "csv_text.hpp"
#include "le_bytes.hpp"

namespace corvale_core {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{0x52, 0x44, 0x58, 0x02};
// Bounds the header search when no "MMX" tag exists; such a file is refused later for having no
// channels.
constexpr std::size_t kHeaderFallback = 2048;
constexpr std::size_t kChannelBlock = 1056;
constexpr std::size_t kLapBlock = 288;
// This offset and those below for the count, highest value and lap time are counted from the first
// byte of the block's tag.
constexpr std::size_t kNameOffset = 32;
constexpr std::size_t kNameBytes = 20;
constexpr std::size_t kCountOffset = 104;
constexpr std::size_t kHighestOffset = 112;
constexpr std::size_t kLapTimeOffset = 36;
constexpr std::size_t kDateTextBytes = 17;
constexpr std::size_t kMaxTrackBytes = 1024;
constexpr std::uint16_t kMissingSample = 65535;

struct DrkChannel {
  std::string name;
  std::uint32_t sample_count = 0;
  float highest_valid = 0.0F;
};

// The first position from `from` where the three bytes of `tag` begin.
std::optional<std::size_t> find_tag(std::span<const std::uint8_t> bytes, std::string_view tag,
                                    std::size_t from) {
  while (from + tag.size() <= bytes.size()) {
    // The length stops the search where a whole tag no longer fits: with 10 bytes and a 3-byte tag
    // it covers positions 0 to 7, so the comparison below stays inside the span. The tag must not
    // be empty.
    const void* hit = std::memchr(bytes.data() + from, tag[0], bytes.size() - from - tag.size() + 1);
    if (hit == nullptr) return std::nullopt;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
    if (std::memcmp(bytes.data() + at, tag.data(), tag.size()) == 0) return at;
    from = at + 1;
  }
  return std::nullopt;
}

// Visits every block that starts with `tag` and fits in the file; the scan resumes after a block.
template <typename Visit>
std::expected<void, ParseError> for_each_block(std::span<const std::uint8_t> bytes, std::string_view tag,
                                               std::size_t block_size, Visit visit) {
  for (std::size_t from = 0;;) {
    auto at = find_tag(bytes, tag, from);
    if (!at) return {};
    if (*at + block_size > bytes.size()) {
      from = *at + 1;
      continue;
    }
    // An error from the visitor ends the scan and is passed on; this is how the channel and lap
    // limits stop the reading.
    if (auto visited = visit(*at); !visited) return visited;
    // Skipping the whole block keeps tag bytes inside its content from being taken for another
    // block.
    from = *at + block_size;
  }
}

// The text must hold at least 17 bytes. '0' stands for any digit, so "05-03-24 14:07:59" fits;
// whether the date exists is left to parse_drk_header_date.
bool looks_like_date_text(std::span<const std::uint8_t> text) {
  for (std::size_t i = 0; i < kDateTextBytes; ++i) {
    const char c = static_cast<char>(text[i]);
    const char expected = i == 2 || i == 5 ? '-' : i == 8 ? ' ' : i == 11 || i == 14 ? ':' : '0';
    if (expected == '0' ? !is_digit(c) : c != expected) return false;
  }
  return true;
}

// The first text of the right shape decides: if it names no real day, the result is none and the
// search does not go on.
std::optional<CalendarDate> header_date(std::span<const std::uint8_t> header) {
  for (std::size_t at = 0; at + kDateTextBytes <= header.size(); ++at) {
    const auto text = header.subspan(at, kDateTextBytes);
    if (looks_like_date_text(text))
      return parse_drk_header_date({reinterpret_cast<const char*>(text.data()), text.size()});
  }
  return std::nullopt;
}

// Tests each unbroken run of printable ASCII once, as a whole, so the extension must end the run
// apart from trailing blanks.
std::optional<std::string> header_file_name(std::span<const std::uint8_t> header) {
  const auto printable = [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; };
  for (std::size_t at = 0; at < header.size();) {
    if (!printable(header[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < header.size() && printable(header[end])) ++end;
    if (auto name = find_embedded_file_name({reinterpret_cast<const char*>(header.data() + at), end - at}))
      return name;
    at = end;
  }
  return std::nullopt;
}

bool all_digits(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), is_digit);
}

// TRACK_YYYYMMDD_HHMMSS_REST.ext gives TRACK.
std::optional<std::string> track_from_file_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::vector<std::string_view> pieces;
  std::string_view rest = stem;
  while (pieces.size() < 3) {
    const std::size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos) break;
    pieces.push_back(rest.substr(0, underscore));
    rest.remove_prefix(underscore + 1);
  }
  pieces.push_back(rest);
  if (pieces.size() != 4 || !all_digits(pieces[1], 8) || !all_digits(pieces[2], 6)) return std::nullopt;
  const std::string_view track = trim_white_space(pieces[0]);
  if (track.empty() || trim_white_space(pieces[3]).empty()) return std::nullopt;
  return std::string(cut_utf8(track, kMaxTrackBytes));
}

// The name ends at the first zero byte, or fills all 20 bytes when there is none. The block must
// reach past the highest value's four bytes, which a full channel block does.
DrkChannel read_channel(std::span<const std::uint8_t> block) {
  const auto name_field = block.subspan(kNameOffset, kNameBytes);
  const auto zero = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
  const std::string name = utf8_lossy(name_field.first(static_cast<std::size_t>(zero - name_field.begin())));
  return {std::string(trim_white_space_end(name)), read_le<std::uint32_t>(block, kCountOffset),
          std::bit_cast<float>(read_le<std::uint32_t>(block, kHighestOffset))};
}

bool is_rpm_name(std::string_view name) {
  // Setting bit 0x20 lowers an ASCII letter, so "RPM" and "rpm" match, while a longer name such as
  // "RPM2" does not.
  return name.size() == 3 && (name[0] | 0x20) == 'r' && (name[1] | 0x20) == 'p' && (name[2] | 0x20) == 'm';
}

}  // namespace

// Reads day, month and a year counted from 2000, ignoring what follows the first white space:
// "05-03-24 14:07:59" is 5 March 2024.
std::optional<CalendarDate> parse_drk_header_date(std::string_view text) {
  const std::size_t space = text.find_first_of(" \t\r\n\v\f");
  const auto pieces = split_at(text.substr(0, space), '-');
  if (pieces.size() != 3) return std::nullopt;
  auto day = parse_integer<std::uint8_t>(pieces[0]);
  auto month = parse_integer<std::uint8_t>(pieces[1]);
  auto year = parse_integer<std::int32_t>(pieces[2]);
  if (!day || !month || !year || *day < 1 || *day > 31 || *month < 1 || *month > 12) return std::nullopt;
  // Widened to 64 bits first, so adding 2000 to a large year cannot overflow before the range
  // check.
  const std::int64_t full_year = 2000 + static_cast<std::int64_t>(*year);
  if (full_year < -32767 || full_year > 32767) return std::nullopt;
  const CalendarDate date{std::chrono::year{static_cast<int>(full_year)}, std::chrono::month{*month},
                          std::chrono::day{*day}};
  // Catches days that the month lacks, such as 30-02-24, which pass the checks above.
  if (!date.ok()) return std::nullopt;
  return date;
}

std::optional<std::string> find_embedded_file_name(std::string_view run) {
  if (!is_valid_utf8(run)) return std::nullopt;
  const std::string_view name = trim_white_space(run);
  if (name.empty()) return std::nullopt;
  const std::string lower = to_lower(name);
  if (!lower.ends_with(".drk") && !lower.ends_with(".xrk") && !lower.ends_with(".xrz")) return std::nullopt;
  return std::string(name);
}

std::expected<DrkRecording, ParseError> read_drk_file(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return std::unexpected(ParseError::invalid_format("not a .drk file: missing RDX\\x02 magic"));
  }
  DrkRecording recording;
  const std::size_t header_size = find_tag(bytes, "MMX", 0).value_or(std::min(bytes.size(), kHeaderFallback));
  const auto header = bytes.first(header_size);
  recording.session_date = header_date(header);
  if (auto file_name = header_file_name(header)) recording.track_name = track_from_file_name(*file_name);

  std::vector<DrkChannel> channels;
  auto channels_read =
      for_each_block(bytes, "MMX", kChannelBlock, [&](std::size_t at) -> std::expected<void, ParseError> {
        // Checked before the push, so the list never grows past the limit; the lap scan below does
        // the same.
        if (channels.size() >= MAX_PARSE_CHANNELS) {
          return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, channels.size() + 1));
        }
        channels.push_back(read_channel(bytes.subspan(at, kChannelBlock)));
        return {};
      });
  if (!channels_read) return std::unexpected(std::move(channels_read.error()));
  if (channels.empty())
    return std::unexpected(ParseError::invalid_format(".drk file contains no MMX channel blocks"));

  auto laps_read =
      for_each_block(bytes, "GGX", kLapBlock, [&](std::size_t at) -> std::expected<void, ParseError> {
        if (recording.lap_times_ms.size() >= MAX_PARSE_LAPS) {
          return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, recording.lap_times_ms.size() + 1));
        }
        recording.lap_times_ms.push_back(read_le<std::uint32_t>(bytes, at + kLapTimeOffset));
        return {};
      });
  if (!laps_read) return std::unexpected(std::move(laps_read.error()));

  std::uint64_t total_ms = 0;
  for (std::uint64_t lap : recording.lap_times_ms) total_ms += lap;
  const double length_s = static_cast<double>(total_ms) / 1000.0;

  std::uint64_t total_samples = 0;
  for (const DrkChannel& channel : channels) total_samples += channel.sample_count;
  // The counts come from the file. Each sample takes two bytes, and this check keeps the
  // subtraction below from wrapping round.
  if (2 * total_samples > bytes.size())
    return std::unexpected(ParseError::invalid_format("data_start underflows file size"));
  // The arrays fill the end of the file in channel order. In a 1000-byte file with counts 100 and
  // 50 they start at 700, and the second channel's at 700 + 200 = 900.
  std::size_t array_start = bytes.size() - static_cast<std::size_t>(2 * total_samples);

  const auto rpm =
      std::find_if(channels.begin(), channels.end(), [](const DrkChannel& c) { return is_rpm_name(c.name); });
  // Without an RPM channel, samples or lap time there is no rate to compute, so the recording is
  // returned with no RPM values rather than an error.
  if (rpm == channels.end() || !(length_s > 0.0) || rpm->sample_count == 0) return recording;
  if (rpm->sample_count > MAX_PARSE_SAMPLES)
    return std::unexpected(parse_limit_error(MAX_PARSE_SAMPLES, rpm->sample_count));
  for (auto before = channels.begin(); before != rpm; ++before)
    array_start += 2 * std::size_t{before->sample_count};

  // 1200 samples over two laps of 60000 ms give 10 per second, so sample 25 lies at 2.5 s.
  const double rate = static_cast<double>(rpm->sample_count) / length_s;
  // A highest value of zero, below zero or NaN means no cap. Otherwise one unit of slack is
  // allowed: with 7000, a value of 7001 is kept and 7001.25 is dropped.
  const bool capped = rpm->highest_valid > 0.0F;
  const double cap = static_cast<double>(rpm->highest_valid) + 1.0;
  for (std::size_t i = 0; i < rpm->sample_count; ++i) {
    const auto raw = read_le<std::uint16_t>(bytes, array_start + 2 * i);
    // A skipped sample still uses up its index, so the times of those after it do not shift.
    if (raw == 0 || raw == kMissingSample) continue;
    // Raw values count quarter units: 28000 becomes 7000.
    const double value = raw * 0.25;
    if (capped && value > cap) continue;
    recording.rpm.emplace_back(static_cast<double>(i) / rate, value);
  }
  return recording;
}

}  // namespace corvale_core
