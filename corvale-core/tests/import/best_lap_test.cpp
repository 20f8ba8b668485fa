// The session's best lap: a stretch the recording cuts short (driving after the last lap mark, or a
// lap the file ends inside) is never best, and a lap role changed by hand decides the best lap again.

#include <gtest/gtest.h>

#include "../library_helpers/library_fixture.hpp"
#include "base/json/json.hpp"
#include "library/import/import.hpp"
#include "library/journal/session_edits.hpp"
#include "testkit/import_files.hpp"

namespace corvale_core::library::import {
namespace {

using testkit::query_int;
using testkit::query_text;

// Laps 1 to 5; lap 3 is the fastest, lap 2 the next.
const std::vector<double> kLapTimes{44.0, 41.0, 40.0, 42.0, 43.0};

class BestLapTest : public LibraryTest {
 protected:
  std::string import(const testkit::LapXrkSpec& spec) {
    const auto bytes = testkit::lap_xrk(spec);
    auto outcome = import_session_file(c(), bytes, "hash-" + std::to_string(++files_), {"run.xrk", "/s/run.xrk"});
    EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : to_string(outcome.error()));
    return outcome ? to_string(outcome->session_id) : std::string();
  }
  std::string best_laps(const std::string& session) {
    return query_text(c(), "SELECT ifnull(group_concat(lap_number || ':' || lap_time_ms, ' '), 'none') FROM laps WHERE "
                           "is_best_lap = 1 AND session_id = '" + session + "'");
  }
  std::string lap_id(const std::string& session, int number) {
    return query_text(c(), "SELECT id FROM laps WHERE session_id = '" + session +
                               "' AND lap_number = " + std::to_string(number));
  }
  void set_role(const std::string& session, int number, std::string_view role) {
    const TimeEvidence now{1'714'550'400'000, std::nullopt, std::nullopt, std::nullopt};
    auto edited = journal::record_lap_role_edit(c(), session, lap_id(session, number), json::JsonValue(role), now);
    ASSERT_TRUE(edited.has_value()) << role;
  }

 private:
  int files_ = 0;
};

TEST_F(BestLapTest, AStretchTheRecordingCutsShortIsNeverBest) {
  struct Case {
    std::string name;
    double tail_s;
    bool laps_with_fixes;
    bool tail_with_fixes;
    std::int64_t tail_ms;
  };
  // The writer puts engine samples in blocks of ten, so they run 0.9 s past the last fix.
  const std::vector<Case> cases{
      {"engine samples after the last mark", 0.0, true, false, 900},
      {"a 0.9 s tail with GPS", 0.9, true, true, 900},
      {"a file that ends 25 s into a lap, no GPS", 25.0, false, false, 25'900},
      {"a file that ends 25 s into a lap, with GPS", 25.0, true, true, 25'900},
  };
  for (const Case& one : cases) {
    const std::string session = import({.lap_times_s = kLapTimes,
                                        .tail_s = one.tail_s,
                                        .tail_fixes = one.tail_with_fixes,
                                        .fixes = one.laps_with_fixes});
    EXPECT_EQ(best_laps(session), "3:40000") << one.name;
    EXPECT_EQ(query_text(c(), "SELECT lap_time_ms || ' ' || is_valid || ' ' || invalid_reason FROM laps WHERE "
                              "lap_number = 6 AND session_id = '" + session + "'"),
              std::to_string(one.tail_ms) + " 0 partial_lap")
        << one.name;
    EXPECT_EQ(query_int(c(), "SELECT count(*) FROM laps WHERE invalid_reason = 'partial_lap' AND session_id = '" +
                                 session + "'"),
              1)
        << one.name;
  }
}

TEST_F(BestLapTest, ARoleChangedByHandDecidesTheBestLapAgain) {
  const std::string session = import({.lap_times_s = kLapTimes, .tail_fixes = false});
  ASSERT_EQ(best_laps(session), "3:40000");

  set_role(session, 3, "in_lap");
  EXPECT_EQ(best_laps(session), "2:41000");
  set_role(session, 6, "racing");  // the stretch after the last mark, racing by hand, is still not best
  EXPECT_EQ(best_laps(session), "2:41000");
  set_role(session, 3, "racing");
  EXPECT_EQ(best_laps(session), "3:40000");
  set_role(session, 1, "out_lap");
  set_role(session, 2, "out_lap");
  set_role(session, 3, "formation");
  set_role(session, 4, "dnf");
  set_role(session, 5, "in_lap");
  EXPECT_EQ(best_laps(session), "none");  // only the partial stretch is racing
}

}  // namespace
}  // namespace corvale_core::library::import
