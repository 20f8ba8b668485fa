#include "shell/media_bridge.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "shell/byte_range.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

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

// Idle connections beyond the cap hold no handle of ours: a new connection takes the place of the
// oldest one that has not presented the secret, so a real request is answered all the same.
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

// Answers ranges of a ten-byte file, as the media handler answers a player.
SchemeHandler ten_byte_file() {
  return [](SchemeRequest request, SchemeResponder respond) {
    const std::string file = "0123456789";
    const auto range = parse_byte_range(request.header("range"), file.size());
    const auto* part = std::get_if<ByteRange>(&range);
    if (!part) return respond(SchemeResponse::text(200, "video/mp4", file));
    auto response = SchemeResponse::text(206, "video/mp4", file.substr(part->first, part->length()));
    response.headers.emplace_back(
        "Content-Range", "bytes " + std::to_string(part->first) + "-" + std::to_string(part->last) + "/10");
    respond(std::move(response));
  };
}

std::string range_request(const MediaBridge& bridge, std::string_view range) {
  const std::string base = bridge.base_address().substr(bridge.origin().size());
  return "GET " + base + "clip.mp4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) +
         "\r\nRange: " + std::string(range) + "\r\n\r\n";
}

// A client on a raw socket. A read that gets nothing for 10 s gives up, so that a server that
// never answers fails the test instead of hanging it; no test measures time with it.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "client socket");
    const timeval guard{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &guard, sizeof guard);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "client connect");
    }
  }
  Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)), pending_(std::move(other.pending_)) {}
  Client& operator=(Client&&) = delete;
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }

  void send(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next answer: its head and the body its Content-Length announces; what came before the
  // connection ended or the guard ran out, when it ends early.
  std::string answer() {
    std::size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!receive()) return std::exchange(pending_, {});
    }
    head_end += 4;
    std::size_t length = 0;
    if (const auto at = pending_.find("Content-Length: "); at < head_end)
      length = std::stoul(pending_.substr(at + 16));
    while (pending_.size() < head_end + length) {
      if (!receive()) return std::exchange(pending_, {});
    }
    std::string whole = pending_.substr(0, head_end + length);
    pending_.erase(0, head_end + length);
    return whole;
  }

  // True when the server ends the connection with nothing more to read.
  bool closed_by_server() {
    char byte;
    const ssize_t n = ::recv(fd_, &byte, 1, 0);
    return pending_.empty() && (n == 0 || (n < 0 && errno == ECONNRESET));
  }

 private:
  bool receive() {
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    pending_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  std::string pending_;
};

bool closes_connection(const std::string& answer) {
  const auto head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  return head.find("\r\nConnection: close\r\n") != std::string::npos;
}

// A refused request (foreign host, wrong secret, another method, a bad head or path) is answered
// and the connection closed, even when it came after a good one; the idle time-out is far off.
TEST(MediaBridge, RefusedRequestsCloseTheConnection) {
  MediaBridge bridge(ten_byte_file(), {.idle_timeout = 1h});
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n";
  const std::string base = bridge.base_address().substr(bridge.origin().size());
  const std::vector<std::pair<std::string, int>> cases = {
      {"GET /x HTTP/1.1\r\n" + host + "\r\n", 404},
      {"GET " + base + "clip.mp4 HTTP/1.1\r\nHost: evil.example\r\n\r\n", 404},
      {"POST " + base + "clip.mp4 HTTP/1.1\r\n" + host + "\r\n", 405},
      {"GET " + base + "clip%2.mp4 HTTP/1.1\r\n" + host + "\r\n", 400},
      {"GARBAGE\r\n\r\n", 400},
  };
  for (const bool after_a_good_one : {false, true}) {
    for (const auto& [request, status] : cases) {
      Client client(bridge.port());
      if (after_a_good_one) {
        client.send(range_request(bridge, "bytes=0-3"));
        EXPECT_FALSE(closes_connection(client.answer())) << request;
      }
      client.send(request);
      const auto answer = client.answer();
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + std::to_string(status) + " ")) << request << answer;
      EXPECT_TRUE(closes_connection(answer)) << request << answer;
      EXPECT_TRUE(client.closed_by_server()) << request;
    }
  }
}

// A player asks for many ranges on one connection; the last request the cap allows is answered
// with "Connection: close", and the connection ends.
TEST(MediaBridge, APlayerKeepsItsConnectionUpToTheRequestCap) {
  MediaBridge bridge(ten_byte_file(), {.idle_timeout = 1h, .max_requests = 3});
  Client player(bridge.port());
  for (const auto& [range, body, last] :
       {std::tuple{"bytes=0-3", "0123", false}, std::tuple{"bytes=4-", "456789", false},
        std::tuple{"bytes=2-2", "2", true}}) {
    player.send(range_request(bridge, range));
    const auto answer = player.answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 206 Partial Content\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with(std::string("\r\n\r\n") + body)) << answer;
    EXPECT_EQ(closes_connection(answer), last) << answer;
  }
  EXPECT_TRUE(player.closed_by_server());
}

// A connection that never presents the secret (silent, or a head that never ends) is closed at the
// secret time-out, and a player's connection when it waits for a request past its lifetime; the
// idle time-out is far off.
TEST(MediaBridge, ConnectionsEndAtTheirLifetime) {
  MediaBridge strangers(ten_byte_file(), {.idle_timeout = 1h, .secret_timeout = 300ms});
  Client silent(strangers.port());
  Client slow(strangers.port());
  slow.send("GET /x HTTP/1.1\r\n");
  EXPECT_TRUE(silent.closed_by_server());
  EXPECT_TRUE(slow.closed_by_server());

  MediaBridge players(ten_byte_file(), {.idle_timeout = 1h, .max_lifetime = 300ms});
  Client player(players.port());
  player.send(range_request(players, "bytes=0-3"));
  EXPECT_TRUE(player.answer().ends_with("\r\n\r\n0123"));
  EXPECT_TRUE(player.closed_by_server());
}

// Other local processes hold connections that never present the secret: some sent a refused
// request, some half a head, some nothing, and no time-out comes to end them. The player already
// connected keeps its connection, a second player gets a slot of theirs, new clients are still
// accepted, and the server holds no more sockets than its cap.
TEST(MediaBridge, ServesItsPlayersWhileRefusedConnectionsAreHeld) {
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  ASSERT_GE(files.rlim_cur, 1'200u)
      << "this test holds 1,000 connections: raise the open file limit (ulimit -n)";
  for (const int attackers : {32, 1'000}) {
    SCOPED_TRACE(attackers);
    corvale_core::log::Capture capture;
    const MediaBridgeLimits limits{.idle_timeout = 1h, .secret_timeout = 1h};
    MediaBridge bridge(ten_byte_file(), limits);
    Client first_video(bridge.port());
    first_video.send(range_request(bridge, "bytes=0-3"));
    EXPECT_TRUE(first_video.answer().ends_with("\r\n\r\n0123"));

    std::vector<Client> held;
    held.reserve(static_cast<std::size_t>(attackers));
    for (int i = 0; i < attackers; ++i) {
      held.emplace_back(bridge.port());
      if (i % 3 == 0)
        held.back().send("GET /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge.port()) + "\r\n\r\n");
      if (i % 3 == 1) held.back().send("GET /x HTTP/1.1\r\n");
    }

    Client second_video(bridge.port());
    second_video.send(range_request(bridge, "bytes=4-7"));
    EXPECT_TRUE(second_video.answer().ends_with("\r\n\r\n4567"));
    first_video.send(range_request(bridge, "bytes=8-"));
    EXPECT_TRUE(first_video.answer().ends_with("\r\n\r\n89"));
    EXPECT_LE(server_sockets(bridge.port()).size(), limits.max_connections + 1);

    Client later(bridge.port());
    later.send(get_request(bridge));
    EXPECT_TRUE(later.answer().starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LE(server_sockets(bridge.port()).size(), limits.max_connections + 1);
    EXPECT_TRUE(bridge_events(capture).empty());
  }
}

// When every slot holds a connection that presented the secret, a new connection waits for one of
// them to end: it never takes a player's place.
TEST(MediaBridge, ANewConnectionNeverTakesAPlayersSlot) {
  MediaBridge bridge(ten_byte_file(), {.max_connections = 2, .idle_timeout = 1h});
  std::optional<Client> first(bridge.port());
  Client second(bridge.port());
  for (Client* player : {&*first, &second}) {
    player->send(range_request(bridge, "bytes=0-3"));
    EXPECT_TRUE(player->answer().ends_with("\r\n\r\n0123"));
  }
  Client newcomer(bridge.port());
  newcomer.send(range_request(bridge, "bytes=9-"));
  for (Client* player : {&*first, &second}) {
    player->send(range_request(bridge, "bytes=4-5"));
    EXPECT_TRUE(player->answer().ends_with("\r\n\r\n45"));
  }
  EXPECT_EQ(server_sockets(bridge.port()).size(), 3u);  // listening, and the two players

  first.reset();
  EXPECT_TRUE(newcomer.answer().ends_with("\r\n\r\n9"));
}

}  // namespace
}  // namespace corvale_desktop::shell
