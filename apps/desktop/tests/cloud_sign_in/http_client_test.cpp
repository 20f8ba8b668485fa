#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud/http_client.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::http {
namespace {

using namespace std::chrono_literals;
using testkit::FakeCloud;
using testkit::FakeReply;

Client short_client(Redirects redirects = Redirects::follow) {
  return Client(ClientConfig{300ms, 600ms, redirects});
}

Request get(std::string url) { return Request{"GET", std::move(url), {}, {}, {}}; }

// Each way a request can fail before or while its answer comes, from real loopback peers.
TEST(HttpClientFailures, EachStageAndKindFromTheFake) {
  FakeCloud cloud;
  testkit::SilentListener silent;
  cloud.on("GET", "/api/v1/stall", FakeReply::json(200, "{}").stall_before_head());
  cloud.on("GET", "/api/v1/cut", FakeReply::json(200, R"({"a":"0123456789abcdef"})").cut_in_the_middle());
  cloud.on("GET", "/api/v1/slow-body", FakeReply::json(200, R"({"a":"0123456789abcdef"})").stall_in_body());
  const std::string refused = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/health";

  struct Case {
    std::string url;
    Stage stage;
    FailureKind kind;
    bool answered;
  };
  const Case cases[] = {
      {refused, Stage::connect, FailureKind::refused, false},
      {"https://127.0.0.1:" + std::to_string(silent.port()) + "/health", Stage::connect, FailureKind::connect_timeout,
       false},
      {cloud.base_url() + "/stall", Stage::send, FailureKind::timeout, false},
      {cloud.base_url() + "/cut", Stage::body, FailureKind::broken, true},
      {cloud.base_url() + "/slow-body", Stage::body, FailureKind::timeout, true},
      {"http://example.com/api/v1/health", Stage::build, FailureKind::invalid_request, false},
      {"ftp://127.0.0.1/health", Stage::build, FailureKind::invalid_request, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto sent = short_client().send(get(c.url));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().stage, c.stage);
    EXPECT_EQ(sent.error().kind, c.kind);
    EXPECT_EQ(sent.error().head.has_value(), c.answered);
    if (c.answered) {
      EXPECT_EQ(sent.error().head->status, 200);
    }
    EXPECT_EQ(sent.error().description.find("127.0.0.1"), std::string::npos) << sent.error().description;
    EXPECT_EQ(sent.error().is_connect(), c.stage == Stage::connect);
  }
  cloud.release_stalls();
}

// A server whose certificate authority this computer does not know: the handshake fails, as a TLS
// failure of the connect stage, and no request reaches the server.
TEST(HttpClientFailures, AnUnknownCertificateAuthorityFailsTheHandshake) {
  testkit::TlsFakeCloud cloud;
  auto sent = Client(ClientConfig{5s, 10s, Redirects::follow}).send(get(cloud.base_url() + "/health"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().stage, Stage::connect);
  EXPECT_EQ(sent.error().kind, FailureKind::tls);
  EXPECT_TRUE(sent.error().is_connect());
  EXPECT_FALSE(sent.error().head);
  EXPECT_TRUE(sent.error().description.starts_with("the secure connection failed: ")) << sent.error().description;
  EXPECT_EQ(sent.error().description.find("127.0.0.1"), std::string::npos) << sent.error().description;
  EXPECT_EQ(cloud.requests(), 0u);
}

// Refusing statuses are answers, with their headers and bodies; the client judges none of them.
TEST(HttpClientAnswers, StatusesHeadersAndBodiesComeAsSent) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/a", FakeReply::json(401, R"({"error":"bad token"})"));
  cloud.on("GET", "/api/v1/b", FakeReply::status(413));
  cloud.on("GET", "/api/v1/c", FakeReply::text(503, "later").retry_after("7").date("Sun, 06 Nov 1994 08:49:37 GMT"));
  cloud.on("GET", "/api/v1/d", FakeReply::status(200).header("Content-Type", "text/plain").in_chunks({"ab", "", "cd", "e"}));
  cloud.on("POST", "/api/v1/e", FakeReply::json(200, R"({"ok":true})"));

  auto a = short_client().send(get(cloud.base_url() + "/a"));
  ASSERT_TRUE(a) << a.error().description;
  EXPECT_EQ(a->head.status, 401);
  EXPECT_EQ(a->body, R"({"error":"bad token"})");
  auto b = short_client().send(get(cloud.base_url() + "/b"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->head.status, 413);
  auto c = short_client().send(get(cloud.base_url() + "/c"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->head.status, 503);
  EXPECT_EQ(c->head.header("retry-after"), "7");
  EXPECT_EQ(c->head.header("Date"), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(c->body, "later");

  std::vector<std::string> pieces;
  std::optional<std::uint16_t> head_status;
  auto d = short_client().stream(
      get(cloud.base_url() + "/d"), [&](const Head& head) { head_status = head.status; },
      [&](std::string_view piece) {
        EXPECT_EQ(head_status, 200) << "the head comes before the first piece";
        pieces.emplace_back(piece);
        return true;
      });
  ASSERT_TRUE(d);
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  EXPECT_EQ(joined, "abcde");

  Request post{"POST", cloud.base_url() + "/e", {{"Content-Type", "application/json"}}, R"({"x":1})", {}};
  ASSERT_TRUE(short_client().send(post));
  const auto received = cloud.requests_to("POST", "/api/v1/e");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, R"({"x":1})");
  EXPECT_EQ(received[0].header("content-type"), "application/json");
}

// The check client's rule: a redirect is the answer. Others follow it.
TEST(HttpClientAnswers, RedirectsFollowedOrAnsweredByRule) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/old", FakeReply::status(302).header("Location", "/api/v1/new"));
  cloud.on("GET", "/api/v1/new", FakeReply::text(200, "here"));
  cloud.on("GET", "/api/v1/loop", FakeReply::status(302).header("Location", "/api/v1/loop"));
  cloud.on("GET", "/api/v1/away", FakeReply::status(302).header("Location", "ftp://127.0.0.1/x"));

  auto followed = short_client().send(get(cloud.base_url() + "/old"));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->head.status, 200);
  EXPECT_EQ(followed->body, "here");
  auto kept = short_client(Redirects::none).send(get(cloud.base_url() + "/old"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->head.status, 302);
  auto looping = short_client().send(get(cloud.base_url() + "/loop"));
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().stage, Stage::redirect);
  auto away = short_client().send(get(cloud.base_url() + "/away"));
  ASSERT_FALSE(away);
  EXPECT_EQ(away.error().stage, Stage::redirect);
}

// A request that began as plain http on loopback may be redirected to https or to plain http on a
// loopback host, never to plain http elsewhere (127.0.0.2 is not one of the loopback names).
TEST(HttpClientAnswers, ARedirectFromLoopbackHttpKeepsPlainHttpOnLoopback) {
  FakeCloud cloud;
  const std::string port = std::to_string(cloud.port());
  cloud.on("GET", "/api/v1/new", FakeReply::text(200, "here"));
  cloud.on("GET", "/api/v1/local",
           FakeReply::status(302).header("Location", "http://127.0.0.1:" + port + "/api/v1/new"));
  cloud.on("GET", "/api/v1/elsewhere",
           FakeReply::status(307).header("Location", "http://127.0.0.2:" + port + "/api/v1/new"));
  cloud.on("GET", "/api/v1/second-hop", FakeReply::status(302).header("Location", "/api/v1/elsewhere"));

  auto local = short_client().send(get(cloud.base_url() + "/local"));
  ASSERT_TRUE(local) << local.error().description;
  EXPECT_EQ(local->body, "here");
  for (const char* path : {"/elsewhere", "/second-hop"}) {
    SCOPED_TRACE(path);
    auto refused = short_client().send(get(cloud.base_url() + path));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, Stage::redirect);
    EXPECT_EQ(refused.error().description, "a redirect led to a refused address");
  }
}

// A header name or value with CR, LF or NUL would end its line early: the request is refused
// before anything is sent.
TEST(HttpClientAddresses, AHeaderThatWouldAddLinesIsNeverSent) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  const Headers refused[] = {
      {{"Authorization", "Bearer abc\r\nX-Injected: yes"}},
      {{"Authorization", "Bearer abc\nX-Injected: yes"}},
      {{"Authorization", "Bearer abc\rX"}},
      {{"Authorization", "Bearer abc" + std::string(1, '\0') + "X-Injected: yes"}},
      {{"X-Injected: yes\r\nAuthorization", "x"}},
  };
  for (const auto& headers : refused) {
    auto sent = short_client().send(Request{"GET", cloud.base_url() + "/health", headers, {}, {}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().stage, Stage::build);
    EXPECT_EQ(sent.error().kind, FailureKind::invalid_request);
  }
  EXPECT_TRUE(cloud.requests().empty());
  ASSERT_TRUE(short_client().send(
      Request{"GET", cloud.base_url() + "/health", {{"Authorization", "Bearer a.b-c_d~"}}, {}, {}}));
}

// The peak resident memory of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// A body past the request's bound is not read on: an announced length past it ends the request at
// its first piece, and a body without a length once the bytes read pass it.
TEST(HttpClientAnswers, ABodyPastItsBoundStopsTheRead) {
  FakeCloud cloud;
  constexpr std::uint64_t kBound = 1 << 20;
  cloud.on("GET", "/api/v1/announced", FakeReply::status(200).generated(256ULL << 20, true));
  cloud.on("GET", "/api/v1/unannounced", FakeReply::status(200).generated(256ULL << 20, false));
  cloud.on("GET", "/api/v1/fits", FakeReply::status(200).generated(kBound, false));
  const Client client(ClientConfig{5s, 120s, Redirects::follow});
  const std::uint64_t peak_before = peak_resident_bytes();
  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    Request request = get(cloud.base_url() + path);
    request.body_limit = kBound;
    auto sent = client.send(request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().stage, Stage::body);
    EXPECT_EQ(sent.error().kind, FailureKind::too_large);
    EXPECT_EQ(sent.error().description, "the answer is larger than 1048576 bytes");
    ASSERT_TRUE(sent.error().head);
    EXPECT_EQ(sent.error().head->status, 200);
  }
  EXPECT_LT(peak_resident_bytes() - peak_before, 32ULL << 20) << "the bodies were read past their bound";
  Request fitting = get(cloud.base_url() + "/fits");
  fitting.body_limit = kBound;
  auto fits = client.send(fitting);
  ASSERT_TRUE(fits) << fits.error().description;
  EXPECT_EQ(fits->body.size(), kBound);
}

// The client's end of the connection that each request to the route came on.
std::vector<int> client_ports(const FakeCloud& cloud, std::string_view path) {
  std::vector<int> ports;
  for (const auto& request : cloud.requests_to("GET", path)) ports.push_back(request.client_port);
  return ports;
}

// A client's requests to one host go on one kept connection; another host name, even at the same
// address, and another client each get a connection of their own.
TEST(HttpClientConnections, KeptPerClientAndHost) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  const std::string by_address = cloud.base_url() + "/health";
  const std::string by_name = "http://localhost:" + std::to_string(cloud.port()) + "/api/v1/health";
  const Client client = short_client();
  const Client copy = client;
  for (const std::string& url : {by_address, by_address, by_name, by_address, by_name}) {
    ASSERT_TRUE(client.send(get(url))) << url;
  }
  ASSERT_TRUE(copy.send(get(by_address)));
  ASSERT_TRUE(short_client().send(get(by_address)));
  const std::vector<int> ports = client_ports(cloud, "/api/v1/health");
  ASSERT_EQ(ports.size(), 7u);
  EXPECT_EQ(ports[1], ports[0]);
  EXPECT_NE(ports[2], ports[0]) << "another host name shares the connection";
  EXPECT_EQ(ports[3], ports[0]);
  EXPECT_EQ(ports[4], ports[2]);
  EXPECT_EQ(ports[5], ports[0]) << "a copy of the client keeps its connections";
  EXPECT_NE(ports[6], ports[0]) << "another client shares the connection";
  EXPECT_NE(ports[6], ports[2]) << "another client shares the connection";
}

// Several requests of one client go on one connection; once the server has stopped, the kept
// connection is found closed and the next request fails at once as refused, not after a time-out.
TEST(HttpClientConnections, OneConnectionUntilTheServerStops) {
  std::optional<FakeCloud> cloud(std::in_place);
  cloud->on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  cloud->on("POST", "/api/v1/sync/push", FakeReply::json(200, "{}"));
  const std::string base = cloud->base_url();
  const Client patient(ClientConfig{10s, 600s, Redirects::follow});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(patient.send(get(base + "/health")));
    ASSERT_TRUE(patient.send(Request{"POST", base + "/sync/push", {}, "{\"edits\":[]}", {}}));
  }
  EXPECT_EQ(cloud->connections(), 1u);
  cloud.reset();
  auto later = std::async(std::launch::async, [&] { return patient.send(get(base + "/health")); });
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready) << "the request waited on the closed connection";
  const auto result = later.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().stage, Stage::connect);
  EXPECT_EQ(result.error().kind, FailureKind::refused);
}

// A streamed body of `size` bytes of one letter, with the number of readers opened for it.
struct StreamedBody {
  std::uint64_t size;
  std::shared_ptr<int> opened = std::make_shared<int>(0);

  BodySource source() const {
    return BodySource{size, [size = size, opened = opened]() -> std::expected<BodyReader, std::string> {
                        ++*opened;
                        auto left = std::make_shared<std::uint64_t>(size);
                        return BodyReader([left](std::span<char> room) -> std::expected<std::size_t, std::string> {
                          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(*left, room.size()));
                          std::fill_n(room.begin(), n, 's');
                          *left -= n;
                          return n;
                        });
                      }};
  }
  Request post(std::string url) const {
    Request request{"POST", std::move(url), {{"Content-Type", "application/octet-stream"}}, {}, {}};
    request.body_source = source();
    return request;
  }
};

// Streamed bodies go on the client's kept connection with its other requests, one connection in all.
TEST(HttpClientConnections, StreamedBodiesShareTheKeptConnection) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  cloud.on("POST", "/api/v1/sessions/upload", FakeReply::json(201, "{}"));
  const Client patient(ClientConfig{10s, 600s, Redirects::follow});
  const StreamedBody body{300'000};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(patient.send(get(cloud.base_url() + "/health")));
    auto sent = patient.send(body.post(cloud.base_url() + "/sessions/upload"));
    ASSERT_TRUE(sent) << sent.error().description;
    EXPECT_EQ(sent->head.status, 201);
  }
  EXPECT_EQ(cloud.connections(), 1u);
  const auto uploads = cloud.requests_to("POST", "/api/v1/sessions/upload");
  ASSERT_EQ(uploads.size(), 3u);
  for (const auto& upload : uploads) EXPECT_EQ(upload.body, std::string(300'000, 's'));
}

// A kept connection that dies while a streamed body goes out on it: curl sends the body again
// from its start, from a fresh reader, on a new connection, and the server gets it whole.
TEST(HttpClientConnections, AStreamedBodyIsSentAgainWholeWhenItsKeptConnectionDies) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  cloud.on("POST", "/api/v1/sessions/upload", FakeReply::json(201, "{}"));
  testkit::CuttingRelay relay(cloud.port(), 64'000);  // the first connection dies 64 kB in: inside the body
  const std::string base = "http://127.0.0.1:" + std::to_string(relay.port()) + "/api/v1";
  const Client patient(ClientConfig{10s, 600s, Redirects::follow});
  ASSERT_TRUE(patient.send(get(base + "/health")));
  const StreamedBody body{1'000'000};
  auto sent = patient.send(body.post(base + "/sessions/upload"));
  ASSERT_TRUE(sent) << sent.error().description;
  EXPECT_EQ(sent->head.status, 201);
  EXPECT_TRUE(relay.cut());
  EXPECT_EQ(*body.opened, 2);
  std::vector<std::string> whole;
  for (const auto& upload : cloud.requests_to("POST", "/api/v1/sessions/upload")) {
    if (upload.complete) whole.push_back(upload.body);
  }
  EXPECT_EQ(whole, std::vector<std::string>{std::string(1'000'000, 's')});
}

// A stop raised while the server stalls ends the request as cancelled, long before its time-out;
// the client's next request goes on a new connection.
TEST(HttpClientCancel, StopEndsAStalledRequest) {
  FakeCloud cloud;
  cloud.on("GET", "/api/v1/stall", FakeReply::json(200, "{}").stall_before_head());
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, "{}"));
  corvale_core::runtime::StopFlag stop;
  Client patient(ClientConfig{10s, 600s, Redirects::follow});
  auto sent = std::async(std::launch::async, [&] { return patient.send(get(cloud.base_url() + "/stall"), &stop); });
  while (cloud.requests().empty()) std::this_thread::yield();
  stop.request_stop();
  ASSERT_EQ(sent.wait_for(5s), std::future_status::ready) << "the stop did not end the request";
  auto result = sent.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, FailureKind::cancelled);
  cloud.release_stalls();
  auto next = patient.send(get(cloud.base_url() + "/health"));
  ASSERT_TRUE(next) << next.error().description;
  EXPECT_EQ(next->head.status, 200);
  EXPECT_NE(client_ports(cloud, "/api/v1/health"), client_ports(cloud, "/api/v1/stall"));
}

// Huge time-outs saturate: the deadline is the clock's last instant and a request still goes out.
TEST(HttpClientDeadlines, HugeTimeoutsSaturate) {
  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(deadline_after(now, std::chrono::milliseconds::max()), std::chrono::steady_clock::time_point::max());
  EXPECT_EQ(deadline_after(now, 10s), now + 10s);
  EXPECT_EQ(deadline_after(now, -5s), now);

  FakeCloud cloud;
  cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"status":"ok"})"));
  Client unbounded(ClientConfig{std::chrono::milliseconds::max(), std::chrono::milliseconds::max(), Redirects::none});
  auto sent = unbounded.send(get(cloud.base_url() + "/health"));
  ASSERT_TRUE(sent) << sent.error().description;
  EXPECT_EQ(sent->head.status, 200);
}

TEST(HttpClientAddresses, HttpsOrLoopbackHttpOnly) {
  EXPECT_TRUE(check_address("https://cloud.example/api/v1"));
  EXPECT_TRUE(check_address("http://127.0.0.1:8080/api/v1"));
  EXPECT_TRUE(check_address("http://localhost/api/v1"));
  EXPECT_TRUE(check_address("http://[::1]:9/api/v1"));
  EXPECT_FALSE(check_address("http://cloud.example/api/v1"));
  EXPECT_FALSE(check_address("http://127.0.0.1.example/api/v1"));
  EXPECT_FALSE(check_address("cloud.example/api/v1"));
  EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
  EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
  EXPECT_EQ(status_with_reason(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace corvale_desktop::http
