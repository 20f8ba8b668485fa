// Gates: the checks at their limits, the upsert that keeps a stored gate's track, the listing order
// and the delete.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "library/gates.hpp"
#include "../library_helpers/library_fixture.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_core::library {
namespace {

// Both ids differ only in their last digit, and tests compare against kTrack to tell whether a
// gate stayed on its first track.
const Uuid kTrack = parse_uuid("00000000-0000-4000-8000-0000000000a1").value();
const Uuid kOtherTrack = parse_uuid("00000000-0000-4000-8000-0000000000a2").value();

// Builds a gate that passes each check as it stands, so a test changes only the field it is about.
// The values after the name are positional.
Gate gate(std::string_view id, std::string name, const Uuid& track = kTrack) {
  return Gate{parse_uuid(id).value(), track, std::move(name), 45.5, 9.25, 90.0, 12.0};
}

std::vector<std::string> names(const std::vector<Gate>& gates) {
  std::vector<std::string> out;
  for (const Gate& g : gates) out.push_back(g.name);
  return out;
}

TEST(CheckGate, RulesInOrderAtTheirLimits) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string position = "The gate's position is not a place on the map.";
  const std::string direction = "The gate's direction must be at least 0 and less than 360 degrees.";
  const std::string width = "The gate's width must be at least 1 m and at most 200 m.";
  struct Case {
    // A plain function pointer, so the rows below can use only lambdas without captures.
    void (*change)(Gate&);
    std::string expected;  // empty: accepted
  };
  // Rows with two faults pin the order of the checks: a blank name wins over latitude 100, and
  // heading -0.5 wins over width 0. A NaN width is reported as a position fault, ahead of heading
  // 400. Limits are inclusive except the upper heading: 359.999 passes, 360 does not.
  const Case cases[] = {
      {[](Gate&) {}, ""},
      {[](Gate& g) { g.name = " \u3000\t"; }, "A gate needs a name."},
      {[](Gate& g) { g.name = ""; g.lat = 100.0; }, "A gate needs a name."},
      {[](Gate& g) { g.lat = 90.0; g.lon = -180.0; }, ""},
      {[](Gate& g) { g.lat = 90.5; }, position},
      {[](Gate& g) { g.lon = 180.5; }, position},
      {[](Gate& g) { g.width_m = kNaN; g.heading_deg = 400.0; }, position},
      {[](Gate& g) { g.heading_deg = 0.0; }, ""},
      {[](Gate& g) { g.heading_deg = 359.999; }, ""},
      {[](Gate& g) { g.heading_deg = 360.0; }, direction},
      {[](Gate& g) { g.heading_deg = -0.5; g.width_m = 0.0; }, direction},
      {[](Gate& g) { g.width_m = 1.0; }, ""},
      {[](Gate& g) { g.width_m = 200.0; }, ""},
      {[](Gate& g) { g.width_m = 0.5; }, width},
      {[](Gate& g) { g.width_m = 200.5; }, width},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // A fresh gate for each row keeps one row's change from leaking into the next.
    Gate g = gate("00000000-0000-4000-8000-000000000001", "North");
    cases[i].change(g);
    auto checked = check_gate(g);
    // An accepted gate is mapped to the empty string, so one comparison covers both outcomes. The
    // index names the failing row, since the loop carries on after a mismatch.
    EXPECT_EQ(checked ? "" : checked.error(), cases[i].expected) << "case " << i;
  }
}

class GatesTest : public LibraryTest {};

TEST_F(GatesTest, StoredListedReplacedAndRemoved) {
  // Ids go in as 3, 2, 1, so a listing in insertion order would fail the checks below.
  ASSERT_TRUE(store_gate(c(), gate("00000000-0000-4000-8000-000000000003", "b")));
  ASSERT_TRUE(store_gate(c(), gate("00000000-0000-4000-8000-000000000002", "  Z  ")));
  ASSERT_TRUE(store_gate(c(), gate("00000000-0000-4000-8000-000000000001", "b")));
  ASSERT_TRUE(store_gate(c(), gate("00000000-0000-4000-8000-000000000009", "a", kOtherTrack)));

  // Byte order of names (upper case first), then id; the name stored trimmed.
  auto listed = list_track_gates(c(), kTrack);
  ASSERT_TRUE(listed);
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"Z", "b", "b"}));
  // The two gates named "b" tie on name, so id 1 comes before id 3 although it was stored later.
  EXPECT_EQ(to_string((*listed)[1].id), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(names(list_track_gates(c(), kOtherTrack).value()), std::vector<std::string>{"a"});

  // A re-save keeps the stored track and created_at, and renews updated_at.
  testkit::run_sql(c(), "UPDATE gates SET created_at = '2020-01-01T00:00:00.000Z', updated_at = created_at");
  // Reuses the id of the gate stored as "Z" but names the other track, so the save meets an
  // existing row.
  Gate moved = gate("00000000-0000-4000-8000-000000000002", "South", kOtherTrack);
  moved.heading_deg = 270.0;
  ASSERT_TRUE(store_gate(c(), moved));
  // The outer value() unwraps the query's result; the optional inside tells whether a row was
  // found.
  auto stored = find_gate(c(), moved.id).value();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->track_id, kTrack);
  EXPECT_EQ(stored->name, "South");
  EXPECT_EQ(stored->heading_deg, 270.0);
  EXPECT_EQ(testkit::query_text(c(), "SELECT created_at FROM gates WHERE name = 'South'"), "2020-01-01T00:00:00.000Z");
  // Backdating both columns makes this conclusive: two saves in quick succession could otherwise
  // carry the same timestamp.
  EXPECT_NE(testkit::query_text(c(), "SELECT updated_at FROM gates WHERE name = 'South'"), "2020-01-01T00:00:00.000Z");

  EXPECT_EQ(remove_gate(c(), moved.id).value(), true);
  // Deleting an absent gate is a successful call that returns false, not an error.
  EXPECT_EQ(remove_gate(c(), moved.id).value(), false);
  EXPECT_EQ(find_gate(c(), moved.id).value(), std::nullopt);

  // A gate that bypassed the checks is refused by the table.
  Gate wide = gate("00000000-0000-4000-8000-000000000005", "Wide");
  wide.width_m = 250.0;
  EXPECT_FALSE(store_gate(c(), wide));
  // A malformed stored id fails the list with the column's conversion error.
  testkit::run_sql(c(), "UPDATE gates SET id = 'gate-1' WHERE id LIKE '%0003'");
  // Gate 3 is still on kTrack, so its one unreadable row fails the whole listing instead of being
  // skipped.
  EXPECT_FALSE(list_track_gates(c(), kTrack));
}

}  // namespace
}  // namespace corvale_core::library
