// The session and lap read routes on a library built by the import, asked through the handler:
// the answers' shapes and members, the query options, and 404 for unknown and deleted sessions.

#include <gtest/gtest.h>

#include "library/journal/laps.hpp"
#include "library/read.hpp"
#include "seam/telemetry.hpp"
#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

namespace json = corvale_core::json;

const json::JsonValue& member(const json::JsonValue& value, std::string_view key) {
  const json::JsonValue* found = value.as_object() ? value.as_object()->find(key) : nullptr;
  static const json::JsonValue missing;
  EXPECT_NE(found, nullptr) << key;
  return found ? *found : missing;
}

std::size_t length(const json::JsonValue& value) { return value.as_array() ? value.as_array()->size() : 0; }

// The member names of the outermost object in the order they were written (names hold no escapes).
std::vector<std::string> keys_in_order(const std::string& body) {
  std::vector<std::string> keys;
  int depth = 0;
  bool in_text = false;
  std::size_t text_start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (in_text) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_text = false;
        if (depth == 1 && i + 1 < body.size() && body[i + 1] == ':') keys.push_back(body.substr(text_start, i - text_start));
      }
    } else if (c == '"') {
      in_text = true;
      text_start = i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return keys;
}

struct SessionReads : ::testing::Test {
  ImportedLibrary lib{testkit::LapXrkSpec{.laps = 4}};
  std::string path(std::string_view rest = "") { return "/sessions/" + lib.session_id + std::string(rest); }
  std::string first_lap() {
    return lib.text("SELECT id FROM laps WHERE session_id = '" + lib.session_id + "' ORDER BY lap_number LIMIT 1");
  }
};

TEST_F(SessionReads, DetailCarriesTheSessionItsLapsAndTheEditMembers) {
  const Answer detail = lib.ask("GET", path());
  ASSERT_EQ(detail.status, 200) << detail.body;
  const auto value = detail.json();
  EXPECT_EQ(member(value, "id"), json::JsonValue(lib.session_id));
  EXPECT_EQ(length(member(value, "laps")), static_cast<std::size_t>(lib.number(
      "SELECT count(*) FROM laps WHERE session_id = '" + lib.session_id + "'")));
  EXPECT_EQ(member(value, "sync_revision"), json::JsonValue(std::int64_t{0}));
  EXPECT_EQ(member(value, "pilot_source"), json::JsonValue(lib.text("SELECT pilot_source FROM sessions")));
  EXPECT_TRUE(member(value, "track_name_admin_set").is_bool());
  // The zone the logger's start (45 N 10 E) lies in, in which its wall clock reads.
  EXPECT_EQ(member(value, "time_zone"), json::JsonValue("Europe/Rome"));
  // The session's own pilot beside the file's racer, and null once it has none.
  lib.run("UPDATE sessions SET pilot = 'Lia Novak', pilot_source = 'manual'");
  EXPECT_EQ(member(lib.ask("GET", path()).json(), "pilot"), json::JsonValue("Lia Novak"));
  lib.run("UPDATE sessions SET pilot = NULL, pilot_source = 'none'");
  EXPECT_EQ(member(lib.ask("GET", path()).json(), "pilot"), json::JsonValue(nullptr));
  // Built as a JSON value: the members are in byte order.
  const auto keys = keys_in_order(detail.body);
  EXPECT_TRUE(std::ranges::is_sorted(keys));
}

// Each lap says whether the cloud holds a record of it: only a lap that the signed-in account's
// copy of the session pairs with by its key does; none while the session is not synced, nor in
// another account.
TEST_F(SessionReads, EachLapSaysWhetherTheCloudHoldsARecordOfIt) {
  const auto in_cloud = [&] {
    std::vector<bool> held;
    const json::JsonValue detail = lib.ask("GET", path()).json();
    for (const auto& lap : *member(detail, "laps").as_array()) {
      held.push_back(member(lap, "in_cloud").as_bool().value_or(false));
    }
    return held;
  };
  const auto local = lib.lib.with([&](corvale_core::db::Connection& c) {
    return corvale_core::library::journal::read_local_lap_keys(c, lib.session_id).value();
  });
  ASSERT_GE(local.size(), 3u);
  const std::vector<bool> none(local.size(), false);
  EXPECT_EQ(in_cloud(), none) << "a session the cloud does not hold";
  lib.run("UPDATE sessions SET cloud_id = 'C1'");
  lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')");
  EXPECT_EQ(in_cloud(), none) << "synced, but no lap record pulled yet";
  // The cloud's records of laps 1 and 3, keyed as this computer keys them; one of lap 2 under
  // another account.
  const auto record = [&](std::size_t i, const std::string& user) {
    lib.run("INSERT INTO sync_lap_keys (base_url, account_user_id, record_id, session_cloud_id, lap_number, lap_time_ms, "
            "file_start_ms, lap_count) VALUES ('https://cloud.test/api/v1', '" + user + "', 'R" + std::to_string(i) + user +
            "', 'C1', " + std::to_string(local[i].lap.lap_number) + ", " + std::to_string(local[i].lap.lap_time_ms) + ", " +
            (local[i].lap.file_start_ms ? std::to_string(*local[i].lap.file_start_ms) : "NULL") + ", " + std::to_string(local.size()) + ")");
  };
  record(0, "u1");
  record(2, "u1");
  record(1, "u2");
  std::vector<bool> held = none;
  held[0] = held[2] = true;
  EXPECT_EQ(in_cloud(), held);
}

TEST_F(SessionReads, ChannelsTelemetryAndGpsTrack) {
  const Answer channels = lib.ask("GET", path("/channels"));
  ASSERT_EQ(channels.status, 200) << channels.body;
  ASSERT_GE(length(channels.json()), 2u);
  EXPECT_EQ(keys_in_order(json::write_value(channels.json().as_array()->front())),
            (std::vector<std::string>{"key", "name", "unit"}));

  const Answer telemetry = lib.ask("GET", path("/telemetry"));
  ASSERT_EQ(telemetry.status, 200) << telemetry.body.substr(0, 200);
  EXPECT_EQ(keys_in_order(telemetry.body), (std::vector<std::string>{"session_time", "driver_short_name", "laps", "data"}));
  const std::size_t all_points = length(member(telemetry.json(), "data"));
  EXPECT_GT(all_points, 0u);
  const Answer thinned = lib.ask("GET", path("/telemetry"), "downsample=10&roles=all");
  ASSERT_EQ(thinned.status, 200);
  EXPECT_LT(length(member(thinned.json(), "data")), all_points);
  const Answer window = lib.ask("GET", path("/telemetry"), "from_s=0&to_s=5&roles=all");
  ASSERT_EQ(window.status, 200);
  EXPECT_LT(length(member(window.json(), "data")), all_points);

  const Answer track = lib.ask("GET", path("/gps-track"));
  ASSERT_EQ(track.status, 200);
  EXPECT_EQ(keys_in_order(track.body),
            (std::vector<std::string>{"session_time", "gps_start_utc", "time_sync_fidelity", "points"}));
  EXPECT_GT(length(member(track.json(), "points")), 0u);
}

// The chart samples a read chose are kept for the next read of the same laps while their stored
// series stand still: each answer is the one the row-by-row steps make of the series as they are
// then, also after a series is rewritten or removed. (The answers, of about 0.5 MB, are compared
// whole.)
TEST_F(SessionReads, TheChartSamplesKeptFollowTheStoredSeries) {
  const auto record_answer = [&](std::optional<corvale_core::session_telemetry::TimeWindow> window) {
    return lib.lib.with([&](corvale_core::db::Connection& c) {
      auto read = corvale_core::library::read_session_telemetry(c, lib.session_id, std::nullopt, true, window);
      std::string out;
      EXPECT_TRUE(read && *read && seam::write_session_telemetry_json(out, **read));
      return out;
    });
  };
  const auto asked = [&](std::string_view query = "roles=all") {
    const Answer answer = lib.ask("GET", path("/telemetry"), std::string(query));
    EXPECT_EQ(answer.status, 200) << answer.body.substr(0, 200);
    return answer.body;
  };
  const std::string first = asked();
  EXPECT_TRUE(first == record_answer(std::nullopt));
  EXPECT_TRUE(asked("from_s=0&to_s=5&roles=all") ==
              record_answer(corvale_core::session_telemetry::TimeWindow{0, 5}));
  EXPECT_TRUE(asked() == first);
  EXPECT_TRUE(asked() == first);

  // The first lap's times all zero: its samples fall in one slice.
  const std::string first_lap_times =
      "lap_id = '" + first_lap() + "' AND channel_id = (SELECT id FROM telemetry_channels WHERE key = 'time')";
  lib.run("UPDATE lap_telemetry SET values_f4 = iif(values_f4 IS NULL, NULL, zeroblob(length(values_f4))), "
          "values_f8 = iif(values_f8 IS NULL, NULL, zeroblob(length(values_f8))) WHERE " + first_lap_times);
  const std::string rewritten = asked();
  EXPECT_TRUE(rewritten != first);
  EXPECT_TRUE(rewritten == record_answer(std::nullopt));

  lib.run("DELETE FROM lap_telemetry WHERE " + first_lap_times);
  const std::string removed = asked();
  EXPECT_TRUE(removed != rewritten);
  EXPECT_TRUE(removed == record_answer(std::nullopt));
}

TEST_F(SessionReads, SectorsAndTheoreticalBest) {
  const Answer sectors = lib.ask("GET", path("/sectors"));
  ASSERT_EQ(sectors.status, 200) << sectors.body;
  EXPECT_EQ(keys_in_order(sectors.body), (std::vector<std::string>{"session_id", "sector_count", "laps", "cached"}));
  EXPECT_EQ(member(sectors.json(), "session_id"), json::JsonValue(lib.session_id));

  lib.run("UPDATE sessions SET track_id = NULL");
  const Answer no_track = lib.ask("GET", path("/theoretical-best"));
  EXPECT_EQ(no_track.status, 400);
  EXPECT_EQ(no_track.error(), "Session has no track assigned");
}

TEST_F(SessionReads, LapTelemetryAndStats) {
  const std::string lap = first_lap();
  const Answer telemetry = lib.ask("GET", "/laps/" + lap + "/telemetry");
  ASSERT_EQ(telemetry.status, 200) << telemetry.body.substr(0, 200);
  EXPECT_EQ(keys_in_order(telemetry.body), (std::vector<std::string>{"lap_id", "point_count", "downsampled", "data"}));
  const Answer every_fifth = lib.ask("GET", "/laps/" + lap + "/telemetry", "downsample=5");
  EXPECT_EQ(member(every_fifth.json(), "downsampled"), json::JsonValue(true));
  EXPECT_LT(length(member(every_fifth.json(), "data")), length(member(telemetry.json(), "data")));

  const Answer stats = lib.ask("GET", "/laps/" + lap + "/stats");
  ASSERT_EQ(stats.status, 200) << stats.body;
  const auto keys = keys_in_order(stats.body);
  EXPECT_EQ(keys.front(), "lap_id");
  EXPECT_EQ(keys.back(), "cached");
}

TEST_F(SessionReads, UnknownAndDeletedSessionsAndLapsAreNotFound) {
  const std::string lap = first_lap();
  lib.run("UPDATE sessions SET deleted_at = '2024-01-01T00:00:00Z'");
  for (const char* rest : {"", "/channels", "/telemetry", "/gps-track", "/sectors", "/theoretical-best"}) {
    const Answer answer = lib.ask("GET", path(rest));
    EXPECT_EQ(answer.status, 404) << rest;
    EXPECT_EQ(answer.error(), "Session not found") << rest;
  }
  for (const char* rest : {"/telemetry", "/stats"}) {
    const Answer answer = lib.ask("GET", "/laps/" + lap + rest);
    EXPECT_EQ(answer.status, 404) << rest;
    EXPECT_EQ(answer.error(), "Lap not found") << rest;
  }
  EXPECT_EQ(lib.ask("GET", "/sessions/not-an-id").status, 404);
}

}  // namespace
}  // namespace corvale_desktop::seam_test
