/*
 * Checks how a zip is screened, opened, listed, classified and read, with archives built in memory
 * by ZipBuilder. Claimed entry counts are scanned against a limit, open_limited_zip turns a breach
 * into an error, and classify_zip answers with a plain kind instead. Member names then decide
 * between a drk and rrk pair and Alfano laps, and reads stop at a cap on inflated size.
 * RegexPattern is tested here as well.
 */
#include "zip_kind.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex_pattern.hpp"
#include "testkit/zip_builder.hpp"

namespace corvale_core {
namespace {

using testkit::ZipBuilder;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Stores each member's own name as its contents, so a test can tell from extracted text which
// member it got. The builder is returned unfinished, which lets callers chain damage or false
// counts before build().
ZipBuilder members(std::initializer_list<const char*> names) {
  ZipBuilder builder;
  for (const char* name : names) builder.add(name, name, true);
  return builder;
}

TEST(ZipEntryScan, RefusesZip64MarkersAndTooManyClaimedEntries) {
  // In the zip format 65535 in the count field means that the real value stands in a zip64 record.
  // A zip64 directory offset is refused with this same text, although that archive holds one
  // entry.
  const std::string zip64 =
      "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 65535";
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> error;
  };
  // A comment that holds a second end record pointing at the same directory adds its entries.
  const std::vector<std::uint8_t> one = members({"a.txt"}).claim_entries(6000).build();
  // An end record without a comment is 22 bytes long, so these last bytes are the whole record.
  // Placed in a comment it brings the claimed total to 6000 + 6000 = 12000, over the limit
  // although neither record is alone.
  std::string second_record(one.end() - 22, one.end());
  std::vector<Case> cases;
  cases.push_back({"plain zip", members({"a.txt", "b.txt"}).build(), std::nullopt});
  cases.push_back({"10,000 entries claimed", members({"a.txt"}).claim_entries(10000).build(), std::nullopt});
  cases.push_back({"10,001 entries claimed", members({"a.txt"}).claim_entries(10001).build(),
                   "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 10001"});
  cases.push_back({"65,535 entries", members({"a.txt"}).claim_entries(65535).build(), zip64});
  cases.push_back({"zip64 directory offset", members({"a.txt"}).zip64_offset_marker().build(), zip64});
  cases.push_back({"end records in the comment",
                   members({"a.txt"}).claim_entries(6000).comment(second_record).build(),
                   "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 12000"});
  // One byte less than an end record: the scan finds nothing to count and passes. Refusing input
  // that is no zip is left to open_limited_zip.
  cases.push_back({"shorter than an end record", std::vector<std::uint8_t>(21, 0x50), std::nullopt});
  // Far more bytes than the tail: the directory is found by the backward search.
  ZipBuilder big;
  big.add("big.bin", std::string(200'000, 'b'));
  big.add("c.txt", "c");
  cases.push_back({"directory before the tail", big.claim_entries(10001).build(),
                   "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 10001"});
  for (const Case& c : cases) {
    auto scanned = scan_zip_entry_count(c.bytes);
    if (!c.error) {
      EXPECT_TRUE(scanned) << c.name;
      continue;
    }
    ASSERT_FALSE(scanned) << c.name;
    EXPECT_EQ(to_string(scanned.error()), *c.error) << c.name;
  }
}

TEST(ZipEntryScan, EntryLimitAlsoHoldsForARealDirectory) {
  // Too many entries are no error for classify_zip, which reports that no pair was found;
  // open_limited_zip names the limit. Exactly 10,000 entries still open.
  EXPECT_EQ(classify_zip(testkit::zip_with_members(10'001)), ZipKind::no_drk_rrk);
  EXPECT_EQ(to_string(open_limited_zip(testkit::zip_with_members(10'001)).error()),
            "file exceeds a parse limit: MAX_ZIP_ENTRIES is 10000, the file has at least 10001");
  EXPECT_TRUE(open_limited_zip(testkit::zip_with_members(10'000)));
  EXPECT_EQ(to_string(open_limited_zip(std::vector<std::uint8_t>(21, 0)).error()),
            "Zip error: Failed to open zip: Not a zip archive");
}

TEST(ZipKindTest, ClassifiesByMemberNames) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    ZipKind kind;
  };
  // Names pair up by stem, without regard to case or folder, and even an empty stem counts. A
  // member with a broken local header is treated as absent, which turns a pair into an incomplete
  // one. Input that cannot be opened falls to no_drk_rrk.
  const std::vector<Case> cases{
      {members({"RUN1.DRK", "run1.rrk"}).build(), ZipKind::drk_rrk_pair},
      {members({"a/run7.drk", "b/run7.rrk"}).build(), ZipKind::drk_rrk_pair},
      {members({".drk", ".rrk"}).build(), ZipKind::drk_rrk_pair},
      {members({"run7.drk"}).build(), ZipKind::drk_rrk_incomplete},
      {members({"a.drk", "b.rrk"}).build(), ZipKind::drk_rrk_incomplete},
      {members({"run7.drk.bak", "notes.txt"}).build(), ZipKind::no_drk_rrk},
      {members({"run7.drk", "run7.rrk"}).break_last_local_header().build(), ZipKind::drk_rrk_incomplete},
      {members({"LAP_1_a.csv"}).claim_entries(65535).build(), ZipKind::no_drk_rrk},
      {std::vector<std::uint8_t>{'P', 'K'}, ZipKind::no_drk_rrk},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(classify_zip(cases[i].bytes), cases[i].kind) << i;
}

TEST(ZipKindTest, ExtractsTheFirstDrkThatHasItsRrk) {
  // Archive order of the drk members decides: b.drk comes first and wins, even though a.rrk is
  // stored before b.rrk.
  auto pair = extract_drk_rrk_pair(members({"b.drk", "a.drk", "a.rrk", "b.rrk"}).build());
  ASSERT_TRUE(pair);
  EXPECT_EQ(text_of(pair->drk), "b.drk");
  EXPECT_EQ(text_of(pair->rrk), "b.rrk");
  EXPECT_FALSE(extract_drk_rrk_pair(members({"a.drk", "b.rrk"}).build()));
}

TEST(ZipKindTest, PairSharesOneInflatedBudget) {
  // The two sizes are added: 150,000,000 + 60,000,000 is over the budget, while 150,000,000 +
  // 59,715,200 = 209,715,200, which is 200 MiB, still fits. Classification does not look at sizes,
  // so the oversized archive is still a pair.
  const auto over = ZipBuilder().add_zeros("run.drk", 150'000'000).add_zeros("run.rrk", 60'000'000).build();
  EXPECT_EQ(classify_zip(over), ZipKind::drk_rrk_pair);
  EXPECT_FALSE(extract_drk_rrk_pair(over));
  auto pair = extract_drk_rrk_pair(
      ZipBuilder().add_zeros("run.drk", 150'000'000).add_zeros("run.rrk", 59'715'200).build());
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->rrk.size(), 59'715'200u);
}

TEST(ZipMembers, NamesAreUtf8OrCodePage437AndCappedReadsStop) {
  ZipBuilder builder;
  builder.add("r\x81n.txt", "cp437", false);
  builder.add("caf\xC3\xA9.txt", "utf8", true, true);
  builder.add("broken.txt", "x");
  // Must come before bomb.bin is added, since it damages the member added last, here broken.txt.
  builder.break_last_local_header();
  builder.add_zeros("bomb.bin", 100'000'000);
  const auto bytes = builder.build();
  auto archive = open_limited_zip(bytes);
  ASSERT_TRUE(archive);
  const auto listed = list_zip_members(*archive);
  // The unreadable member is left out, but the others keep their archive index, so 3 follows 1.
  // Reads take that index, not the position in this list.
  EXPECT_EQ(listed, (std::vector<ZipMember>{{0, "r\u00FCn.txt"}, {1, "caf\u00E9.txt"}, {3, "bomb.bin"}}));
  // The cap is inclusive: four bytes fit a cap of 4. With a cap of 3 the read fails instead of
  // returning a shortened text.
  EXPECT_EQ(text_of(read_zip_entry_capped(*archive, 1, 4).value()), "utf8");
  EXPECT_FALSE(read_zip_entry_capped(*archive, 1, 3));
  EXPECT_FALSE(read_zip_entry_capped(*archive, 2, 100));
  EXPECT_FALSE(read_zip_entry_capped(*archive, 3, MAX_ZIP_ENTRY_INFLATED));
}

TEST(ZipKindTest, FindsAlfanoLapFiles) {
  EXPECT_TRUE(is_alfano_zip(members({"summary.csv", "LAP_3_run.CSV"}).build()));
  EXPECT_TRUE(is_alfano_zip(members({"export/lap_12_x.csv"}).build()));
  // The first name has no digits after LAP_, the second lacks the underscore after them, and the
  // third does not end in .csv.
  EXPECT_FALSE(is_alfano_zip(members({"LAP_A_run.csv", "LAP_3.csv", "LAP_3_x.csv.bak"}).build()));
  // In many regex dialects $ also matches before a final line break; here the name must really end
  // at .csv.
  EXPECT_FALSE(is_alfano_zip(members({"LAP_3_x.csv\n"}).build()));
  EXPECT_FALSE(is_alfano_zip(std::vector<std::uint8_t>{}));
}

TEST(RegexPatternTest, MatchesBytesWithAsciiCaseOnly) {
  const RegexPattern lap(R"((?i)^LAP_(\d+)_.*\.csv$)");
  EXPECT_EQ(lap.first_group("lap_12_x.CSV"), "12");
  EXPECT_FALSE(lap.first_group("LAP_x_1.csv"));
  EXPECT_FALSE(lap.matches("LAP_\xD9\xA3_x.csv"));  // an Arabic-Indic digit is no \d
  EXPECT_THROW(RegexPattern("("), std::invalid_argument);
}

}  // namespace
}  // namespace corvale_core
