/*
 * Checks reading, writing, ordering and generation of UUIDs against exact texts. Most tests turn
 * text into a Uuid through must_parse, or build one from fixed bytes or random bits, and compare
 * its canonical lower-case form. The edit id tests pass the previous id back into next_edit_id,
 * because its growth depends on the caller keeping that last value. The random generators are
 * checked only for version, variant and difference or order, since their output cannot be
 * predicted.
 */
#include "base/uuid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

namespace corvale_core {
namespace {

// This uses EXPECT because gtest's ASSERT can only return from a void function. After a failure
// the caller continues with the nil UUID.
Uuid must_parse(std::string_view text) {
  const auto uuid = parse_uuid(text);
  EXPECT_TRUE(uuid.has_value()) << text;
  return uuid.value_or(Uuid{});
}

TEST(Uuid, EveryAcceptedTextFormReadsAsTheSameUuid) {
  const std::string canonical = "0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d";
  for (const std::string_view text : {
           "0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d",
           "0E7C4B2A-1D3F-4A5B-9C8D-7E6F5A4B3C2D",
           "0e7C4b2A-1d3F-4a5B-9c8D-7e6F5a4B3c2D",
           "0e7c4b2a1d3f4a5b9c8d7e6f5a4b3c2d",
           "0E7C4B2A1D3F4A5B9C8D7E6F5A4B3C2D",
           "{0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d}",
           "{0E7C4B2A-1D3F-4A5B-9C8D-7E6F5A4B3C2D}",
           "urn:uuid:0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d",
           "urn:uuid:0E7C4B2A-1D3F-4A5B-9C8D-7E6F5A4B3C2D",
       }) {
    EXPECT_EQ(to_string(must_parse(text)), canonical) << text;
  }
}

TEST(Uuid, RefusedTextsSayWhatIsWrong) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // The length in bytes is judged first, then the wrapper, then the characters, so braces around
  // the unhyphenated form are reported as a wrong length of 34. Positions count from 1 over the
  // whole text, wrapper included: the `+` in the braced row is at 25, not 24. In the last row a
  // two-byte character fills the last two places and is quoted whole.
  const Case cases[] = {
      {"", "invalid length: expected 32, 36, 38 or 45 characters, found 0"},
      {"0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2", "invalid length: expected 32, 36, 38 or 45 characters, found 35"},
      {"{0e7c4b2a1d3f4a5b9c8d7e6f5a4b3c2d}", "invalid length: expected 32, 36, 38 or 45 characters, found 34"},
      {"urn:uuid:0e7c4b2a1d3f4a5b9c8d7e6f5a4b3c2d", "invalid length: expected 32, 36, 38 or 45 characters, found 41"},
      {" 0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d", "invalid length: expected 32, 36, 38 or 45 characters, found 37"},
      {"URN:UUID:0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d",
       "invalid format: 45 characters must be `urn:uuid:` followed by the hyphenated form"},
      {"(0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2d)",
       "invalid format: 38 characters must be the hyphenated form between `{` and `}`"},
      {"0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c2g",
       "invalid character: expected a hexadecimal digit, found `g` at position 36"},
      {"0e7c4b2a1-d3f-4a5b-9c8d-7e6f5a4b3c2d", "invalid group: expected `-` at position 9, found `1`"},
      {"0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c-d",
       "invalid character: expected a hexadecimal digit, found `-` at position 35"},
      {"{0e7c4b2a-1d3f-4a5b-9c8d+7e6f5a4b3c2d}", "invalid group: expected `-` at position 25, found `+`"},
      {"urn:uuid:0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3cx2",
       "invalid character: expected a hexadecimal digit, found `x` at position 44"},
      {"0e7c4b2a-1d3f-4a5b-9c8d-7e6f5a4b3c\xC3\xA9",
       "invalid character: expected a hexadecimal digit, found `\xC3\xA9` at position 35"},
  };
  for (const auto& c : cases) {
    const auto result = parse_uuid(c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(to_string(result.error()), c.message) << c.text;
  }
}

TEST(Uuid, OrderFollowsTheTextAndHashingWorks) {
  const Uuid a = must_parse("00000000-0000-0000-0000-0000000000ff");
  const Uuid b = must_parse("00000000-0000-0000-0000-000000000100");
  const Uuid c = must_parse("ff000000-0000-0000-0000-000000000000");
  // The first differing byte decides, read as unsigned: ...00ff precedes ...0100 because 00 is
  // less than 01, and a leading ff sorts last.
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_TRUE(Uuid{}.is_nil());
  EXPECT_EQ(to_string(Uuid{}), "00000000-0000-0000-0000-000000000000");
  const std::unordered_set<Uuid> set = {a, b, c, a};
  EXPECT_EQ(set.size(), 3u);
}

TEST(Uuid, VersionFourSetsVersionAndVariantBits) {
  Uuid::Bytes ones;
  ones.fill(0xFF);
  // The version replaces the upper half of byte 6, and the variant sets the top two bits of byte 8
  // to binary 10. Thus ff becomes bf there, and 00 becomes 80.
  EXPECT_EQ(to_string(uuid_v4_from_bytes(ones)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(to_string(uuid_v4_from_bytes(Uuid::Bytes{})), "00000000-0000-4000-8000-000000000000");
  const Uuid x = new_uuid_v4();
  const Uuid y = new_uuid_v4();
  EXPECT_NE(x, y);
  EXPECT_EQ(x.version(), 4);
  EXPECT_EQ(x.bytes()[8] & 0xC0, 0x80);
}

TEST(Uuid, EditIdLayoutAndGrowth) {
  struct Case {
    const char* what;
    std::optional<std::string_view> last;
    std::int64_t wall_ms;
    EditIdRandom random;
    std::string_view expected;
  };
  constexpr std::int64_t kMs = 0x0123456789AB;
  constexpr EditIdRandom kOnes{~0ULL, 0xFFFF};
  // Ten bits of `high` sit above the 64 bits of `low`, giving 74 bits that fill 12 places after
  // the version and 62 after the variant. Here `high` contributes 1, shifted left by two to make
  // 004, and the top two bits of `low` are zero.
  constexpr EditIdRandom kLow{0x0123456789ABCDEFULL, 0x0401};  // bit 10 of `high` is not used
  // When the candidate is not later than the last id, the result is the last id plus one, with the
  // carry passing over the version and variant bits: 7000-bfff-ffffffffffff becomes
  // 7001-8000-000000000000. A full counter moves to the next millisecond and restarts at zero,
  // even if the clock has not got there.
  const Case cases[] = {
      {"all random bits set", std::nullopt, kMs, kOnes, "01234567-89ab-7fff-bfff-ffffffffffff"},
      {"counter bits in order", std::nullopt, kMs, kLow, "01234567-89ab-7004-8123-456789abcdef"},
      {"negative time is zero", std::nullopt, -5, kLow, "00000000-0000-7004-8123-456789abcdef"},
      {"time keeps its low 48 bits", std::nullopt, (std::int64_t{1} << 48) + 2, EditIdRandom{},
       "00000000-0002-7000-8000-000000000000"},
      {"same millisecond, higher counter: last plus one", "01234567-89ab-7fff-bfff-fffffffffff0", kMs, kLow,
       "01234567-89ab-7fff-bfff-fffffffffff1"},
      {"clock stepped back: last plus one", "01234567-89ac-7004-8123-456789abcdef", kMs, kOnes,
       "01234567-89ac-7004-8123-456789abcdf0"},
      {"low counter part carries into the high part", "01234567-89ac-7000-bfff-ffffffffffff", kMs, kOnes,
       "01234567-89ac-7001-8000-000000000000"},
      {"counter at its maximum: next millisecond", "01234567-89ab-7fff-bfff-ffffffffffff", kMs, kLow,
       "01234567-89ac-7000-8000-000000000000"},
      {"candidate already later", "01234567-89aa-7fff-bfff-ffffffffffff", kMs, kLow,
       "01234567-89ab-7004-8123-456789abcdef"},
      {"last of another version does not hold the id back", "ffffffff-ffff-4fff-bfff-ffffffffffff", kMs, kLow,
       "01234567-89ab-7004-8123-456789abcdef"},
  };
  for (const auto& c : cases) {
    std::optional<Uuid> last;
    if (c.last) last = must_parse(*c.last);
    const Uuid id = next_edit_id(last, c.wall_ms, c.random);
    EXPECT_EQ(to_string(id), c.expected) << c.what;
    // Growth is promised only after a version 7 id; the version 4 row sorts above its result.
    if (last && last->version() == 7) {
      EXPECT_GT(id, *last) << c.what;
    }
  }
}

TEST(Uuid, EditIdsFromTheRandomSourceKeepGrowingInOneMillisecond) {
  std::optional<Uuid> last;
  for (int i = 0; i < 100; ++i) {
    // The clock is held still, so whenever the random bits fall below the last id, only the
    // increment keeps the order.
    const Uuid id = next_edit_id(last, 1'700'000'000'000, random_edit_id_bits());
    if (last) {
      ASSERT_GT(id, *last);
    }
    EXPECT_EQ(id.version(), 7);
    EXPECT_EQ(id.bytes()[8] & 0xC0, 0x80);
    last = id;
  }
}

TEST(Uuid, VersionEightIsTheLeadingSha256BytesOfTheJoinedParts) {
  // With no parts the digest is that of empty input, which begins e3b0c442 98fc1c14. The version
  // turns 1c into 8c, and 9a already carries the variant bits. These exact texts also fix how
  // parts are joined, since a change there would give existing inputs new ids.
  EXPECT_EQ(to_string(uuid_v8_from_parts({})), "e3b0c442-98fc-8c14-9afb-f4c8996fb924");
  EXPECT_EQ(to_string(uuid_v8_from_parts({"a", "b"})), "7e18f737-311b-8dc3-b2f2-69dd78396b03");
  EXPECT_EQ(to_string(uuid_v8_from_parts({"user-1", "michelin", "1", "2024-05-01T10:00:00.000Z"})),
            "6dd8a75d-8fac-848d-9a6b-56856c46a9ef");
}

}  // namespace
}  // namespace corvale_core
