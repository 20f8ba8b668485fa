// A value that only sets columns of the session row is gathered into one UPDATE with the others of
// its record, and the page takes the value the group reads after the write from the gathering,
// without reading the row again: that value must be exactly what the read gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/journal/session_groups.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::journal {
namespace {

TEST(SessionColumnWrites, AGatheredValueReadsAfterItsWriteAsTheGatheringSays) {
  struct Case {
    std::string group;
    std::string value;  // JSON
  };
  const std::vector<Case> cases{
      {"class", R"("kz2")"},
      {"class", "null"},
      {"session_type", R"("race")"},
      {"pilot", R"("  Ann  ")"},
      {"weather", R"("wet")"},
      {"weather", "null"},
      {"label", R"("  Cloud 1 ")"},
      {"label", "null"},
      {"gps_offset", R"({"lat":0.001,"lon":-0.002})"},
      {"gps_offset", R"({"lat":0,"lon":0})"},
      {"gps_offset", "null"},
      {"clock_offset", "1500"},
      {"clock_offset", "-86400000"},
      {"archived", "true"},
      {"archived", "false"},
  };
  testkit::TempDir dir;
  auto c = testkit::new_library(dir.path() / "library.sqlite");
  testkit::seed_session(c, "s1", {{"label", "Local"}, {"weather", "dry"}});
  for (bool pulled : {true, false}) {
    for (const Case& t : cases) {
      SCOPED_TRACE(t.group + " " + t.value + (pulled ? " pulled" : " edited"));
      const json::JsonValue value = json::parse_json_value(t.value).value();
      SessionColumnWrites writes;
      auto gathered = gather_session_column_writes(t.group, value, pulled, writes);
      ASSERT_TRUE(gathered.has_value()) << to_string(gathered.error());
      ASSERT_TRUE(gathered->has_value()) << "gathered";
      ASSERT_TRUE(writes.write(c, "s1").has_value());
      auto read = read_session_group_value(c, "s1", t.group);
      ASSERT_TRUE(read.has_value() && read->has_value());
      EXPECT_EQ(json::write_value(**gathered), json::write_value(**read));
    }
  }
}

// Rows written together, 16 a statement where their assignments are alike and the rest one at a
// time, read as each written alone: every gathered group with values of every kind, each on
// several sessions, one of them on forty.
TEST(SessionRowWrites, RowsWrittenTogetherReadAsTheGatheringSays) {
  struct Case {
    std::string group;
    std::string value;  // JSON
    bool pulled;
    int sessions;
  };
  const std::vector<Case> cases{
      {"class", R"("kz2")", true, 3},   {"class", "null", false, 2},
      {"session_type", R"("race")", true, 2}, {"pilot", R"("  Ann  ")", false, 3},
      {"weather", R"("wet")", true, 1}, {"label", R"("Cloud 1")", true, 40},
      {"gps_offset", R"({"lat":0.001,"lon":-0.002})", true, 3}, {"gps_offset", "null", false, 2},
      {"clock_offset", "-86400000", true, 3}, {"archived", "true", true, 18},
      {"archived", "false", false, 2},
  };
  testkit::TempDir dir;
  auto c = testkit::new_library(dir.path() / "library.sqlite");
  struct Written {
    std::string session_id;
    std::string group;
    std::string gathered;  // JSON
  };
  std::vector<Written> written;
  SessionRowWrites rows;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& t = cases[i];
    for (int k = 0; k < t.sessions; ++k) {
      const std::string id = "s" + std::to_string(i) + "-" + std::to_string(k);
      testkit::seed_session(c, id, {{"label", "Local"}, {"weather", "dry"}});
      SessionColumnWrites writes;
      auto gathered = gather_session_column_writes(t.group, json::parse_json_value(t.value).value(), t.pulled, writes);
      ASSERT_TRUE(gathered.has_value() && gathered->has_value()) << t.group;
      // A second group on some rows: their assignments differ from the rest of the case's.
      if (k == 1) {
        ASSERT_TRUE(gather_session_column_writes("weather", json::JsonValue("wet"), t.pulled, writes));
      }
      written.push_back({id, t.group, json::write_value(**gathered)});
      rows.add(id, std::move(writes));
    }
  }
  ASSERT_TRUE(rows.write(c).has_value());
  EXPECT_TRUE(rows.empty());
  for (const Written& w : written) {
    SCOPED_TRACE(w.session_id + " " + w.group);
    auto read = read_session_group_value(c, w.session_id, w.group);
    ASSERT_TRUE(read.has_value() && read->has_value());
    EXPECT_EQ(json::write_value(**read), w.gathered);
  }
  EXPECT_EQ(testkit::query_int(c, "SELECT count(*) FROM sessions WHERE weather = 'wet'"), 11);
}

// A value whose apply does more than set columns, and a group kept elsewhere, gather nothing; a
// value the group refuses is refused as its apply refuses it, and gathers nothing either.
TEST(SessionColumnWrites, WhatIsNotGatheredLeavesTheWritesEmpty) {
  struct Case {
    std::string group;
    std::string value;   // JSON
    std::string refusal;  // empty: not refused
  };
  const std::vector<Case> cases{
      {"session_type", "null", ""},
      {"pilot", R"("   ")", ""},
      {"clock_offset", "null", ""},
      {"track", R"({"track_name":"Other Ring"})", ""},
      {"driver", "null", ""},
      {"deleted", "true", ""},
      {"setup_notes", "null", ""},
      {"weather", "3", "This value is not valid for the group weather."},
      {"label", R"("x\ty")", "A label cannot hold line breaks or tabs."},
      {"clock_offset", "1.5", "This value is not valid for the group clock_offset."},
      {"archived", R"("yes")", "This value is not valid for the group archived."},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.group + " " + t.value);
    SessionColumnWrites writes;
    auto gathered =
        gather_session_column_writes(t.group, json::parse_json_value(t.value).value(), true, writes);
    if (t.refusal.empty()) {
      ASSERT_TRUE(gathered.has_value()) << to_string(gathered.error());
      EXPECT_FALSE(gathered->has_value());
    } else {
      ASSERT_FALSE(gathered.has_value());
      EXPECT_EQ(to_string(gathered.error()), t.refusal);
    }
    EXPECT_TRUE(writes.empty());
  }
}

}  // namespace
}  // namespace corvale_core::library::journal
