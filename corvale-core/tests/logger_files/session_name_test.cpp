/*
 * Checks the text rules around session names: recovering a logger file name from its staged form,
 * folding session parts into one name, making slugs, splitting off a trailing number, checking
 * labels and parsing filter lists. The functions under test take text or plain parts and return a
 * value, an empty optional or an error, so the tests share nothing but a sample UUID.
 */
#include "session_name.hpp"

#include <gtest/gtest.h>

#include "filter_list.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;

const std::string kUuid = "3f2b8c4e-9a1d-4e6f-8b2a-1c3d5e7f9a0b";

TEST(StagingName, RecoversTheLoggerFileName) {
  // The prefix is 16 bytes, the UUID 36 and the dash 1, which makes the 53 bytes below. At least
  // one more byte must follow before anything is stripped.
  const std::string staged = "corvale-mychron-" + kUuid + "-";
  EXPECT_EQ(strip_device_staging_prefix(staged).value(), staged);  // 53 bytes: nothing after the dash
  EXPECT_EQ(strip_device_staging_prefix(staged + "a.xrk").value(), "a.xrk");
  EXPECT_EQ(strip_device_staging_prefix("corvale-mychron-3F2B8C4E-9A1D-4E6F-8B2A-1C3D5E7F9A0B-b.xrz").value(),
            "b.xrz");
  // The last UUID digit is a g, which is not hexadecimal, so the name does not count as staged and
  // comes back whole. The underscore in place of the final dash has the same effect.
  EXPECT_EQ(strip_device_staging_prefix("corvale-mychron-3f2b8c4e-9a1d-4e6f-8b2a-1c3d5e7f9a0g-a.xrk").value(),
            "corvale-mychron-3f2b8c4e-9a1d-4e6f-8b2a-1c3d5e7f9a0g-a.xrk");
  EXPECT_EQ(strip_device_staging_prefix("corvale-mychron-" + kUuid + "_a.xrk").value(),
            "corvale-mychron-" + kUuid + "_a.xrk");
  EXPECT_EQ(strip_device_staging_prefix("").value(), "");
  EXPECT_EQ(strip_device_staging_prefix("plain/../name.xrk").value(),
            "plain/../name.xrk");  // not staged: whole
}

// The check applies to what is left once the prefix is gone, and the error carries that remainder.
// The last entry is built with an explicit length of 3, because a plain literal would end at its
// zero byte.
TEST(StagingName, RefusesAFileNameThatCouldSteerAPath) {
  for (const std::string& bad :
       std::vector<std::string>{"../x.xrk", "a/b.xrk", "a\\b.xrk", "..", std::string("a\0b", 3)}) {
    auto stripped = strip_device_staging_prefix("corvale-mychron-" + kUuid + "-" + bad);
    ASSERT_FALSE(stripped) << bad;
    EXPECT_EQ(stripped.error().file_name, bad);
  }
  EXPECT_EQ(to_string(StagingNameError{"../x"}), "The logger file name \"../x\" is not a plain file name.");
}

TEST(SessionName, FoldsDateTimeTrackDriverAndNote) {
  SessionNameParts parts{.date = 2021y / August / 5,
                         .time_of_day = TimeOfDayParts{14, 30, 7},
                         .track = "Circuit de l'Enclos",
                         .driver = "Jos\u00E9 N\u00FA\u00F1ez"};
  // The time is written as hours and minutes, so the 7 seconds are dropped. Track and driver pass
  // through slug rules: spaces become dashes, the apostrophe goes and accents are folded.
  EXPECT_EQ(fold_session_name(parts), "2021-08-05_1430_Circuit-de-lEnclos_Jose-Nunez");

  // A note keeps its spaces, unlike track and driver. The ends are trimmed and the tab and both
  // kinds of slash removed; taking out the slash between two spaces leaves the double space in the
  // result.
  parts.note = "  heat\t2 / final\\ ";
  EXPECT_EQ(fold_session_name(parts), "2021-08-05_1430_Circuit-de-lEnclos_Jose-Nunez_heat2  final");

  // Track, driver and note all reduce to nothing, and a date alone does not make a name.
  const SessionNameParts date_only{.date = 2021y / August / 5, .track = "!!", .driver = "", .note = "///"};
  EXPECT_FALSE(fold_session_name(date_only));
  const SessionNameParts note_only{.date = 2024y / January / 9, .note = std::string(70, 'n') + "\u00E9"};
  EXPECT_EQ(fold_session_name(note_only), "2024-01-09_" + std::string(64, 'n'));
}

TEST(SessionName, MakesSlugs) {
  EXPECT_EQ(name_slug("Jean-Luc  O'Brien!"), "Jean-Luc-OBrien");
  EXPECT_EQ(name_slug("Stra\u00DFe \u00C6r\u00F8"), "Strasse-r");
  EXPECT_EQ(name_slug("  \u2019Quote\u2019s  "), "Quotes");
  // 40 letters, dashes at 10 and 20: the cut splits a word, the last dash in the first 32 bytes
  // is at 20, so the slug ends before it.
  EXPECT_EQ(name_slug("aaaaaaaaaa bbbbbbbbb cccccccccccccccccccc"), "aaaaaaaaaa-bbbbbbbbb");
  // The only dash is at 10: the slug is simply cut at 32 bytes.
  EXPECT_EQ(name_slug("aaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"), "aaaaaaaaaa-bbbbbbbbbbbbbbbbbbbbb");
  // A cut that falls after a word leaves only the trailing dash to remove.
  EXPECT_EQ(name_slug("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa bbbb"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
}

TEST(SessionName, SplitsANameThatEndsInANumber) {
  using Split = std::optional<std::pair<std::string, std::uint32_t>>;
  EXPECT_EQ(split_name_number("Lap 12"), (Split{{"Lap", 12}}));
  // Six digits are accepted, while the seven of 1234567 below are not. White space must stand
  // between name and number, and the name may not be empty once trimmed, which is why " 12" fails.
  EXPECT_EQ(split_name_number(" Heat  999999 "), (Split{{"Heat", 999999}}));
  EXPECT_FALSE(split_name_number("Lap12"));
  EXPECT_FALSE(split_name_number("12"));
  EXPECT_FALSE(split_name_number("Lap 1234567"));
  EXPECT_FALSE(split_name_number(" 12"));
}

// A label has three outcomes: trimmed text, an empty optional for absent or blank input, or an
// error. Blank input is thus a success.
TEST(SessionLabel, IsTrimmedClearedOrRefused) {
  using library::journal::LabelError;
  using Checked = std::expected<std::optional<std::string>, LabelError>;
  const std::string forty(40, 'x');
  // The limit counts characters, so 80 bytes of two-byte characters must pass. A fill constructor
  // cannot repeat such a character, hence the loop.
  const std::string forty_accented = [] {
    std::string text;
    for (int i = 0; i < 40; ++i) text += "\u00e9";  // 40 characters, 80 bytes
    return text;
  }();
  struct Case {
    std::optional<std::string> label;
    Checked expected;
  };
  // The entry with a tab between two runs of 40 breaks both rules and reports the control
  // character, so that error takes precedence over length. Tabs and line breaks at the ends count
  // as white space and are trimmed first.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \t\n\u3000", std::nullopt},  // white space only, ideographic space included
      {"  Heat 2 ", "Heat 2"},
      {forty, forty},
      {forty_accented, forty_accented},
      {forty + "x", std::unexpected(LabelError::too_long)},
      {"Heat\t2", std::unexpected(LabelError::control_character)},
      {"Heat\u00852", std::unexpected(LabelError::control_character)},  // NEL, code point 133
      {forty + "\t" + forty, std::unexpected(LabelError::control_character)},
  };
  for (const Case& c : cases) EXPECT_EQ(check_optional_label(c.label), c.expected) << c.label.value_or("(none)");
  EXPECT_EQ(to_text(LabelError::too_long), "A label has at most 40 characters.");
  EXPECT_EQ(to_text(LabelError::control_character), "A label cannot hold line breaks or tabs.");
}

TEST(FilterLists, ReadItemsAndTheWordUnassigned) {
  const std::string a = "3f2b8c4e-9a1d-4e6f-8b2a-1c3d5e7f9a0b";
  const std::string b = "00000000-0000-4000-8000-000000000001";
  EXPECT_EQ(parse_id_filter_list(std::nullopt), FilterList<Uuid>{});
  EXPECT_EQ(parse_id_filter_list(""), FilterList<Uuid>{});
  // Five pieces give two ids and the flag: the word unassigned matches in any case and sets the
  // flag, while the malformed id and the empty piece are skipped without an error.
  auto ids = parse_id_filter_list(a + " , unAssigned,not-a-uuid,, " + b);
  EXPECT_TRUE(ids.unassigned);
  ASSERT_EQ(ids.items.size(), 2u);
  EXPECT_EQ(to_string(ids.items[0]), a);
  EXPECT_EQ(to_string(ids.items[1]), b);
  EXPECT_EQ(parse_id_filter_list("UNASSIGNED"), (FilterList<Uuid>{{}, true}));

  // Text lists drop empty pieces too, but keep order and duplicates: a appears twice.
  EXPECT_EQ(parse_text_filter_list(" SN-123 ,a,,b,a"),
            (FilterList<std::string>{{"SN-123", "a", "b", "a"}, false}));
}

}  // namespace
}  // namespace corvale_core
