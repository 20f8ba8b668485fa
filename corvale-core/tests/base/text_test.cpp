#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvale_core {
namespace {

TEST(Text, Utf8Validation) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8F\x81", true},  // é, €, 🏁
      {"\xF4\x8F\xBF\xBF", true},                          // U+10FFFF
      {"\xC0\x80", false},                                  // overlong NUL
      {"\xE0\x9F\xBF", false},                              // overlong three-byte form
      {"\xED\xA0\x80", false},                              // a surrogate
      {"\xF4\x90\x80\x80", false},                          // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},                                  // cut short
      {"\x80", false},                                      // a lone continuation byte
      {"a\xFF", false},
      // Long runs of ASCII, with what follows them at and across eight-byte edges.
      {"0123456789abcdef\xFF", false},
      {"0123456\xC3\xA9" "89abcdef", true},
      {"01234567\xE2\x82", false},
      {"0123456789abcdef01234567\x80" "0123456", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  const std::vector<std::uint8_t> bytes = {0x61, 0xC3, 0xA9};
  EXPECT_TRUE(is_valid_utf8(bytes));
}

TEST(Text, LossyDecodingReplacesEachMaximalBadPart) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  const Case cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xF0\x9F\x98" "b", "a\xEF\xBF\xBD" "b"},                        // one cut-short sequence, one mark
      {"\xE0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                          // E0 cannot take 80: two marks
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},          // surrogate: each byte
      {"x\xFF\xFEy", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

TEST(Text, CutNeverSplitsACharacter) {
  // One-, two-, three- and four-byte characters side by side.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8F\x81z\xF0\x9F\x98\x80\xC3\xB1";
  for (std::size_t budget = 0; budget <= text.size() + 1; ++budget) {
    const std::string_view cut = cut_utf8(text, budget);
    ASSERT_LE(cut.size(), budget);
    ASSERT_TRUE(std::string_view(text).starts_with(cut));
    ASSERT_TRUE(is_valid_utf8(cut)) << "budget " << budget;
    // The longest such prefix: the next character would not have fitted.
    if (cut.size() < text.size()) {
      const auto lead = static_cast<unsigned char>(text[cut.size()]);
      const std::size_t next_length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      ASSERT_GT(cut.size() + next_length, budget) << "budget " << budget;
    }
  }
  EXPECT_EQ(cut_utf8(text, 2), "a");
  EXPECT_EQ(cut_utf8(text, 3), "a\xC3\xA9");
  EXPECT_EQ(cut_utf8("", 10), "");
}

TEST(Text, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\v\f\r abc\r\n", "abc"},
      {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80" "a b" "\xE2\x80\xA8\xC2\x85", "a b"},  // NBSP, em space, ideographic, LS, NEL
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},                             // a zero-width space is not white space
      {" \xC2\xA0 ", ""},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\u200B'));
}

TEST(Text, FullLowerCasing) {
  EXPECT_EQ(to_lower("MICHELIN Évo"), "michelin \xC3\xA9vo");
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");                                       // İ -> i + dot above
  EXPECT_EQ(to_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");                        // ΣΑ -> σα
  EXPECT_EQ(to_lower("\xE1\xBA\x9E"), "\xC3\x9F");                                    // ẞ -> ß
}

TEST(Text, Normalisation) {
  EXPECT_EQ(nfkc("\xEF\xAC\x81"), "fi");                                    // ﬁ ligature
  EXPECT_EQ(nfkc("\xEF\xBC\xAD\xEF\xBC\xA9"), "MI");                        // full-width letters
  EXPECT_EQ(nfkc("\xE2\x91\xA0"), "1");                                     // circled one
  EXPECT_EQ(nfkc("e\xCC\x81"), "\xC3\xA9");                                 // composes
  EXPECT_EQ(nfd("\xC3\xA9"), "e\xCC\x81");                                  // decomposes
  EXPECT_EQ(nfd("\xEF\xAC\x81"), "\xEF\xAC\x81");                           // canonical only
  EXPECT_EQ(remove_combining_marks(nfd("Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9" "e")), "Creme Brulee");
  EXPECT_TRUE(is_combining_mark(U'\u0301'));
  EXPECT_FALSE(is_combining_mark(U'e'));
  // The tyre-make key: NFKC, lower case, NFKC again.
  EXPECT_EQ(nfkc(to_lower(nfkc("\xEF\xBC\xAD\xEF\xBC\xA9" "CHELIN"))), "michelin");
}

}  // namespace
}  // namespace corvale_core
