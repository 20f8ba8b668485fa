#pragma once

// Camera MP4 files written byte by byte for tests: boxes of any type and size form, the movie
// and track headers, camera user data, a video track, a GoPro metadata track whose samples are
// placed in "mdat" through the sample tables, GPMF items and streams, and camera file names.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

using Bytes = std::vector<std::uint8_t>;

// Big-endian numbers appended to a byte list.
void put_be16(Bytes& out, std::uint16_t v);
void put_be32(Bytes& out, std::uint32_t v);
void put_be64(Bytes& out, std::uint64_t v);
Bytes be32s(std::initializer_list<std::uint32_t> values);
Bytes concat(std::initializer_list<Bytes> parts);

// A box with a 32-bit size, or with size field 1 and a 64-bit size.
Bytes mp4_box(std::string_view type, const Bytes& payload);
Bytes mp4_box64(std::string_view type, const Bytes& payload);
// A container box of the children.
Bytes mp4_container(std::string_view type, std::initializer_list<Bytes> children);

// Header payloads (version byte first) with their fields at their places.
Bytes mvhd_payload(std::uint8_t version, std::uint64_t creation, std::uint32_t timescale,
                   std::uint64_t duration);
Bytes mdhd_payload(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration);
Bytes tkhd_payload(std::uint8_t version, std::uint32_t width, std::uint32_t height);
Bytes hdlr_payload(std::string_view handler);
Bytes stsd_payload(std::string_view entry_type);
// "stts" of (sample count, sample delta) entries.
Bytes stts_payload(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries);

// A whole camera file: "ftyp", "mdat" holding the metadata samples, then "moov".
struct CameraFileSpec {
  std::uint64_t creation = 3'786'825'600;  // 2024-01-01 in seconds since 1904
  std::uint32_t movie_timescale = 1000;
  std::uint64_t movie_duration = 10'000;
  std::optional<Bytes> came;  // "CAME" user data
  std::vector<Bytes> firm;    // "FIRM" user data boxes, in order
  bool video_track = true;
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::string codec = "hvc1";
  std::uint32_t video_timescale = 30'000;
  std::uint64_t video_duration = 300'300;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> video_stts{{300, 1001}};
  // Metadata samples and their durations in `meta_timescale` units (one sample per chunk).
  std::vector<Bytes> meta_samples;
  std::uint32_t meta_timescale = 1000;
  std::uint32_t meta_sample_duration = 1001;
};
Bytes camera_mp4(const CameraFileSpec& spec);

void write_bytes(const std::filesystem::path& path, const Bytes& bytes);

// One video file of a camera card: the camera's serial as the 16 bytes of "CAME" (all `serial_byte`),
// a firmware text, the start (seconds since 1904) and length, and `payload_bytes` of metadata filled
// with `fill`, so that files of one card differ in size and content.
struct CardFileSpec {
  std::uint8_t serial_byte = 0xAA;
  std::string firmware = "HD8.01.02.50.00";
  std::uint64_t creation = 3'786'825'600;
  std::uint64_t duration_ms = 10'000;
  std::size_t payload_bytes = 4096;
  std::uint8_t fill = 1;
};
Bytes card_file_mp4(const CardFileSpec& spec);

// GPMF: an item with its data padded to four bytes, a nest ("DEVC", "STRM") of items, and the
// items the camera writes.
Bytes gpmf_item(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                const Bytes& data);
Bytes gpmf_nest(std::string_view key, const std::vector<Bytes>& items);
// One "DEVC" holding one "STRM" per item list.
Bytes gpmf_device(const std::vector<std::vector<Bytes>>& streams);
Bytes gpmf_s16(std::string_view key, const std::vector<std::array<std::int16_t, 3>>& entries);
Bytes gpmf_scale_s16(const std::vector<std::int16_t>& values);
Bytes gpmf_scale_s32(const std::vector<std::int32_t>& values);
Bytes gpmf_gps5(const std::vector<std::array<std::int32_t, 5>>& entries);
Bytes gpmf_text(std::string_view key, std::string_view text);

// A camera file name such as "GX010045.MP4": letter 'X', 'H' or 'P', chapter field, file number.
std::string camera_file_name(char letter, unsigned chapter_field, unsigned file_number);

}  // namespace testkit
