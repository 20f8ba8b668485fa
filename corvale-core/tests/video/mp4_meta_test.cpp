/*
 * Checks the MP4 sample-table readers and the hex encoder, first on hand-built bytes and then on
 * real camera files. A table reader takes the payload of a box and an entry count, and returns
 * that many entries or an error, so the tests probe both sides of the table's end. For the real
 * files, boxes_of and child walk the box tree to find the tables, and the count is read from the
 * table itself before the reader is called.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "be_bytes.hpp"
#include "mp4_meta.hpp"
#include "testkit/shared_files.hpp"

namespace corvale_core::mp4_meta {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts header_bytes zeros before the values, each written as four bytes with the highest first.
// The zero header means the count inside the table is 0 as well, which does no harm because the
// readers go by the count they are given.
Bytes be32(std::initializer_list<std::uint32_t> values, std::size_t header_bytes) {
  Bytes out(header_bytes, 0);
  for (std::uint32_t v : values) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  return out;
}

TEST(SampleTables, EntriesAreReadAtTheirPlaces) {
  // "stsz": version and flags, fixed size, count, then the sizes.
  const Bytes stsz = be32({7, 8, 9}, 12);
  EXPECT_EQ(read_stsz_entries(stsz, 3).value(), (std::vector<std::uint32_t>{7, 8, 9}));
  // A count below what the table holds reads only the first entries.
  EXPECT_EQ(read_stsz_entries(stsz, 2).value(), (std::vector<std::uint32_t>{7, 8}));

  // "stsc": only the first two numbers of the last entry need to be there.
  const Bytes stsc = be32({1, 4, 1, 3, 2, 1}, 8);
  EXPECT_EQ(read_stsc_entries(stsc, 2).value(), (std::vector<SampleToChunk>{{1, 4}, {3, 2}}));
  Bytes stsc_cut = stsc;
  // Entries take 12 bytes after a header of 8, so the second starts at byte 20 and its first two
  // numbers end at byte 28. Dropping four of the 32 bytes leaves exactly 28, which is enough; one
  // byte less is not.
  stsc_cut.resize(stsc.size() - 4);
  EXPECT_EQ(read_stsc_entries(stsc_cut, 2).value().size(), 2u);
  stsc_cut.pop_back();
  EXPECT_EQ(read_stsc_entries(stsc_cut, 2).error(), TableError::entry_past_end);

  // A chunk offset with its top bit set is a large unsigned number, never a negative one.
  const Bytes stco = be32({0x8000'0000u, 0xffff'ffffu}, 8);
  EXPECT_EQ(read_stco_entries(stco, 2).value(), (std::vector<std::uint64_t>{1ull << 31, 0xffff'ffffull}));

  // Each offset takes two words, the high half first: 0x1 and 0x2 make 0x1'0000'0002. The second
  // offset has only its top bit set and must stay positive.
  const Bytes co64 = be32({0x1, 0x2, 0x8000'0000u, 0x0}, 8);
  EXPECT_EQ(read_co64_entries(co64, 2).value(), (std::vector<std::uint64_t>{0x1'0000'0002ull, 1ull << 63}));
}

TEST(SampleTables, AShortPayloadFailsWithoutEntries) {
  struct Case {
    const char* what;
    std::size_t payload_bytes;
    std::uint32_t count;
    bool readable;
  };
  // stsz entries start at 12, four bytes each: a 20-byte payload holds the entries at 12 and 16.
  const Case cases[] = {
      {"count 0 in an empty payload", 0, 0, true},
      {"two entries fill 20 bytes", 20, 2, true},
      {"the third entry would end at byte 24", 20, 3, false},
      {"payload shorter than the header", 4, 1, false},
      {"a count of 2^32 - 1 in a tiny payload", 20, 0xffff'ffffu, false},
  };
  // The last case guards against overflow. The table would end at 12 + 4 × (2^32 - 1) =
  // 17,179,869,192, which in 32-bit arithmetic becomes 8 and would seem to fit into 20 bytes.
  for (const Case& c : cases) {
    const Bytes payload(c.payload_bytes, 0x11);
    const auto entries = read_stsz_entries(payload, c.count);
    EXPECT_EQ(entries.has_value(), c.readable) << c.what;
    if (entries) {
      EXPECT_EQ(entries->size(), c.count) << c.what;
    }
  }
  // Each refused payload is one byte short of its first entry: "stco" needs 8 + 4 = 12 bytes,
  // "co64" needs 8 + 8 = 16, and "stsc" also needs 16 because its third number is not required.
  EXPECT_FALSE(read_stco_entries(Bytes(11, 0), 1).has_value());
  EXPECT_FALSE(read_co64_entries(Bytes(15, 0), 1).has_value());
  EXPECT_TRUE(read_co64_entries(Bytes(16, 0), 1).has_value());
  EXPECT_FALSE(read_stsc_entries(Bytes(15, 0), 1).has_value());
}

TEST(HexText, TwoLowerCaseDigitsPerByteHighHalfFirst) {
  const Bytes bytes{0x00, 0x0f, 0xa0};
  EXPECT_EQ(hex_text_of_bytes(bytes), "000fa0");
  EXPECT_EQ(hex_text_of_bytes({}), "");
  std::string text = "id:";
  // The encoder appends to the text and keeps what is already in it.
  hex_encode_bytes(Bytes{0x0a, 0xff}, text);
  EXPECT_EQ(text, "id:0aff");
}

// ---------------------------------------------------------------------------------------------
// The sample tables of real camera files

// The bytes of a shared camera file; a missing file fails the test with its path and reads empty.
Bytes read_file(const std::string& name) {
  const std::string text = testkit::read_shared_file(std::filesystem::path("testdata/gpmf") / name);
  return Bytes(text.begin(), text.end());
}

// The payload is a view into the bytes handed to boxes_of, so that buffer must outlive the box.
struct Box {
  std::string type;
  std::span<const std::uint8_t> payload;
};

// The boxes that follow each other in `bytes` (32-bit and 64-bit sizes).
std::vector<Box> boxes_of(std::span<const std::uint8_t> bytes) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = read_be<std::uint32_t>(bytes, at);
    std::size_t header = 8;
    // A size of 1 means that the real size follows the type as 64 bits, which makes the header 16
    // bytes long.
    if (size == 1) size = read_be<std::uint64_t>(bytes, at + 8), header = 16;
    // Stops at a size smaller than its own header, including 0, or one that runs past the end. It
    // also ensures that `at` grows by at least eight each round, so the loop ends. Comparing with
    // what is left avoids an overflow in at + size.
    if (size < header || size > bytes.size() - at) break;
    boxes.push_back({std::string(bytes.begin() + at + 4, bytes.begin() + at + 8),
                     bytes.subspan(at + header, size - header)});
    at += size;
  }
  return boxes;
}

// Follows a path such as "mdia/minf/stbl" downwards, taking the first box of each type and giving
// nothing if a step is missing. Types have exactly four characters and one slash between them, so
// the steps start at 0, 5 and 10.
std::optional<std::span<const std::uint8_t>> child(std::span<const std::uint8_t> bytes,
                                                   std::string_view path) {
  for (std::size_t from = 0; from < path.size(); from += 5) {
    const auto type = path.substr(from, 4);
    bool found = false;
    for (const Box& box : boxes_of(bytes)) {
      if (box.type == type) {
        // The list of boxes was made before the loop began, so `bytes` can be narrowed to the
        // payload here for the next step of the path.
        bytes = box.payload, found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return bytes;
}

TEST(SampleTables, RealCameraFilesLocateEveryMetadataSample) {
  for (const char* name : {"karma.mp4", "max-heromode.mp4"}) {
    SCOPED_TRACE(name);
    const Bytes file = read_file(name);
    // read_file gives an empty buffer for a missing file, so this ends the test before the box
    // walk.
    ASSERT_GT(file.size(), 1'000'000u);
    const auto moov = child(file, "moov");
    ASSERT_TRUE(moov);
    int tracks = 0, metadata_tracks = 0;
    for (const Box& trak : boxes_of(*moov)) {
      if (trak.type != "trak") continue;
      ++tracks;
      const auto stbl = child(trak.payload, "mdia/minf/stbl");
      const auto hdlr = child(trak.payload, "mdia/hdlr");
      ASSERT_TRUE(stbl && hdlr);
      const auto stsz = child(*stbl, "stsz"), stco = child(*stbl, "stco"), stsc = child(*stbl, "stsc");
      ASSERT_TRUE(stsz && stco && stsc);

      // "stsz" has its fixed size at byte 4 and the count at byte 8; the other two tables have the
      // count at byte 4.
      const auto sizes = read_stsz_entries(*stsz, read_be<std::uint32_t>(*stsz, 8));
      const auto offsets = read_stco_entries(*stco, read_be<std::uint32_t>(*stco, 4));
      const auto pairs = read_stsc_entries(*stsc, read_be<std::uint32_t>(*stsc, 4));
      ASSERT_TRUE(sizes && offsets && pairs);
      // offsets->front() is used further down. It exists because this list is not empty and the
      // offsets are required to be as many.
      ASSERT_FALSE(sizes->empty());
      // These cameras write one sample per chunk.
      EXPECT_EQ(*pairs, (std::vector<SampleToChunk>{{1, 1}}));
      ASSERT_EQ(sizes->size(), offsets->size());
      for (std::size_t i = 0; i < sizes->size(); ++i) EXPECT_LE((*offsets)[i] + (*sizes)[i], file.size());
      // One entry more than declared runs past the end of the table.
      EXPECT_FALSE(read_stsz_entries(*stsz, static_cast<std::uint32_t>(sizes->size() + 1)).has_value());
      EXPECT_FALSE(read_stco_entries(*stco, static_cast<std::uint32_t>(offsets->size() + 1)).has_value());

      // The GoPro telemetry track's samples are GPMF, beginning with a "DEVC" item.
      const auto handler = std::string(hdlr->begin() + 8, hdlr->begin() + 12);
      // The handler type is at byte 8. The fixed fields end at byte 24, and one more byte comes
      // before the text of the name.
      const auto handler_name = std::string(hdlr->begin() + 25, hdlr->end());
      if (handler == "meta" && handler_name.starts_with("GoPro MET")) {
        ++metadata_tracks;
        EXPECT_EQ(std::string(file.begin() + static_cast<std::ptrdiff_t>(offsets->front()),
                              file.begin() + static_cast<std::ptrdiff_t>(offsets->front()) + 4),
                  "DEVC");
      }
    }
    EXPECT_EQ(tracks, 5);
    EXPECT_EQ(metadata_tracks, 1);
  }
}

TEST(HexText, CameraUserDataOfARealFile) {
  const Bytes file = read_file("max-heromode.mp4");
  const auto came = child(file, "moov/udta/CAME");
  ASSERT_TRUE(came);
  // first(16) is undefined on a shorter span, so the length has to be required before it.
  ASSERT_GE(came->size(), 16u);
  EXPECT_EQ(hex_text_of_bytes(came->first(16)), "733a069854ef0ca87e873153a29b3a44");
}

}  // namespace
}  // namespace corvale_core::mp4_meta
