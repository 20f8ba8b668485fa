/*
 * Checks the SHA-256 helpers first against known digests and then against each other: a string,
 * the same bytes fed in pieces to one hasher, and a file read from disk must all give the same hex
 * text. The two constants are the fixed points for both the in-memory and the file tests. For
 * larger sizes, pattern makes the bytes and the one-call digest of those bytes is the expected
 * value.
 */
#include "base/hash.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "testkit/temp_dir.hpp"

namespace corvale_core {
namespace {

constexpr std::string_view kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Bytes that differ from block to block, so that a block read twice or skipped changes the digest.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The seed must not be zero: xor and shift keep zero at zero, so every byte would be the same.
  // Being fixed, it gives the same bytes on each run.
  std::uint32_t x = 2463534242u;
  for (auto& b : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

TEST(Hash, KnownVectors) {
  EXPECT_EQ(sha256_hex(std::string_view("abc")), kAbcDigest);
  EXPECT_EQ(sha256_hex(std::string_view()), kEmptyDigest);
  EXPECT_EQ(sha256_hex(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Hash, PiecesGiveTheDigestOfTheWhole) {
  const auto bytes = pattern(100'000);
  Sha256 hasher;
  hasher.update(std::span(bytes).first(1));
  // The cuts fall at 1 and 65,536, so the second piece starts inside a 64-byte SHA-256 block and
  // ends on a block edge; the last piece holds the other 34,464 bytes.
  hasher.update(std::span(bytes).subspan(1, 65'535));
  hasher.update(std::span(bytes).subspan(65'536));
  EXPECT_EQ(to_hex(hasher.finish()), sha256_hex(bytes));
  // After finishing, the hasher starts over.
  hasher.update(std::string_view("abc"));
  EXPECT_EQ(to_hex(hasher.finish()), kAbcDigest);
}

TEST(Hash, FileDigestReadsEveryBlock) {
  testkit::TempDir dir;
  const auto big = pattern((3 << 20) + 12'345);  // several blocks and a partial one
  write_file(dir / "big.bin", big);
  EXPECT_EQ(sha256_file_hex(dir / "big.bin"), sha256_hex(big));

  const std::string_view abc = "abc";
  write_file(dir / "abc.txt", std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()));
  EXPECT_EQ(sha256_file_hex(dir / "abc.txt"), kAbcDigest);

  write_file(dir / "empty", {});
  EXPECT_EQ(sha256_file_hex(dir / "empty"), kEmptyDigest);
}

TEST(Hash, FileErrorsAreValues) {
  testkit::TempDir dir;
  const auto missing = sha256_file_hex(dir / "missing.bin");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().value(), ENOENT);
  // On Linux a read-only open of a folder succeeds and only the read fails with EISDIR, so
  // checking the open alone would not give this result.
  const auto folder = sha256_file_hex(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().value(), EISDIR);
}

}  // namespace
}  // namespace corvale_core
