/*
 * Gives a test a complete local side and a scripted cloud, and runs requests through the real
 * "api" handler. A test usually calls stand to script the cloud and set the sign-in, then ask, and
 * then compares the response, the requests the cloud recorded and the sign-in state in memory and
 * in the settings table. The state object is shared between the fixture and the handler's cell, so
 * a sign-in set after construction is seen by the next ask. An ask before stand runs signed out.
 */
#pragma once

// The cloud-backed routes against the fake cloud: a real library, the sign-in state in its cell, a
// release gate of the test's own, and the library wait on a manual clock.

#include <memory>
#include <string>

#include "../seam/seam_library.hpp"
#include "cloud/auth.hpp"
#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "seam/handler.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::cloud_routes_test {

using testkit::FakeCloud;
using testkit::FakeReply;

// The ways a signed-in computer can stand with the cloud.
enum class Reach { signed_in, signed_out, refused, offline, too_old };

// The names label a failing row through SCOPED_TRACE; no expectation reads them.
inline std::string reach_name(Reach reach) {
  switch (reach) {
    case Reach::signed_in: return "signed in";
    case Reach::signed_out: return "signed out";
    case Reach::refused: return "token expired mid-request";
    case Reach::offline: return "server offline";
    case Reach::too_old: return "server too old";
  }
  return "";
}

// Members are initialised in the order they are declared, so cells must stay below lib, compat and
// state, which it reads. It also keeps the address of compat, so a copied fixture would still
// point at the first one's.
struct CloudRoutes {
  seam_test::SeamLibrary lib;
  seam_test::ManualWait manual;
  FakeCloud cloud;
  cloud::ServerCompatState compat;
  std::shared_ptr<cloud::CloudState> state = std::make_shared<cloud::CloudState>();
  seam::ApiCells cells = [&] {
    seam::ApiCells c{lib.cell, CloudStateCell(), &compat};
    c.cloud.set(state);
    return c;
  }();

  // Tests expect "Bearer token-1" from this account; just the address differs between standings.
  cloud::CloudSignIn account(std::string base_url) const {
    return cloud::CloudSignIn{std::move(base_url), "ana@example.org", "Ana", "user-1", "token-1", std::nullopt};
  }

  // Signs in as `reach` says and scripts what every route of the test answers with `reply` (a
  // refused sign-in answers 401 instead).
  void stand(Reach reach, std::string_view method, std::string_view cloud_path, FakeReply reply) {
    const std::string path = "/api/v1" + std::string(cloud_path);
    switch (reach) {
      // Returns before the sign-in at the end, which is what leaves the computer signed out.
      case Reach::signed_out:
        cloud.on(method, path, reply);
        return;
      case Reach::offline:
        cloud::set_signed_in_state(*state, account("http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) +
                                            "/api/v1"),
                            false);
        return;
      case Reach::too_old:
        cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"1.0.0"})"));
        // The release is fetched here, before the test's own request, so that compat already knows
        // it when the handler looks.
        compat.start_release_check_base(cloud.base_url());
        cloud::fetch_server_health(compat);
        cloud.on(method, path, reply);
        break;
      case Reach::refused:
        cloud.on(method, path, FakeReply::json(401, R"({"error":"expired"})"));
        break;
      case Reach::signed_in:
        cloud.on(method, path, reply);
        break;
    }
    cloud::set_signed_in_state(*state, account(cloud.base_url()), false);
  }

  // The query is given without its question mark: "q=lon" reaches the cloud as "?q=lon".
  shell::SchemeResponse ask(std::string method, std::string path, std::string query = {}, std::string body = {}) {
    seam::ApiRequest request{std::move(method), std::move(path), std::move(query),
                             std::vector<std::uint8_t>(body.begin(), body.end()), false};
    return seam::answer_api_request(request, cells, manual.wait());
  }

  cloud::AuthState auth_state() const { return cloud::cloud_state_snapshot(*state).auth_state; }
  std::string stored_auth_state() {
    return lib.with([](corvale_core::db::Connection& c) {
      // COALESCE makes a missing row and an empty value look the same.
      return testkit::query_text(c, "SELECT COALESCE((SELECT value FROM settings WHERE key = 'cloud_auth_state'), '')");
    });
  }
};

inline std::string body_of(const shell::SchemeResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

}  // namespace corvale_desktop::cloud_routes_test
