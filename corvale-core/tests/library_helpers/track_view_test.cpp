/*
 * Takes one stored track rotation through saving, replacing and clearing, and reads the table
 * directly after the steps.
 */
#include "library/track_view.hpp"

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace corvale_core::library {
namespace {

using TrackView = LibraryTest;

TEST_F(TrackView, StoreReplaceAndClear) {
  ASSERT_TRUE(save_track_view_pref(c(), "Track-1", 90.0));
  // Sets the stamp far back so that the next save must give a later one, even within the same
  // millisecond. Stamps in this form sort as text in time order.
  testkit::run_sql(c(), "UPDATE track_view_prefs SET updated_at = '2000-01-01T00:00:00.000Z'");
  ASSERT_TRUE(save_track_view_pref(c(), "Track-1", 45.0));
  EXPECT_EQ(testkit::query_text(c(), "SELECT count(*) || ' ' || rotation_deg FROM track_view_prefs"), "1 45.0");
  EXPECT_GT(testkit::query_text(c(), "SELECT updated_at FROM track_view_prefs"), "2000-01-01T00:00:00.000Z");

  // Angles outside a full turn are stored as given, not wrapped.
  for (double outside : {-30.0, 720.0}) {
    ASSERT_TRUE(save_track_view_pref(c(), "Track-1", outside));
    EXPECT_EQ(testkit::query_text(c(), "SELECT '' || rotation_deg FROM track_view_prefs WHERE track_id = 'Track-1'"),
              outside < 0 ? "-30.0" : "720.0");
  }

  ASSERT_TRUE(save_track_view_pref(c(), "Track-1", std::nullopt));
  ASSERT_TRUE(save_track_view_pref(c(), "never-stored", std::nullopt));
  EXPECT_EQ(testkit::query_int(c(), "SELECT count(*) FROM track_view_prefs"), 0);
}

}  // namespace
}  // namespace corvale_core::library
