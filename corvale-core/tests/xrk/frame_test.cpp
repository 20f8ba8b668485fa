/*
 * Checks the decoding of single logger frames and of a stream that arrives in pieces. One call of
 * the decoder ends in a decoded frame with the bytes it used, a request for more, or an error. The
 * stream keeps unfinished bytes between pushes and hands out the frames that each push completes,
 * in order. A frame is 20 bytes longer than its payload, which is where the expected sizes come
 * from.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "mychron_frame.hpp"
#include "testkit/xrk_writer.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;

// A frame as the logger writes it (the chunk framing with the payload's byte sum).
Bytes frame(std::string_view tag, const Bytes& payload) { return testkit::xrk_chunk(tag, payload); }

// Turns the three outcomes into one text, so a single table can compare decoded frames, waiting
// and errors. The error is read last, once the two other alternatives are ruled out.
std::string outcome_text(const Bytes& bytes, std::uint64_t max_payload = 1024) {
  const AimFrameOutcome outcome = decode_aim_frame(bytes, max_payload);
  if (std::holds_alternative<AimFrameNeedMore>(outcome)) return "need more";
  if (const auto* decoded = std::get_if<AimFrameDecoded>(&outcome)) {
    return "frame " + std::to_string(decoded->frame.payload.size()) + (decoded->frame.stnc ? " STNC" : " STCP") +
           " used " + std::to_string(decoded->used);
  }
  return to_string(std::get<AimFrameError>(outcome));
}

TEST(AimFrame, DecodesFramesAndEachFailure) {
  // 256 bytes of 0xFF sum to 65280, or 0xff00, which just fits the 16-bit checksum. Zeroing the
  // two stored bytes gives the message "expected 0x0000, got 0xff00".
  const Bytes ff(256, 0xFF);
  Bytes bad_sum = frame("STCP", ff);
  bad_sum[bad_sum.size() - 3] = 0;
  bad_sum[bad_sum.size() - 2] = 0;
  Bytes bad_header = frame("STCP", {1});
  bad_header[10] = 1;
  Bytes mismatch = frame("STCP", {1, 2});
  // Only the footer's tag changes; the checksum and the closing '>' stay right, so no other check
  // can be the one that fails.
  std::copy_n("STNC", 4, mismatch.end() - 7);
  Bytes bad_footer = frame("STNC", {1});
  bad_footer.back() = '!';
  Bytes too_large = frame("STNC", Bytes(2000, 1));
  // Only the header is left, and its stated length alone must bring the error. Without that early
  // check the outcome would be "need more".
  too_large.resize(12);  // refused before the payload arrives
  Bytes partial = frame("STNC", {1, 2, 3});
  partial.pop_back();
  const struct {
    const char* name;
    Bytes bytes;
    std::string text;
  } cases[] = {
      {"empty payload", frame("STCP", {}), "frame 0 STCP used 20"},
      {"stnc", frame("STNC", {1, 2, 3}), "frame 3 STNC used 23"},
      {"short header", Bytes{'<', 'h', 'S'}, "need more"},
      {"partial frame", partial, "need more"},
      {"header", bad_header, "invalid AiM frame header"},
      {"tag", frame("XRK", {1}), "unsupported AiM frame tag: [88, 82, 75, 0]"},
      {"too large", too_large, "AiM frame payload is too large: 2000 bytes"},
      {"footer", bad_footer, "invalid AiM frame footer"},
      {"footer tag", mismatch, "AiM frame footer tag does not match header tag"},
      {"checksum", bad_sum, "AiM frame checksum mismatch: expected 0x0000, got 0xff00"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_text(c.bytes), c.text) << c.name;
  EXPECT_EQ(outcome_text(frame("STCP", ff)), "frame 256 STCP used 276");
  // A payload of exactly the limit still passes.
  EXPECT_EQ(outcome_text(frame("STCP", Bytes(1024, 1)), 1024), "frame 1024 STCP used 1044");
}

TEST(AimFrame, StreamHandsOutFramesAsTheyComplete) {
  AimFrameStream stream(1024);
  const Bytes first = frame("STNC", {1, 2, 3});
  const Bytes second = frame("STCP", {4});
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  // In pieces: nothing until the frame is whole, then exactly once.
  EXPECT_TRUE(stream.push(std::span(first).first(5))->empty());
  EXPECT_TRUE(stream.push(std::span(first).subspan(5, 10))->empty());
  // The 23-byte frame comes in pieces of 5, 10 and 8: part of the header, the rest of it with the
  // payload, and last the footer, without which nothing is handed out.
  auto done = stream.push(std::span(first).subspan(15));
  ASSERT_TRUE(done);
  ASSERT_EQ(done->size(), 1u);
  EXPECT_EQ(done->front(), (AimFrame{{1, 2, 3}, true}));
  EXPECT_EQ(stream.buffered(), 0u);
  // Two in one push, in order, with the start of a third kept.
  Bytes more = both;
  more.insert(more.end(), first.begin(), first.begin() + 4);
  auto two = stream.push(more);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<AimFrame>{{{1, 2, 3}, true}, {{4}, false}}));
  // The push had 23 + 21 + 4 bytes; the two whole frames are gone and the four bytes of the third
  // wait for the next push.
  EXPECT_EQ(stream.buffered(), 4u);
  // A failure drops the frames decoded by the same push.
  AimFrameStream failing(1024);
  Bytes broken = first;
  // A full 12 bytes with a wrong second character, so the header can be judged at once instead of
  // waiting for more.
  broken.insert(broken.end(), {'<', 'x', 0, 0, 0, 0, 0, 0, 0, 0, 0, '>'});
  EXPECT_EQ(to_string(failing.push(broken).error()), "invalid AiM frame header");
}

}  // namespace
}  // namespace corvale_core
