/*
 * Checks how CSV row groups become lap records and how paths and folders are chosen for a video
 * move. The lap tests build row groups with rows_at, pass them to build_csv_laps and reduce the
 * result with outcomes, so an expectation reads as lap number, time and best flag. The move tests
 * compare whole result lists, so they pin the order of the results as well as their content. The
 * folder test supplies its own counting callback and records which entries it is asked about.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "generic_csv.hpp"
#include "library/video_move.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Offsets count from one fixed instant, so groups can follow one another: {0ms, 61s} and {61s,
// 122s} are two back-to-back laps of 61 s.
LapRows rows_at(std::initializer_list<std::chrono::milliseconds> times) {
  ChannelTable rows;
  for (auto t : times) rows.add_row(0.0, Timestamp(std::chrono::sys_days{std::chrono::year{2026} / 5 / 3} + 10h + t));
  return LapRows(std::move(rows));
}

// Holds just the fields that decide the best lap; the defaulted equality lets a whole list be
// compared in one expectation. Rows and the partial flag are checked separately.
struct LapOutcome {
  std::uint32_t number;
  std::int64_t lap_time_ms;
  bool is_best;
  friend bool operator==(const LapOutcome&, const LapOutcome&) = default;
};

std::vector<LapOutcome> outcomes(const std::vector<ParsedLap>& laps) {
  std::vector<LapOutcome> out;
  for (const ParsedLap& lap : laps) out.push_back({lap.number, lap.lap_time_ms, lap.is_best});
  return out;
}

TEST(CsvLapRecords, TimesFromTheFileOrTheRowSpanAndTheFirstFastestIsBest) {
  // Lap 1 spans 1:05.250, lap 2 has one row, lap 3's time comes from the file over its span.
  std::map<std::int32_t, LapRows> groups;
  groups[1] = rows_at({0ms, 30s, 65250ms});
  // One row has no span, so the lap's time is 0. That is the smallest number here, yet it must not
  // win.
  groups[2] = rows_at({70s});
  groups[3] = rows_at({80s, 150s});
  // The second argument maps a lap number to a given time. Lap 3's rows span 150 - 80 = 70 s; if
  // that were used, lap 1 with 65250 ms would be best instead.
  const auto laps = build_csv_laps(std::move(groups), {{3, 64000}});
  EXPECT_EQ(outcomes(laps), (std::vector<LapOutcome>{{1, 65250, false}, {2, 0, false}, {3, 64000, true}}));
  EXPECT_EQ(laps[0].rows.size(), 3u);

  std::map<std::int32_t, LapRows> tie;
  // Both laps take 61 s. The lower-numbered one keeps the flag, so a later lap must be strictly
  // faster to take it.
  tie[4] = rows_at({0ms, 61s});
  tie[5] = rows_at({61s, 122s});
  EXPECT_EQ(outcomes(build_csv_laps(std::move(tie), {})),
            (std::vector<LapOutcome>{{4, 61000, true}, {5, 61000, false}}));
}

TEST(CsvLapRecords, AGivenTimeOfZeroOrBelowIsKeptAndNeverBest) {
  std::map<std::int32_t, LapRows> groups;
  groups[1] = rows_at({0ms, 50s});
  groups[2] = rows_at({50s, 100s});
  groups[3] = rows_at({100s, 170s});
  // Laps 1 and 2 each span 50 s, which would beat lap 3's 70 s. Lap 3 wins only because 0 and -5
  // replace those spans instead of falling back to them.
  EXPECT_EQ(outcomes(build_csv_laps(std::move(groups), {{1, 0}, {2, -5}})),
            (std::vector<LapOutcome>{{1, 0, false}, {2, -5, false}, {3, 70000, true}}));

  // With no positive time at all, no lap is marked best.
  std::map<std::int32_t, LapRows> none_positive;
  none_positive[1] = rows_at({0ms});
  EXPECT_EQ(outcomes(build_csv_laps(std::move(none_positive), {})), (std::vector<LapOutcome>{{1, 0, false}}));
}

TEST(CsvLapRecords, APartialLapIsNeverBest) {
  std::map<std::int32_t, LapRows> groups;
  groups[1] = rows_at({0ms, 60s});
  groups[2] = rows_at({60s, 80s});
  // The third argument names the partial laps. Lap 2 is shorter at 20 s and still reports that
  // time, but it can't be best.
  const auto laps = build_csv_laps(std::move(groups), {}, {2});
  EXPECT_EQ(outcomes(laps), (std::vector<LapOutcome>{{1, 60000, true}, {2, 20000, false}}));
  EXPECT_FALSE(laps[0].partial);
  EXPECT_TRUE(laps[1].partial);
}

TEST(VideoMoveFiles, OnlyPlainRelativePathsOfTheMarkerAreTaken) {
  // A parent step is refused even where the path would stay inside, as in d/../e.mp4, and so are
  // backslashes, drive letters and an embedded NUL. Inner "//" and "/./" and a trailing slash are
  // folded away, while a leading "./" is refused. The NUL entry needs its explicit length of 7,
  // because a plain literal would end at the NUL.
  const std::vector<std::string> marker{"a/b.mp4",
                                        "../x.mp4",
                                        "C:\\x.mp4",
                                        "\\root.mp4",
                                        "./c.mp4",
                                        "",
                                        "/abs.mp4",
                                        "d/../e.mp4",
                                        "f//g/./h.mp4",
                                        "C:rel.mp4",
                                        "i/",
                                        ".",
                                        std::string("j\0k.mp4", 7),
                                        "sub\\win.mp4",
                                        "..",
                                        "l.mp4"};
  const auto kept = library::collect_video_move_files(marker);
  EXPECT_EQ(kept, (std::vector<fs::path>{"a/b.mp4", "f/g/h.mp4", "i", "l.mp4"}));
  EXPECT_TRUE(library::collect_video_move_files({}).empty());
}

TEST(VideoMoveFiles, MarkerTextsAndPathsInPlaceSplitThePlanInOrder) {
  const std::vector<library::PlannedFile> plan{{"a.mp4", false},
                                                      {"b/c.mp4", true},
                                                      {fs::path(std::string("bad\xff.mp4")), false},
                                                      {"d.mp4", true},
                                                      {"e/f.mp4", false}};
  // Entries flagged false become texts. The byte 0xFF is not valid UTF-8, so it comes out as
  // U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(library::marker_file_texts(plan),
            (std::vector<std::string>{"a.mp4", "bad\xEF\xBF\xBD.mp4", "e/f.mp4"}));
  const auto in_place = library::paths_already_in_place(plan);
  ASSERT_EQ(in_place.size(), 2u);
  // Addresses are compared because the result refers into the plan instead of copying paths; the
  // plan must outlive it.
  EXPECT_EQ(&in_place[0].get(), &plan[1].relative_path);
  EXPECT_EQ(&in_place[1].get(), &plan[3].relative_path);
}

TEST(VideoMoveFiles, RealFoldersWithACountAreKept) {
  const std::vector<library::FolderEntry> listed{
      {"/v/one", true}, {"/v/link", false}, {"/v/empty", true}, {"/v/file.mp4", false}, {"/v/two", true}};
  std::vector<fs::path> asked;
  // Entries flagged false are passed over before the callback runs, so the link and the plain file
  // never reach asked.
  const auto counted = library::folders_with_counted_files(
      listed, [&](const library::FolderEntry& entry) -> std::optional<std::size_t> {
        asked.push_back(entry.path);
        // No count drops the folder from the result, though it was still asked about.
        if (entry.path == "/v/empty") return std::nullopt;
        return entry.path == "/v/one" ? 3 : 1;
      });
  EXPECT_EQ(asked, (std::vector<fs::path>{"/v/one", "/v/empty", "/v/two"}));
  EXPECT_EQ(counted,
            (std::vector<std::pair<library::FolderEntry, std::size_t>>{{listed[0], 3}, {listed[4], 1}}));
}

}  // namespace
}  // namespace corvale_core
