// The "api" scheme handler: the roads, the library wait on a manual clock, the poisoned lock, the
// body limit and the answers of paths outside the table.

#include "seam/handler.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "seam_library.hpp"
#include "testkit/library_seed.hpp"

namespace {

using namespace corvale_desktop;
using namespace corvale_desktop::seam;
using seam_test::ManualWait;
using seam_test::SeamLibrary;

// The body is given as text and copied into bytes. The closing false leaves body_too_large unset,
// so a request built here is not refused for its size; the 413 answer is reached through
// api_request_from_scheme instead.
ApiRequest request(std::string method, std::string path, std::string query = {}, std::string body = {}) {
  return ApiRequest{std::move(method), std::move(path), std::move(query),
                    std::vector<std::uint8_t>(body.begin(), body.end()), false};
}

std::string body_text(const shell::SchemeResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

struct HandlerTest : ::testing::Test {
  SeamLibrary lib;
  ManualWait manual;
  // Members are built in the order they are declared, and this one is made from lib.cell, so lib
  // has to stay above it.
  ApiCells cells{lib.cell, CloudStateCell()};

  shell::SchemeResponse ask(ApiRequest r) { return answer_api_request(r, cells, manual.wait()); }
};

TEST_F(HandlerTest, AnswersPathsOutsideTheTableWithTheFixedAnswersAndCors) {
  // The cloud routes look the session up before they look at the sign-in.
  lib.with([](corvale_core::db::Connection& c) { testkit::seed_session(c, "s", {{"cloud_id", "c-s"}}); });
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  // The rows pin the order of the checks. Outside /api/v1 even OPTIONS gets 404, while under the
  // prefix it gets 204. Where no route matches, GET /api/v1/nothing/here gets 404 but DELETE
  // /api/v1/nothing gets 501. The last four rows reach routes that need the cloud, and the same
  // sign-in text comes with 503 for the radar and with 400 for the summary.
  const Case cases[] = {
      {"OPTIONS", "/api/v1/sessions", 204, ""},
      {"OPTIONS", "/index.html", 404, R"({"error":"Not available on this computer"})"},
      {"GET", "/index.html", 404, R"({"error":"Not available on this computer"})"},
      {"GET", "/api", 404, R"({"error":"Not available on this computer"})"},
      {"GET", "/api/v2/sessions", 404, R"({"error":"Not available on this computer"})"},
      {"GET", "/api/v1", 404, R"({"error":"Not available on this computer"})"},
      {"POST", "/api/v1", 501, R"({"error":"Editing is not available on this computer yet."})"},
      {"OPTIONS", "/api/v1", 204, ""},
      {"GET", "/api/v1/nothing/here", 404, R"({"error":"Not available on this computer"})"},
      {"DELETE", "/api/v1/nothing", 501, R"({"error":"Editing is not available on this computer yet."})"},
      {"POST", "/api/v1/driver-inputs/x", 400, R"({"error":"Available after this session has synced to the cloud."})"},
      {"GET", "/api/v1/weather/radar", 503, R"({"error":"Sign in to the cloud on this computer to use this."})"},
      {"POST", "/api/v1/sessions/s/fetch-weather", 503,
       R"({"code":"weather_offline","error":"The measured weather shows when this computer is online and signed in."})"},
      {"POST", "/api/v1/sessions/s/summary", 400, R"({"error":"Sign in to the cloud on this computer to use this."})"},
  };
  for (const auto& c : cases) {
    const auto response = ask(request(c.method, c.path));
    SCOPED_TRACE(c.method + " " + c.path);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(body_text(response), c.body);
    // Both headers are expected on every row, also on the 204 answers whose body is empty.
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
  }
}

TEST_F(HandlerTest, ThePrefixTestLooksAtSevenBytesOnly) {
  // The prefix "/api/v1" is seven bytes long and no slash is asked for after it. Dropping seven
  // bytes from "/api/v10/x" leaves "0/x", dropping them from "/api/v1" leaves nothing and gives
  // "/", and the six bytes of "/api/v" are too short to match.
  EXPECT_EQ(route_path_of("/api/v1sessions"), "sessions");
  EXPECT_EQ(route_path_of("/api/v10/x"), "0/x");
  EXPECT_EQ(route_path_of("/api/v1"), "/");
  EXPECT_FALSE(route_path_of("/api/v"));
  EXPECT_EQ(ask(request("GET", "/api/v1drivers")).status, 200);  // routed like /api/v1/drivers
}

TEST_F(HandlerTest, ARadarFrameRefusedStaysJson) {
  const auto response = ask(request("GET", "/api/v1/weather/radar/frames/0123456789abcdef0123456789abcdef.png"));
  // The path ends in .png, but a refusal has to be labelled as the JSON it is, and it carries no
  // Cache-Control header that would let it be kept like a frame.
  EXPECT_EQ(response.status, 503);
  EXPECT_EQ(response.header("Content-Type"), "application/json");
  EXPECT_FALSE(response.header("Cache-Control"));
}

TEST_F(HandlerTest, RefusesABodyPastTheLimitWithoutRoutingIt) {
  shell::SchemeRequest big;
  big.method = "POST";
  big.uri = "api://localhost/api/v1/tire-makes";
  // One byte more than the limit is the smallest body that must be refused.
  big.body.assign(shell::kMaxSchemeRequestBody + 1, 'x');
  const ApiRequest parts = api_request_from_scheme(std::move(big));
  EXPECT_TRUE(parts.body_too_large);
  // The conversion drops the bytes and keeps only the flag, so the handler has to answer 413 from
  // body_too_large; the body alone looks like an empty one.
  EXPECT_TRUE(parts.body.empty());
  const auto response = ask(parts);
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(body_text(response), R"({"error":"The request body is too large."})");
  EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
}

TEST(ApiRequests, TakeThePathAsItArrived) {
  // The escape stays as it is. Decoded, a%2Fb would become a/b and add a segment to the path,
  // which would then match other routes.
  EXPECT_EQ(raw_path_of("api://localhost/api/v1/drivers/a%2Fb?x=1"), "/api/v1/drivers/a%2Fb");
  EXPECT_EQ(raw_path_of("api://localhost"), "/");
  EXPECT_EQ(raw_path_of("api://localhost?x"), "/");
  EXPECT_EQ(raw_path_of("/api/v1/x?y"), "/api/v1/x");
  shell::SchemeRequest r;
  r.method = "PATCH";
  r.uri = "api://localhost/api/v1/sessions/%41?q=1";
  // The path here is already decoded (%41 is "A") and differs from the uri on purpose: the result
  // below shows that the path is cut from the uri and this field is not used for it.
  r.path = "/api/v1/sessions/A";
  r.query = "q=1";
  r.body = {'{', '}'};
  const auto parts = api_request_from_scheme(std::move(r));
  EXPECT_EQ(parts.method, "PATCH");
  EXPECT_EQ(parts.path, "/api/v1/sessions/%41");
  EXPECT_EQ(parts.query, "q=1");
  EXPECT_EQ(parts.body.size(), 2u);
}

TEST(LibraryWait, AnswersNotOpenAfterFiveSecondsOnTheClock) {
  ManualWait manual;
  // Nothing sets this cell, so the wait runs to its end: 100 sleeps of 50 ms make the 5000 ms.
  LibraryCell empty;
  const auto answer =
      answer_seam_request_guarded(request("GET", "/api/v1/drivers"), empty, manual.wait());
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.text(), R"({"error":"The library is not open yet."})");
  EXPECT_EQ(manual.sleeps, 100);  // every 50 ms for 5 seconds
}

TEST(LibraryWait, AnswersAsSoonAsTheLibraryOpens) {
  SeamLibrary lib;
  ManualWait manual;
  LibraryCell cell;
  // The hook runs as part of a sleep and fills the cell during the third one. The final count of 3
  // shows that the cell is looked at again after that sleep and no further one follows. The
  // OPTIONS request waits as well, although its answer needs no data.
  manual.on_sleep = [&] {
    if (manual.sleeps == 3) cell.set(lib.library);
  };
  const auto answer = answer_seam_request_guarded(request("OPTIONS", "/api/v1/x"), cell, manual.wait());
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(manual.sleeps, 3);
}

// A route that opens a transaction, writes and then fails unexpectedly.
SeamAnswer failing_router(corvale_core::db::Connection& c, std::string_view, std::string_view, std::string_view,
                          std::span<const std::uint8_t>) {
  (void)c.execute("BEGIN");
  (void)c.execute("INSERT INTO settings (key, value) VALUES ('written', 'yes')");
  // Thrown with the transaction still open and a row written, so the caller has to both turn the
  // exception into an answer and undo the write.
  throw std::runtime_error("route bug");
}

// A route that leaves its transaction open and answers.
SeamAnswer forgetful_router(corvale_core::db::Connection& c, std::string_view, std::string_view, std::string_view,
                            std::span<const std::uint8_t>) {
  (void)c.execute("BEGIN");
  (void)c.execute("INSERT INTO settings (key, value) VALUES ('forgotten', 'yes')");
  // This is a normal return, so the cleanup of the open transaction cannot depend on an exception.
  return answer_no_content();
}

TEST(LibraryWait, AnUnexpectedFailureIsAnsweredAndLaterRequestsFindTheLibraryUnavailable) {
  SeamLibrary lib;
  ManualWait manual;
  // The capture has to exist before the request, since the failure is logged while it is being
  // answered.
  corvale_core::log::Capture capture;
  const auto failed = answer_seam_request_guarded(request("GET", "/api/v1/x"), lib.cell, manual.wait(), failing_router);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.text(), R"({"error":"The library could not answer this request."})");
  const auto panics = capture.with_message("the seam panicked while answering a request");
  // An assertion that stops the test, because the next line indexes the first entry.
  ASSERT_EQ(panics.size(), 1u);
  EXPECT_EQ(panics[0].field("panic"), "route bug");

  // The same cell with the default router: the route is a good one now, yet the earlier failure
  // under the lock still decides the answer. The text differs from the first 500, which tells the
  // failing request from those after it.
  const auto later = answer_seam_request_guarded(request("GET", "/api/v1/drivers"), lib.cell, manual.wait());
  EXPECT_EQ(later.status, 500);
  EXPECT_EQ(later.text(), R"({"error":"The library is not available."})");
  // Nothing of the failed route stayed: its transaction was rolled back.
  auto reopened = corvale_core::library::open_library(lib.dir / "library.sqlite").value();
  EXPECT_EQ(testkit::query_int(reopened, "SELECT count(*) FROM settings WHERE key = 'written'"), 0);
}

TEST(LibraryWait, ATransactionARouteLeavesOpenIsRolledBack) {
  SeamLibrary lib;
  ManualWait manual;
  const auto answer =
      answer_seam_request_guarded(request("PUT", "/api/v1/x"), lib.cell, manual.wait(), forgetful_router);
  EXPECT_EQ(answer.status, 204);
  // Being able to take the library again shows that a forgotten transaction, unlike a thrown
  // exception, does not make it unavailable.
  lib.with([](corvale_core::db::Connection& c) {
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(testkit::query_int(c, "SELECT count(*) FROM settings WHERE key = 'forgotten'"), 0);
  });
}

// The library the deferred router's body takes the lock of.
const corvale_core::library::LibraryConnection* deferred_library = nullptr;

// A route that reads under the lock and leaves its body for after it: the body takes the lock
// again, which fails while this thread still holds it, and comes in two parts.
SeamAnswer deferred_router(corvale_core::db::Connection& c, std::string_view, std::string_view, std::string_view,
                           std::span<const std::uint8_t>) {
  const std::int64_t read = testkit::query_int(c, "SELECT 7");
  SeamAnswer answer{200, {}, {}, {}};
  // The function runs after this router has returned, so it captures the value read by copy; a
  // reference to the local would dangle.
  answer.body_after_lock = std::make_shared<const std::function<SeamBody()>>([read] {
    const std::int64_t again = corvale_core::library::with_library_lock(*deferred_library, [](auto& c) {
                                 return testkit::query_int(c, "SELECT 8");
                               }).value();
    // The body has a first part of bytes, "7,", and a list of further text parts, here just "8".
    // Read as a whole they give "7,8", which is 3 bytes.
    const std::string head = std::to_string(read) + ",";
    return SeamBody{{head.begin(), head.end()}, {std::to_string(again)}};
  });
  return answer;
}

TEST(LibraryWait, ABodyLeftForAfterTheLockIsMadeOnceTheLockIsReleased) {
  SeamLibrary lib;
  ManualWait manual;
  // The router's fixed parameters leave no room for the library, so it is passed through this
  // pointer. It must be set before the request and cleared while lib still lives.
  deferred_library = lib.library.get();
  const auto answer =
      answer_seam_request_guarded(request("GET", "/api/v1/x"), lib.cell, manual.wait(), deferred_router);
  deferred_library = nullptr;
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.whole_text(), "7,8");
  // The guarded call has already run the function and cleared it, so whoever receives the answer
  // finds a finished body and needs no lock.
  EXPECT_EQ(answer.body_after_lock, nullptr);
  const auto response = build_seam_http_response(answer, "application/json");
  EXPECT_EQ(response.body_size(), 3U);
  EXPECT_EQ(response.whole_body(), "7,8");
  // The library stays available: nothing failed under its lock.
  EXPECT_EQ(lib.with([](corvale_core::db::Connection& c) { return testkit::query_int(c, "SELECT 1"); }), 1);
}

}  // namespace
