/*
 * Registers the health reply, fetches it and puts a sign-in into the shared state while it is
 * built, so a test starts with a checked server and an account and only has to script its own
 * routes. Tests reach the library through with, text and number.
 */
#pragma once

// A signed-in account on the fake cloud and a real library file, for the cloud-session tests.

#include <memory>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "cloud/server_check.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop::testing {

// Member order matters: library opens a file inside dir, so it is declared after dir and destroyed
// before it.
struct CloudFixture {
  testkit::TempDir dir{"corvale-cloud-sessions"};
  testkit::FakeCloud cloud;
  cloud::ServerCompatState compat;
  std::shared_ptr<cloud::CloudState> state = std::make_shared<cloud::CloudState>();
  corvale_core::library::LibraryConnection library{testkit::new_library(dir / "library.sqlite")};

  CloudFixture() {
    // Must be scripted before fetch_server_health asks for it.
    cloud.on("GET", "/api/v1/health", testkit::FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    cloud::set_signed_in_state(*state, cloud::CloudSignIn{cloud.base_url(), "a@b.c", "A", "user-1", "token-1", std::nullopt}, false);
  }

  std::string route(std::string_view path) const { return "/api/v1" + std::string(path); }

  // Dereferences the library's result unchecked, so a step that may fail returns its own error as
  // its value.
  template <class Step>
  auto with(Step&& step) {
    return *library.with(std::forward<Step>(step));
  }
  std::string text(const std::string& sql) {
    return with([&](corvale_core::db::Connection& c) { return testkit::query_text(c, sql); });
  }
  std::int64_t number(const std::string& sql) {
    return with([&](corvale_core::db::Connection& c) { return testkit::query_int(c, sql); });
  }
};

}  // namespace corvale_desktop::testing
