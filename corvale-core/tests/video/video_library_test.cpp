/*
 * Checks overlap seconds between time windows, driver-name matching, and the grouping of camera
 * chapter files into recordings against small literal tables. The overlap tests build up in
 * layers: raw seconds, then rows with a rounded overlap, then the listing order that relies on
 * both overlap and driver matching. The grouping tests make files with chapter_file() and read the
 * survivors back with names_of(), so one comparison shows both what was kept and its order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "testkit/numbers.hpp"
#include "video_library.hpp"

namespace corvale_core::video_library {
namespace {

using testkit::kInf;
using testkit::kNaN;

// value() throws when parsing gives no result, so a mistyped timestamp ends the test instead of
// comparing a wrong time.
DateTime at(const char* rfc3339) { return parse_rfc3339(rfc3339).value(); }

// ---------------------------------------------------------------------------------------------
// Overlaps

TEST(Overlap, SecondsDuringWhichBothRun) {
  // The reference runs from 10:00:00 to 10:10:00, so a start at 10:08:00 leaves 120 s however long
  // the other window is.
  const TimeWindow reference{at("2024-05-01T10:00:00Z"), 600.0};
  struct Case {
    const char* start;
    double length_s;
    double overlap_s;
  };
  // An overlap is clipped at both ends: 09:55:00 plus 600 s ends at 10:05:00 and shares 300 s,
  // while the hour from 09:50:00 covers the whole reference and gives 600. Windows that end before
  // it or start after it give 0, not a negative number.
  const Case cases[] = {
      {"2024-05-01T10:08:00Z", 300.0, 120.0},
      {"2024-05-01T09:55:00Z", 600.0, 300.0},
      {"2024-05-01T10:20:00Z", 300.0, 0.0},
      {"2024-05-01T09:00:00Z", 300.0, 0.0},
      {"2024-05-01T09:50:00Z", 3600.0, 600.0},
      {"2024-05-01T10:01:00Z", 60.0, 60.0},
      // The same instant written at another offset.
      {"2024-05-01T12:09:00+02:00", 300.0, 60.0},
      // A sub-second start counts its fraction.
      {"2024-05-01T10:09:59.75Z", 10.0, 0.25},
      // Lengths that are not finite and positive count as 0.
      {"2024-05-01T10:01:00Z", kNaN, 0.0},
      {"2024-05-01T10:01:00Z", -5.0, 0.0},
      {"2024-05-01T09:59:00Z", kInf, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(overlap_seconds({at(c.start), c.length_s}, reference), c.overlap_s) << c.start;
  }
  // The NaN length sits in the second argument here, so the rule about lengths holds for the
  // reference too.
  EXPECT_EQ(overlap_seconds({at("2024-05-01T10:00:00Z"), 100.0}, {at("2024-05-01T10:00:00Z"), kNaN}), 0.0);
}

TEST(Overlap, RowsCarryOffsetRoundedOverlapAndDriver) {
  const OverlapReference reference{at("2024-05-01T10:00:00Z"), 600.0, "Ana"};
  const std::vector<OverlapItem> items{
      {at("2024-05-01T10:09:47.6544Z"), 30.0, "a", "ANA LOPEZ", 7},
      {std::nullopt, 300.0, "b", "Ana", 1},
      {at("2024-05-01T09:58:00Z"), -1.0, "c", std::nullopt, 0},
  };
  // Rows come back in input order, and an item without a start still gets its row.
  const auto rows = overlap_rows(items, reference);
  ASSERT_EQ(rows.size(), 3u);
  // 12.3456 s of overlap shows as 12.346; the unrounded step keeps 12.3456.
  EXPECT_NEAR(*rows[0].offset_s, 587.6544, 1e-9);
  // The item outlasts the reference, so the overlap is 600 - 587.6544 = 12.3456 s, rounded to
  // three decimals in the row.
  EXPECT_EQ(rows[0].overlap_s, 12.346);
  EXPECT_NEAR(overlap_seconds({*items[0].start, 30.0}, {reference.start, 600.0}), 12.3456, 1e-9);
  EXPECT_EQ(rows[0].length_s, 30.0);
  EXPECT_TRUE(rows[0].same_driver);
  EXPECT_EQ(rows[0].label, "a");
  EXPECT_EQ(rows[0].carried, 7);

  // With no start there is no offset, and the length of 300 s is reported as 0, but the driver
  // comparison and the carried number still come through.
  EXPECT_EQ(rows[1], (OverlapRow{std::nullopt, "b", 0.0, 0.0, true, 1}));
  // A start two minutes early keeps its offset of -120 although the length of -1 becomes 0. A
  // missing driver never counts as the same one.
  EXPECT_EQ(rows[2], (OverlapRow{-120.0, "c", 0.0, 0.0, false, 0}));
}

TEST(Overlap, ListingOrder) {
  const OverlapReference reference{at("2024-05-01T10:00:00Z"), 600.0, "Ana"};
  const auto item = [](const char* label, std::optional<const char*> start, double length,
                       std::optional<std::string> driver) {
    return OverlapItem{start ? std::optional(at(*start)) : std::nullopt, length, label, std::move(driver), 0};
  };
  // The labels give the overlap with 10:00:00 to 10:10:00: 09:53:20 plus 500 s ends at 10:01:40,
  // hence 100 s.
  const std::vector<OverlapItem> items{
      item("no start", std::nullopt, 600, "Ana"),
      item("apart, same driver", "2024-05-01T11:00:00Z", 600, "Ana"),
      item("apart, near", "2024-05-01T10:11:00Z", 600, "Bo"),
      item("other driver, 100 s", "2024-05-01T09:53:20Z", 500, "Bo"),
      item("same driver, 50 s", "2024-05-01T10:09:10Z", 600, "ana"),
      item("same driver, 50 s, 10 s before", "2024-05-01T09:59:50Z", 60, "Ana B"),
      item("same driver, 50 s, 5 s after", "2024-05-01T10:00:05Z", 50, "Ana"),
      item("no start either", std::nullopt, 1, std::nullopt),
      item("apart, far", "2024-05-01T12:00:00Z", 600, std::nullopt),
  };
  std::vector<std::string> labels;
  for (const auto& row : sort_collected_overlaps(items, reference)) labels.push_back(row.label);
  // Overlapping items lead, and among them the same driver wins over a longer overlap: 50 s goes
  // before 100 s. Equal overlaps are ordered by distance from the reference start, here 5, 10 and
  // 550 s. Items apart follow the same driver-first rule, so 11:00:00 precedes 10:11:00. Items
  // without a start go last.
  EXPECT_EQ(labels, (std::vector<std::string>{
                        "same driver, 50 s, 5 s after",
                        "same driver, 50 s, 10 s before",
                        "same driver, 50 s",
                        "other driver, 100 s",
                        "apart, same driver",
                        "apart, near",
                        "apart, far",
                        "no start",
                        "no start either",
                    }));
}

TEST(DriverNames, FirstWordsOfTheShorterName) {
  struct Case {
    std::optional<std::string> a, b;
    bool match;
  };
  // Whole words are compared, so "Ana" does not match "Anabel", and each word of the shorter name
  // must agree. A name that is empty or holds only spaces, Unicode ones included, has no words and
  // matches nothing, though an empty list would be a prefix of any other.
  const Case cases[] = {
      {"Ana", "ANA LOPEZ", true},
      {"  ana\tlopez ", "Ana Lopez Garcia", true},
      {"Ana Lopez", "Ana Maria", false},
      {"Ana", "Anabel", false},
      {"", "Ana", false},
      {" \u00a0\u2003", "Ana", false},
      {std::nullopt, "Ana", false},
      {"Ana", std::nullopt, false},
      {"ÉLODIE", "élodie martin", true},
      // A capital sigma ending a word becomes the final small sigma, elsewhere the plain one.
      {"\u0391\u03a3\u0391\u03a3", "\u03b1\u03c3\u03b1\u03c2", true},
      {"\u0391\u03a3\u0391\u03a3", "\u03b1\u03c3\u03b1\u03c3", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_names_match(c.a, c.b), c.match)
        << c.a.value_or("(none)") << " / " << c.b.value_or("(none)");
    // The swapped call checks that the result does not depend on which side holds the shorter
    // name.
    EXPECT_EQ(driver_names_match(c.b, c.a), c.match)
        << c.a.value_or("(none)") << " / " << c.b.value_or("(none)");
  }
  EXPECT_EQ(lower_case_words("  Ana\u2003MAR\u00cdA\u00a0 \u039f\u0394\u039f\u03a3\n"),
            (std::vector<std::string>{"ana", "mar\u00eda", "\u03bf\u03b4\u03bf\u03c2"}));
}

// ---------------------------------------------------------------------------------------------
// Chapter files into recordings

struct Facts {
  std::string name;
};
using File = CameraFile<Facts>;

// Series number and camera are fixed, so files differ just in chapter, length, size and name.
File chapter_file(std::optional<std::uint32_t> chapter, double duration_s, std::uint64_t size,
                  const char* name) {
  return File{chapter, 45, "c0ffee", size, duration_s, Facts{name}};
}

std::vector<std::string> names_of(const RecordingGroup<Facts>& group) {
  std::vector<std::string> names;
  for (const File& f : group.files) names.push_back(f.facts.name);
  return names;
}

TEST(Recordings, ChaptersInOrderWithOffsetsAndTotals) {
  const auto group = group_into_recording<Facts>(
      "c0ffee/45", {chapter_file(2, 600, 20, "GX020045"), chapter_file(1, 500, 10, "GX010045"),
                    chapter_file(3, 100, 30, "GX030045")});
  EXPECT_EQ(group.key, "c0ffee/45");
  EXPECT_EQ(names_of(group), (std::vector<std::string>{"GX010045", "GX020045", "GX030045"}));
  // An offset is the summed length of the chapters before it: 0, then 500, then 500 + 600 = 1100.
  // The input order 2, 1, 3 shows that sorting comes first.
  EXPECT_EQ(group.chapter_offsets_s, (std::vector<double>{0, 500, 1100}));
  EXPECT_EQ(group.duration_s, 1200.0);
  EXPECT_EQ(group.size_bytes, 60u);
  EXPECT_EQ(group.camera_id, "c0ffee");
  EXPECT_EQ(group.series_number, 45u);
  EXPECT_TRUE(group.complete);
}

TEST(Recordings, ABrokenChapterRunIsIncomplete) {
  struct Case {
    const char* what;
    std::vector<std::optional<std::uint32_t>> chapters;
    std::vector<std::string> kept;
    bool complete;
  };
  // The run is cut at the first gap or repeat, so of 1, 2, 4 the last is dropped. A run starting
  // at 2 is kept whole but still marked incomplete. The largest chapter has no 32-bit successor,
  // so adding one to it would wrap to 0.
  const Case cases[] = {
      {"starts at chapter 2", {3, 2}, {"2", "3"}, false},
      {"a missing chapter 3", {1, 2, 4}, {"1", "2"}, false},
      {"the same chapter twice", {1, 1}, {"1"}, false},
      {"no chapter counts as 1", {2, std::nullopt}, {"-", "2"}, true},
      {"a single file without a chapter", {std::nullopt}, {"-"}, true},
      {"the largest chapter", {0xffff'ffffu, 0xffff'fffeu}, {"4294967294", "4294967295"}, false},
  };
  for (const Case& c : cases) {
    std::vector<File> files;
    for (const auto& chapter : c.chapters) {
      // The temporary string behind c_str() lives until the whole call ends, by which time Facts
      // holds its own copy.
      files.push_back(chapter_file(chapter, 10, 1, chapter ? std::to_string(*chapter).c_str() : "-"));
    }
    const auto group = group_into_recording<Facts>("k", files);
    EXPECT_EQ(names_of(group), c.kept) << c.what;
    EXPECT_EQ(group.complete, c.complete) << c.what;
    // Each file lasts 10 s, so this shows that dropped chapters add nothing to the total.
    EXPECT_EQ(group.duration_s, 10.0 * static_cast<double>(c.kept.size())) << c.what;
    EXPECT_EQ(group.chapter_offsets_s.size(), c.kept.size()) << c.what;
  }
  // The series number belongs to a first file that has a chapter.
  EXPECT_FALSE(group_into_recording<Facts>("k", {chapter_file(std::nullopt, 1, 1, "clip")}).series_number);
  // Equal chapters keep their input order.
  EXPECT_EQ(names_of(group_into_recording<Facts>(
                "k", {chapter_file(1, 1, 1, "first"), chapter_file(std::nullopt, 1, 1, "second")})),
            (std::vector<std::string>{"first"}));
}

}  // namespace
}  // namespace corvale_core::video_library
