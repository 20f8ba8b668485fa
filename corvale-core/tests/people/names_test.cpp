/*
 * Checks how driver names are joined, split and numbered, and how three-character short names are
 * derived from them. A name is split into first name and rest, folded to plain capital letters and
 * turned into candidates, which are tried in order against the texts already taken; when they run
 * out, a fixed sequence from AAA on is walked. Assigning names in bulk must give what deriving
 * them one at a time gives, and two tests rebuild that reference.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_short_name.hpp"

namespace corvale_core::driver_short_name {
namespace {

using Strings = std::vector<std::string>;

TEST(NameParts, JoinSplitAndKey) {
  EXPECT_EQ(join_name_parts("Ada", std::nullopt, "Brenn"), "Ada Brenn");
  // Blank parts are dropped with their separator and outer whitespace goes, but the double space
  // inside 'Maria  Luisa' stays.
  EXPECT_EQ(join_name_parts("  ", std::nullopt, "Brenn"), "Brenn");
  EXPECT_EQ(join_name_parts("", "", ""), "");
  EXPECT_EQ(join_name_parts(" Ada ", "Maria  Luisa", std::nullopt), "Ada Maria  Luisa");

  EXPECT_EQ(split_first_name("  Ada Maria Brenn \t"), (std::pair<std::string, std::optional<std::string>>{"Ada", "Maria Brenn"}));
  EXPECT_EQ(split_first_name("Ada"), (std::pair<std::string, std::optional<std::string>>{"Ada", std::nullopt}));
  EXPECT_EQ(split_first_name(" \u00A0"), (std::pair<std::string, std::optional<std::string>>{"", std::nullopt}));
  // The key trims and lowers case beyond ASCII; it is what makes two spellings of one pilot the
  // same entry in the short-name maps below.
  EXPECT_EQ(name_key("  ÉLODIE Özkan "), "élodie özkan");
}

TEST(NameParts, OrdinalSuffixes) {
  // 11 to 13 take th despite their last digit, and so do 111 and 112, so the last two digits have
  // to be looked at.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {1, "st"},  {2, "nd"},  {3, "rd"},   {4, "th"},   {11, "th"},  {12, "th"}, {13, "th"},
      {21, "st"}, {22, "nd"}, {23, "rd"}, {101, "st"}, {111, "th"}, {112, "th"}};
  for (const auto& [n, suffix] : cases) EXPECT_EQ(ordinal_suffix(n), suffix) << n;
}

TEST(NameParts, RepeatMarkersLeaveOnlyWhenTheyAreMarkers) {
  for (const char* removed : {"Brenn (2nd)", "Brenn(3rd)", "Brenn (2ND)", "Brenn (12th) "}) {
    EXPECT_EQ(strip_repeat_marker(removed), "Brenn") << removed;
  }
  // Numbering starts at 2, so (1st) is part of the name. The others lack the right suffix, have a
  // leading zero, text after the bracket or no opening bracket; the long number has a correct
  // ending but is too large to count as a marker.
  for (const char* kept : {"Brenn (1st)", "Brenn (2)", "Brenn (02nd)", "Brenn (12nd)", "Brenn (2nd) x",
                           "Brenn (99999999999th)", "Brenn 2nd)"}) {
    EXPECT_EQ(strip_repeat_marker(kept), kept) << kept;
  }
}

TEST(NameParts, NumberingTakesTheLowestFreeMarker) {
  struct Case {
    std::string first;
    std::optional<std::string> middle;
    std::optional<std::string> last;
    Strings in_use;
    NameParts expected;
  };
  // The marker goes on the last part that is present: last name, else middle, else first. An old
  // marker is taken off first, so 'Brenn (2nd)' with the plain name and (2nd) in use gives (3rd);
  // names in use are compared without case.
  const Case cases[] = {
      {"Ada", std::nullopt, "Brenn", {"Ada Brenn"}, {"Ada", std::nullopt, "Brenn (2nd)"}},
      {"Ada", std::nullopt, "Brenn (2nd)", {"Ada Brenn", "ada brenn (2nd)"}, {"Ada", std::nullopt, "Brenn (3rd)"}},
      {"Ada", "Maria", std::nullopt, {"Ada Maria"}, {"Ada", "Maria (2nd)", std::nullopt}},
      {"Ada", std::nullopt, std::nullopt, {"Ada"}, {"Ada (2nd)", std::nullopt, std::nullopt}},
      {"Ada", std::nullopt, std::nullopt, {"Ada", "Ada (2nd)"}, {"Ada (3rd)", std::nullopt, std::nullopt}},
      {"Ada", std::nullopt, "Brenn (1st)", {"Ada Brenn (1st)"}, {"Ada", std::nullopt, "Brenn (1st) (2nd)"}},
      {"", std::nullopt, std::nullopt, {""}, {"(2nd)", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_free_numbered_name(c.first, c.middle, c.last, c.in_use), c.expected) << c.first;
  }
}

TEST(ShortNames, FoldKeepsLatinLettersOnly) {
  EXPECT_EQ(fold_name_letters("Jean-Marc d'Oury 3"), "JEANMARCDOURY");
  // Æ becomes AE, while ß and Ł give one letter each; Œ, Ð and İ give nothing. The padding below
  // takes letters from the second text, then X.
  EXPECT_EQ(fold_name_letters("ÆsaßŁódźŒÐİ"), "AESASLODZ");
  EXPECT_EQ(pad_letters("LI", "LILI", 3), "LIL");
  EXPECT_EQ(pad_letters("", "", 3), "XXX");
}

TEST(ShortNames, DerivationTriesTheCandidatesInOrder) {
  struct Case {
    std::string first;
    std::optional<std::string> rest;
    TakenShortNames taken;
    std::string expected;
  };
  // For Ada Brenn the first texts tried are BRE, ABR and BRA; with all six letter texts taken, a
  // digit follows the first two letters, giving BR1. Taken texts are compared with case, so 'bre'
  // blocks nothing. Too few letters are repeated (Li gives LIL), and no letters at all gives XXX.
  const Case cases[] = {
      {"Ada", "Brenn", {}, "BRE"},
      {"Ada", "Brenn", {"BRE"}, "ABR"},
      {"Ada", "Brenn", {"BRE", "ABR"}, "BRA"},
      {"Ada", "Brenn", {"BRE", "ABR", "BRA", "BRN", "ADB", "BAD"}, "BR1"},
      {"Ada", "Brenn", {"bre"}, "BRE"},
      {"Tim", "Holtgrave", {}, "HOL"},
      {"Jean-Marc", "Oury", {}, "OUR"},
      {"Élodie", "Özkan", {}, "OZK"},
      {"Noë", std::nullopt, {}, "NOE"},
      {"Æsa", std::nullopt, {}, "AES"},
      {"Li", std::nullopt, {}, "LIL"},
      {"Ø", std::nullopt, {}, "OOO"},
      {"", std::nullopt, {}, "XXX"},
      {"007", std::nullopt, {}, "XXX"},
      {"007", std::nullopt, {"XXX"}, "XX1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(derive_driver_short_name(c.first, c.rest, c.taken), c.expected) << c.first;
  }
}

TEST(ShortNames, CollisionsPastTheCandidatesWalkTheWholeSpace) {
  // All 24 candidates of Ada Brenn (they repeat one another) and AAA to AAZ taken.
  TakenShortNames taken{"BRE", "ABR", "BRA", "BRN", "ADB", "BAD"};
  for (char d = '1'; d <= '9'; ++d) {
    taken.insert(std::string("BR") + d);
    taken.insert(std::string("AD") + d);
  }
  EXPECT_EQ(derive_driver_short_name("Ada", "Brenn", taken), "AAA");
  for (char c = 'A'; c <= 'Z'; ++c) taken.insert(std::string("AA") + c);
  EXPECT_EQ(derive_driver_short_name("Ada", "Brenn", taken), "AA0");

  TakenShortNames everything;
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string last = letters + "0123456789";
  for (char a : letters) {
    for (char b : letters) {
      for (char c : last) everything.insert(std::string{a, b, c});
    }
  }
  EXPECT_EQ(everything.size(), 24'336u);
  // 26 x 26 x 36 is 24,336, as digits occur just in the last place. With the whole space taken the
  // answer is XXX, itself in the set, so a caller cannot count on a free text then.
  EXPECT_EQ(derive_driver_short_name("Ada", "Brenn", everything), "XXX");
}

TEST(ShortNames, PilotNamesGetShortNamesInOrder) {
  const Strings names{"Ada Brenn", "ada brenn ", "Ida Brenn", "  ", ""};
  const ShortNameMap assigned = assign_pilot_short_names({}, {}, names);
  EXPECT_EQ(assigned, (ShortNameMap{{"ada brenn", "BRE"}, {"ida brenn", "IBR"}}));

  // The known map's short names are taken; a known key keeps its value.
  const ShortNameMap extended = assign_pilot_short_names({{"ida brenn", "BRE"}}, {"ABR"}, names);
  // BRE is held by the known map and ABR by the given set, so Ada Brenn gets the third candidate,
  // BRA.
  EXPECT_EQ(extended, (ShortNameMap{{"ada brenn", "BRA"}, {"ida brenn", "BRE"}}));
}

TEST(ShortNames, ManyPilotsOfOneNameGetWhatOneByOneWouldGive) {
  // Pilots whose letters are all "Ada Brenn" use up the candidates, then walk the fallback texts;
  // assigning them together gives what deriving each against the names before it gives.
  Strings names;
  // Digits are dropped from the letters but stay in the key, so these are 60 keys with the same
  // candidates. Numbers 1 to 24 use those up; 25 gets AAA, and 26 skips the taken AAB for AAC.
  for (int i = 1; i <= 60; ++i) names.push_back("Ada Brenn " + std::to_string(i));
  const TakenShortNames given{"AAB", "AAD"};
  const ShortNameMap assigned = assign_pilot_short_names({}, given, names);

  TakenShortNames taken = given;
  ShortNameMap expected;
  for (const std::string& name : names) {
    const auto [first, rest] = split_first_name(name);
    std::string short_name = derive_driver_short_name(first, rest, taken);
    taken.insert(short_name);
    expected.emplace(name_key(name), std::move(short_name));
  }
  EXPECT_EQ(assigned, expected);
  EXPECT_EQ(assigned.at("ada brenn 25"), "AAA");
  EXPECT_EQ(assigned.at("ada brenn 26"), "AAC");
}


TEST(ShortNames, PilotNamesAmongKnownKeysGetWhatOneByOneWouldGive) {
  // The reference: each name whose key is not held yet derived against every short name before it.
  const auto one_by_one = [](ShortNameMap known, const TakenShortNames& given, const Strings& names) {
    TakenShortNames taken = given;
    for (const auto& [key, short_name] : known) taken.insert(short_name);
    for (const std::string& name : names) {
      std::string key = name_key(name);
      if (key.empty() || known.contains(key)) continue;
      const auto [first, rest] = split_first_name(name);
      std::string short_name = derive_driver_short_name(first, rest, taken);
      taken.insert(short_name);
      known.emplace(std::move(key), std::move(short_name));
    }
    return known;
  };
  // Keys before, between and after the known ones; keys alike in their first sixteen bytes or
  // longer than that; the same key in other cases and spacing; non-ASCII letters; taken texts
  // that no short name is derived as.
  Strings names{"Zoe Quill", "Bo Ek", "maria rossi-bianchi b", "Maria Rossi-Bianchi A", "  BO EK ", "Émile Öst",
                "maria rossi-bianchi", "Ada Brenn", "ÉMILE ÖST", "Ida", "Ida Brenn", "maria rossi-bianchi a"};
  // i % 25 makes 25 names and 15 repeats, and a repeated key must not use up another short name.
  for (int i = 0; i < 40; ++i) names.push_back("Ada Brenn " + std::to_string(i % 25));
  const ShortNameMap known{{"ada brenn", "BRE"}, {"karl", "KAR"}, {"maria rossi-bianchi a", "ROS"}, {"zz", "EKB"}};
  const TakenShortNames given{"AAA", "bre", "QUIL", "ZO", "OST "};
  const struct {
    ShortNameMap known;
    TakenShortNames given;
  } cases[] = {{{}, {}}, {known, {}}, {{}, given}, {known, given}};
  for (const auto& c : cases) {
    const ShortNameMap assigned = assign_pilot_short_names(c.known, c.given, names);
    EXPECT_EQ(assigned, one_by_one(c.known, c.given, names));
    for (const auto& [key, short_name] : c.known) EXPECT_EQ(assigned.at(key), short_name) << key;
  }
}

}  // namespace
}  // namespace corvale_core::driver_short_name
