#pragma once

// A fake cloud account service on 127.0.0.1, for tests: an HTTP server whose answers are scripted
// per route (method and path), and which records every request it receives.
//
//   testkit::FakeCloud cloud;                                   // listens on a free loopback port
//   cloud.on("POST", "/api/v1/auth/login", testkit::FakeReply::json(200, R"({"access_token":...})"));
//   cloud.on("GET", "/api/v1/health", testkit::FakeReply::status(503).retry_after("7"));
//   ... cloud.base_url() is "http://127.0.0.1:<port>/api/v1" ...
//   cloud.requests();                                           // what arrived, in order
//
// A route holds a queue of replies: each request takes the next one, and the last one stays for
// every later request. A request to a route without a script is answered 404 with an empty body.
//
// Bodies can be sent whole (with their length), in chunks, cut in the middle (the announced length
// is never reached and the connection closes), or stalled: a stalled reply waits before its status
// line, or after its first part, until `release_stalls` or the server's end. Nothing here ever
// listens on or sends to another address than 127.0.0.1.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testkit {

struct FakeReply {
  enum class Body {
    whole,        // Content-Length and the whole body
    chunked,      // Transfer-Encoding: chunked, one chunk per part of `chunks`
    cut,          // the first half of the body, under the whole body's length, then the close
    stall_head,   // nothing at all until released; then the reply as `whole`
    stall_body,   // the status, the headers and the first half of the body; the rest after release
  };

  std::uint16_t status_code = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::string> chunks;  // for Body::chunked
  Body mode = Body::whole;

  static FakeReply status(std::uint16_t code);
  // A JSON body with "Content-Type: application/json".
  static FakeReply json(std::uint16_t code, std::string body);
  static FakeReply text(std::uint16_t code, std::string body);

  FakeReply& header(std::string name, std::string value);
  // "Date: <http date>", such as "Sun, 06 Nov 1994 08:49:37 GMT".
  FakeReply& date(std::string http_date) { return header("Date", std::move(http_date)); }
  FakeReply& retry_after(std::string value) { return header("Retry-After", std::move(value)); }
  FakeReply& in_chunks(std::vector<std::string> parts);
  FakeReply& cut_in_the_middle();
  FakeReply& stall_before_head();
  FakeReply& stall_in_body();
};

// One request as the fake received it.
struct ReceivedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the path with its query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class FakeCloud {
 public:
  // Starts listening on a free port of 127.0.0.1; the routes' paths begin with `base_path`, which
  // base_url() ends with.
  explicit FakeCloud(std::string base_path = "/api/v1");
  ~FakeCloud();
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" followed by the base path.
  std::string base_url() const;

  // Replaces the route's replies with this one.
  void on(std::string_view method, std::string_view path, FakeReply reply);
  // Adds a reply to the route's queue.
  void then(std::string_view method, std::string_view path, FakeReply reply);

  // Answers every request of the route with what the responder makes of it (called on the
  // server's thread, one request at a time per connection); it takes the place of scripted replies.
  using Responder = std::function<FakeReply(const ReceivedRequest&)>;
  void respond(std::string_view method, std::string_view path, Responder responder);

  std::vector<ReceivedRequest> requests() const;
  // The requests of one route, in order.
  std::vector<ReceivedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Lets every stalled reply go on.
  void release_stalls();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A loopback port on which nothing listens: a connection to it is refused at once.
std::uint16_t closed_loopback_port();

// A loopback listener that takes every connection and never sends a byte: a plain request to it
// waits for its answer forever, and a TLS request never gets past its handshake.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace testkit
