/*
 * Walks an MP4 file's box tree with positioned reads and draws two results from it: the facts of
 * the first video track, and the timed payloads of the first "meta" track whose sample description
 * is "gpmd". Both entry points open the file, list the children of "moov" and go down box by box,
 * holding only box positions until a payload is needed. For the metadata, the sample tables are
 * expanded first, turned into file offsets and checked against the limits; only then are sample
 * bytes allocated and read. Failures travel up as Mp4Error values.
 */
#include "mp4_meta.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "base/hash.hpp"
#include "base/outside_file.hpp"
#include "base/text.hpp"
#include "be_bytes.hpp"

namespace corvale_core::mp4_meta {

namespace {

// Reads `count` entries, entry i taking `used` bytes from `first` + `stride` × i. The whole run is
// checked against the payload before anything is reserved or read.
template <typename Entry, typename ReadAt>
std::expected<std::vector<Entry>, TableError> read_entries(std::span<const std::uint8_t> payload,
                                                           std::uint32_t count, std::size_t first,
                                                           std::size_t stride, std::size_t used,
                                                           ReadAt read_at) {
  std::vector<Entry> entries;
  // An empty table succeeds whatever the payload's length, and returning here keeps `count - 1`
  // from wrapping around.
  if (count == 0) return entries;
  // At most 8 + 12 × (2^32 − 1) + 8: no overflow in 64 bits.
  const std::uint64_t end = first + stride * static_cast<std::uint64_t>(count - 1) + used;
  // The last entry needs only its `used` bytes, not a full stride: two stsc entries end at 8 + 12
  // × 1 + 8 = 28, so a payload of 28 bytes passes and one of 27 is refused. The test also ties the
  // reservation below to bytes that are really there, whatever count the file claims.
  if (end > payload.size()) return std::unexpected(TableError::entry_past_end);
  entries.reserve(count);
  for (std::size_t i = 0, at = first; i < count; ++i, at += stride) entries.push_back(read_at(at));
  return entries;
}

}  // namespace

std::expected<std::vector<SampleToChunk>, TableError> read_stsc_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  // The third number of an entry (the sample description index) is not needed.
  return read_entries<SampleToChunk>(payload, count, 8, 12, 8, [&](std::size_t at) {
    return SampleToChunk{read_be<std::uint32_t>(payload, at), read_be<std::uint32_t>(payload, at + 4)};
  });
}

std::expected<std::vector<std::uint32_t>, TableError> read_stsz_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  // The table starts at 12 rather than 8 because the fixed sample size stands before the count in
  // this box.
  return read_entries<std::uint32_t>(payload, count, 12, 4, 4,
                                     [&](std::size_t at) { return read_be<std::uint32_t>(payload, at); });
}

std::expected<std::vector<std::uint64_t>, TableError> read_stco_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  // Widening the 32-bit offsets gives this reader the same signature as the co64 one, so
  // read_sample_tables can pick either in one expression.
  return read_entries<std::uint64_t>(payload, count, 8, 4, 4, [&](std::size_t at) {
    return std::uint64_t{read_be<std::uint32_t>(payload, at)};
  });
}

std::expected<std::vector<std::uint64_t>, TableError> read_co64_entries(std::span<const std::uint8_t> payload,
                                                                        std::uint32_t count) {
  return read_entries<std::uint64_t>(payload, count, 8, 8, 8,
                                     [&](std::size_t at) { return read_be<std::uint64_t>(payload, at); });
}

// Appends to what `text` already holds, where hex_text_of_bytes makes a new string.
void hex_encode_bytes(std::span<const std::uint8_t> bytes, std::string& text) { text += to_hex(bytes); }

std::string hex_text_of_bytes(std::span<const std::uint8_t> bytes) { return to_hex(bytes); }

// ---------------------------------------------------------------------------------------------
// Errors, files and boxes

namespace {

using Bytes = std::vector<std::uint8_t>;
using Boxes = std::vector<Mp4Box>;

Mp4Error io_error(int error_number) { return {Mp4ErrorKind::Io, std::strerror(error_number)}; }

constexpr std::string_view kBoxPastEnd = "a box runs past the end of the file";

}  // namespace

Mp4Error invalid_file(std::string_view clause) { return {Mp4ErrorKind::Invalid, std::string(clause)}; }

std::string to_string(const Mp4Error& error) {
  // NotAFile carries its whole message in the detail and gets no prefix. NoVideoTrack leaves the
  // switch for the sentence after it.
  switch (error.kind) {
    case Mp4ErrorKind::Io:
      return "could not read the file: " + error.detail;
    case Mp4ErrorKind::Invalid:
      return "not an MP4 file: " + error.detail;
    case Mp4ErrorKind::NotAFile:
      return error.detail;
    case Mp4ErrorKind::NoVideoTrack:
      break;
  }
  return "the file has no video track";
}

// A path that is not a regular candidate for reading and one that fails to open keep separate
// kinds, so that to_string can word them differently.
std::expected<Mp4File, Mp4Error> Mp4File::open(const std::filesystem::path& path) {
  auto file = open_outside_file(path);
  if (!file) {
    OutsideFileError& error = file.error();
    return std::unexpected(Mp4Error{error.not_a_file ? Mp4ErrorKind::NotAFile : Mp4ErrorKind::Io, std::move(error.message)});
  }
  const std::uint64_t length = file->size();
  // The descriptor changes owner here: from now on the Mp4File closes it.
  return Mp4File(file->release(), length);
}

// The source is left with -1, which its destructor skips; otherwise both objects would close the
// same descriptor.
Mp4File::Mp4File(Mp4File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), length_(other.length_) {}

Mp4File::~Mp4File() {
  if (fd_ >= 0) ::close(fd_);
}

// Fills the whole span or fails. pread takes its position as an argument, so calls share no file
// position and may come in any order. An empty span succeeds without touching the file.
std::expected<void, Mp4Error> Mp4File::read_exact(std::uint64_t offset, std::span<std::uint8_t> into) const {
  std::size_t done = 0;
  while (done < into.size()) {
    const auto at = static_cast<off_t>(offset + done);
    // A read may return fewer bytes than asked for, so each round asks for the rest: after 300 of
    // 1000 bytes the next call wants 700 at offset + 300.
    const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    // Zero bytes with some still wanted means the file ended early. Without this exit the loop
    // would never finish.
    if (got == 0) return std::unexpected(Mp4Error{Mp4ErrorKind::Io, "unexpected end of file"});
    done += static_cast<std::size_t>(got);
  }
  return {};
}

// Lists the boxes lying side by side in [start, end) without going into them. Every box returned
// has header_len <= size and ends at or before `end`; list_children and read_box_payload subtract
// and add on the strength of that.
std::expected<std::vector<Mp4Box>, Mp4Error> list_boxes(const Mp4File& file, std::uint64_t start,
                                                        std::uint64_t end) {
  Boxes boxes;
  std::uint64_t p = start;
  // Testing `p <= end` first keeps `end - p` from wrapping. A tail of fewer than 8 bytes cannot
  // hold a header and is ignored rather than refused.
  while (p <= end && end - p >= 8) {
    std::array<std::uint8_t, 16> header{};
    if (auto read = file.read_exact(p, std::span(header).first(8)); !read)
      return std::unexpected(read.error());
    const std::uint32_t size_field = read_be<std::uint32_t>(header, 0);
    Mp4Box box{.offset = p, .header_len = 8};
    std::copy_n(header.begin() + 4, 4, box.box_type.begin());
    // A size field of 1 means that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long.
    if (size_field == 1) {
      if (auto read = file.read_exact(p + 8, std::span(header).subspan(8, 8)); !read)
        return std::unexpected(read.error());
      box.header_len = 16;
      box.size = read_be<std::uint64_t>(header, 8);
      if (box.size == 0) return std::unexpected(invalid_file("box size is zero"));
    } else {
      // A size field of 0 means that the box takes the rest of the range. With p = 100 and end =
      // 500 it gets 400 bytes and is the last box listed.
      box.size = size_field == 0 ? end - p : size_field;
    }
    // The lower bound makes `p` move on by at least 8 bytes each round, so the loop ends; the
    // upper bound keeps `p` within `end`. Comparing with `end - p` avoids the overflow that `p +
    // box.size` could have with a 64-bit size.
    if (box.size < box.header_len || box.size > end - p) return std::unexpected(invalid_file(kBoxPastEnd));
    boxes.push_back(box);
    p += box.size;
  }
  return boxes;
}

std::expected<std::vector<Mp4Box>, Mp4Error> list_children(const Mp4File& file, const Mp4Box& box) {
  return list_boxes(file, box.offset + box.header_len, box.offset + box.size);
}

// The result points into the caller's list and is valid only while that list stays alive and
// unchanged.
const Mp4Box* first_box(std::span<const Mp4Box> boxes, std::string_view type) {
  const auto found = std::ranges::find_if(boxes, [&](const Mp4Box& b) { return b.is(type); });
  return found == boxes.end() ? nullptr : &*found;
}

std::expected<std::vector<std::uint8_t>, Mp4Error> read_box_payload(const Mp4File& file, const Mp4Box& box) {
  // A payload longer than kMaxPayloadRead is cut to that length without an error, so callers must
  // measure tables against the bytes they got, not against the box size.
  Bytes payload(static_cast<std::size_t>(std::min(box.size - box.header_len, kMaxPayloadRead)), 0);
  if (auto read = file.read_exact(box.offset + box.header_len, payload); !read)
    return std::unexpected(read.error());
  return payload;
}

// ---------------------------------------------------------------------------------------------
// Video-track facts

namespace {

// Seconds from 1904-01-01 (the MP4 epoch) to 1970-01-01.
constexpr std::uint64_t kMp4EpochToUnixS = 2'082'844'800;
// The last second of the year 9999.
constexpr std::uint64_t kLastWritableUnixS = 253'402'300'799;

// Creation counts seconds in the MP4 epoch; duration counts units of 1/timescale second, so 90'000
// at a timescale of 30'000 is 3 seconds. Timescale may be zero here, and each caller must deal
// with that before dividing.
struct MovieHeader {
  std::uint64_t creation = 0;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
};

// Timescale and duration of an "mvhd" or "mdhd" payload: the layout differs by version only.
std::optional<MovieHeader> parse_time_header(std::span<const std::uint8_t> payload) {
  if (payload.empty()) return std::nullopt;
  // Version 1 stores both times and the duration in 64 bits, which moves the timescale from 12 to
  // 20 and the duration from 16 to 24. Any other version is read in the short layout.
  if (payload[0] == 1) {
    if (payload.size() < 32) return std::nullopt;
    return MovieHeader{read_be<std::uint64_t>(payload, 4), read_be<std::uint32_t>(payload, 20),
                       read_be<std::uint64_t>(payload, 24)};
  }
  if (payload.size() < 20) return std::nullopt;
  return MovieHeader{read_be<std::uint32_t>(payload, 4), read_be<std::uint32_t>(payload, 12),
                     read_be<std::uint32_t>(payload, 16)};
}

std::optional<DateTime> creation_instant(std::uint64_t creation) {
  // Zero counts as no time given. The upper bound also makes the signed conversion below fit.
  if (creation == 0 || creation > kLastWritableUnixS + kMp4EpochToUnixS) return std::nullopt;
  // The subtraction is signed because times before 1970 are allowed: a creation of 2'082'844'799
  // gives -1, the last second of 1969.
  const auto unix_s = static_cast<std::int64_t>(creation) - static_cast<std::int64_t>(kMp4EpochToUnixS);
  return DateTime{.utc = std::chrono::sys_seconds(std::chrono::seconds(unix_s))};
}

// The four bytes at 8 of a handler payload, when it has them.
bool has_handler(std::span<const std::uint8_t> hdlr, std::string_view type) {
  // The type follows four bytes of version and flags and four more that are not looked at. The
  // length test covers types of four characters, which is what callers pass.
  return hdlr.size() >= 12 && std::equal(type.begin(), type.end(), hdlr.begin() + 8);
}

// For boxes the file must have: absence becomes an Invalid error worded by `missing`.
// optional_payload is the counterpart for boxes that may be absent.
std::expected<Bytes, Mp4Error> payload_of(const Mp4File& file, std::span<const Mp4Box> boxes,
                                          std::string_view type, std::string_view missing) {
  const Mp4Box* box = first_box(boxes, type);
  if (box == nullptr) return std::unexpected(invalid_file(missing));
  return read_box_payload(file, *box);
}

std::expected<Boxes, Mp4Error> children_of(const Mp4File& file, std::span<const Mp4Box> boxes,
                                           std::string_view type, std::string_view missing) {
  const Mp4Box* box = first_box(boxes, type);
  if (box == nullptr) return std::unexpected(invalid_file(missing));
  return list_children(file, *box);
}

// The children of the file's first "moov".
std::expected<Boxes, Mp4Error> movie_boxes(const Mp4File& file) {
  auto top = list_boxes(file, 0, file.length());
  if (!top) return std::unexpected(top.error());
  return children_of(file, *top, "moov", "no moov box");
}

// Camera serial and firmware from the user data: the last usable "CAME" and the last "FIRM" win.
std::expected<void, Mp4Error> read_camera_user_data(const Mp4File& file, std::span<const Mp4Box> moov,
                                                    VideoTrackSummary& summary) {
  const Mp4Box* udta = first_box(moov, "udta");
  // User data is optional, so its absence leaves serial and firmware unset. Once it is there, a
  // read error or a malformed box inside it fails the whole summary.
  if (udta == nullptr) return {};
  auto children = list_children(file, *udta);
  if (!children) return std::unexpected(children.error());
  for (const Mp4Box& box : *children) {
    if (!box.is("CAME") && !box.is("FIRM")) continue;
    auto payload = read_box_payload(file, box);
    if (!payload) return std::unexpected(payload.error());
    if (box.is("CAME")) {
      // A CAME payload under 16 bytes is passed over and an earlier serial stays. The 16 bytes
      // become 32 hex digits.
      if (payload->size() >= 16) summary.camera_serial = hex_text_of_bytes(std::span(*payload).first(16));
      continue;
    }
    // The text ends at the first zero byte, or at the payload's end when there is none.
    const auto zero = std::ranges::find(*payload, std::uint8_t{0});
    const std::string text = utf8_lossy(std::span(payload->begin(), zero));
    const std::string_view trimmed = trim_white_space(text);
    // Unlike a short CAME, a blank FIRM does take effect: it clears the firmware found in an
    // earlier one. The value is copied into a string because `trimmed` only views the local
    // `text`.
    summary.firmware = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  return {};
}

// The children of the track's "mdia" when its handler is `handler`; none for another track.
std::expected<std::optional<Boxes>, Mp4Error> media_of_track(const Mp4File& file, const Boxes& trak,
                                                             std::string_view handler) {
  // A track without "mdia" or "hdlr" counts as another kind of track, not as an error; only failed
  // reads and malformed boxes stop the search.
  const Mp4Box* mdia = first_box(trak, "mdia");
  if (mdia == nullptr) return std::nullopt;
  auto media = list_children(file, *mdia);
  if (!media) return std::unexpected(media.error());
  const Mp4Box* hdlr = first_box(*media, "hdlr");
  if (hdlr == nullptr) return std::nullopt;
  auto payload = read_box_payload(file, *hdlr);
  if (!payload) return std::unexpected(payload.error());
  if (!has_handler(*payload, handler)) return std::nullopt;
  // `hdlr` points into the list moved out here, so it must not be used past this point.
  return std::optional<Boxes>(std::move(*media));
}

std::expected<void, Mp4Error> read_picture_size(const Mp4File& file, const Boxes& trak,
                                                VideoTrackSummary& summary) {
  auto tkhd = payload_of(file, trak, "tkhd", "no tkhd box");
  if (!tkhd) return std::unexpected(tkhd.error());
  const bool v1 = !tkhd->empty() && (*tkhd)[0] == 1;
  // Version 1 widens three fields from 4 to 8 bytes, which puts width and height 12 bytes later.
  const std::size_t at = v1 ? 88 : 76;
  if (tkhd->size() < at + 8) return std::unexpected(invalid_file("tkhd too short"));
  // Both are 16.16 fixed-point numbers; the shift keeps the whole part, so 0x07800000 gives 1920.
  summary.width = read_be<std::uint32_t>(*tkhd, at) >> 16;
  summary.height = read_be<std::uint32_t>(*tkhd, at + 4) >> 16;
  return {};
}

// Sum of the sample counts of the "stts" entries; only the count fields need to be there.
std::expected<std::uint64_t, Mp4Error> stts_frame_count(std::span<const std::uint8_t> stts) {
  if (stts.size() < 8) return std::unexpected(invalid_file("stts too short"));
  const std::uint32_t entries = read_be<std::uint32_t>(stts, 4);
  std::uint64_t frames = 0;
  // The 64-bit index keeps `8 + 8 * i` from wrapping on any 32-bit count. A count larger than the
  // table ends in an error at the first missing entry.
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t at = 8 + 8 * i;
    if (at + 4 > stts.size()) return std::unexpected(invalid_file("stts too short"));
    frames += read_be<std::uint32_t>(stts, static_cast<std::size_t>(at));
  }
  return frames;
}

// Expects the children of "mdia" for a track already known to be video. Any missing box is an
// error here, whereas metadata_track passes such a track over.
std::expected<void, Mp4Error> read_video_media(const Mp4File& file, const Boxes& media,
                                               VideoTrackSummary& summary) {
  auto mdhd_payload = payload_of(file, media, "mdhd", "no mdhd box");
  if (!mdhd_payload) return std::unexpected(mdhd_payload.error());
  const std::optional<MovieHeader> mdhd = parse_time_header(*mdhd_payload);
  if (!mdhd) return std::unexpected(invalid_file("mdhd too short"));

  auto minf = children_of(file, media, "minf", "no minf box");
  if (!minf) return std::unexpected(minf.error());
  auto stbl = children_of(file, *minf, "stbl", "no stbl box");
  if (!stbl) return std::unexpected(stbl.error());
  auto stsd = payload_of(file, *stbl, "stsd", "no stsd box");
  if (!stsd) return std::unexpected(stsd.error());
  if (stsd->size() < 16) return std::unexpected(invalid_file("stsd too short"));
  // The first 8 bytes are version, flags and entry count, and the next 4 the size of the first
  // entry; its four-character format, such as "avc1", comes at 12.
  summary.codec = utf8_lossy(std::span(*stsd).subspan(12, 4));

  auto stts = payload_of(file, *stbl, "stts", "no stts box");
  if (!stts) return std::unexpected(stts.error());
  auto frames = stts_frame_count(*stts);
  if (!frames) return std::unexpected(frames.error());
  summary.frame_count = *frames;

  // The rate uses the track's own clock, not the movie's. For example, 300 frames over 10'010
  // units at a timescale of 1000 last 10.01 s and give about 29.97 frames per second. A zero
  // timescale or duration gives a rate of 0 instead of a division by zero.
  const double media_s =
      mdhd->timescale == 0 ? 0.0 : static_cast<double>(mdhd->duration) / static_cast<double>(mdhd->timescale);
  summary.frame_rate = media_s > 0.0 ? static_cast<double>(summary.frame_count) / media_s : 0.0;
  return {};
}

}  // namespace

std::expected<VideoTrackSummary, Mp4Error> read_video_track_summary(const std::filesystem::path& path) {
  auto file = Mp4File::open(path);
  if (!file) return std::unexpected(file.error());
  auto moov = movie_boxes(*file);
  if (!moov) return std::unexpected(moov.error());

  VideoTrackSummary summary;
  auto mvhd_payload = payload_of(*file, *moov, "mvhd", "no mvhd box");
  if (!mvhd_payload) return std::unexpected(mvhd_payload.error());
  const std::optional<MovieHeader> mvhd = parse_time_header(*mvhd_payload);
  if (!mvhd) return std::unexpected(invalid_file("mvhd too short"));
  // A zero timescale is refused here, unlike in "mdhd", because the recording's length cannot be
  // told without it.
  if (mvhd->timescale == 0) return std::unexpected(invalid_file("mvhd timescale is zero"));
  summary.recorded_at = creation_instant(mvhd->creation);
  summary.duration_s = static_cast<double>(mvhd->duration) / static_cast<double>(mvhd->timescale);

  if (auto user_data = read_camera_user_data(*file, *moov, summary); !user_data)
    return std::unexpected(user_data.error());

  for (const Mp4Box& box : *moov) {
    if (!box.is("trak")) continue;
    auto trak = list_children(*file, box);
    if (!trak) return std::unexpected(trak.error());
    auto media = media_of_track(*file, *trak, "vide");
    if (!media) return std::unexpected(media.error());
    // Tracks of other kinds are passed over. The first video track decides the result: a fault in
    // it is returned, and no later track is tried.
    if (!*media) continue;
    if (auto size = read_picture_size(*file, *trak, summary); !size) return std::unexpected(size.error());
    if (auto facts = read_video_media(*file, **media, summary); !facts) return std::unexpected(facts.error());
    return summary;
  }
  return std::unexpected(Mp4Error{Mp4ErrorKind::NoVideoTrack, {}});
}

// ---------------------------------------------------------------------------------------------
// Metadata-track samples

namespace {

// The sample tables of the metadata track, each empty when missing or unusable.
struct SampleTables {
  std::vector<std::uint32_t> durations;  // one per sample, in timescale units
  std::vector<std::uint32_t> sizes;
  std::vector<SampleToChunk> chunk_runs;
  std::vector<std::uint64_t> chunk_offsets;
};

// The qualifying track's sample-table boxes and timescale.
struct MetadataTrack {
  Boxes stbl;
  std::uint32_t timescale = 0;
};

std::optional<std::uint32_t> media_timescale(std::span<const std::uint8_t> mdhd) {
  const std::optional<MovieHeader> header = parse_time_header(mdhd);
  if (!header || header->timescale == 0) return std::nullopt;
  return header->timescale;
}

// The track's sample tables when it is a GoPro metadata track; none when it is another track.
std::expected<std::optional<MetadataTrack>, Mp4Error> metadata_track(const Mp4File& file, const Mp4Box& box) {
  // A read failure or malformed box is an error, while a missing or unsuitable one gives none, so
  // that the caller goes on to the next track.
  auto trak = list_children(file, box);
  if (!trak) return std::unexpected(trak.error());
  auto media = media_of_track(file, *trak, "meta");
  if (!media) return std::unexpected(media.error());
  if (!*media) return std::nullopt;

  const Mp4Box* mdhd = first_box(**media, "mdhd");
  if (mdhd == nullptr) return std::nullopt;
  auto mdhd_payload = read_box_payload(file, *mdhd);
  if (!mdhd_payload) return std::unexpected(mdhd_payload.error());
  const std::optional<std::uint32_t> timescale = media_timescale(*mdhd_payload);
  if (!timescale) return std::nullopt;

  // minf → stbl → stsd, each the first of its kind; any missing passes the track over.
  Boxes level = std::move(**media);
  for (std::string_view type : {"minf", "stbl"}) {
    const Mp4Box* next = first_box(level, type);
    if (next == nullptr) return std::nullopt;
    auto children = list_children(file, *next);
    if (!children) return std::unexpected(children.error());
    // The children are listed before `level` is replaced, because `next` points into the old list.
    level = std::move(*children);
  }
  const Mp4Box* stsd = first_box(level, "stsd");
  if (stsd == nullptr) return std::nullopt;
  auto stsd_payload = read_box_payload(file, *stsd);
  if (!stsd_payload) return std::unexpected(stsd_payload.error());
  // The sample format sits at 12, as for video, and is what tells this track from other "meta"
  // tracks.
  if (stsd_payload->size() < 16 || utf8_lossy(std::span(*stsd_payload).subspan(12, 4)) != "gpmd")
    return std::nullopt;
  return MetadataTrack{std::move(level), *timescale};
}

// The payload of the first box of the type, or none when there is no such box.
std::expected<std::optional<Bytes>, Mp4Error> optional_payload(const Mp4File& file,
                                                               std::span<const Mp4Box> boxes,
                                                               std::string_view type) {
  const Mp4Box* box = first_box(boxes, type);
  if (box == nullptr) return std::nullopt;
  auto payload = read_box_payload(file, *box);
  if (!payload) return std::unexpected(payload.error());
  return std::optional<Bytes>(std::move(*payload));
}

// The payload must hold at least 8 bytes; callers test that first.
std::uint32_t entry_count(std::span<const std::uint8_t> payload) {
  return read_be<std::uint32_t>(payload, 4);
}

// Durations per sample; empty when the table is short or describes too many samples.
std::vector<std::uint32_t> expand_stts(std::span<const std::uint8_t> stts) {
  if (stts.size() < 8) return {};
  const std::uint32_t entries = entry_count(stts);
  // All entries must be complete here, since the durations are needed too. One entry cut to 12
  // bytes still counts in stts_frame_count but gives an empty list here.
  if (8 + 8 * static_cast<std::uint64_t>(entries) > stts.size()) return {};
  std::uint64_t samples = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    samples += read_be<std::uint32_t>(stts, 8 + 8 * i);
    // Checking the running sum before reserving matters because one 8-byte entry can claim over
    // four thousand million samples.
    if (samples > kMaxTableSamples) return {};
  }
  std::vector<std::uint32_t> durations;
  durations.reserve(static_cast<std::size_t>(samples));
  for (std::size_t i = 0; i < entries; ++i) {
    // Entries (3, 1001) and (2, 1000) become 1001, 1001, 1001, 1000, 1000.
    durations.insert(durations.end(), read_be<std::uint32_t>(stts, 8 + 8 * i),
                     read_be<std::uint32_t>(stts, 12 + 8 * i));
  }
  return durations;
}

std::vector<std::uint32_t> expand_stsz(std::span<const std::uint8_t> stsz) {
  if (stsz.size() < 12) return {};
  const std::uint32_t fixed = read_be<std::uint32_t>(stsz, 4);
  const std::uint32_t count = read_be<std::uint32_t>(stsz, 8);
  // This stands before both branches because with a fixed size the count is backed by no table
  // bytes, so the payload's length would not limit the allocation.
  if (count > kMaxTableSamples) return {};
  // A nonzero fixed size means all samples share it and no table is read.
  if (fixed != 0) return std::vector<std::uint32_t>(count, fixed);
  return read_stsz_entries(stsz, count).value_or(std::vector<std::uint32_t>{});
}

template <typename Read>
auto entries_or_empty(std::span<const std::uint8_t> payload, Read read) {
  using Entries = typename decltype(read(payload, 0u))::value_type;
  // Damaged tables become empty ones here. For stsc or the chunk offsets this surfaces in
  // sample_offsets, which fails when samples are left without a place.
  if (payload.size() < 8) return Entries{};
  return read(payload, entry_count(payload)).value_or(Entries{});
}

std::expected<SampleTables, Mp4Error> read_sample_tables(const Mp4File& file, const Boxes& stbl) {
  SampleTables tables;
  auto stts = optional_payload(file, stbl, "stts");
  if (!stts) return std::unexpected(stts.error());
  // Without usable durations the samples are still read, each with a duration of 0.
  if (*stts) tables.durations = expand_stts(**stts);

  auto stsz = optional_payload(file, stbl, "stsz");
  if (!stsz) return std::unexpected(stsz.error());
  if (*stsz) tables.sizes = expand_stsz(**stsz);

  auto stsc = optional_payload(file, stbl, "stsc");
  if (!stsc) return std::unexpected(stsc.error());
  if (*stsc) tables.chunk_runs = entries_or_empty(**stsc, read_stsc_entries);

  // "co64" wins over "stco" whenever it is there, usable or not.
  const bool wide = first_box(stbl, "co64") != nullptr;
  auto offsets = optional_payload(file, stbl, wide ? "co64" : "stco");
  if (!offsets) return std::unexpected(offsets.error());
  if (*offsets)
    tables.chunk_offsets = entries_or_empty(**offsets, wide ? read_co64_entries : read_stco_entries);
  return tables;
}

bool chunk_runs_are_sound(std::span<const SampleToChunk> runs) {
  // Chunk numbers start at 1 and must rise strictly, so runs starting at 1 and 4 pass, while 1 and
  // 1, or 2 and 4, do not. An empty list passes; sample_offsets handles it.
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].samples_per_chunk == 0) return false;
    if (i == 0 ? runs[i].first_chunk != 1 : runs[i].first_chunk <= runs[i - 1].first_chunk) return false;
  }
  return true;
}

// The file offset of every sample, walking the chunks and the runs of samples per chunk.
std::expected<std::vector<std::uint64_t>, Mp4Error> sample_offsets(const SampleTables& tables) {
  const std::vector<SampleToChunk>& runs = tables.chunk_runs;
  if (!chunk_runs_are_sound(runs)) return std::unexpected(invalid_file("malformed stsc table"));
  std::vector<std::uint64_t> offsets;
  offsets.reserve(tables.sizes.size());
  std::size_t run = 0;
  // Take runs (chunk 1, 3 samples) and (chunk 3, 1 sample), chunks at 1000, 5000 and 9000, and
  // sizes 10, 20, 30, 40, 50, 60, 70. The offsets come out as 1000, 1010, 1030, then 5000, 5040,
  // 5090, then 9000.
  for (std::size_t c = 0; c < tables.chunk_offsets.size() && !runs.empty(); ++c) {
    if (c + 1 > 0xffff'ffffu) return std::unexpected(invalid_file("too many metadata chunks"));
    const std::uint64_t chunk = c + 1;
    while (run + 1 < runs.size() && runs[run + 1].first_chunk <= chunk) ++run;
    std::uint64_t position = tables.chunk_offsets[c];
    for (std::uint32_t k = 0; k < runs[run].samples_per_chunk; ++k) {
      // Chunks may offer more places than there are samples; the surplus is ignored. As no run has
      // zero samples per chunk, each chunk adds an offset or returns, so the sample count limits
      // the walk.
      if (offsets.size() == tables.sizes.size()) return offsets;
      offsets.push_back(position);
      const std::uint32_t size = tables.sizes[offsets.size() - 1];
      if (position > UINT64_MAX - size) return std::unexpected(invalid_file("sample offset overflow"));
      position += size;
    }
  }
  if (offsets.size() < tables.sizes.size())
    return std::unexpected(invalid_file("stsc table does not cover every metadata sample"));
  return offsets;
}

// Needs one offset for each size, which sample_offsets ensures by returning only lists of equal
// length.
std::expected<void, Mp4Error> check_sample_limits(std::span<const std::uint32_t> sizes,
                                                  std::span<const std::uint64_t> offsets,
                                                  std::uint64_t file_length, std::uint64_t total_limit) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (sizes[i] > kMaxMetadataSampleBytes)
      return std::unexpected(invalid_file("a metadata sample is too large"));
    // The first test keeps the subtraction from wrapping, and the form avoids adding offset and
    // size. An empty sample exactly at the end of the file passes.
    if (offsets[i] > file_length || sizes[i] > file_length - offsets[i])
      return std::unexpected(invalid_file("a metadata sample runs past the end of the file"));
    total += sizes[i];  // at most 2^22 samples of 2^24 bytes: no overflow
    if (total > total_limit)
      return std::unexpected(invalid_file("metadata samples exceed the total payload limit"));
  }
  return {};
}

}  // namespace

std::expected<std::vector<MetadataSample>, Mp4Error> read_metadata_samples(
    const std::filesystem::path& path, std::uint64_t total_payload_limit) {
  auto file = Mp4File::open(path);
  if (!file) return std::unexpected(file.error());
  auto moov = movie_boxes(*file);
  if (!moov) return std::unexpected(moov.error());

  std::optional<MetadataTrack> track;
  for (const Mp4Box& box : *moov) {
    if (!box.is("trak")) continue;
    auto found = metadata_track(*file, box);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      track = std::move(*found);
      break;
    }
  }
  // A file without such a track is a normal case and gives an empty list, not an error.
  if (!track) return std::vector<MetadataSample>{};

  auto tables = read_sample_tables(*file, track->stbl);
  if (!tables) return std::unexpected(tables.error());
  auto offsets = sample_offsets(*tables);
  if (!offsets) return std::unexpected(offsets.error());
  // This has to come before the loop below, which allocates each payload by the size the file
  // claims.
  if (auto limits = check_sample_limits(tables->sizes, *offsets, file->length(), total_payload_limit);
      !limits)
    return std::unexpected(limits.error());

  std::vector<MetadataSample> samples;
  samples.reserve(tables->sizes.size());
  const auto timescale = static_cast<double>(track->timescale);
  // Time is summed in whole timescale units and divided once per sample, so rounding does not
  // build up. With durations of 1001 at a timescale of 1000, the samples start at 0, 1.001 and
  // 2.002 s.
  std::uint64_t elapsed = 0;
  for (std::size_t i = 0; i < tables->sizes.size(); ++i) {
    // Samples beyond the end of the durations get 0 and so all start where the last known duration
    // ended.
    const std::uint32_t duration = i < tables->durations.size() ? tables->durations[i] : 0;
    MetadataSample sample{.payload = Bytes(tables->sizes[i]),
                          .start_s = static_cast<double>(elapsed) / timescale,
                          .duration_s = static_cast<double>(duration) / timescale};
    if (auto read = file->read_exact((*offsets)[i], sample.payload); !read)
      return std::unexpected(read.error());
    samples.push_back(std::move(sample));
    elapsed += duration;
  }
  return samples;
}

}  // namespace corvale_core::mp4_meta
