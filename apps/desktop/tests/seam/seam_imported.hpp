#pragma once

// A real library, possibly holding one session imported from a logger file, and requests answered
// as the window's "api" scheme answers them: through the handler, its library wait and its lock.

#include <gtest/gtest.h>

#include <string>

#include "base/json/json.hpp"
#include "library/import/import.hpp"
#include "seam/handler.hpp"
#include "seam_library.hpp"
#include "testkit/import_files.hpp"
#include "testkit/library_seed.hpp"

namespace corvale_desktop::seam_test {

// The account the tests sign in as.
inline constexpr std::string_view kScope =
    R"({"base_url":"https://cloud.test/api/v1","account_user_id":"u1"})";

struct Answer {
  int status = 0;
  std::string body;

  corvale_core::json::JsonValue json() const { return corvale_core::json::parse_json_value(body).value(); }
  std::string error() const { return seam::seam_answer_error_text(body); }
};

// A library asked through the handler.
struct AskedLibrary {
  SeamLibrary lib;
  ManualWait manual;
  seam::ApiCells cells{lib.cell, CloudStateCell()};

  // Imports one recording; the new session's id.
  std::string import(const testkit::LapXrkSpec& spec, const std::string& name = "run.xrk") {
    const auto bytes = testkit::lap_xrk(spec);
    return lib.with([&](corvale_core::db::Connection& c) {
      auto outcome = corvale_core::library::import::import_session_file(
          c, bytes, corvale_core::library::import::hash_file_sha256_hex(bytes), {name, "/sessions/" + name});
      EXPECT_TRUE(outcome.has_value()) << (outcome ? "" : to_string(outcome.error()));
      return outcome ? corvale_core::to_string(outcome->session_id) : std::string();
    });
  }

  Answer ask(std::string method, std::string path, std::string query = {}, std::string body = {}) {
    seam::ApiRequest request{std::move(method), "/api/v1" + path, std::move(query),
                             std::vector<std::uint8_t>(body.begin(), body.end()), false};
    auto response = seam::answer_api_request(request, cells, manual.wait());
    return Answer{response.status, response.whole_body()};
  }

  std::string text(const std::string& sql) {
    return lib.with([&](corvale_core::db::Connection& c) { return testkit::query_text(c, sql); });
  }
  std::int64_t number(const std::string& sql) {
    return lib.with([&](corvale_core::db::Connection& c) { return testkit::query_int(c, sql); });
  }
  void run(const std::string& sql) {
    lib.with([&](corvale_core::db::Connection& c) { testkit::run_sql(c, sql); });
  }
};

// The same holding one imported session.
struct ImportedLibrary : AskedLibrary {
  std::string session_id;

  explicit ImportedLibrary(testkit::LapXrkSpec spec = {}) { session_id = import(spec); }
};

}  // namespace corvale_desktop::seam_test
