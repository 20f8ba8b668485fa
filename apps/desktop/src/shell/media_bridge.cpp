#include "shell/media_bridge.hpp"

#include "base/log.hpp"
#include "shell/byte_range.hpp"

#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <sys/random.h>

#include <array>
#include <istream>
#include <sstream>
#include <thread>
#include <vector>

namespace corvale_desktop::shell {

namespace {

using asio::ip::tcp;

constexpr std::string_view kTarget = "corvale_desktop::shell";
constexpr std::size_t kMaxHead = 16 * 1024;

std::string random_secret() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) throw std::runtime_error("getrandom failed");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Status";
  }
}

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(tcp::socket s, const SchemeHandler& h, const std::string& prefix, const std::string& host)
      : socket(std::move(s)), handler(h), secret_prefix(prefix), expected_host(host), head(kMaxHead) {}

  tcp::socket socket;
  const SchemeHandler& handler;
  const std::string& secret_prefix;
  const std::string& expected_host;
  asio::streambuf head;
  std::string out_head;
  std::vector<std::uint8_t> out_body;

  void read_request() {
    asio::async_read_until(socket, head, "\r\n\r\n",
                           [self = shared_from_this()](std::error_code ec, std::size_t n) {
                             if (!ec) self->take_request(n);
                           });
  }

  void take_request(std::size_t n) {
    std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(n));
    head.consume(n);
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    SchemeRequest request;
    std::string target, version;
    std::istringstream(line) >> request.method >> target >> version;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) break;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers.emplace_back(line.substr(0, colon), value);
    }
    if (request.header("Host") != expected_host || !target.starts_with(secret_prefix)) {
      return answer(SchemeResponse::text(404, "text/plain; charset=utf-8", "Not found."), request.method);
    }
    if (request.method != "GET" && request.method != "HEAD") {
      return answer(SchemeResponse::text(405, "text/plain; charset=utf-8", "Method not allowed."), request.method);
    }
    std::string rest = target.substr(secret_prefix.size() - 1);  // keeps the "/" before the path
    if (const auto q = rest.find('?'); q != std::string::npos) {
      request.query = rest.substr(q + 1);
      rest.resize(q);
    }
    auto path = percent_decode(rest);
    if (!path) return answer(SchemeResponse::text(400, "text/plain; charset=utf-8", "Bad request."), request.method);
    request.path = *path;
    request.uri = "media://localhost" + rest;
    const std::string method = request.method;
    handler(std::move(request), [self = shared_from_this(), method](SchemeResponse response) {
      asio::post(self->socket.get_executor(),
                 [self, method, response = std::move(response)]() mutable { self->answer(std::move(response), method); });
    });
  }

  void answer(SchemeResponse response, const std::string& method) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
      if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
      if (find_header({{name, value}}, "Content-Length")) has_length = true;
      text += name + ": " + value + "\r\n";
    }
    if (!has_length) text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += "\r\n";
    out_head = std::move(text);
    out_body = method == "HEAD" ? std::vector<std::uint8_t>{} : std::move(response.body);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(out_head), asio::buffer(out_body)};
    asio::async_write(socket, buffers, [self = shared_from_this()](std::error_code ec, std::size_t) {
      if (!ec) self->read_request();  // keep the connection for the player's next range
    });
  }
};

}  // namespace

struct MediaBridge::Impl {
  explicit Impl(SchemeHandler h) : handler(std::move(h)), acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    port = acceptor.local_endpoint().port();
    secret = random_secret();
    secret_prefix = "/" + secret + "/";
    host = "127.0.0.1:" + std::to_string(port);
    accept();
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }

  ~Impl() {
    io.stop();
    for (auto& t : threads) t.join();
  }

  void accept() {
    acceptor.async_accept([this](std::error_code ec, tcp::socket socket) {
      if (!ec) std::make_shared<Connection>(std::move(socket), handler, secret_prefix, host)->read_request();
      else corvale_core::log::debug(kTarget, "a media connection could not be accepted; waiting for the next", {{"error", ec.message()}});
      accept();
    });
  }

  SchemeHandler handler;
  asio::io_context io;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  std::string secret;
  std::string secret_prefix;
  std::string host;
  std::vector<std::thread> threads;
};

MediaBridge::MediaBridge(SchemeHandler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}
MediaBridge::~MediaBridge() = default;

std::string MediaBridge::origin() const { return "http://" + impl_->host; }
std::string MediaBridge::base_address() const { return origin() + impl_->secret_prefix; }
std::uint16_t MediaBridge::port() const { return impl_->port; }

}  // namespace corvale_desktop::shell
