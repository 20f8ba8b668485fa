/*
 * Collects members in memory and writes them out as a complete zip archive. Adding a member
 * computes its checksum and, if asked, deflates it at once, so that building only lays out headers
 * and copies finished bytes. The remaining setters record deviations that building applies to
 * single header fields, leaving the rest of the archive consistent. The free functions at the end
 * use the builder to produce ready archives and sample text.
 */
#include "testkit/zip_builder.hpp"

#include <zlib.h>

#include <array>
#include <stdexcept>

namespace testkit {

namespace {

// Zip fields are little-endian, so the low byte goes first; bits above the low 16 are dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put_bytes(std::vector<std::uint8_t>& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Raw deflate of the bytes handed to `feed` chunk by chunk.
class RawDeflater {
 public:
  // The negative window size of -15 makes zlib leave out its own header and trailer, since a zip
  // member holds bare deflate data and keeps its checksum in the zip headers.
  RawDeflater() {
    if (deflateInit2(&stream_, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::runtime_error("deflateInit2 failed");
    }
  }
  ~RawDeflater() { deflateEnd(&stream_); }
  // The zlib state belongs to one object; a copy would end the same stream twice.
  RawDeflater(const RawDeflater&) = delete;
  RawDeflater& operator=(const RawDeflater&) = delete;

  // Exactly the final chunk passes `last`, which closes the stream; `take` gives a complete member
  // only after that.
  void feed(const std::uint8_t* data, std::size_t size, bool last) {
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    std::array<std::uint8_t, 65536> window;
    int status = Z_OK;
    do {
      stream_.next_out = window.data();
      stream_.avail_out = window.size();
      status = deflate(&stream_, last ? Z_FINISH : Z_NO_FLUSH);
      // A completely filled window may mean more output is waiting, so the loop goes on until
      // space is left over and, for the last chunk, until zlib reports the end of the stream.
      out_.insert(out_.end(), window.data(), window.data() + (window.size() - stream_.avail_out));
    } while (stream_.avail_out == 0 || (last && status != Z_STREAM_END));
  }

  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  z_stream stream_{};
  std::vector<std::uint8_t> out_;
};

}  // namespace

ZipBuilder& ZipBuilder::add(std::string name, std::string_view content, bool deflate, bool utf8_name) {
  Member member{
      .name = std::move(name), .inflated_size = content.size(), .deflated = deflate, .utf8_name = utf8_name};
  const auto* data = reinterpret_cast<const std::uint8_t*>(content.data());
  member.crc = static_cast<std::uint32_t>(crc32(0, data, static_cast<uInt>(content.size())));
  if (deflate) {
    RawDeflater deflater;
    deflater.feed(data, content.size(), true);
    member.stored = deflater.take();
  } else {
    member.stored.assign(data, data + content.size());
  }
  members_.push_back(std::move(member));
  return *this;
}

// The pattern must have between 1 and 1048576 bytes, so that the block holds at least one whole
// copy.
ZipBuilder& ZipBuilder::add_repeated(std::string name, std::string_view pattern,
                                     std::uint64_t inflated_size) {
  Member member{.name = std::move(name), .inflated_size = inflated_size, .deflated = true};
  std::vector<std::uint8_t> block;
  while (block.size() < (1U << 20)) block.insert(block.end(), pattern.begin(), pattern.end());
  // Cut to whole patterns so that the next block continues without a seam: 3 bytes grow to 1048578
  // and are cut to 349525 * 3 = 1048575.
  block.resize((1U << 20) / pattern.size() * pattern.size());
  RawDeflater deflater;
  uLong crc = crc32(0, nullptr, 0);
  // The exit test comes after the feed, so a size of 0 still feeds one empty final chunk and
  // yields a valid stream. With a one-byte pattern, 2.5 MiB takes steps of 1048576, 1048576 and
  // 524288, the third one marked last.
  for (std::uint64_t left = inflated_size;;) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    crc = crc32(crc, block.data(), static_cast<uInt>(step));
    left -= step;
    deflater.feed(block.data(), step, left == 0);
    if (left == 0) break;
  }
  member.crc = static_cast<std::uint32_t>(crc);
  member.stored = deflater.take();
  members_.push_back(std::move(member));
  return *this;
}

// Applies to the member added most recently, so at least one must exist.
ZipBuilder& ZipBuilder::break_last_local_header() {
  members_.back().broken_local_header = true;
  return *this;
}

ZipBuilder& ZipBuilder::claim_entries(std::uint16_t count) {
  claimed_entries_ = count;
  return *this;
}

ZipBuilder& ZipBuilder::zip64_offset_marker() {
  zip64_offset_ = true;
  return *this;
}

ZipBuilder& ZipBuilder::comment(std::string text) {
  comment_ = std::move(text);
  return *this;
}

// Changes nothing in the builder, and the fixed timestamps make repeated calls give identical
// bytes.
std::vector<std::uint8_t> ZipBuilder::build() const {
  std::vector<std::uint8_t> out;
  std::vector<std::uint32_t> offsets;
  for (const Member& m : members_) {
    const std::uint32_t flags = m.utf8_name ? 0x0800 : 0;
    // Taken before the header is written, because the directory entry must point at the local
    // header's first byte.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    // The XOR flips only the low byte, written first: AF 4B 03 04 instead of 50 4B 03 04. The
    // directory entry stays intact, so the member is still listed.
    put32(out, m.broken_local_header ? 0x04034b50 ^ 0xFF : 0x04034b50);
    put16(out, 20);  // version needed
    put16(out, flags);
    put16(out, m.deflated ? 8 : 0);
    put16(out, 0);     // time
    // The day is in the low five bits and the month above them: 1 << 5 | 1 = 0x21, with the year
    // counted from 1980.
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.stored.size()));
    put32(out, static_cast<std::uint32_t>(m.inflated_size));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);
    put_bytes(out, m.name);
    out.insert(out.end(), m.stored.begin(), m.stored.end());
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  // Repeats the local headers' values in the same member order, so `offsets[i]` belongs to
  // `members_[i]`.
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const Member& m = members_[i];
    put32(out, 0x02014b50);
    put16(out, 20);  // version made by
    put16(out, 20);
    put16(out, m.utf8_name ? 0x0800 : 0);
    put16(out, m.deflated ? 8 : 0);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, m.crc);
    put32(out, static_cast<std::uint32_t>(m.stored.size()));
    put32(out, static_cast<std::uint32_t>(m.inflated_size));
    put16(out, static_cast<std::uint32_t>(m.name.size()));
    put16(out, 0);  // extra field
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, 0);  // external attributes
    put32(out, offsets[i]);
    put_bytes(out, m.name);
  }
  // Measured before the end record is appended, so it covers the directory entries alone.
  const auto directory_size = static_cast<std::uint32_t>(out.size() - directory_offset);
  // A claimed count of 0 is still a claim and is written as 0; the real count fits the field up to
  // 65535.
  const std::uint32_t entries = claimed_entries_.value_or(static_cast<std::uint16_t>(members_.size()));
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries);
  put16(out, entries);
  put32(out, directory_size);
  // Only the marker is written; no zip64 records accompany it.
  put32(out, zip64_offset_ ? 0xFFFFFFFF : directory_offset);
  put16(out, static_cast<std::uint32_t>(comment_.size()));
  put_bytes(out, comment_);
  return out;
}

// A count of 0 gives just the 22-byte end record.
std::vector<std::uint8_t> zip_with_members(std::size_t count) {
  ZipBuilder builder;
  for (std::size_t i = 0; i < count; ++i) builder.add("m" + std::to_string(i) + ".txt", "x");
  return builder.build();
}

// Summary lines end in CRLF and lap file lines in a bare LF; the last line of each is terminated
// too.
std::vector<std::uint8_t> build_alfano_export(const AlfanoExport& file) {
  ZipBuilder builder;
  std::string summary = file.summary_first_line + "\r\n" + file.summary_titles + "\r\n";
  for (const std::string& row : file.summary_rows) summary += row + "\r\n";
  builder.add(file.summary_name, summary, true);
  for (const auto& [name, lines] : file.lap_files) {
    std::string content = file.lap_header + "\n";
    for (const std::string& line : lines) content += line + "\n";
    builder.add(name, content, true);
  }
  return builder.build();
}

// Engine speed, speed, latitude and longitude grow by one per line, so samples differ; index 2
// gives 9002,652,9000,600,5000,45123458,7654323,2500,1250,750.
std::vector<std::string> alfano_lap_lines(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const auto n = static_cast<long>(i);
    lines.push_back(std::to_string(9000 + n) + "," + std::to_string(650 + n) + ",9000,600,5000," +
                    std::to_string(45123456 + n) + "," + std::to_string(7654321 + n) + ",2500,1250,750");
  }
  return lines;
}

}  // namespace testkit
