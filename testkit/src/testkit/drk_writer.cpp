/*
 * Builds the bytes of the two file kinds in memory, without touching the disk. Blocks are added
 * zero-filled and then patched at fixed offsets, so a field that is not written reads as zero. The
 * navigation records reuse the payload of the xrk writer.
 */
#include "testkit/drk_writer.hpp"

#include <bit>

namespace testkit {

namespace {

constexpr std::size_t kRecordSize = 64;
// Lies 18 s before the Unix time of the GPS epoch, so subtracting it also adds the leap seconds by
// which GPS time runs ahead of UTC.
constexpr std::int64_t kGpsEpochUnixMs = 315'964'782'000;
constexpr std::int64_t kWeekMs = 604'800'000;

// Little-endian: 0x01020304 is stored as 04 03 02 01. The four bytes must already exist in `out`.
void put_at(Bytes& out, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(Bytes& out, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = static_cast<std::uint8_t>(text[i]);
}

// A zero-filled block of `size` bytes at the end of `out`, starting with `tag`; its offset.
std::size_t add_block(Bytes& out, std::string_view tag, std::size_t size) {
  const std::size_t at = out.size();
  out.resize(at + size, 0);
  put_text(out, at, tag);
  return at;
}

}  // namespace

Bytes write_drk(const DrkFile& file) {
  Bytes out{'R', 'D', 'X', 0x02};
  out.resize(16, 0);
  for (const std::string& text : file.header_texts) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  out.resize(out.size() + 16, 0);
  for (const DrkChannel& channel : file.channels) {
    const std::size_t at = add_block(out, "MMX", 1056);
    put_text(out, at + 32, channel.name.substr(0, 20));
    put_at(out, at + 104, static_cast<std::uint32_t>(channel.samples.size()));
    put_at(out, at + 112, std::bit_cast<std::uint32_t>(channel.highest_valid));
  }
  for (std::uint32_t lap : file.lap_times_ms) put_at(out, add_block(out, "GGX", 288) + 36, lap);
  // The samples follow without separators, in channel order, so only the counts stored at offset
  // 104 of each block tell where one channel ends.
  for (const DrkChannel& channel : file.channels) {
    for (std::uint16_t sample : channel.samples) put_u16(out, sample);
  }
  return out;
}

XrkGpsSpec gps_at_utc(XrkGpsSpec spec, std::int64_t utc_ms) {
  // A time 604,805,000 ms after the constant gives week 1 and 5,000 ms into it.
  const std::int64_t gps_ms = utc_ms - kGpsEpochUnixMs;
  spec.week = static_cast<std::uint16_t>(gps_ms / kWeekMs);
  spec.time_of_week_ms = static_cast<std::uint32_t>(gps_ms % kWeekMs);
  return spec;
}

Bytes rrk_record(const XrkGpsSpec& spec) {
  Bytes record{'N', 'S', 'O', 'L'};
  const Bytes payload = xrk_gps_payload(spec);
  record.insert(record.end(), payload.begin(), payload.end());
  // Pads or cuts to exactly 64 bytes, so fix i of an .rrk starts at 64 * (i + 1), after the HEAD
  // record.
  record.resize(kRecordSize, 0);
  return record;
}

Bytes write_rrk(const std::vector<XrkGpsSpec>& fixes) {
  Bytes out(kRecordSize, 0);
  put_text(out, 0, "HEAD");
  for (const XrkGpsSpec& fix : fixes) {
    const Bytes record = rrk_record(fix);
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

}  // namespace testkit
