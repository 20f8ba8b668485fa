/*
 * Checks helpers that keep the usable items of a list in their order and drop the rest without an
 * error.
 */
#include "library/page_items.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvale_core::library {
namespace {

// A record shaped like a feed tombstone.
struct Tombstone {
  std::string record_type;
  std::string record_id;
  std::optional<std::string> deleted_at;

  bool operator==(const Tombstone&) const = default;
};

constexpr auto json_record(json::For<Tombstone>) {
  // `deleted_at` may be missing, as in the driver record below, and then reads as nullopt.
  return json::record<Tombstone>("Tombstone", json::field("record_type", &Tombstone::record_type),
                                 json::field("record_id", &Tombstone::record_id),
                                 json::field("deleted_at", &Tombstone::deleted_at).defaulted());
}

TEST(PageItems, StringsRecordsAndMeasuredValues) {
  const auto kinds = json::parse_json_value(R"(["a", 1, null, "b"])");
  ASSERT_TRUE(kinds.has_value());
  // The number and the null are passed over, and "a" and "b" keep their order.
  EXPECT_EQ(string_items(*kinds->as_array()), (std::vector<std::string>{"a", "b"}));

  const auto tombstones = json::parse_json_value(
      R"([{"record_type":"driver","record_id":"d1"}, 7, {"record_type":"kart_profile","record_id":"k2",)"
      R"("deleted_at":"2024-05-01T00:00:00Z"}])");
  ASSERT_TRUE(tombstones.has_value());
  // The 7 is no record; it is left out and does not spoil its neighbours.
  EXPECT_EQ(items_that_read<Tombstone>(std::span(*tombstones->as_array())),
            (std::vector<Tombstone>{{"driver", "d1", std::nullopt},
                                    {"kart_profile", "k2", "2024-05-01T00:00:00Z"}}));
  // No array at all counts as a list without items.
  EXPECT_TRUE(items_that_read<Tombstone>(std::nullopt).empty());

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Only NaN is removed; infinity stays.
  EXPECT_EQ(non_nan_values(std::vector<double>{1.0, nan, 2.5, inf}), (std::vector<double>{1.0, 2.5, inf}));
}

}  // namespace
}  // namespace corvale_core::library
