/*
 * Checks small record helpers: lookups and column writes on the library, fixed words and
 * sentences, and the landmark comparisons. The database tests get a new temporary library each
 * from the fixture, put in their own rows with plain SQL, and then look at the helper's result or
 * at the table it changed. The other tests work on values alone.
 */
#include "library/record_helpers.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "library_fixture.hpp"

namespace corvale_core::library {
namespace {

using RecordHelpers = LibraryTest;

TEST_F(RecordHelpers, LocalEditValueIsTheFirstLocalEditRow) {
  // The three rows share one edit id. The pulled row has the lowest id, so the lookup has to
  // filter by reason before it takes the first row, and the third row shows that a later local
  // edit does not win.
  for (const char* row : {"(1, 'pull', 'pulled')", "(2, 'local_edit', 'first')", "(3, 'local_edit', 'second')"}) {
    testkit::run_sql(c(), std::string("INSERT INTO sync_history (id, reason, value, session_id, group_name, edit_id) "
                                      "SELECT column1, column2, column3, 's', 'label', 'E1' FROM (VALUES ") +
                              row + ")");
  }
  EXPECT_EQ(*read_local_edit_value(c(), "E1"), "first");
  auto none = read_local_edit_value(c(), "E2");
  ASSERT_FALSE(none);
  // An edit without rows is an error that callers can tell apart through is_no_rows().
  EXPECT_TRUE(none.error().is_no_rows());
}

TEST_F(RecordHelpers, LocalStampOfAGroup) {
  testkit::insert_row(c(), "sync_local_stamps",
                      {{"base_url", "https://c.example/api/v1"},
                       {"account_user_id", "u1"},
                       {"record_type", "driver"},
                       {"record_key", "d1"},
                       {"group_name", "bio"},
                       {"edit_id", "E1"},
                       {"edit_time", "2024-05-01T10:00:00Z"}});
  auto stamp = read_local_stamp(c(), "https://c.example/api/v1", "u1", "driver", "d1", "bio");
  // Two layers are checked: the outer one says whether the query worked, the inner one whether a
  // stamp exists. The lookups below differ in one key part each and give an empty inner value, not
  // an error.
  ASSERT_TRUE(stamp && *stamp);
  EXPECT_EQ(**stamp, (LocalStamp{"E1", "2024-05-01T10:00:00Z"}));
  EXPECT_EQ(*read_local_stamp(c(), "https://c.example/api/v1", "u1", "driver", "d1", "name"), std::nullopt);
  EXPECT_EQ(*read_local_stamp(c(), "https://c.example/api/v1", "u2", "driver", "d1", "bio"), std::nullopt);
}

TEST_F(RecordHelpers, WritePeopleColumnInTheRecordsScope) {
  // Both rows have the same id and base_url and differ in the account, so a write that left the
  // account out of its condition would change two rows instead of one.
  testkit::insert_row(c(), "drivers", {{"id", "d1"}, {"base_url", "b"}, {"account_user_id", "u1"}, {"name", "Ann"}});
  testkit::insert_row(c(), "drivers", {{"id", "d1"}, {"base_url", "b"}, {"account_user_id", "u2"}, {"name", "Ann"}});
  EXPECT_EQ(*write_people_column(c(), PeopleColumn::driver_height_cm, "b", "u1", "d1", 172), 1);
  // No row matches account u3; the write succeeds and reports 0 changed rows.
  EXPECT_EQ(*write_people_column(c(), PeopleColumn::driver_bio, "b", "u3", "d1", "not here"), 0);
  // group_concat skips NULL values, so ifnull is needed to make the untouched row visible in the
  // result.
  EXPECT_EQ(testkit::query_text(c(), "SELECT group_concat(ifnull(height_cm, 'NULL')) FROM drivers ORDER BY "
                                     "account_user_id"),
            "172,NULL");

  testkit::insert_row(c(), "track_log_entries",
                      {{"id", "t1"},
                       {"base_url", "b"},
                       {"account_user_id", "u1"},
                       {"day", "2024-05-01"},
                       {"utc_offset_minutes", 120},
                       {"way_in", "typed"},
                       {"entered_at", "2024-05-01T10:00:00Z"},
                       {"entered_device_id", "dev"},
                       {"entered_by_name", "Ann"},
                       {"entered_by_role", "driver"}});
  EXPECT_EQ(*write_people_column(c(), PeopleColumn::track_log_values, "b", "u1", "t1", "[1]"), 1);
  // VALUES is an SQL keyword, so the column name has to stand in quotes here.
  EXPECT_EQ(testkit::query_text(c(), "SELECT \"values\" FROM track_log_entries"), "[1]");
}

TEST_F(RecordHelpers, EveryPeopleColumnNamesARealColumnOfItsTable) {
  // The walk needs enumerators numbered from 0 without gaps, with track_log_note_for as the last
  // one. An enumerator added after it is not reached until this bound moves.
  for (int i = 0; i <= static_cast<int>(PeopleColumn::track_log_note_for); ++i) {
    const auto column = static_cast<PeopleColumn>(i);
    // No row has this id, so nothing is changed, but SQLite still has to resolve the table and
    // column names. A misspelt name therefore comes back as an error instead of 0.
    auto written = write_people_column(c(), column, "b", "u", "none", nullptr);
    ASSERT_TRUE(written) << people_table(column) << "." << people_column_sql(column) << ": "
                         << written.error().to_string();
    EXPECT_EQ(*written, 0);
  }
  EXPECT_EQ(people_table(PeopleColumn::weight_kg), "driver_weight_readings");
  EXPECT_EQ(people_column_sql(PeopleColumn::kart_chassis_year), "chassis_year");
}

TEST(RecordValues, QueuedProposalNotReadBack) {
  EXPECT_EQ(queued_proposal_not_read_back().to_string(), "schema: the queued line proposal was not read back");
}

TEST(RecordValues, AgeGroupWordsExactly) {
  EXPECT_EQ(parse_age_group("under_14"), AgeGroup::under_14);
  EXPECT_EQ(parse_age_group("14_to_17"), AgeGroup::from_14_to_17);
  EXPECT_EQ(parse_age_group("adult"), AgeGroup::adult);
  // Case, spaces and the empty text are not forgiven: anything but the exact words gives no age
  // group.
  for (const char* other : {"Adult", "under 14", "", "adult "}) EXPECT_EQ(parse_age_group(other), std::nullopt);
}

// The landmark checks are templates, so they can run on this small struct. The zero defaults let a
// case name just the member it is about.
struct Reference {
  double elapsed_s = 0, offset_s = 0, distance_m = 0, lat = 0, lon = 0;
};

TEST(LandmarkChecks, PassagesTooClose) {
  auto close = [](std::vector<Reference> refs) { return landmark_passages_too_close<Reference>(refs); };
  // A gap of exactly 0.5 s still counts as too close, while 0.6 s does not.
  EXPECT_TRUE(close({{.elapsed_s = 10.0}, {.elapsed_s = 10.5}}));
  EXPECT_FALSE(close({{.elapsed_s = 10.0}, {.elapsed_s = 10.6}}));
  // The first and third passages are 0.3 s apart, though each is more than 19 s from the one
  // between them. Comparing neighbours in the given order would miss the pair.
  EXPECT_TRUE(close({{.elapsed_s = 30.0}, {.elapsed_s = 10.0}, {.elapsed_s = 29.7}}));  // not only neighbours
  EXPECT_FALSE(close({{.elapsed_s = 10.0}}));
  EXPECT_FALSE(close({}));
}

TEST(LandmarkChecks, ReferencesAndPointsDiffer) {
  const std::vector<Reference> a{{1, 2, 3, 45.0, 9.0}, {5, 6, 7, 45.1, 9.1}};
  auto b = a;
  EXPECT_FALSE(landmark_references_differ<Reference>(a, b));
  // Small differences are tolerated: 5e-8 in the longitude passes as equal, while 2e-7 in the
  // distance below is reported.
  b[1].lon += 5e-8;
  EXPECT_FALSE(landmark_references_differ<Reference>(a, b));
  b[1].distance_m += 2e-7;
  EXPECT_TRUE(landmark_references_differ<Reference>(a, b));
  b = a;
  b[0].offset_s = std::nan("");
  EXPECT_TRUE(landmark_references_differ<Reference>(a, b));
  // Comparing the list with itself rules out a shortcut that treats the same object as equal.
  EXPECT_TRUE(landmark_references_differ<Reference>(b, b));  // NaN never agrees, even with itself

  const std::vector<std::pair<double, double>> p{{45.0, 9.0}, {45.5, 9.5}};
  auto q = p;
  EXPECT_FALSE(landmark_points_differ(p, q));
  q[1].first += 2e-7;
  EXPECT_TRUE(landmark_points_differ(p, q));
  q = p;
  // An infinite coordinate counts as a difference, just as NaN does for the references.
  q[0].second = INFINITY;
  EXPECT_TRUE(landmark_points_differ(p, q));
}

}  // namespace
}  // namespace corvale_core::library
