// The session list, filters, dashboard, peaks and comparison routes answered from a real library.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "seam/router.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace {

using namespace corvale_desktop::seam;
using corvale_core::db::Connection;
using corvale_desktop::seam_test::SeamLibrary;

constexpr std::string_view kSession = "5e55105e-0000-4000-8000-000000000001";
constexpr std::string_view kTrack = "7ac07ac0-0000-4000-8000-000000000001";

SeamAnswer get(Connection& c, std::string_view path, std::string_view query = "") {
  return route_api_request(c, "GET", path, query, {});
}

TEST(ListRoutes, AnswerFromTheLibrary) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    testkit::seed_track(c, kTrack, {{"name", "Adria"}});
    testkit::seed_session(c, kSession, {{"name", "Heat"}, {"session_date", "2024-05-01"}, {"track_id", kTrack}});
    testkit::seed_session(c, "5e55105e-0000-4000-8000-000000000002", {{"session_date", "2024-05-02"}});

    const SeamAnswer page = get(c, "/api/v1/sessions", "per_page=1&page=2");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.text().find(R"("pagination":{"page":2,"per_page":1,"total":2,"total_pages":2})"),
              std::string_view::npos)
        << page.text();
    EXPECT_NE(page.text().find(R"("name":"Heat")"), std::string_view::npos);
    EXPECT_EQ(get(c, "/api/v1/sessions", "sort_by=speed").status, 400);

    const SeamAnswer filters = get(c, "/api/v1/sessions/filters");
    EXPECT_EQ(filters.status, 200);
    EXPECT_NE(filters.text().find(R"("has_unassigned":true)"), std::string_view::npos) << filters.text();

    const SeamAnswer dashboard = get(c, "/api/v1/dashboard");
    EXPECT_EQ(dashboard.status, 200);
    EXPECT_NE(dashboard.text().find(R"("cloud_tiles":false)"), std::string_view::npos);
    EXPECT_NE(dashboard.text().find(R"("sessions_missing_driver":2)"), std::string_view::npos);

    EXPECT_EQ(get(c, "/api/v1/sessions/" + std::string(kSession) + "/peaks").status, 200);
    EXPECT_EQ(get(c, "/api/v1/sessions/5e55105e-0000-4000-8000-0000000000ff/peaks").text(),
              R"({"error":"Session not found"})");

    const SeamAnswer compared = get(c, "/api/v1/compare/sessions", "track_id=" + std::string(kTrack));
    EXPECT_EQ(compared.status, 200);
    EXPECT_NE(compared.text().find(R"("name":"Heat")"), std::string_view::npos);
    const SeamAnswer pair = get(c, "/api/v1/compare/pair", "reference=a&comparison=b");
    EXPECT_EQ(pair.status, 404);
    EXPECT_EQ(pair.text(), R"({"error":"Lap not found"})");
  });
}

// Sessions of one day come in the order of their start times, in both directions, whatever order
// they were imported in; a session of the day without a time comes after them, and the other day
// keeps its place.
TEST(ListRoutes, SessionsOfOneDaySortByTheirStartTime) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    const struct {
      const char* id_end;
      const char* time;
      const char* created_at;
    } sessions[] = {{"10", "10:00:00", "2024-06-01T00:00:05Z"}, {"11", "11:00:00", "2024-06-01T00:00:03Z"},
                    {"12", "12:00:00", "2024-06-01T00:00:04Z"}, {"13", "1:00 PM", "2024-06-01T00:00:02Z"},
                    {"14", "14:00:00", "2024-06-01T00:00:06Z"}, {"15", "15:00:00", "2024-06-01T00:00:01Z"},
                    {"99", nullptr, "2024-06-01T00:00:09Z"}};
    for (const auto& s : sessions) {
      const std::string id = "5e55105e-0000-4000-8000-0000000000" + std::string(s.id_end);
      const std::string metadata = s.time ? R"({"time":")" + std::string(s.time) + R"("})" : "{}";
      testkit::seed_session(c, id, {{"session_date", "2019-11-19"}, {"metadata", metadata}, {"created_at", s.created_at},
                                    {"file_hash", "hash-" + id}});
    }
    testkit::seed_session(c, "5e55105e-0000-4000-8000-000000000001", {{"session_date", "2019-11-20"}, {"metadata", R"({"time":"09:00:00"})"}});
    testkit::seed_session(c, "5e55105e-0000-4000-8000-000000000002", {{"session_date", "2019-11-18"}, {"metadata", R"({"time":"16:00:00"})"}});

    const auto order = [&](std::string_view query) {
      const auto page = nlohmann::json::parse(get(c, "/api/v1/sessions", query).text());
      std::vector<std::string> ends;
      for (const auto& row : page["sessions"]) ends.push_back(row["id"].get<std::string>().substr(34));
      return ends;
    };
    const std::vector<std::string> newest_first{"01", "15", "14", "13", "12", "11", "10", "99", "02"};
    const std::vector<std::string> oldest_first{"02", "10", "11", "12", "13", "14", "15", "99", "01"};
    EXPECT_EQ(order("sort_by=date&sort_dir=desc"), newest_first);
    EXPECT_EQ(order(""), newest_first);
    EXPECT_EQ(order("sort_by=date&sort_dir=asc"), oldest_first);
  });
}

// Each row of the page carries the revision the cloud gave it in the current account (0 without
// one) and where its pilot came from (null when never chosen).
TEST(ListRoutes, SessionRowsCarryTheirRevisionAndPilotSource) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    testkit::insert_row(c, "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
    testkit::seed_session(c, kSession,
                          {{"session_date", "2024-05-02"}, {"cloud_id", "c1"}, {"pilot_source", "manual"}});
    testkit::seed_session(c, "5e55105e-0000-4000-8000-000000000002", {{"session_date", "2024-05-01"}});
    testkit::insert_row(c, "sync_records", {{"base_url", "b"}, {"account_user_id", "u"}, {"record_type", "session"},
                                            {"record_id", "c1"}, {"record_revision", std::int64_t{7}}});

    const std::string page = std::string(get(c, "/api/v1/sessions").text());
    const auto first = page.find(kSession);
    const auto second = page.find("5e55105e-0000-4000-8000-000000000002");
    ASSERT_LT(first, second) << page;
    EXPECT_NE(page.find(R"("pilot_source":"manual")", first), std::string::npos) << page;
    EXPECT_LT(page.find(R"("sync_revision":7)", first), second) << page;
    EXPECT_NE(page.find(R"("pilot_source":null)", second), std::string::npos) << page;
    EXPECT_NE(page.find(R"("sync_revision":0)", second), std::string::npos) << page;
  });
}

// The Dashboard's driver list is read in parts, each read on from the entry the part before ended
// with: a session moved to the trash between two parts skips no driver, and one brought back
// repeats none, also when the entry read on from is itself gone.
TEST(ListRoutes, ARosterReadInPartsAcrossATrashAndARestoreSkipsAndRepeatsNoDriver) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    // Ann drove last, then Ben, Cai, Dan and Eva, one session each.
    const std::vector<std::string> pilots = {"Ann", "Ben", "Cai", "Dan", "Eva"};
    for (std::size_t i = 0; i < pilots.size(); ++i) {
      testkit::seed_session(c, "5e55105e-0000-4000-8000-00000000010" + std::to_string(i),
                            {{"pilot", std::string_view(pilots[i])}, {"session_date", "2024-05-0" + std::to_string(9 - i)}});
    }
    const auto session_of = [](int i) { return "5e55105e-0000-4000-8000-00000000010" + std::to_string(i); };
    // A part of two entries: after the last entry of `before` when it has one, else the first two.
    const auto part = [&c](const nlohmann::json* before) {
      std::string query = "roster_limit=2";
      if (before && !before->empty()) {
        const auto& last = before->back();
        query += "&roster_after=" + last["name"].get<std::string>();
        if (last["last_active"].is_string()) {
          std::string start = last["last_active"].get<std::string>();
          for (std::size_t at = start.find('+'); at != std::string::npos; at = start.find('+')) start.replace(at, 1, "%2B");
          query += "&roster_after_start=" + start;
        }
      }
      const SeamAnswer answer = get(c, "/api/v1/dashboard", query);
      EXPECT_EQ(answer.status, 200) << answer.text();
      return nlohmann::json::parse(answer.text())["bands"]["roster"];
    };
    const auto names = [](const nlohmann::json& entries) {
      std::vector<std::string> out;
      for (const auto& entry : entries) out.push_back(entry["name"]);
      return out;
    };
    const auto trash = [&c](const std::string& id) {
      EXPECT_EQ(route_api_request(c, "DELETE", "/api/v1/sessions/" + id, "", {}).status, 204);
    };
    const auto restore = [&c](const std::string& id) {
      EXPECT_EQ(route_api_request(c, "POST", "/api/v1/sessions/" + id + "/restore", "", {}).status, 200);
    };

    const nlohmann::json first = part(nullptr);
    EXPECT_EQ(names(first), (std::vector<std::string>{"Ann", "Ben"}));
    trash(session_of(1));  // Ben leaves the roster, before the place read to
    const nlohmann::json second = part(&first);
    EXPECT_EQ(names(second), (std::vector<std::string>{"Cai", "Dan"})) << "Cai is not skipped";
    restore(session_of(1));  // Ben comes back before the place read to
    trash(session_of(3));    // and Dan, the entry read on from, leaves
    const nlohmann::json third = part(&second);
    EXPECT_EQ(names(third), (std::vector<std::string>{"Eva"})) << "no driver drawn twice, none skipped";
  });
  EXPECT_EQ(lib.with([](Connection& c) { return get(c, "/api/v1/dashboard", "roster_from=2&roster_after=Ann").status; }), 400);
}

// The Dashboard's "Tracks driven" counts every track the live sessions were driven on, archived
// sessions' included and trashed ones' not, while its list keeps the latest four.
TEST(ListRoutes, TheDashboardCountsEveryTrackDriven) {
  SeamLibrary lib;
  lib.with([](Connection& c) {
    char id[40];
    for (int t = 0; t < 42; ++t) {
      std::snprintf(id, sizeof id, "7ac07ac0-0000-4000-8000-%012d", t);
      const std::string track = id;
      testkit::seed_track(c, track, {{"name", "Track " + std::to_string(t)}});
      std::snprintf(id, sizeof id, "5e55105e-0000-4000-8000-%012d", t);
      testkit::seed_session(c, id, {{"track_id", std::string_view(track)}, {"session_date", "2024-05-01"}});
      if (t == 40) testkit::run_sql(c, "UPDATE sessions SET archived_at = '2024-06-01T00:00:00Z' WHERE id = '" + std::string(id) + "'");
      if (t == 41) testkit::run_sql(c, "UPDATE sessions SET deleted_at = '2024-06-01T00:00:00Z' WHERE id = '" + std::string(id) + "'");
    }
    for (const char* query : {"", "roster=none", "roster_limit=100"}) {
      const auto answer = nlohmann::json::parse(get(c, "/api/v1/dashboard", query).text());
      EXPECT_EQ(answer["tracks_total"], 41) << query;
      EXPECT_EQ(answer["tracks"].size(), 4u) << query;
    }
  });
}

// The Dashboard reads its driver list a page at a time, as the page does: each page on from the
// last driver drawn, and when a page's roster mark differs from the one drawn, the places are read
// again from the start. Sessions moved to the trash, brought back and given another pilot between
// the pages move drivers' places before and after the place read to; at the end every driver of
// the roster is drawn once, in its order.
TEST(ListRoutes, ADriverListReadInPagesAcrossRandomChangesDrawsEveryDriverOnce) {
  constexpr std::size_t kPage = 4;
  constexpr int kSessions = 60;
  for (unsigned walk = 1; walk <= 12; ++walk) {
    SeamLibrary lib;
    lib.with([&](Connection& c) {
      const auto session_of = [](int i) {
        char id[40];
        std::snprintf(id, sizeof id, "5e55105e-0000-4000-8000-%012d", i);
        return std::string(id);
      };
      for (int i = 0; i < kSessions; ++i) {
        char day[16];
        std::snprintf(day, sizeof day, "2024-%02d-%02d", 1 + i / 28, 1 + i % 28);
        testkit::seed_session(c, session_of(i), {{"pilot", "P" + std::to_string(i % 25)}, {"session_date", day}});
      }
      const auto read = [&](const std::string& query) {
        const SeamAnswer answer = get(c, "/api/v1/dashboard", query);
        EXPECT_EQ(answer.status, 200) << answer.text();
        return nlohmann::json::parse(answer.text());
      };
      const auto after = [](const nlohmann::json& last) {
        std::string query = "roster_limit=" + std::to_string(kPage) + "&roster_after=" + last["name"].get<std::string>();
        if (last["last_active"].is_string()) query += "&roster_after_start=" + last["last_active"].get<std::string>();
        return query;
      };
      std::mt19937 random(walk);
      std::vector<int> trashed;
      const auto change = [&] {
        const int session = static_cast<int>(random() % kSessions);
        switch (random() % 3) {
          case 0:
            route_api_request(c, "DELETE", "/api/v1/sessions/" + session_of(session), "", {});
            trashed.push_back(session);
            break;
          case 1:
            if (trashed.empty()) break;
            route_api_request(c, "POST", "/api/v1/sessions/" + session_of(trashed.back()) + "/restore", "", {});
            trashed.pop_back();
            break;
          default:
            testkit::run_sql(c, "UPDATE sessions SET pilot = 'P" + std::to_string(random() % 30) + "' WHERE id = '" +
                                    session_of(session) + "'");
        }
      };

      std::vector<std::string> drawn;
      nlohmann::json answer = read("roster_limit=" + std::to_string(kPage));
      nlohmann::json mark = answer["roster_mark"];
      ASSERT_TRUE(mark.is_string()) << answer.dump();
      for (const auto& entry : answer["bands"]["roster"]) drawn.push_back(entry["name"]);
      nlohmann::json last = answer["bands"]["roster"].back();
      bool ended = answer["bands"]["roster"].size() < kPage;
      std::size_t read_again = 0;
      while (!ended) {
        const int changes = static_cast<int>(random() % 3);
        for (int k = 0; k < changes; ++k) change();
        answer = read(after(last));
        if (changes == 0) EXPECT_EQ(answer["roster_mark"], mark) << "the roster did not move";
        if (answer["roster_mark"] != mark) {
          // The places moved: the drivers drawn and a page more are read again from the start.
          ++read_again;
          const std::size_t wanted = drawn.size() + kPage;
          answer = read("roster_from=0&roster_limit=" + std::to_string(wanted));
          mark = answer["roster_mark"];
          drawn.clear();
        }
        const auto& page = answer["bands"]["roster"];
        for (const auto& entry : page) drawn.push_back(entry["name"]);
        if (!page.empty()) last = page.back();
        ended = drawn.size() >= answer["roster_total"].get<std::size_t>();
      }
      std::vector<std::string> roster;
      const nlohmann::json whole = read("");
      for (const auto& entry : whole["bands"]["roster"]) roster.push_back(entry["name"]);
      EXPECT_EQ(drawn, roster) << "walk " << walk << ", read again " << read_again << " times";
      EXPECT_GT(read_again, 0u) << "walk " << walk;
    });
  }
}

}  // namespace
