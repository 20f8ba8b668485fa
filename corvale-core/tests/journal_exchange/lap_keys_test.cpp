// Pulled lap keys: a newer key of a session's lap replaces the records it makes stale, and a
// session the cloud removed forgets its lap records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../journal/journal_fixture.hpp"
#include "base/json/json.hpp"
#include "library/journal/pull.hpp"

namespace corvale_core::library::journal {
namespace {

// Applies hand-built pages with pull_change_feed_page and reads the result back as one text.
// lap_record builds a lap of session C1, pull applies the records and tombstones as one page under
// the fixture's scope, and known_laps lists the lap ids held by three tables. Comparing all three
// at once shows a record that left one table but lingers in another.
class PulledLapKeys : public JournalTest {
 protected:
  FeedRecord lap_record(std::string id, std::int64_t number, std::int64_t count, std::int64_t revision = 1) {
    FeedRecord record{"lap", std::move(id), "C1", revision, {}, FeedLap{number, 61'000, 1'000 * number, count}};
    record.groups.insert_or_assign("lap_role", json::JsonObject({{"stamp", nullptr}, {"value", "racing"}}));
    return record;
  }

  void pull(std::vector<FeedRecord> records, std::vector<FeedTombstone> tombstones = {}) {
    PullPage page;
    page.scope = scope_;
    page.horizon = "h";
    page.records = std::move(records);
    page.tombstones = std::move(tombstones);
    ASSERT_TRUE(pull_change_feed_page(c(), page, PulledPeople{}).has_value());
  }

  // The lap records the library knows: keys / images / record revisions, each as sorted ids.
  std::string known_laps() {
    // Each part falls back to '-' because group_concat over no rows is null, and one null would
    // turn the whole joined text into null.
    return text(
        "SELECT coalesce((SELECT group_concat(record_id) FROM (SELECT record_id FROM sync_lap_keys ORDER BY 1)), "
        "'-') || '/' || coalesce((SELECT group_concat(record_id) FROM (SELECT record_id FROM sync_server_images "
        "WHERE record_type = 'lap' ORDER BY 1)), '-') || '/' || coalesce((SELECT group_concat(record_id) FROM "
        "(SELECT record_id FROM sync_records WHERE record_type = 'lap' ORDER BY 1)), '-')");
  }
};

TEST_F(PulledLapKeys, ANewerKeyRemovesTheRecordsItMakesStale) {
  struct Case {
    std::string name;
    FeedRecord second;
    std::string known;
  };
  // Before each case A is lap 3 and A2 is lap 2, both of 5 laps. B as lap 3 of 5 pushes out A
  // alone; B as lap 4 of 6 disagrees with the count of both, so both go.
  const std::vector<Case> cases{
      {"another record of the same lap number", lap_record("B", 3, 5), "A2,B/A2,B/A2,B"},
      {"another lap count", lap_record("B", 4, 6), "B/B/B"},
      {"the same record again", lap_record("A", 3, 5, 2), "A,A2/A,A2/A,A2"},
      {"another lap of the same count", lap_record("B", 4, 5), "A,A2,B/A,A2,B/A,A2,B"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    // The cases share one library, so what the last one left must go before A and A2 are pulled
    // again at revision 1.
    testkit::run_sql(c(), "DELETE FROM sync_lap_keys; DELETE FROM sync_server_images; DELETE FROM sync_records");
    pull({lap_record("A", 3, 5), lap_record("A2", 2, 5)});
    ASSERT_EQ(known_laps(), "A,A2/A,A2/A,A2");
    pull({t.second});
    EXPECT_EQ(known_laps(), t.known);
  }
}

TEST_F(PulledLapKeys, ASessionTheCloudRemovedForgetsItsLapRecords) {
  pull({lap_record("A", 1, 2), lap_record("B", 2, 2)});
  ASSERT_EQ(known_laps(), "A,B/A,B/A,B");
  // The page carries no records, so the tombstone for C1 alone has to empty all three tables.
  pull({}, {{"C1", std::nullopt, "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"}});
  EXPECT_EQ(known_laps(), "-/-/-");
}

}  // namespace
}  // namespace corvale_core::library::journal
