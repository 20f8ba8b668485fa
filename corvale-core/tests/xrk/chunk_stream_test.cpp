/*
 * Checks how a recording's bytes are split into chunks, and how tags and text fields are read from
 * them. The walk goes through containers and fills a list that the caller passes in, with offsets
 * counted from the start of the recording. Damage in the first chunk or inside a container is an
 * error, while at the top level, after a good chunk, the walk looks for the next header and goes
 * on. The expected offsets rest on a 12-byte header and an 8-byte footer around each payload.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "testkit/xrk_writer.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;
using testkit::XrkWriter;

// Gives "ok" or the error text, so a table row that is wrongly accepted shows up as a plain
// difference of strings.
std::string walk_error(const Bytes& bytes) {
  XrkChunkList chunks;
  auto walked = walk_xrk_chunks(bytes, 0, false, 0, chunks);
  return walked ? std::string("ok") : to_string(walked.error());
}

std::vector<std::string> tags(std::span<const XrkChunk> chunks) {
  std::vector<std::string> out;
  for (const XrkChunk& chunk : chunks) out.emplace_back(chunk.tag());
  return out;
}

TEST(XrkChunkStream, ListsChildrenBeforeTheirContainerWithOffsets) {
  const Bytes bytes = XrkWriter()
                          .begin_container()
                          .text("TRK", "Lonato")
                          .begin_container()
                          .text("RCR", "Ada")
                          .end_container()
                          .end_container()
                          .raw("(S garbage between chunks")
                          .text("TMD", "2024-03-07")
                          .bytes();
  XrkChunkList chunks;
  ASSERT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  // The inner container is listed after its child RCR and the outer one after both, so the two CNF
  // entries stand inner first. The garbage after them leaves no entry.
  EXPECT_EQ(tags(chunks), (std::vector<std::string>{"TRK", "RCR", "CNF", "CNF", "TMD"}));
  EXPECT_EQ(chunks[0].offset, 12u);                   // first child inside the top container
  // That is 51: the outer header, the whole TRK chunk (12 + 7 + 8 bytes) and the inner header come
  // before RCR.
  EXPECT_EQ(chunks[1].offset, 12u + 27u + 12u);       // "Lonato\0" chunk is 27 bytes
  EXPECT_EQ(chunks[3].offset, 0u);
  // The length is given because a string built from the literal alone would stop at the NUL, which
  // belongs to the payload.
  EXPECT_EQ(std::string(chunks[0].payload.begin(), chunks[0].payload.end()), std::string("Lonato\0", 7));
}

TEST(XrkChunkStream, MalformedChunksAreRefusedWithTheirMessage) {
  const Bytes good = testkit::xrk_chunk("TRK", Bytes{'A', 0});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string error;
  };
  Bytes bad_terminator = good;
  bad_terminator[11] = '!';
  Bytes too_long = good;
  // Changes the low byte of the length from 2 to 200, while the whole chunk has only 22 bytes.
  too_long[6] = 200;
  Bytes container_footer = testkit::xrk_chunk("CNF", good);
  // The footer is '<', four tag bytes, two checksum bytes and '>', so its tag starts seven bytes
  // before the end. The child inside stays whole, which leaves the container's own footer as the
  // one fault.
  std::copy_n("TRK", 3, container_footer.end() - 7);
  // The container header (12) and the RCR chunk (24) end at 36, and the five bytes left there are
  // too few for a header.
  Bytes stray = XrkWriter().begin_container().text("RCR", "Ada").raw("12345").end_container().bytes();
  XrkWriter deep;
  // The fifth header follows four of 12 bytes each, hence offset 48 in the message.
  for (int i = 0; i < 5; ++i) deep.begin_container();
  deep.text("RCR", "Ada");
  const std::vector<Case> cases{
      {"header terminator", bad_terminator, "chunk TRK at offset 0 has an invalid header terminator"},
      {"length past the end", too_long, "chunk TRK at offset 0 length 200 exceeds file size"},
      {"container footer", container_footer, "chunk CNF at offset 0 has a mismatched footer"},
      {"stray bytes in a container", stray, "truncated chunk header at offset 36"},
      {"nesting", deep.bytes(), "chunk containers nest deeper than 4 levels at offset 48"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(walk_error(c.bytes), "Invalid data format: Malformed chunked XRK: " + c.error) << c.name;
  }
}

TEST(XrkChunkStream, StrictWalkRefusesBytesThatAreNoChunk) {
  XrkChunkList chunks;
  // Exactly one header's length, so the bytes are refused for what they are and not as truncated.
  // The 100 passed to the walk is added to the reported offset.
  const Bytes bytes{'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(to_string(walk_xrk_chunks(bytes, 100, true, 0, chunks).error()),
            "Invalid data format: Malformed chunked XRK: expected chunk header at offset 100");
  const Bytes good = testkit::xrk_chunk("TRK", Bytes{'A', 0});
  EXPECT_EQ(read_xrk_chunk_header(good, 0, 0)->next, good.size());
  // The chunk has 22 bytes, so 11 remain from here, one fewer than a header needs. From position 1
  // there are enough, and the error is about the missing header, with position and base added (1 +
  // 7 = 8).
  EXPECT_EQ(read_xrk_chunk_header(good, 11, 0).error(), "truncated chunk header at offset 11");
  EXPECT_EQ(read_xrk_chunk_header(good, 1, 7).error(), "expected chunk header at offset 8");
}

TEST(XrkChunkStream, DamagedLaterCandidatesAreSkippedWithADebugEvent) {
  log::Capture capture;
  // The zero payload holds no "<h", so the search for the next header runs on to RCR and finds no
  // false start on the way.
  Bytes damaged = testkit::xrk_chunk("LAP", Bytes(20, 0));
  damaged[damaged.size() - 1] = '!';  // wrong footer end
  const Bytes bytes = XrkWriter().text("TRK", "A").raw(damaged).text("RCR", "Ada").bytes();
  XrkChunkList chunks;
  ASSERT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  EXPECT_EQ(tags(chunks), (std::vector<std::string>{"TRK", "RCR"}));
  const auto events = capture.with_message("Skipping invalid top-level chunk candidate");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("error"), "chunk LAP at offset 22 has a mismatched footer");
  // The error names the damaged chunk at 22, but this field holds the place where the walk goes
  // on: 22 + 40 = 62, the start of RCR.
  EXPECT_EQ(events[0].field("offset"), std::to_string(22 + damaged.size()));

  // A damaged candidate with no "<h" after it ends the walk quietly.
  capture.clear();
  const Bytes tail = XrkWriter().text("TRK", "A").raw(Bytes(damaged.begin(), damaged.end() - 1)).bytes();
  // The list is reused, so it is emptied first and the count below covers this walk alone.
  chunks.clear();
  ASSERT_TRUE(walk_xrk_chunks(tail, 0, false, 0, chunks));
  EXPECT_EQ(chunks.size(), 1u);
  EXPECT_TRUE(capture.with_message("Skipping invalid top-level chunk candidate").empty());
}

TEST(XrkChunkStream, ChunkCountIsLimited) {
  // Two million empty chunks pass; one more is refused.
  const Bytes one = testkit::xrk_chunk("X", {});
  Bytes bytes;
  // Each empty chunk takes 20 bytes, about 40 MB in all; reserving the space once avoids repeated
  // copying while the loop fills it.
  bytes.reserve(one.size() * 2'000'001);
  for (int i = 0; i < 2'000'000; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
  XrkChunkList chunks;
  EXPECT_TRUE(walk_xrk_chunks(bytes, 0, false, 0, chunks));
  bytes.insert(bytes.end(), one.begin(), one.end());
  chunks.clear();
  EXPECT_EQ(to_string(walk_xrk_chunks(bytes, 0, false, 0, chunks).error()),
            "file exceeds a parse limit: MAX_CHUNKS is 2000000, the file has at least 2000001");
}

TEST(XrkText, TagAndPayloadTextRules) {
  const std::uint8_t lap[4] = {'L', 'A', 'P', 0};
  EXPECT_EQ(read_xrk_text_field(lap), "LAP");
  const std::uint8_t spaced[4] = {'G', 'P', 'S', ' '};
  EXPECT_EQ(read_xrk_text_field(spaced), "GPS");
  const std::uint8_t nul_inside[4] = {'G', 'P', 'S', '\0'};
  EXPECT_EQ(read_xrk_text_field(nul_inside), "GPS");
  // 0xE2 0x82 begins a three-byte UTF-8 sequence that 'B' breaks off, and the two bytes become one
  // replacement character. The expected literal is split before "B" because B is a hex digit and
  // would otherwise join the \xBD escape.
  const std::uint8_t invalid[4] = {'A', 0xE2, 0x82, 'B'};
  EXPECT_EQ(read_xrk_text_field(invalid), "A\xEF\xBF\xBD" "B");

  const std::string region = std::string("  Lonato") + '\0' + "rest";
  const Bytes bytes(region.begin(), region.end());
  EXPECT_EQ(read_xrk_ascii_text(bytes, 20), "Lonato");
  // The limit counts raw bytes before trimming: the first four are two spaces and "Lo".
  EXPECT_EQ(read_xrk_ascii_text(bytes, 4), "Lo");
  const Bytes high{'A', 0x80, 'B'};
  EXPECT_EQ(read_xrk_ascii_text(high, 3), std::nullopt);
  EXPECT_EQ(read_xrk_ascii_text(Bytes{' ', ' '}, 2), std::nullopt);
  EXPECT_EQ(read_xrk_ascii_text(Bytes{0, 'A'}, 2), std::nullopt);
}

}  // namespace
}  // namespace corvale_core
