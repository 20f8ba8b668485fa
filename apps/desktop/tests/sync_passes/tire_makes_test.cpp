/*
 * Drives the tyre-make pass through a table of cloud answers. A pass first posts the choices made
 * on this computer that are still waiting, then reads the cloud's list and replaces the stored one
 * with it. A post answered with 503 ends the pass before the list is read, and a list that cannot
 * be read or exceeds the size limit leaves the stored rows as they are. The cases share one
 * library and run in order, so the table a case expects also depends on the cases before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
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

// Message and field as the loop below joins them; the same warning is expected however the excess
// length comes to light.
constexpr char kLongerThanTheLimit[] =
    "the cloud's tyre make list is longer than the limit; the list stays limit=1048576";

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
  // {"makes":["Vega"]} padded with blanks to the limit, or one byte past it.
  auto padded = [](std::size_t size) {
    // The opening text is 17 bytes; filled with blanks to size - 1 and closed with a brace, it is
    // valid JSON of exactly size bytes. The size must therefore be at least 18.
    std::string body = R"({"makes":["Vega"])";
    body.resize(size - 1, ' ');
    return body + "}";
  };
  const std::string at_limit = padded(kMaxTireMakesBody);
  const std::string past_limit = padded(kMaxTireMakesBody + 1);
  // All but the closing brace: as a first chunk it is exactly at the limit, so only the second
  // chunk, the brace, goes past it.
  const std::string past_limit_head = past_limit.substr(0, kMaxTireMakesBody);

  struct Case {
    std::string name;
    std::function<void()> arrange;
    FakeReply post;
    FakeReply list;
    std::string report;  // sent refused makes failed read retry_after, or the error
    std::string table;
    std::string warning = "";  // the list read's WARN line, with its field
  };
  // Three names arrive in the first list, but vega differs from Vega only in case and shares its
  // row. A choice refused with 400 is dropped, one met by 503 stays with its pending_chosen_at;
  // the list is then not read, so MG stays although the cloud would have answered an empty list.
  // The blanks and the plus sign around 120 do not keep Retry-After from being read. The malformed
  // case clears the table first, or Dunlop would be sent again.
  const std::vector<Case> cases{
      {"first pass", [] {}, FakeReply::json(200, "{}"),
       FakeReply::json(200, R"({"makes":["Vega","Mojo","vega"]})"), "0 0 3 0 1 -", "Mojo:1:- Vega:1:-"},
      {"a choice sent, the list renamed", [&] { choose("Komet", true); }, FakeReply::json(201, "{}"),
       FakeReply::json(200, R"({"makes":["Komet","MG"]})"), "1 0 2 0 1 -", "Komet:1:- MG:1:-"},
      {"a refused choice", [&] { choose("Evinco", true); }, FakeReply::json(400, "{}"),
       FakeReply::json(200, R"({"makes":["MG"]})"), "0 1 1 0 1 -", "MG:1:-"},
      {"a busy cloud keeps the choice", [&] { choose("Dunlop", true); },
       FakeReply::json(503, "{}").retry_after(" +120 "), FakeReply::json(200, R"({"makes":[]})"),
       "0 0 0 1 0 120", "Dunlop:1:2026-03-01T10:00:00Z MG:1:-",
       "the cloud did not store a change of the tyre makes; it is sent again next pass status=503"},
      {"a malformed list",
       [&] { (void)lib.with([](db::Connection& c) { testkit::run_sql(c, "DELETE FROM tire_makes"); }); },
       FakeReply::json(200, "{}"), FakeReply::json(200, R"({"makes":["MG",5]})"), "0 0 0 1 0 -", "",
       "the cloud's tyre make list could not be read; the list stays"},
      {"a list of exactly the limit", [] {}, FakeReply::json(200, "{}"), FakeReply::json(200, at_limit),
       "0 0 1 0 1 -", "Vega:1:-"},
      {"a list announced one byte past the limit", [] {}, FakeReply::json(200, "{}"),
       FakeReply::json(200, past_limit), "0 0 0 1 0 -", "Vega:1:-", kLongerThanTheLimit},
      {"a chunked list one byte past the limit", [] {}, FakeReply::json(200, "{}"),
       FakeReply::json(200, "").in_chunks({past_limit_head, "}"}), "0 0 0 1 0 -", "Vega:1:-",
       kLongerThanTheLimit},
      {"a huge list is not read on", [] {}, FakeReply::json(200, "{}"),
       FakeReply::status(200).generated(256ULL << 20, false), "0 0 0 1 0 -", "Vega:1:-", kLongerThanTheLimit},
      {"a huge refusal is a refusal", [] {}, FakeReply::json(200, "{}"),
       FakeReply::status(503).generated(2ULL << 20), "0 0 0 1 0 -", "Vega:1:-",
       "the cloud did not answer the tyre makes; the list stays status=503"},
      {"refused sign-in", [] {}, FakeReply::json(200, "{}"), FakeReply::json(401, "{}"), "unauthorized", "Vega:1:-"},
  };
  corvale_core::log::Capture log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Cleared after arrange, so that only what this pass logs is compared.
    log.clear();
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
    // Cases without a warning text expect the pass to log none at this level and target.
    std::string warning;
    for (const auto& event : log.events()) {
      if (event.target != kSyncTireMakesTarget || event.level != corvale_core::log::Level::warn) continue;
      warning = event.message;
      for (const auto& [name, value] : event.fields) warning += " " + name + "=" + value;
    }
    EXPECT_EQ(warning, c.warning);
  }
  const auto posts = cloud.requests_to("POST", "/api/v1/tire-makes");
  ASSERT_FALSE(posts.empty());
  // The first post of all cases is the Komet choice, since the first pass had none to send. The
  // comparison ends where the value of op_id begins.
  EXPECT_TRUE(posts[0].body.starts_with(R"({"chosen_at":"2026-03-01T10:00:00Z","listed":true,"name":"Komet","op_id":")"))
      << posts[0].body;
}

}  // namespace
}  // namespace corvale_desktop
