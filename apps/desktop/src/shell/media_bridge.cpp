#include "shell/media_bridge.hpp"

#include "base/log.hpp"
#include "shell/byte_range.hpp"

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <thread>
#include <unordered_set>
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

SchemeResponse plain(int status, std::string_view text) {
  return SchemeResponse::text(status, "text/plain; charset=utf-8", text);
}

// The next line of a head without its CR LF or LF; false at the end.
bool next_line(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  const auto end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return true;
}

// Splits "a b c" into three words separated by single blanks.
bool three_words(std::string_view line, RequestHead& head) {
  const auto first = line.find(' ');
  if (first == std::string_view::npos) return false;
  const auto second = line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return false;
  head.method = line.substr(0, first);
  head.target = line.substr(first + 1, second - first - 1);
  head.version = line.substr(second + 1);
  return !head.method.empty() && !head.target.empty() && !head.version.empty();
}

}  // namespace

std::optional<RequestHead> parse_request_head(std::string_view text) {
  RequestHead head;
  std::string_view line;
  if (!next_line(text, line) || !three_words(line, head)) return std::nullopt;
  while (next_line(text, line) && !line.empty()) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return head;
}

std::variant<SchemeRequest, SchemeResponse> media_request_from_head(RequestHead head, std::string_view secret_prefix,
                                                                    std::string_view host) {
  if (find_header(head.headers, "Host") != host || !head.target.starts_with(secret_prefix)) {
    return plain(404, "Not found.");
  }
  if (head.method != "GET" && head.method != "HEAD") return plain(405, "Method not allowed.");
  std::string rest = head.target.substr(secret_prefix.size() - 1);  // keeps the "/" before the path
  SchemeRequest request;
  if (const auto q = rest.find('?'); q != std::string::npos) {
    request.query = rest.substr(q + 1);
    rest.resize(q);
  }
  auto path = percent_decode(rest);
  if (!path) return plain(400, "Bad request.");
  request.method = std::move(head.method);
  request.path = std::move(*path);
  request.uri = "media://localhost" + rest;
  request.headers = std::move(head.headers);
  return request;
}

AcceptPacing::Retry AcceptPacing::failed() {
  const Retry retry{next_, !failing_};
  failing_ = true;
  next_ = std::min(next_ * 2, last_);
  return retry;
}

bool AcceptPacing::succeeded() {
  const bool ended = failing_;
  failing_ = false;
  next_ = first_;
  return ended;
}

struct MediaBridge::Impl : std::enable_shared_from_this<Impl> {
  struct Connection;

  Impl(SchemeHandler h, MediaBridgeLimits l)
      : handler(std::move(h)), limits(l), pacing(l.first_accept_retry, l.last_accept_retry) {}

  ~Impl() {
    if (thread.joinable()) thread.join();
  }

  // Opens the listening socket (close-on-exec) and starts the server's thread.
  void start() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "media listening socket");
    acceptor.assign(tcp::v4(), fd);
    acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.listen();
    port = acceptor.local_endpoint().port();
    secret_prefix = "/" + random_secret() + "/";
    host = "127.0.0.1:" + std::to_string(port);
    accept_next();
    thread = std::thread([this] { io.run(); });
  }

  // Closes the listening socket and every connection, and waits for the server's thread.
  void stop();

  // Waits for the next connection; take_connection decides whether there is room for it.
  void accept_next() {
    if (stopping) return;
    acceptor.async_wait(tcp::acceptor::wait_read,
                        [self = shared_from_this()](std::error_code ec) { self->take_connection(ec); });
  }

  void take_connection(std::error_code ec);

  // A slot is free, or can be freed because a connection that never presented the secret holds it.
  bool room_for_one_more();
  // Over the cap, closes the oldest open connection that never presented the secret.
  void make_room();

  // Accepting failed (usually: no file handle left): wait, longer each time, and log it once.
  void back_off(std::error_code ec) {
    const auto next = pacing.failed();
    if (next.report) {
      corvale_core::log::warn(kTarget, "media connections cannot be accepted; trying again at intervals",
                              {{"error", ec.message()}});
    }
    retry.expires_after(next.delay);
    retry.async_wait([self = shared_from_this()](std::error_code e) {
      if (!e) self->accept_next();
    });
  }

  void opened(Connection* c) {
    std::lock_guard lock(mutex);
    live.insert(c);
  }

  // Called from any thread as a connection ends.
  void closed(Connection* c) {
    {
      std::lock_guard lock(mutex);
      live.erase(c);
    }
    asio::post(io, [self = shared_from_this()] {
      if (!self->waiting_for_slot) return;
      self->waiting_for_slot = false;
      self->accept_next();
    });
  }

  SchemeHandler handler;
  MediaBridgeLimits limits;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::uint16_t port = 0;
  std::string secret_prefix;
  std::string host;
  std::thread thread;

  // The server's thread alone touches these.
  bool stopping = false;
  bool waiting_for_slot = false;
  AcceptPacing pacing;

  std::mutex mutex;  // guards `live`; a connection ends on any thread
  std::unordered_set<Connection*> live;
};

// One client connection: requests are read and answered one after the other (keep-alive); a
// connection that stays idle, or does not take its answer, for the idle time-out is closed. A
// refused request ends the connection after its answer. Until a request presents the secret, the
// connection lives for the secret time-out at most; after, it takes requests up to the request cap
// and for its lifetime. Its members are touched on the server's thread only.
struct MediaBridge::Impl::Connection : std::enable_shared_from_this<Connection> {
  using Clock = std::chrono::steady_clock;

  Connection(tcp::socket s, std::shared_ptr<Impl> owner)
      : socket(std::move(s)), timer(socket.get_executor()), impl(std::move(owner)), head(kMaxHead) {
    impl->opened(this);
  }
  ~Connection() { impl->closed(this); }

  tcp::socket socket;
  asio::steady_timer timer;
  std::shared_ptr<Impl> impl;
  asio::streambuf head;
  std::string out_head;
  std::vector<std::uint8_t> out_body;
  const Clock::time_point opened_at = Clock::now();
  bool presented_secret = false;
  std::size_t requests = 0;

  void close() {
    std::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    timer.cancel();
  }

  // The time after which the connection takes no more requests.
  Clock::time_point end_of_life() const {
    return opened_at + (presented_secret ? impl->limits.max_lifetime : impl->limits.secret_timeout);
  }

  bool takes_another_request() const {
    return presented_secret && requests < impl->limits.max_requests && Clock::now() < end_of_life();
  }

  void close_at(Clock::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([weak = weak_from_this()](std::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->close();
    });
  }

  void read_request() {
    close_at(std::min(Clock::now() + impl->limits.idle_timeout, end_of_life()));
    asio::async_read_until(socket, head, "\r\n\r\n", [self = shared_from_this()](std::error_code ec, std::size_t n) {
      self->timer.cancel();
      if (!ec) self->take_request(n);
    });
  }

  void take_request(std::size_t n) {
    ++requests;
    const std::string text(asio::buffers_begin(head.data()),
                           asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(n));
    head.consume(n);
    auto parsed = parse_request_head(text);
    if (!parsed) return answer(plain(400, "Bad request."), "GET", false);
    const std::string method = parsed->method;
    auto routed = media_request_from_head(std::move(*parsed), impl->secret_prefix, impl->host);
    if (auto* refused = std::get_if<SchemeResponse>(&routed))
      return answer(std::move(*refused), method, false);
    presented_secret = true;
    impl->handler(std::move(std::get<SchemeRequest>(routed)),
                  [self = shared_from_this(), method](SchemeResponse r) {
                    asio::post(self->socket.get_executor(), [self, method, r = std::move(r)]() mutable {
                      self->answer(std::move(r), method, self->takes_another_request());
                    });
                  });
  }

  // Writes the answer; the connection then waits for the next request, or tells the client it
  // ends ("Connection: close") and closes after the answer.
  void answer(SchemeResponse response, const std::string& method, bool keep_alive) {
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    bool has_length = false;
    for (const auto& [name, value] : response.headers) {
      if (name.find_first_of("\r\n") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) continue;
      if (find_header({{name, value}}, "Content-Length")) has_length = true;
      text += name + ": " + value + "\r\n";
    }
    if (!has_length) text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!keep_alive) text += "Connection: close\r\n";
    text += "\r\n";
    out_head = std::move(text);
    out_body = method == "HEAD" ? std::vector<std::uint8_t>{} : std::move(response.body);
    std::array<asio::const_buffer, 2> buffers{asio::buffer(out_head), asio::buffer(out_body)};
    close_at(Clock::now() + impl->limits.idle_timeout);
    asio::async_write(socket, buffers,
                      [self = shared_from_this(), keep_alive](std::error_code ec, std::size_t) {
                        self->timer.cancel();
                        if (ec) return;
                        if (keep_alive) {
                          self->read_request();  // keep the connection for the player's next range
                        } else {
                          self->close();
                        }
                      });
  }
};

// Closes the listening socket and every connection, and waits for the server's thread.
void MediaBridge::Impl::stop() {
  asio::post(io, [this] {
    stopping = true;
    std::error_code ignored;
    acceptor.close(ignored);
    retry.cancel();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex);
      for (Connection* c : live) {
        if (auto held = c->weak_from_this().lock()) open.push_back(std::move(held));
      }
    }
    for (auto& c : open) c->close();
    work.reset();
  });
  if (thread.joinable()) thread.join();
}

bool MediaBridge::Impl::room_for_one_more() {
  std::lock_guard lock(mutex);
  std::size_t open = 0;
  bool evictable = false;
  for (const Connection* c : live) {
    if (!c->socket.is_open()) continue;
    ++open;
    evictable = evictable || !c->presented_secret;
  }
  return open < limits.max_connections || evictable;
}

void MediaBridge::Impl::make_room() {
  std::shared_ptr<Connection> oldest;
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex);
    for (Connection* c : live) {
      if (!c->socket.is_open()) continue;
      ++open;
      if (c->presented_secret || (oldest && oldest->opened_at <= c->opened_at)) continue;
      if (auto held = c->weak_from_this().lock()) oldest = std::move(held);
    }
  }
  if (open > limits.max_connections && oldest) oldest->close();
}

// Takes a waiting connection when there is room for it; otherwise the next freed slot calls
// accept_next again, and the connection waits in the system's queue.
void MediaBridge::Impl::take_connection(std::error_code ec) {
  if (stopping || ec == asio::error::operation_aborted) return;
  if (ec) return back_off(ec);
  if (!room_for_one_more()) {
    waiting_for_slot = true;
    return;
  }
  const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ECONNABORTED || error == EPROTO) {
      return accept_next();
    }
    return back_off(std::error_code(error, std::generic_category()));
  }
  if (pacing.succeeded()) corvale_core::log::info(kTarget, "media connections are accepted again");
  tcp::socket socket(io);
  std::error_code assigned;
  socket.assign(tcp::v4(), fd, assigned);
  if (assigned) {
    ::close(fd);
  } else {
    std::make_shared<Connection>(std::move(socket), shared_from_this())->read_request();
    make_room();
  }
  accept_next();
}

MediaBridge::MediaBridge(SchemeHandler handler, MediaBridgeLimits limits)
    : impl_(std::make_shared<Impl>(std::move(handler), limits)) {
  impl_->start();
}

MediaBridge::~MediaBridge() { impl_->stop(); }

std::string MediaBridge::origin() const { return "http://" + impl_->host; }
std::string MediaBridge::base_address() const { return origin() + impl_->secret_prefix; }
std::uint16_t MediaBridge::port() const { return impl_->port; }

}  // namespace corvale_desktop::shell
