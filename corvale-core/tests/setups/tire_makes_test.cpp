/*
 * Checks how tire make names are cleaned, compared and sorted, how logger texts are cleaned, and
 * how an account's makes are kept in the database. The storage tests combine two calls:
 * tire_makes_choose records a choice with a pending stamp, and tire_makes_replace puts a given
 * list in place of the stored one without losing pending choices. stamp_after and a fixed time are
 * passed into each choice, so the stamps do not depend on the clock.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../library_helpers/library_fixture.hpp"
#include "base/time_text.hpp"
#include "library/logger_text.hpp"
#include "library/settings.hpp"
#include "library/tire_makes.hpp"

namespace corvale_core::library {
namespace {

std::string rule(std::string_view name) {
  auto result = validate_tire_make_name(name);
  return result ? *result : result.error();
}

TEST(TireMakeNames, NameRule) {
  const std::string invisible = "The name of a make must not hold a line break or another invisible character.";
  const std::string not_shown =
      "The name of a make must not hold a character that cannot be stored in a form that every device shows.";
  const std::string too_long = "The name of a make is longer than 100 characters.";
  // Padding is trimmed and inner runs of spaces shrink to one. The trailing bytes are U+2003, a
  // wide space that is treated like a plain one, whereas the tab in the next check is refused and
  // not replaced.
  EXPECT_EQ(rule("  Le   Cont \xE2\x80\x83"), "Le Cont");
  EXPECT_EQ(rule("Le\tCont"), invisible);
  EXPECT_EQ(rule(""), "The name of a make must not be empty.");
  EXPECT_EQ(rule("   "), "The name of a make must not be empty.");
  // Compatibility forms are turned into plain letters, so both ways of typing a name end up as the
  // same text.
  EXPECT_EQ(rule("\xEF\xBC\xB6\xEF\xBD\x85\xEF\xBD\x87\xEF\xBD\x81"), "Vega");  // full-width letters
  EXPECT_EQ(rule("\xEF\xAC\x81re"), "fire");                                     // the fi ligature
  EXPECT_EQ(rule(std::string(100, 'x')), std::string(100, 'x'));
  EXPECT_EQ(rule(std::string(101, 'x')), too_long);
  EXPECT_EQ(rule(std::string(1001, 'x')), too_long);
  // Invisible characters are refused here, unlike in logger texts, where the same U+200B is
  // dropped.
  EXPECT_EQ(rule("Ve\xE2\x80\x8Bga"), invisible);      // U+200B
  EXPECT_EQ(rule("Ve\xEF\xBB\xBFga"), invisible);      // U+FEFF
  EXPECT_EQ(rule("Ve\xF3\xA0\x81\x81ga"), invisible);  // U+E0041
  EXPECT_EQ(rule("Ve\xEE\x80\x80ga"), not_shown);      // U+E000, private use
  EXPECT_EQ(rule("Ve\xF0\x90\x80\x8Cga"), not_shown);  // U+1000C, unassigned
  EXPECT_EQ(rule("\xE1\x84\x80"), not_shown);          // U+1100, a conjoining jamo
  // U+1C89, CYRILLIC CAPITAL LETTER TJE, is new in Unicode 16.0: this build's tables refuse it.
  EXPECT_EQ(rule("\xE1\xB2\x89"), not_shown);
}

TEST(TireMakeNames, KeysAndOrder) {
  EXPECT_EQ(fold_name_key("KOMET"), fold_name_key("komet"));
  // The literal is split because a hex escape takes in the hex digits that follow it, and e is
  // one. Sharp s is not turned into ss, so the two spellings have different keys.
  EXPECT_NE(fold_name_key("Stra\xC3\x9F" "e"), fold_name_key("Strasse"));
  // Lowercasing depends on position: the sigma that ends the word takes its final form, the first
  // one does not.
  EXPECT_EQ(fold_name_key("\xCE\xA3\xCE\x9F\xCE\xA3"), "\xCF\x83\xCE\xBF\xCF\x82");  // final sigma
  // The accent is removed for sorting, so the name files under e.
  EXPECT_EQ(tire_make_sort_key("\xC3\x89vinco").first, "evinco");
  EXPECT_TRUE(is_invisible_char(0x00AD));
  EXPECT_FALSE(is_invisible_char(U'a'));
}

TEST(LoggerTexts, CleanedOfPaddingAndInvisibleCharacters) {
  EXPECT_EQ(clean_logger_text("   "), std::nullopt);
  EXPECT_EQ(clean_logger_text("\xE2\x80\x8B\x01"), std::nullopt);
  // Longer text is cut to 64 characters without an error, where a make name over its limit is
  // refused.
  EXPECT_EQ(clean_logger_text(std::string(80, 'x')), std::string(64, 'x'));
  EXPECT_EQ(clean_logger_text("  La\xE2\x80\x8Bra Neri  \x00\x00"), "Lara Neri");
}

// previous + 1 ms while it lies up to an hour ahead of now, else now, in the three-digit form.
std::string stamp_after(const std::optional<std::string>& previous, std::string_view now) {
  // A time that does not parse is handed back unchanged.
  const auto n = parse_rfc3339_to_unix_ms(now);
  if (!n) return std::string(now);
  const auto p = previous ? parse_rfc3339_to_unix_ms(*previous) : std::nullopt;
  // With now and the previous stamp both at 10:00:00.000 the result is 10:00:00.001, so stamps
  // taken at the same moment still rise. A previous stamp two hours ahead is ignored and now is
  // used.
  if (p && *p >= *n && *p <= *n + 3'600'000) return format_millis_rfc3339(*p + 1);
  return format_millis_rfc3339(*n);
}

class TireMakes : public LibraryTest {
 protected:
  const Scope scope_{"https://cloud.test/api/v1", "u1"};
  // Prints name, listed flag and pending flag for each row. The inner query sets the order, which
  // ignores case: Maxxis comes before MG in the expected texts.
  std::string rows() {
    return testkit::query_text(c(), "SELECT group_concat(name || ':' || listed || ':' || (pending_chosen_at IS NOT NULL), "
                                    "' ') FROM (SELECT * FROM tire_makes ORDER BY name)");
  }
};

TEST_F(TireMakes, ReplaceKeepsPendingChoices) {
  ASSERT_TRUE(tire_makes_choose(c(), "tire_makes_choose", scope_, "2024-06-01T10:00:00Z", "Zeta", true, stamp_after));
  const std::vector<std::string> names{"Alpha", "zeta"};
  // zeta matches the pending Zeta without regard to case, so the chosen spelling stays and no
  // second row appears.
  ASSERT_TRUE(tire_makes_replace(c(), "tire_makes_replace", scope_, names));
  EXPECT_EQ(testkit::query_text(c(), "SELECT group_concat(name, ' ') FROM (SELECT name FROM tire_makes ORDER BY name)"),
            "Alpha Zeta");

  ASSERT_TRUE(tire_makes_choose(c(), "tire_makes_choose", scope_, "2024-06-01T10:00:00Z", "Komet", true, stamp_after));
  // An empty list removes Alpha but keeps both pending choices. The default makes come back as
  // unlisted, except Komet, which was chosen.
  ASSERT_TRUE(tire_makes_replace(c(), "tire_makes_replace", scope_, {}));
  EXPECT_EQ(rows(),
            "Bridgestone:0:0 Burris:0:0 Dunlop:0:0 Evinco:0:0 Hoosier:0:0 Komet:1:1 LeCont:0:0 LeVanto:0:0 Maxxis:0:0 "
            "MG:0:0 Mojo:0:0 Shinko:0:0 Vega:0:0 Zeta:1:1");
}

TEST_F(TireMakes, ChoiceOnAnAccountWithoutMakes) {
  // The first choice on an account without rows also fills in the default makes as listed. The
  // given komet takes the spelling Komet and ends up unlisted and pending.
  ASSERT_TRUE(tire_makes_choose(c(), "tire_makes_choose", scope_, "2024-06-01T10:00:00Z", "komet", false, stamp_after));
  EXPECT_EQ(rows(),
            "Bridgestone:1:0 Burris:1:0 Dunlop:1:0 Evinco:1:0 Hoosier:1:0 Komet:0:1 LeCont:1:0 LeVanto:1:0 Maxxis:1:0 "
            "MG:1:0 Mojo:1:0 Shinko:1:0 Vega:1:0");
  // The time is the same as for the first choice, so stamp_after moves this stamp on by one
  // millisecond. The last stamp is kept in a setting whose key holds both parts of the scope.
  ASSERT_TRUE(tire_makes_choose(c(), "tire_makes_choose", scope_, "2024-06-01T10:00:00Z", "Vega", true, stamp_after));
  EXPECT_EQ(testkit::query_text(c(), "SELECT group_concat(pending_chosen_at, ' ') FROM (SELECT pending_chosen_at FROM "
                                     "tire_makes WHERE pending_chosen_at IS NOT NULL ORDER BY pending_chosen_at)"),
            "2024-06-01T10:00:00.000Z 2024-06-01T10:00:00.001Z");
  EXPECT_EQ(*query_setting_value(c(), "tire_makes_last https://cloud.test/api/v1 u1"), "2024-06-01T10:00:00.001Z");
}

TEST_F(TireMakes, AFailedReplaceChangesNothing) {
  ASSERT_TRUE(tire_makes_replace(c(), "tire_makes_replace", scope_, std::vector<std::string>{"Alpha"}));
  testkit::run_sql(c(), "CREATE TRIGGER refuse BEFORE INSERT ON tire_makes WHEN NEW.name = 'Beta' BEGIN "
                        "SELECT RAISE(ABORT, 'no'); END");
  // Gamma comes before the refused Beta, so without a rollback the table could be left with Gamma
  // in it or Alpha gone.
  EXPECT_FALSE(tire_makes_replace(c(), "tire_makes_replace", scope_, std::vector<std::string>{"Gamma", "Beta"}));
  EXPECT_EQ(rows(), "Alpha:1:0");
}

}  // namespace
}  // namespace corvale_core::library
