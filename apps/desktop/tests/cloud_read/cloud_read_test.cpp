/*
 * Runs the gated and the cancellable cloud reads against a fake cloud on this computer and checks
 * what each answer, failure or stop turns into. Each test first lets a release check succeed,
 * because the reads go through the compatibility state it fills. The fake cloud's list of requests
 * then shows whether a read was sent at all, which the result alone cannot tell.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "cloud/read.hpp"
#include "cloud/server_check.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop {
namespace {

using namespace corvale_desktop::cloud;

using namespace std::chrono_literals;
using testkit::FakeCloud;
using testkit::FakeReply;
namespace json = corvale_core::json;

// A release check that lets every request through.
void agree_on_release(cloud::ServerCompatState& compat, FakeCloud& cloud) {
  // The order matters: the health answer must be in place and the base address set before the
  // fetch, which asks that address.
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
  compat.start_release_check_base(cloud.base_url());
  cloud::fetch_server_health(compat);
}

// `path` is given without "/api/v1", which the base address already carries: "/tracks/1/corners"
// reaches the route registered as "/api/v1/tracks/1/corners".
http::Request get(const FakeCloud& cloud, std::string_view path) {
  return {"GET", cloud.base_url() + std::string(path), {}, {}, {}};
}

TEST(GatedCloudRead, EveryAnswerBecomesARecordOrOneError) {
  struct Case {
    FakeReply reply;
    std::string expected;  // the decoded document's compact text, or the error's text
    bool decoded;
  };
  // The byte 0xFF can never occur in UTF-8. The expected text has the replacement character U+FFFD
  // (EF BF BD) in its place, so one bad byte does not cost the whole document.
  const std::string bad_utf8 = "{\"a\":\"x\xff\"}";
  // Of the failing statuses, 401 and 404 are described by the number alone, while 500 also quotes
  // the body. An empty body and text after the document both count as not understood, even under
  // status 200.
  const std::vector<Case> cases{
      {FakeReply::json(200, R"( {"a":[1,2]} )"), R"({"a":[1,2]})", true},
      {FakeReply::json(200, bad_utf8), "{\"a\":\"x\xEF\xBF\xBD\"}", true},
      {FakeReply::json(401, R"({"error":"no"})"), "the cloud answered with status 401", false},
      {FakeReply::json(404, "{}"), "the cloud answered with status 404", false},
      {FakeReply::json(500, R"({"error":"boom"})"), R"(the cloud answered with status 500: {"error":"boom"})", false},
      {FakeReply::json(200, ""), "the cloud's response was not understood: ", false},
      {FakeReply::json(200, R"({"a":1} trailing)"), "the cloud's response was not understood: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.body);
    // A new cloud and state for each case, so no reply or release result carries over.
    FakeCloud cloud;
    cloud::ServerCompatState compat;
    agree_on_release(compat, cloud);
    cloud.on("GET", "/api/v1/tracks/1/corners", c.reply);
    auto read = cloud::get_cloud_json_gated<json::JsonValue>(compat, check_client(), get(cloud, "/tracks/1/corners"));
    ASSERT_EQ(read.has_value(), c.decoded) << (read ? "" : cloud::describe_cloud_read_error(read.error()));
    if (c.decoded) {
      EXPECT_EQ(json::write_value(*read), c.expected);
    } else {
      // Only the start is compared, because the parser's own words follow the colon.
      EXPECT_TRUE(cloud::describe_cloud_read_error(read.error()).starts_with(c.expected))
          << cloud::describe_cloud_read_error(read.error());
    }
  }
  // The reader's place in the text is part of the sentence.
  FakeCloud cloud;
  cloud::ServerCompatState compat;
  agree_on_release(compat, cloud);
  cloud.on("GET", "/api/v1/tracks/1/corners", FakeReply::json(200, "{\n  \"a\": tru }"));
  auto read =
      cloud::get_cloud_json_gated<json::JsonValue>(compat, check_client(), get(cloud, "/tracks/1/corners"));
  ASSERT_FALSE(read);
  const std::string text = cloud::describe_cloud_read_error(read.error());
  EXPECT_TRUE(text.starts_with("the cloud's response was not understood: ")) << text;
  EXPECT_NE(text.find(" at line 2 column "), std::string::npos) << text;
}

TEST(GatedCloudRead, FailuresWithoutAnAnswer) {
  cloud::ServerCompatState compat;
  FakeCloud cloud;
  agree_on_release(compat, cloud);

  // The gate refuses: a server too old for this program.
  FakeCloud old_cloud;
  cloud::ServerCompatState old_compat;
  // Release 1.0.0 is refused, where the 9.0.0 of the helper above is let through.
  old_cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"1.0.0"})"));
  old_compat.start_release_check_base(old_cloud.base_url());
  cloud::fetch_server_health(old_compat);
  auto refused = cloud::get_cloud_json_gated<json::JsonValue>(old_compat, check_client(), get(old_cloud, "/setup-fields"));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudReadError::NoAnswer>(refused.error().kind));
  EXPECT_EQ(cloud::describe_cloud_read_error(refused.error()), cloud::kReleaseMismatch);
  // The refusal comes before sending: the cloud never saw the request.
  EXPECT_TRUE(old_cloud.requests_to("GET", "/api/v1/setup-fields").empty());

  // Refused connection: no answer.
  const auto closed = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/v1";
  compat.start_release_check_base(closed);
  // Sent straight through the client, not the gated read, so the error is the connection's own and
  // not a refusal by the gate.
  auto unreached = cloud::describe_cloud_error(
      check_client().send({"GET", closed + "/x", {}, {}, {}}).error());
  EXPECT_TRUE(std::holds_alternative<cloud::CloudReadError::NoAnswer>(unreached.kind));

  // A body cut short under a 2xx: neither decoded nor taken for a status.
  compat.start_release_check_base(cloud.base_url());
  // The base pointed at the closed port just before, so the check is made again with the live
  // cloud; the gated reads below depend on it.
  cloud::fetch_server_health(compat);
  cloud.on("GET", "/api/v1/cut", FakeReply::json(200, R"({"long":"enough to be cut"})").cut_in_the_middle());
  auto cut = cloud::get_cloud_json_gated<json::JsonValue>(compat, check_client(), get(cloud, "/cut"));
  ASSERT_FALSE(cut);
  // Rules out only the status kind, since a 200 is no failure to report; which other kind it is
  // stays open.
  EXPECT_FALSE(std::holds_alternative<cloud::CloudReadError::Status>(cut.error().kind));
  // A body cut short under a failing status keeps the status.
  cloud.on("GET", "/api/v1/cut503", FakeReply::json(503, R"({"long":"enough to be cut"})").cut_in_the_middle());
  auto cut503 = cloud::get_cloud_json_gated<json::JsonValue>(compat, check_client(), get(cloud, "/cut503"));
  ASSERT_FALSE(cut503);
  const auto* status = std::get_if<cloud::CloudReadError::Status>(&cut503.error().kind);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->code, 503);
  // The status had arrived before the cut, so it is kept, and a note in brackets takes the place
  // of the partial body.
  EXPECT_TRUE(status->body.starts_with("(the body could not be read: ")) << status->body;
}

// Three moments for the flag: never set, set before the read, and set while the answer is awaited.
TEST(GatedCloudRead, TheCancellableClassReadStopsAtTheFlag) {
  FakeCloud cloud;
  cloud::ServerCompatState compat;
  agree_on_release(compat, cloud);
  cloud.on("GET", "/api/v1/sessions/5", FakeReply::json(200, R"({"class":"X30 Senior","id":"5"})"));
  corvale_core::runtime::StopFlag stop;
  auto read = cloud::get_cloud_json_cancellable(compat, check_client(), get(cloud, "/sessions/5"), stop);
  ASSERT_TRUE(std::holds_alternative<cloud::CloudClass>(read));
  EXPECT_EQ(std::get<cloud::CloudClass>(read).class_name, std::optional<std::string>("X30 Senior"));

  // Already set: nothing is sent.
  stop.request_stop();
  // The first read is still in the list under this same path; without clearing it the check for no
  // request would fail.
  cloud.clear_requests();
  EXPECT_TRUE(std::holds_alternative<cloud::ReadStopped>(
      cloud::get_cloud_json_cancellable(compat, check_client(), get(cloud, "/sessions/5"), stop)));
  EXPECT_TRUE(cloud.requests_to("GET", "/api/v1/sessions/5").empty());

  // Set while the cloud holds its answer back.
  stop.reset();
  cloud.on("GET", "/api/v1/sessions/6", FakeReply::json(200, R"({"class":"KZ2"})").stall_before_head());
  auto pending = std::async(std::launch::async, [&] {
    return cloud::get_cloud_json_cancellable(compat, check_client(), get(cloud, "/sessions/6"), stop);
  });
  while (cloud.requests_to("GET", "/api/v1/sessions/6").empty()) std::this_thread::sleep_for(1ms);
  // Set only once the cloud has the request, so the read is stopped while waiting and not before
  // sending.
  stop.request_stop();
  EXPECT_TRUE(std::holds_alternative<cloud::ReadStopped>(pending.get()));
  // Released after the read has returned, so the held answer cannot be what ended it.
  cloud.release_stalls();
}

}  // namespace
}  // namespace corvale_desktop
