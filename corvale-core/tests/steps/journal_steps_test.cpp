/*
 * Checks the small steps behind journal records: which groups of a record are shown, which kinds a
 * feed accepts, and how a lap's first and last sample times are read from blobs. Group and kind
 * steps filter lists of names by exact text and keep their order. The span tests encode single
 * values through f8 and f4 and expect lap_time_span_from_blobs to give one optional pair for each
 * row.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "library/journal/kinds.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/records.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library::journal {
namespace {

using Names = std::vector<std::string_view>;
using Blob = std::vector<std::uint8_t>;

TEST(ShownGroups, DeletedNeverAndShortNameOnlyForDrivers) {
  constexpr std::string_view kGroups[] = {"name", "deleted", "short_name", "bio", "deleted", "photo"};
  // "deleted" stands twice in the list and both go, whatever the type; "short_name" goes for
  // "driver" alone.
  EXPECT_EQ(shown_groups_of_type(kGroups, "driver"), (Names{"name", "bio", "photo"}));
  EXPECT_EQ(shown_groups_of_type(kGroups, "kart_profile"), (Names{"name", "short_name", "bio", "photo"}));
  // The type is compared with case, so "Driver" does not count as "driver" and keeps its short
  // name.
  EXPECT_EQ(shown_groups_of_type(kGroups, "Driver"), (Names{"name", "short_name", "bio", "photo"}));
  EXPECT_TRUE(shown_groups_of_type({}, "driver").empty());

  // The position is a cursor the call moves on. From index 3 it gives "bio", then skips "deleted"
  // at 4 to give "photo" at 5, and ends at 6, the size of the list.
  std::size_t position = 3;
  EXPECT_EQ(next_shown_group(kGroups, "driver", position), "bio");
  EXPECT_EQ(next_shown_group(kGroups, "driver", position), "photo");
  EXPECT_EQ(next_shown_group(kGroups, "driver", position), std::nullopt);
  EXPECT_EQ(position, 6u);
}

TEST(ShownGroups, GroupValuePairsCopyMembersAndGiveNullForMissingOnes) {
  constexpr std::string_view kGroups[] = {"name", "short_name", "deleted", "bio", "nationalities"};
  const auto record = *json::parse_json_value(
      R"({"name":"Ana","short_name":"AL","deleted":true,"nationalities":["ES","AR"],"extra":1})");
  const auto pairs = group_value_pairs(kGroups, "driver", *record.as_object());
  // Five groups less "deleted" and "short_name" leave three pairs, in the order of the group list.
  // "extra" is no group and is left out.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, json::JsonValue>{"name", "Ana"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, json::JsonValue>{"bio", nullptr}));
  EXPECT_EQ(json::write_value(pairs[2].second), R"(["ES","AR"])");
  EXPECT_EQ(group_value_pairs(kGroups, "kart_profile", *record.as_object()).size(), 4u);
}

TEST(FeedKinds, StoredKindsSplitAtCommasAndFilterByTheList) {
  EXPECT_EQ(split_stored_kinds("driver,,kart_profile,"), (Names{"driver", "kart_profile"}));
  EXPECT_EQ(split_stored_kinds(""), Names{});
  EXPECT_EQ(split_stored_kinds(",,,"), Names{});
  // Pieces are not trimmed, so " driver " keeps its spaces and would not match "driver" in
  // kinds_in_list.
  EXPECT_EQ(split_stored_kinds(" driver , lap"), (Names{" driver ", " lap"}));

  const std::vector<std::string> delivered{"driver", "kart_profile"};
  const std::string_view kinds[] = {"driver", "lap", "Driver", "kart_profile "};
  EXPECT_EQ(kinds_in_list(kinds, delivered), (Names{"driver"}));
  // An empty list lets no kind through; it does not mean "no filter".
  EXPECT_TRUE(kinds_in_list(kinds, {}).empty());
}

Blob f8(double v) { return telemetry::encode_values_f8(std::vector<double>{v}); }
// The value is narrowed to a float here, so 0.1 does not come back as the double 0.1.
Blob f4(double v) { return telemetry::encode_values_f4(std::vector<double>{v}); }

TEST(LapSpans, TheEightByteEndsDecideAndFourByteEndsAreWidened) {
  struct Case {
    std::string_view what;
    std::optional<Blob> first_f8, last_f8, first_f4, last_f4;
    std::optional<LapTimeSpan> span;
  };
  // Three bytes, one short of a float.
  const Blob short_piece{0x00, 0x00, 0x80};
  // Once a first double is present, the floats are not used as a fallback: a missing or wrongly
  // sized double end gives no span even with both floats complete. 0.1 is expected as the widened
  // 0.1f, while 1.5e9 is a multiple of 128, the float step at that size, and survives exactly.
  const Case cases[] = {
      {"doubles", f8(12.5), f8(73.25), std::nullopt, std::nullopt, LapTimeSpan{12.5, 73.25}},
      {"doubles win over floats", f8(1.0), f8(2.0), f4(7.0), f4(8.0), LapTimeSpan{1.0, 2.0}},
      {"floats widened", std::nullopt, std::nullopt, f4(0.1), f4(1.5e9),
       LapTimeSpan{static_cast<double>(0.1f), 1.5e9}},
      {"no samples", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"short first double, floats complete", Blob(7, 0), f8(2.0), f4(7.0), f4(8.0), std::nullopt},
      {"first double without last", f8(1.0), std::nullopt, f4(7.0), f4(8.0), std::nullopt},
      {"long last double", f8(1.0), Blob(9, 0), std::nullopt, std::nullopt, std::nullopt},
      {"short float", std::nullopt, std::nullopt, f4(7.0), short_piece, std::nullopt},
      {"one float end", std::nullopt, std::nullopt, f4(7.0), std::nullopt, std::nullopt},
  };
  std::vector<LapSpanRow> rows;
  for (const Case& c : cases) {
    rows.push_back({std::string(c.what), static_cast<std::int64_t>(rows.size() + 1), 60000, c.first_f8,
                    c.last_f8, c.first_f4, c.last_f4});
  }
  const auto spans = lap_time_span_from_blobs(rows);
  // Results match rows by index, so a lap without a span must hold its place as an empty optional.
  ASSERT_EQ(spans.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(spans[i], cases[i].span) << cases[i].what;
}

TEST(LapSpans, NonFiniteTimesPassThroughForTheLapIdentityToJudge) {
  const std::vector<LapSpanRow> rows{{"a", 1, 0, f8(NAN), f8(INFINITY), std::nullopt, std::nullopt},
                                     {"b", 2, 0, std::nullopt, std::nullopt, f4(-INFINITY), f4(3.0)}};
  const auto spans = lap_time_span_from_blobs(rows);
  ASSERT_TRUE(spans[0] && spans[1]);
  // NaN is unequal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(spans[0]->first));
  EXPECT_EQ(spans[0]->second, INFINITY);
  EXPECT_EQ(spans[1]->first, -INFINITY);
}

}  // namespace
}  // namespace corvale_core::library::journal
