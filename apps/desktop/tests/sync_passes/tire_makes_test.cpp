#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "sync/tire_makes.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

using namespace corvale_desktop::sync;

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using testkit::FakeReply;

TEST(TireMakePass, SendsChoicesThenReplacesTheList) {
  testkit::TempDir dir;
  library::LibraryConnection lib(testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion));
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  compat.start_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
  cloud::CloudState state;
  const cloud::CloudSignIn sign_in{cloud.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
  cloud::set_signed_in_state(state, sign_in, false);
  const cloud::CloudClient client = cloud::build_cloud_client(sign_in.base_url, "tok", "u1", cloud::kPassTimeouts);
  auto query = [&](std::string_view sql) {
    return *lib.with([&](db::Connection& c) { return testkit::query_text(c, sql); });
  };
  auto table = [&] {
    return query("SELECT ifnull(group_concat(name || ':' || listed || ':' || ifnull(pending_chosen_at,'-'), ' '), '') "
                 "FROM (SELECT * FROM tire_makes WHERE account_user_id='u1' ORDER BY name)");
  };
  auto choose = [&](std::string_view name, bool listed) {
    (void)lib.with([&](db::Connection& c) {
      testkit::insert_row(c, "tire_makes", {{"base_url", client.base_url}, {"account_user_id", "u1"}, {"name", name},
                                            {"listed", listed}, {"pending_chosen_at", "2026-03-01T10:00:00Z"}});
    });
  };
  const std::string oversized = R"({"makes":[")" + std::string(kMaxTireMakesBody, 'x') + R"("]})";

  struct Case {
    std::string name;
    std::function<void()> arrange;
    FakeReply post;
    FakeReply list;
    std::string report;  // sent refused makes failed read retry_after, or the error
    std::string table;
  };
  const std::vector<Case> cases{
      {"first pass", [] {}, FakeReply::json(200, "{}"),
       FakeReply::json(200, R"({"makes":["Vega","Mojo","vega"]})"), "0 0 3 0 1 -", "Mojo:1:- Vega:1:-"},
      {"a choice sent, the list renamed", [&] { choose("Komet", true); }, FakeReply::json(201, "{}"),
       FakeReply::json(200, R"({"makes":["Komet","MG"]})"), "1 0 2 0 1 -", "Komet:1:- MG:1:-"},
      {"a refused choice", [&] { choose("Evinco", true); }, FakeReply::json(400, "{}"),
       FakeReply::json(200, R"({"makes":["MG"]})"), "0 1 1 0 1 -", "MG:1:-"},
      {"a busy cloud keeps the choice", [&] { choose("Dunlop", true); },
       FakeReply::json(503, "{}").retry_after(" +120 "), FakeReply::json(200, R"({"makes":[]})"),
       "0 0 0 1 0 120", "Dunlop:1:2026-03-01T10:00:00Z MG:1:-"},
      {"a malformed list",
       [&] { (void)lib.with([](db::Connection& c) { testkit::run_sql(c, "DELETE FROM tire_makes"); }); },
       FakeReply::json(200, "{}"), FakeReply::json(200, R"({"makes":["MG",5]})"), "0 0 0 1 0 -", ""},
      {"a list past the limit", [] {}, FakeReply::json(200, "{}"), FakeReply::json(200, oversized),
       "0 0 0 1 0 -", ""},
      {"a huge list is not read on", [] {}, FakeReply::json(200, "{}"),
       FakeReply::status(200).generated(256ULL << 20, false), "0 0 0 1 0 -", ""},
      {"refused sign-in", [] {}, FakeReply::json(200, "{}"), FakeReply::json(401, "{}"), "unauthorized", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    cloud.on("POST", "/api/v1/tire-makes", c.post);
    cloud.on("GET", "/api/v1/tire-makes", c.list);
    auto outcome = sync::run_tire_makes_sync(lib, client, state, sign_in, compat);
    std::string report = outcome.has_value() ? "" : outcome.error();
    if (outcome) {
      report = std::to_string(outcome->sent) + " " + std::to_string(outcome->refused) + " " +
               std::to_string(outcome->makes) + " " + std::to_string(outcome->failed) + " " +
               (outcome->read ? "1" : "0") + " " +
               (outcome->retry_after ? std::to_string(outcome->retry_after->count()) : "-");
    }
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(table(), c.table);
  }
  const auto posts = cloud.requests_to("POST", "/api/v1/tire-makes");
  ASSERT_FALSE(posts.empty());
  EXPECT_TRUE(posts[0].body.starts_with(R"({"chosen_at":"2026-03-01T10:00:00Z","listed":true,"name":"Komet","op_id":")"))
      << posts[0].body;
}

}  // namespace
}  // namespace corvale_desktop
