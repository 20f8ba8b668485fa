/*
 * Runs the setup-field pass against a fake cloud and checks, answer by answer, what it returns and
 * what the library then holds for the account. The cases go through one library in order, so each
 * starts from the rows the one before it left. An answer that is refused or cannot be read leaves
 * those rows alone, while a readable list replaces them, even an empty one. The refused sign-in
 * comes last because the pass does not run again after it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "sync/setup_fields.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using testkit::FakeReply;

// options is spliced in as raw JSON: left empty, the member is missing altogether, while "null"
// gives an explicit null. Both end up stored as no options.
std::string field_json(std::string_view key, std::string_view label, std::string_view options = "") {
  return R"({"id":"f-)" + std::string(key) + R"(","user_id":null,"field_key":")" + std::string(key) + R"(","label":")" +
         std::string(label) + R"(","field_type":"number","unit":"bar",)" +
         (options.empty() ? "" : R"("options":)" + std::string(options) + ",") +
         R"("sort_order":2,"created_at":"2026-01-01T00:00:00Z"})";
}

TEST(SetupFieldPass, FirstPassChangesMalformedAndRefusals) {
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
  // group_concat over no rows gives NULL, so the outer ifnull turns an emptied table into an empty
  // text.
  auto stored = [&] {
    return *lib.with([&](db::Connection& c) {
      return testkit::query_text(
          c, "SELECT ifnull(group_concat(field_key || ':' || label || ':' || ifnull(options,'-'), ' '), '') FROM "
             "(SELECT * FROM setup_field_definitions WHERE account_user_id='u1' ORDER BY field_key)");
    });
  };
  std::string too_many = "[";
  // The index runs up to and including the limit, so the list has 1001 definitions, one too many.
  for (std::size_t i = 0; i <= sync::kMaxSetupFields; ++i) too_many += (i ? "," : "") + field_json("k" + std::to_string(i), "L");
  too_many += "]";

  struct Case {
    std::string name;
    FakeReply answer;
    std::string outcome;  // the count, or the error text
    std::string table;
  };
  // The count is that of the definitions received, not of the rows: the repeated psi counts 2 but
  // leaves one row, with the later label. Options are stored as compact JSON, without the blanks
  // of the answer.
  const std::vector<Case> cases{
      {"first pass", FakeReply::json(200, "[" + field_json("psi", "Pressure", R"({"a": [1, 2]})") + "," +
                                              field_json("camber", "Camber") + "]"),
       "2", "camber:Camber:- psi:Pressure:{\"a\":[1,2]}"},
      {"renamed, removed, repeated", FakeReply::json(200, "[" + field_json("psi", "Old") + "," + field_json("psi", "Tyre pressure", "null") + "]"),
       "2", "psi:Tyre pressure:-"},
      {"a malformed definition refuses the list", FakeReply::json(200, "[" + field_json("toe", "Toe") + R"(,{"id":"x"}])"),
       "could not read the setup fields: the cloud's answer could not be read", "psi:Tyre pressure:-"},
      {"too many", FakeReply::json(200, too_many),
       "could not read the setup fields: the cloud sent 1001 definitions, more than the 1000 this computer keeps",
       "psi:Tyre pressure:-"},
      {"not found", FakeReply::json(404, "{}"), "could not read the setup fields: the cloud answered with status 404",
       "psi:Tyre pressure:-"},
      {"emptied", FakeReply::json(200, "[]"), "0", ""},
      {"refused", FakeReply::json(401, "{}"), "unauthorized", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.on("GET", "/api/v1/setup-fields", c.answer);
    auto outcome = sync::run_setup_fields_sync(lib, client, state, sign_in, compat);
    EXPECT_EQ(outcome ? std::to_string(*outcome) : outcome.error(), c.outcome);
    EXPECT_EQ(stored(), c.table);
    sync::log_setup_fields_sync_outcome(lib, state, sign_in, outcome);
  }
  EXPECT_EQ(state.auth_state, cloud::AuthState::expired);
  // The 401 has expired the sign-in, so the pass stops with this error although the account is
  // still passed in.
  EXPECT_EQ(sync::run_setup_fields_sync(lib, client, state, sign_in, compat).error(), "stopped");
}

}  // namespace
}  // namespace corvale_desktop
