/*
 * Feeds in-memory zlib streams to the two inflaters, one returning the whole output, the other a
 * short prefix and the total size. Streams are packed by the testkit, then damaged by hand where a
 * refusal is wanted. Refusals are compared as message text, so rewording a message in the inflater
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"
#include "xrz_inflate.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;

std::string error_of(const Bytes& bytes) {
  auto inflated = inflate_xrz_stream(bytes);
  return inflated ? std::string("ok") : to_string(inflated.error());
}

TEST(XrzInflate, InflatesAWholeStreamAcrossManySteps) {
  Bytes data(300'000);
  std::uint32_t state = 12345;  // bytes that do not compress
  for (std::uint8_t& b : data) {
    // The unsigned product wraps at 32 bits; the top byte is taken because the low bits of such a
    // generator repeat quickly.
    state = state * 1'103'515'245 + 12'345;
    b = static_cast<std::uint8_t>(state >> 24);
  }
  const Bytes packed = testkit::zlib_compress(data, 1);
  ASSERT_GT(packed.size(), 65'536u);  // more than one input window
  EXPECT_EQ(inflate_xrz_stream(packed), data);
}

TEST(XrzInflate, RefusesDamagedStreams) {
  const Bytes data{'<', 'h', 'C', 'N', 'F', 1, 2, 3};
  const Bytes packed = testkit::zlib_compress(data);
  Bytes trailing = packed;
  trailing.insert(trailing.end(), {1, 2, 3});
  Bytes bad_checksum = packed;
  // The last byte belongs to the zlib checksum, so the compressed data itself stays intact.
  bad_checksum.back() ^= 0xFF;
  EXPECT_EQ(error_of({}), "xrz stream ends before its end");
  EXPECT_EQ(error_of(data), "xrz stream is not valid zlib");
  EXPECT_EQ(error_of(trailing), "xrz stream is followed by 3 more bytes");
  EXPECT_EQ(error_of(bad_checksum), "xrz stream is not valid zlib");
  // Starts at 1 because the empty stream is checked above; the last cuts fall inside the checksum.
  for (std::size_t cut = 1; cut < packed.size(); ++cut) {
    EXPECT_EQ(error_of(Bytes(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(cut))),
              "xrz stream ends before its end")
        << cut;
  }
}

TEST(XrzInflate, PrefixKeepsFiveBytesAndCountsTheRest) {
  const Bytes three{'a', 'b', 'c'};
  Bytes sink;
  EXPECT_EQ(inflate_xrz_prefix(testkit::zlib_compress(three), sink), 3u);
  EXPECT_EQ(sink, three);
  const Bytes data(100'000, 'x');
  sink.clear();
  EXPECT_EQ(inflate_xrz_prefix(testkit::zlib_compress(data), sink), 100'000u);
  EXPECT_EQ(sink, Bytes(5, 'x'));
}

TEST(XrzInflate, OutputIsLimitedTo200MiB) {
  Bytes sink;
  EXPECT_EQ(inflate_xrz_prefix(testkit::zlib_zeros(209'715'200), sink), 209'715'200u);
  auto over = inflate_xrz_prefix(testkit::zlib_zeros(209'715'201), sink);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, XrzInflateError::Kind::too_large);
  // Only a lower bound is fixed, so the message below is built from the reported size.
  EXPECT_GE(over.error().size, 209'715'201u);
  EXPECT_EQ(to_string(over.error()),
            "inflated size " + std::to_string(over.error().size) + " exceeds 209715200 byte limit");
}

}  // namespace
}  // namespace corvale_core
