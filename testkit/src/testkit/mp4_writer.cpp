/*
 * Builds MP4 and GPMF bytes in memory from the inside out: a payload is finished first and then
 * wrapped in a header whose size is taken from it, so no size is patched afterwards. camera_mp4
 * joins the boxes into a whole file, and card_file_mp4 fills in a spec for it. The GPMF functions
 * build items that nest into streams and devices, bytes that can serve as the metadata samples of
 * such a spec. Only write_bytes touches the disk; the rest share no state, and numbers go out
 * big-endian.
 */
#include "testkit/mp4_writer.hpp"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>

namespace testkit {

void put_be16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void put_be64(Bytes& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Bytes be32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (auto v : values) put_be32(out, v);
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

void append_text(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

}  // namespace

// The size counts the 8 header bytes as well, so a payload of 16 bytes gives 24. `type` must have
// four characters: it is appended unchecked, and another length would shift the payload.
Bytes mp4_box(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_be32(out, static_cast<std::uint32_t>(payload.size() + 8));
  append_text(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A size field of 1 sends the reader to the 64-bit size after the type, which makes the header 16
// bytes: a payload of 16 gives 32.
Bytes mp4_box64(std::string_view type, const Bytes& payload) {
  Bytes out;
  put_be32(out, 1);
  append_text(out, type);
  put_be64(out, payload.size() + 16);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes mp4_container(std::string_view type, std::initializer_list<Bytes> children) {
  return mp4_box(type, concat(children));
}

// Version 1 stores the times and the duration in 8 bytes, version 0 cuts them to 4. The creation
// time is written twice because the modification time follows it. The whole payload is 100 bytes
// in version 0 and 112 in version 1.
Bytes mvhd_payload(std::uint8_t version, std::uint64_t creation, std::uint32_t timescale,
                   std::uint64_t duration) {
  Bytes out{version, 0, 0, 0};
  if (version == 1) {
    put_be64(out, creation), put_be64(out, creation), put_be32(out, timescale), put_be64(out, duration);
  } else {
    put_be32(out, static_cast<std::uint32_t>(creation)), put_be32(out, static_cast<std::uint32_t>(creation));
    put_be32(out, timescale), put_be32(out, static_cast<std::uint32_t>(duration));
  }
  out.resize(out.size() + 80, 0);  // rate, volume, matrix, next track id
  return out;
}

Bytes mdhd_payload(std::uint8_t version, std::uint32_t timescale, std::uint64_t duration) {
  Bytes out = mvhd_payload(version, 0, timescale, duration);
  // Both headers start with the same fields, so the longer one is cut: 4 + 16 bytes in version 0
  // or 4 + 28 in version 1, plus 4 zero bytes for language and quality.
  out.resize(version == 1 ? 36 : 24);  // language and quality follow the duration
  return out;
}

Bytes tkhd_payload(std::uint8_t version, std::uint32_t width, std::uint32_t height) {
  // The size leaves out the last 8 bytes, width and height, which are appended below. They are
  // 16.16 fixed-point numbers, hence the shift: 1920 becomes 0x07800000.
  Bytes out(version == 1 ? 88 : 76, 0);
  out[0] = version;
  put_be32(out, width << 16);
  put_be32(out, height << 16);
  return out;
}

Bytes hdlr_payload(std::string_view handler) {
  // The handler type must stand at byte 8, after version, flags and a reserved word; 12 more
  // reserved bytes separate it from the zero-terminated name.
  Bytes out(8, 0);
  append_text(out, handler);
  out.resize(out.size() + 12, 0);
  append_text(out, "GoPro handler");
  out.push_back(0);
  return out;
}

Bytes stsd_payload(std::string_view entry_type) {
  // One entry of 16 bytes: its size, its type and 8 zero bytes. It carries no codec-specific
  // fields, so a reader learns only the entry type.
  Bytes out = be32s({0, 1, 16});
  append_text(out, entry_type);
  out.resize(out.size() + 8, 0);
  return out;
}

// Count times delta, summed over the entries, is the track's length in its timescale: the default
// video entry of 300 samples of 1001 gives 300,300, the default video duration.
Bytes stts_payload(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& entries) {
  Bytes out = be32s({0, static_cast<std::uint32_t>(entries.size())});
  for (const auto& [count, delta] : entries) put_be32(out, count), put_be32(out, delta);
  return out;
}

Bytes camera_mp4(const CameraFileSpec& spec) {
  const Bytes ftyp = mp4_box("ftyp", concat({Bytes{'m', 'p', '4', '1'}, be32s({0})}));
  Bytes samples;
  std::vector<std::uint32_t> offsets, sizes;
  // Sample offsets count from the start of the file. "ftyp" takes 16 bytes and the "mdat" header
  // 8, so the first sample lies at 24, and after one of 100 bytes the next lies at 124. Putting
  // "mdat" ahead of "moov" keeps these offsets independent of the size of "moov"; a box added
  // before "mdat" must be counted here.
  const auto mdat_payload_at = static_cast<std::uint32_t>(ftyp.size() + 8);
  for (const Bytes& s : spec.meta_samples) {
    offsets.push_back(mdat_payload_at + static_cast<std::uint32_t>(samples.size()));
    sizes.push_back(static_cast<std::uint32_t>(s.size()));
    samples.insert(samples.end(), s.begin(), s.end());
  }
  const Bytes mdat = mp4_box("mdat", samples);

  Bytes moov_children =
      mp4_box("mvhd", mvhd_payload(0, spec.creation, spec.movie_timescale, spec.movie_duration));
  if (spec.came || !spec.firm.empty()) {
    Bytes udta;
    if (spec.came) udta = mp4_box("CAME", *spec.came);
    for (const Bytes& f : spec.firm) udta = concat({udta, mp4_box("FIRM", f)});
    moov_children = concat({moov_children, mp4_box("udta", udta)});
  }
  if (spec.video_track) {
    const Bytes stbl = mp4_container(
        "stbl", {mp4_box("stsd", stsd_payload(spec.codec)), mp4_box("stts", stts_payload(spec.video_stts))});
    const Bytes mdia =
        mp4_container("mdia", {mp4_box("mdhd", mdhd_payload(0, spec.video_timescale, spec.video_duration)),
                               mp4_box("hdlr", hdlr_payload("vide")), mp4_container("minf", {stbl})});
    moov_children =
        concat({moov_children,
                mp4_container("trak", {mp4_box("tkhd", tkhd_payload(0, spec.width, spec.height)), mdia})});
  }
  // Without samples there is no metadata track, and "mdat" stays in the file as a bare 8-byte
  // header.
  if (!spec.meta_samples.empty()) {
    const auto n = static_cast<std::uint32_t>(spec.meta_samples.size());
    // The second zero says that the samples have no common size, so one size per sample must
    // follow.
    Bytes stsz = be32s({0, 0, n});
    for (auto s : sizes) put_be32(stsz, s);
    Bytes stco = be32s({0, n});
    for (auto o : offsets) put_be32(stco, o);
    // The single "stsc" entry puts one sample in each chunk from chunk 1 on, which is why "stco"
    // can list one offset per sample.
    const Bytes stbl = mp4_container(
        "stbl", {mp4_box("stsd", stsd_payload("gpmd")),
                 mp4_box("stts", stts_payload({{n, spec.meta_sample_duration}})), mp4_box("stsz", stsz),
                 mp4_box("stsc", be32s({0, 1, 1, 1, 1})), mp4_box("stco", stco)});
    const Bytes mdia =
        mp4_container("mdia", {mp4_box("mdhd", mdhd_payload(0, spec.meta_timescale, 0)),
                               mp4_box("hdlr", hdlr_payload("meta")), mp4_container("minf", {stbl})});
    moov_children =
        concat({moov_children, mp4_container("trak", {mp4_box("tkhd", tkhd_payload(0, 0, 0)), mdia})});
  }
  return concat({ftyp, mdat, mp4_box("moov", moov_children)});
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open ends here too, as writing to a failed stream leaves it failed.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

// `struct_size` times `repeat` should equal the data length before padding; nothing here checks
// it. The header is 8 bytes, so padding the whole item also pads the data: 6 data bytes make 14,
// rounded up to 16.
Bytes gpmf_item(std::string_view key, char type, std::uint8_t struct_size, std::uint16_t repeat,
                const Bytes& data) {
  Bytes out;
  append_text(out, key);
  out.push_back(static_cast<std::uint8_t>(type));
  out.push_back(struct_size);
  put_be16(out, repeat);
  out.insert(out.end(), data.begin(), data.end());
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

Bytes gpmf_nest(std::string_view key, const std::vector<Bytes>& items) {
  Bytes data;
  for (const Bytes& i : items) data.insert(data.end(), i.begin(), i.end());
  // Type 0 marks a nest. With a struct size of 1 the repeat count is the byte length, so the items
  // together must stay below 65,536 bytes.
  return gpmf_item(key, 0, 1, static_cast<std::uint16_t>(data.size()), data);
}

Bytes gpmf_device(const std::vector<std::vector<Bytes>>& streams) {
  std::vector<Bytes> nested;
  for (const auto& items : streams) nested.push_back(gpmf_nest("STRM", items));
  return gpmf_nest("DEVC", nested);
}

Bytes gpmf_s16(std::string_view key, const std::vector<std::array<std::int16_t, 3>>& entries) {
  Bytes data;
  for (const auto& e : entries) {
    for (auto v : e) put_be16(data, static_cast<std::uint16_t>(v));
  }
  // An entry is one struct of three 2-byte values, so two entries give repeat 2 and 12 data bytes.
  return gpmf_item(key, 's', 6, static_cast<std::uint16_t>(entries.size()), data);
}

Bytes gpmf_scale_s16(const std::vector<std::int16_t>& values) {
  Bytes data;
  for (auto v : values) put_be16(data, static_cast<std::uint16_t>(v));
  // Each value is its own struct here, unlike the entries of gpmf_s16: three values give repeat 3
  // and 6 data bytes, padded to 8.
  return gpmf_item("SCAL", 's', 2, static_cast<std::uint16_t>(values.size()), data);
}

Bytes gpmf_scale_s32(const std::vector<std::int32_t>& values) {
  Bytes data;
  for (auto v : values) put_be32(data, static_cast<std::uint32_t>(v));
  return gpmf_item("SCAL", 'l', 4, static_cast<std::uint16_t>(values.size()), data);
}

Bytes gpmf_gps5(const std::vector<std::array<std::int32_t, 5>>& entries) {
  Bytes data;
  for (const auto& e : entries) {
    for (auto v : e) put_be32(data, static_cast<std::uint32_t>(v));
  }
  // The struct size of 20 is five 4-byte values; it has to change along with the array length.
  return gpmf_item("GPS5", 'l', 20, static_cast<std::uint16_t>(entries.size()), data);
}

Bytes gpmf_text(std::string_view key, std::string_view text) {
  // The repeat count is the unpadded length, so a reader can tell text from padding: "abc" gives
  // repeat 3 and 4 data bytes.
  return gpmf_item(key, 'c', 1, static_cast<std::uint16_t>(text.size()), Bytes(text.begin(), text.end()));
}

std::string camera_file_name(char letter, unsigned chapter_field, unsigned file_number) {
  // The letter 'O' selects the form without a chapter and ignores `chapter_field`: file 45 gives
  // "GOPR0045.MP4".
  if (letter == 'O') return fmt::format("GOPR{:04}.MP4", file_number);
  return fmt::format("G{}{:02}{:04}.MP4", letter, chapter_field, file_number);
}

Bytes card_file_mp4(const CardFileSpec& spec) {
  CameraFileSpec file;
  file.creation = spec.creation;
  // Milliseconds fit unconverted because the spec's movie timescale stays at its default of 1000.
  file.movie_duration = spec.duration_ms;
  file.came = Bytes(16, spec.serial_byte);
  file.firm = {Bytes(spec.firmware.begin(), spec.firmware.end())};
  // One sample of plain fill bytes, not GPMF items; a size of 0 still makes a metadata track with
  // one empty sample.
  file.meta_samples = {Bytes(spec.payload_bytes, spec.fill)};
  return camera_mp4(file);
}

}  // namespace testkit
