#include "shell/media_bridge.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace corvale_desktop::shell {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

// One raw HTTP exchange on a fresh connection; the whole answer as text.
std::string exchange(std::uint16_t port, const std::string& request) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  asio::write(socket, asio::buffer(request));
  socket.shutdown(asio::ip::tcp::socket::shutdown_send);
  std::string answer;
  std::error_code ec;
  char chunk[4096];
  while (true) {
    const auto n = socket.read_some(asio::buffer(chunk), ec);
    answer.append(chunk, n);
    if (ec) break;
  }
  return answer;
}

TEST(MediaBridge, AnswersOnlyItsOwnSecretPathOnTheLoopbackHost) {
  std::mutex mutex;
  std::vector<SchemeRequest> seen;
  MediaBridge bridge([&](SchemeRequest request, SchemeResponder respond) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(request);
    }
    auto response = SchemeResponse::text(206, "video/mp4", "0123");
    response.headers.emplace_back("Content-Range", "bytes 0-3/10");
    respond(std::move(response));
  });
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  const std::string base = bridge.base_address().substr(bridge.origin().size());  // "/<secret>/"
  ASSERT_EQ(base.size(), 34u);

  const auto ok = exchange(bridge.port(), "GET " + base + "home/ana/My%20Clip.mp4 HTTP/1.1\r\n" + host +
                                               "Range: bytes=0-3\r\n\r\n");
  EXPECT_TRUE(ok.starts_with("HTTP/1.1 206 Partial Content\r\n")) << ok;
  EXPECT_NE(ok.find("Content-Range: bytes 0-3/10\r\n"), std::string::npos);
  EXPECT_TRUE(ok.ends_with("\r\n\r\n0123"));

  for (const std::string& refused : {
           "GET /wrong/home/ana/My%20Clip.mp4 HTTP/1.1\r\n" + host + "\r\n",
           "GET " + base + "x.mp4 HTTP/1.1\r\nHost: evil.example:80\r\n\r\n",
           "GET " + base + "x.mp4 HTTP/1.1\r\n\r\n",
       }) {
    EXPECT_TRUE(exchange(bridge.port(), refused).starts_with("HTTP/1.1 404 ")) << refused;
  }
  EXPECT_TRUE(exchange(bridge.port(), "POST " + base + "x.mp4 HTTP/1.1\r\n" + host + "\r\n").starts_with("HTTP/1.1 405 "));

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/home/ana/My Clip.mp4");
  EXPECT_EQ(seen[0].header("range"), "bytes=0-3");
}

SchemeHandler small_answer() {
  return [](SchemeRequest, SchemeResponder respond) { respond(SchemeResponse::text(200, "video/mp4", "0123")); };
}

std::string get_request(const MediaBridge& bridge) {
  const std::string base = bridge.base_address().substr(bridge.origin().size());
  return "GET " + base + "clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n\r\n";
}

// The descriptors of this process that are sockets of the server: bound to its port on our side
// (the clients' sockets have ports of their own).
std::vector<int> server_sockets(std::uint16_t port) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
    if (ntohs(local.sin_port) == port) found.push_back(fd);
  }
  return found;
}

std::vector<corvale_core::log::Event> bridge_events(const corvale_core::log::Capture& capture) {
  auto events = capture.events();
  std::erase_if(events, [](const auto& e) { return e.target != "corvale_desktop::shell"; });
  return events;
}

// Idle connections beyond the cap wait in the system's queue and hold no handle of ours; the idle
// ones are closed after the time-out, so a real request is answered all the same.
TEST(MediaBridge, MoreIdleConnectionsThanTheCapLeaveItAnswering) {
  corvale_core::log::Capture capture;
  MediaBridge bridge(small_answer(), {.max_connections = 4, .idle_timeout = 300ms});
  asio::io_context io;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 16; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::address_v4::loopback(), bridge.port()});
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_sockets(bridge.port()).size(), 5u);  // listening, and the 4 of the cap

  const auto answer = exchange(bridge.port(), get_request(bridge));
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("0123"));
  EXPECT_TRUE(bridge_events(capture).empty());
}

// When accepting fails (no file handle left), the server waits longer before each new try, up to
// a limit, and reports a run of failures once as it begins and once as it ends.
TEST(MediaBridge, AcceptFailuresBackOffAndAreReportedOnce) {
  AcceptPacing pacing(50ms, 400ms);
  struct Step {
    bool fails;
    std::chrono::milliseconds delay;  // after a failure
    bool report;
  };
  const std::vector<Step> steps = {{true, 50ms, true},   {true, 100ms, false}, {true, 200ms, false},
                                   {true, 400ms, false}, {true, 400ms, false}, {false, 0ms, true},
                                   {false, 0ms, false},  {true, 50ms, true},   {false, 0ms, true}};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].fails) {
      const auto retry = pacing.failed();
      EXPECT_EQ(retry.delay, steps[i].delay) << i;
      EXPECT_EQ(retry.report, steps[i].report) << i;
    } else {
      EXPECT_EQ(pacing.succeeded(), steps[i].report) << i;
    }
  }
}

// The listening socket and every accepted one are closed in the programs the process starts.
TEST(MediaBridge, ItsSocketsAreCloseOnExec) {
  MediaBridge bridge(small_answer());
  asio::io_context io;
  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), bridge.port()});
  std::this_thread::sleep_for(50ms);
  const auto ours = server_sockets(bridge.port());
  EXPECT_EQ(ours.size(), 2u);  // listening and accepted
  for (int fd : ours) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

TEST(MediaBridge, ReadsRequestHeads) {
  const auto head = parse_request_head("GET /s/a%20b.mp4?x=1 HTTP/1.1\r\nHost:  127.0.0.1:9 \r\nbroken\r\nRange: bytes=0-\r\n\r\n");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/s/a%20b.mp4?x=1");
  EXPECT_EQ(head->headers, (Headers{{"Host", "127.0.0.1:9"}, {"Range", "bytes=0-"}}));
  auto routed = media_request_from_head(*head, "/s/", "127.0.0.1:9");
  ASSERT_TRUE(std::holds_alternative<SchemeRequest>(routed));
  EXPECT_EQ(std::get<SchemeRequest>(routed).path, "/a b.mp4");
  EXPECT_EQ(std::get<SchemeRequest>(routed).query, "x=1");

  for (std::string_view bad : {"", "GET\r\n\r\n", "GET /s/x\r\n\r\n", "GET  /s/x HTTP/1.1\r\n\r\n"}) {
    EXPECT_EQ(parse_request_head(bad), std::nullopt) << bad;
  }
  auto nul = parse_request_head(std::string("GET /s/a.mp4\0.txt HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n", 49));
  ASSERT_TRUE(nul);
  auto refused = media_request_from_head(*nul, "/s/", "127.0.0.1:9");
  ASSERT_TRUE(std::holds_alternative<SchemeResponse>(refused));
  EXPECT_EQ(std::get<SchemeResponse>(refused).status, 400);
}

}  // namespace
}  // namespace corvale_desktop::shell
