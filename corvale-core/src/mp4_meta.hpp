#pragma once

// Camera video files in the MP4 container, read without decoding any video: the box lister, the
// bounded payload read, the facts of a file's video track and the samples of its GoPro telemetry
// track. Only box headers and a few small boxes are read; every payload read is bounded to 4 MiB
// and every sample-table and sample limit is tested before memory is taken, so a damaged or
// hostile file costs at most those figures. Nothing is written and nothing outlives a call.
//
// The sample-table entry readers and the hexadecimal text below are the pure steps of those reads
// over a table's payload: the bytes after the box header, beginning with the table's version and
// flags; every integer big-endian.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.hpp"

namespace corvale_core::mp4_meta {

// ---------------------------------------------------------------------------------------------
// Errors and boxes

enum class Mp4ErrorKind {
  Io,            // the operating system refused an open, metadata, seek or read step
  Invalid,       // the file breaks the format or a limit; `detail` is a lower-case clause
  NoVideoTrack,  // no track has the video handler
  NotAFile,      // the path names a named pipe, device or socket; `detail` is the whole sentence
};

struct Mp4Error {
  Mp4ErrorKind kind = Mp4ErrorKind::Invalid;
  std::string detail;  // the system's message for Io, the clause for Invalid, the sentence for NotAFile

  bool operator==(const Mp4Error&) const = default;
};

Mp4Error invalid_file(std::string_view clause);

// "could not read the file: …", "not an MP4 file: …", "the file has no video track", or for what is
// not a file the opening's own sentence ("This is a named pipe, not a file, so it cannot be imported.").
std::string to_string(const Mp4Error& error);

// Largest number of payload bytes that one box read takes.
inline constexpr std::uint64_t kMaxPayloadRead = 4'194'304;

// One box of a listing. Its payload is [offset + header_len, offset + size).
struct Mp4Box {
  std::uint64_t offset = 0;
  std::uint64_t header_len = 0;  // 8, or 16 with a 64-bit size
  std::uint64_t size = 0;        // header included
  std::array<char, 4> box_type{};

  bool is(std::string_view type) const { return std::string_view(box_type.data(), 4) == type; }
  bool operator==(const Mp4Box&) const = default;
};

// A file opened for reading as every file from outside is (`open_outside_file`: what is not a
// regular file is refused at once); closed when the object goes.
class Mp4File {
 public:
  static std::expected<Mp4File, Mp4Error> open(const std::filesystem::path& path);
  Mp4File(Mp4File&& other) noexcept;
  Mp4File& operator=(Mp4File&&) = delete;
  ~Mp4File();

  std::uint64_t length() const { return length_; }
  // Reads exactly `into.size()` bytes from `offset`; a short read is an Io error.
  std::expected<void, Mp4Error> read_exact(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  Mp4File(int fd, std::uint64_t length) : fd_(fd), length_(length) {}
  int fd_ = -1;
  std::uint64_t length_ = 0;
};

// The boxes that follow one another in [start, end) of the file, in file order. Fewer than 8 bytes
// left at the end are ignored. A box smaller than its header or running past `end` is refused.
std::expected<std::vector<Mp4Box>, Mp4Error> list_boxes(const Mp4File& file, std::uint64_t start,
                                                        std::uint64_t end);
// The children of a container box: the listing over its payload.
std::expected<std::vector<Mp4Box>, Mp4Error> list_children(const Mp4File& file, const Mp4Box& box);
// The first box of the type, or none.
const Mp4Box* first_box(std::span<const Mp4Box> boxes, std::string_view type);

// The first 4 MiB of a box's payload at most (a longer payload is cut silently).
std::expected<std::vector<std::uint8_t>, Mp4Error> read_box_payload(const Mp4File& file, const Mp4Box& box);

// ---------------------------------------------------------------------------------------------
// Video-track facts

struct VideoTrackSummary {
  std::string codec;  // the first sample entry's type, as lossy UTF-8
  std::optional<std::string> firmware;
  std::optional<std::string> camera_serial;  // 32 lower-case hexadecimal digits
  std::optional<DateTime> recorded_at;       // UTC
  double duration_s = 0.0;
  std::uint64_t frame_count = 0;
  double frame_rate = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const VideoTrackSummary&) const = default;
};

// The facts of the file's first video track and of its movie header and camera user data.
std::expected<VideoTrackSummary, Mp4Error> read_video_track_summary(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------
// Metadata-track samples

// One sample of the camera's timed-metadata track (handler "meta", sample entry "gpmd").
struct MetadataSample {
  std::vector<std::uint8_t> payload;
  double start_s = 0.0;  // on the track's time line
  double duration_s = 0.0;

  bool operator==(const MetadataSample&) const = default;
};

inline constexpr std::uint64_t kMaxTableSamples = 4'194'304;
inline constexpr std::uint64_t kMaxMetadataSampleBytes = 16'777'216;

// Every sample of the first GoPro metadata track, in track order; empty without such a track.
// The sum of the sample sizes may not pass `total_payload_limit`.
std::expected<std::vector<MetadataSample>, Mp4Error> read_metadata_samples(const std::filesystem::path& path,
                                                                           std::uint64_t total_payload_limit);

// ---------------------------------------------------------------------------------------------
// Sample-table entries and hexadecimal text

// Why a sample table cannot be used.
enum class TableError {
  entry_past_end,  // the payload ends inside a declared entry
};

// One "stsc" entry: from chunk `first_chunk` on, each chunk holds `samples_per_chunk` samples.
struct SampleToChunk {
  std::uint32_t first_chunk = 0;
  std::uint32_t samples_per_chunk = 0;

  bool operator==(const SampleToChunk&) const = default;
};

// Each reader takes the entry count that the caller read from the table's header and returns that
// many entries in order, or fails without any entry when the payload ends inside one of them.
// A count of 0 gives an empty list. Memory is reserved only for entries the payload holds, so a
// false count in a short payload costs nothing.
std::expected<std::vector<SampleToChunk>, TableError> read_stsc_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
// Per-sample sizes, from byte 12 (after the fixed sample size and the count).
std::expected<std::vector<std::uint32_t>, TableError> read_stsz_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
// 32-bit chunk offsets, widened.
std::expected<std::vector<std::uint64_t>, TableError> read_stco_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);
std::expected<std::vector<std::uint64_t>, TableError> read_co64_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count);

// Appends two lower-case hexadecimal digits per byte, high half first.
void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& text);
// The same digits as a new text; empty for no bytes.
std::string hex_text_of_bytes(std::span<const std::uint8_t> bytes);

}  // namespace corvale_core::mp4_meta
