/*
 * Checks what alignment_map_facts_body answers for a session: its track, that track's start/finish
 * line and the device's own start position. The test seeds a track and three sessions through the
 * raw connection, then moves that connection into a LibraryConnection and asks by session id. The
 * steps build on one another: later ones blank part of the track row and then poison the library
 * lock, so their order matters.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/json/json.hpp"
#include "commands/alignment_map.hpp"
#include "library/schema.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::commands {
namespace {

using corvale_core::library::LibraryConnection;
using testkit::run_sql;

TEST(AlignmentMapFacts, AnswersTheSessionsTrackLineAndStart) {
  testkit::TempDir dir;
  auto connection =
      testkit::library_at_version(dir / "library.sqlite", corvale_core::library::kSchemaVersion);
  testkit::seed_track(connection, "t1", {{"name", "Ring"}});
  run_sql(connection, "UPDATE tracks SET start_finish_lat = 45.1, start_finish_lon = 9.1, "
                      "start_finish_heading_deg = 90, start_finish_width_m = 12, start_finish_source = 'admin'");
  // s1 has a latitude but no longitude, so its device_start is expected as null and not as half a
  // position.
  testkit::seed_session(connection, "s1", {{"track_id", "t1"}, {"device_start_lat", 45.0}});
  testkit::seed_session(connection, "s2", {{"device_start_lat", 45.0}, {"device_start_lon", 9.0}});
  testkit::seed_session(connection, "s3", {{"track_id", "t1"}, {"deleted_at", "2024-01-01"}});
  LibraryConnection library(std::move(connection));

  auto with_line = alignment_map_facts_body(library, "s1");
  ASSERT_TRUE(with_line) << with_line.error();
  EXPECT_EQ(*json::to_json(*with_line),
            R"({"track_id":"t1","track_name":"Ring","start_finish":{"lat":45.1,"lon":9.1,"heading_deg":90.0,)"
            R"("width_m":12.0,"source":"admin"},"device_start":null})");
  auto without_track = alignment_map_facts_body(library, "s2");
  ASSERT_TRUE(without_track);
  EXPECT_EQ(*json::to_json(*without_track),
            R"({"track_id":null,"track_name":null,"start_finish":null,"device_start":{"lat":45.0,"lon":9.0}})");
  EXPECT_EQ(alignment_map_facts_body(library, "s3").error(), kSessionNotInLibrary);
  EXPECT_EQ(alignment_map_facts_body(library, "nope").error(), kSessionNotInLibrary);

  // A track whose line lacks its width has no line.
  ASSERT_TRUE(library.with([](corvale_core::db::Connection& c) {
    // Lets the next update store an incomplete line even where a CHECK constraint would refuse it.
    run_sql(c, "PRAGMA ignore_check_constraints = 1");
    run_sql(c, "UPDATE tracks SET start_finish_width_m = NULL");
  }));
  EXPECT_FALSE(alignment_map_facts_body(library, "s1")->start_finish.has_value());

  // An exception that leaves with() poisons the lock, so the s1 query that worked before now
  // answers an error. This has to stay the last step.
  EXPECT_THROW(library.with([](corvale_core::db::Connection&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(alignment_map_facts_body(library, "s1").error(), "library lock");
}

}  // namespace
}  // namespace corvale_desktop::commands
