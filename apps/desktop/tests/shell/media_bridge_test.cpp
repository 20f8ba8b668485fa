#include "shell/media_bridge.hpp"

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace corvale_desktop::shell {
namespace {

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

}  // namespace
}  // namespace corvale_desktop::shell
