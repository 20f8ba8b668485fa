/*
 * Checks the steps that prepare stored data for reading: splitting list texts, laying lap times
 * end to end as windows, choosing ready rows with a time, and keeping texts that parse as UUIDs.
 * The steps drop unusable items instead of failing, so the tests check which items survive and in
 * what order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "library/dashboard.hpp"
#include "library/read.hpp"
#include "library/session_list.hpp"

namespace corvale_core::library {
namespace {

using Strings = std::vector<std::string>;

TEST(CommaLists, ItemsAreTrimmedAndEmptyOnesDropped) {
  struct Case {
    std::string_view text;
    Strings items;
  };
  const Case cases[] = {
      {"a, , b ,,", {"a", "b"}},
      {"   ", {}},
      {"", {}},
      {",", {}},
      {"unassigned", {"unassigned"}},
      {"\u00A0x y\t,\u3000z", {"x y", "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_names_into_records(c.text, ','), c.items) << c.text;
  // Only the given separator splits, so the comma stays inside "b,c".
  EXPECT_EQ(collect_names_into_records("a;b,c", ';'), (Strings{"a", "b,c"}));
}

TEST(LapWindows, EachLapStartsWhereTheOneBeforeEnded) {
  // Times are in milliseconds and windows in seconds. The ends are running sums: 60, 60 + 61.5 =
  // 121.5, then 121.5 + 59.25 = 180.75.
  const std::int64_t times[] = {60000, 61500, 59250};
  EXPECT_EQ(lap_windows_from_times(times),
            (std::vector<LapWindow>{{0.0, 60.0}, {60.0, 121.5}, {121.5, 180.75}}));
  EXPECT_TRUE(lap_windows_from_times({}).empty());
  // A negative time is not refused; it moves the running end back from 1.0 to 0.5, giving a window
  // that ends before it starts.
  const std::int64_t negative[] = {1000, -500, 250};
  EXPECT_EQ(lap_windows_from_times(negative), (std::vector<LapWindow>{{0.0, 1.0}, {1.0, 0.5}, {0.5, 0.75}}));
}

struct ImportRow {
  std::string state;
  std::optional<std::int64_t> start_ms;
};

TEST(ReadyRows, ReadyRowsWithATimeAreKeptAndARowWithoutOneIsSkipped) {
  const std::vector<ImportRow> rows{{"ready", 1000},   {"failed", 2000}, {"ready", std::nullopt},
                                    {"ready", 4000},   {"Ready", 5000},  {"ready ", 6000},
                                    {"pending", 7000}, {"ready", 8000}};
  // The step knows nothing of ImportRow and reads state and time through the two callbacks.
  // "Ready" and "ready " fail the exact match, and row 2 is ready but has no time.
  const auto pairs = ready_rows_to_times(
      std::span<const ImportRow>(rows), [](const ImportRow& row) -> const std::string& { return row.state; },
      [](const ImportRow& row) -> std::optional<DateTime> {
        if (!row.start_ms) return std::nullopt;
        return from_unix_ms(*row.start_ms);
      });
  ASSERT_EQ(pairs.size(), 3u);
  const std::size_t expected_rows[] = {0, 3, 7};
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // The pairs refer to the original rows, so the rows must outlive them.
    EXPECT_EQ(&pairs[i].second.get(), &rows[expected_rows[i]]);
    EXPECT_EQ(to_unix_ms(pairs[i].first), *rows[expected_rows[i]].start_ms);
  }
}

TEST(LapIds, OnlyTextsThatReadAsUuidsAreKept) {
  const std::string a = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string b = "7C9E6679742540DE944BE07FC1F90AE7";
  const auto ids = ids_that_parse_as_uuid({a, "unassigned", b, "", " " + a, "{" + a + "}"});
  // The form without hyphens and in capitals is accepted and printed in the usual form. Repeats
  // are not removed: one of the two decorated copies of a also parses, so ids[2] equals ids[0].
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(to_string(ids[0]), a);
  EXPECT_EQ(to_string(ids[1]), "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  EXPECT_EQ(ids[2], ids[0]);
}

}  // namespace
}  // namespace corvale_core::library
