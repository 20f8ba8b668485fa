#pragma once

// The web view's video player loads only http(s) and blob addresses, never a custom scheme, so the
// window also serves the "media" handler on a loopback address: 127.0.0.1, a port of the system's
// choice, and a secret path prefix drawn at start. Requests need that prefix and the loopback host;
// anything else is answered 404 without reaching the handler. GET and HEAD only.
//
// Any local user can connect to the port, so the server bounds what a connection may hold: at most
// `max_connections` at once, a connection idle or stalled for `idle_timeout` is closed, a refused
// request closes its connection after the answer, and a connection lives for `secret_timeout`
// until a request presents the secret, then for `max_requests` and `max_lifetime`. When every slot
// is taken, a new connection takes the place of the oldest one that has not presented the secret;
// when all of them have, it waits in the system's queue until one closes. When accepting fails
// (the process is out of file handles) the server waits before trying again and logs the failure
// once, not once a try. Every descriptor it opens is closed in the programs the process starts.

#include "shell/shell.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvale_desktop::shell {

// The head of an HTTP request: the request line and its header lines.
struct RequestHead {
  std::string method;
  std::string target;
  std::string version;
  Headers headers;
};

// Reads a request head (the bytes up to and including the empty line). Lines end with CR LF or LF;
// a header line without a colon is skipped; nothing when the request line is not three words.
std::optional<RequestHead> parse_request_head(std::string_view text);

// What the server makes of a head: the scheme request for the handler, or the answer given at once
// (404 for a foreign host or a wrong secret, 405 for a method other than GET and HEAD, 400 for a
// path that does not decode). `secret_prefix` is "/<secret>/", `host` "127.0.0.1:<port>".
std::variant<SchemeRequest, SchemeResponse> media_request_from_head(RequestHead head, std::string_view secret_prefix,
                                                                    std::string_view host);

// The pace of new tries after accepting failed: the first delay, doubled after each failure up to
// the last. A run of failures is to be reported once, as it begins, and its end once.
class AcceptPacing {
 public:
  AcceptPacing(std::chrono::milliseconds first, std::chrono::milliseconds last) : first_(first), last_(last), next_(first) {}

  struct Retry {
    std::chrono::milliseconds delay;
    bool report;  // the first failure of a run
  };
  Retry failed();
  // True when this success ends a run of failures.
  bool succeeded();

 private:
  std::chrono::milliseconds first_;
  std::chrono::milliseconds last_;
  std::chrono::milliseconds next_;
  bool failing_ = false;
};

struct MediaBridgeLimits {
  std::size_t max_connections = 32;
  std::chrono::milliseconds idle_timeout{15'000};
  // A connection that has not presented the secret is closed this long after it opened.
  std::chrono::milliseconds secret_timeout{10'000};
  // A connection that presented the secret (a video player asks for many ranges on one) is closed
  // after this many requests, or when it waits for a request this long after it opened.
  std::size_t max_requests = 1'000;
  std::chrono::milliseconds max_lifetime{3'600'000};
  std::chrono::milliseconds first_accept_retry{50};
  std::chrono::milliseconds last_accept_retry{2'000};
};

class MediaBridge {
 public:
  // Starts listening at once; the handler answers on any thread.
  explicit MediaBridge(SchemeHandler handler, MediaBridgeLimits limits = {});
  ~MediaBridge();
  MediaBridge(const MediaBridge&) = delete;
  MediaBridge& operator=(const MediaBridge&) = delete;

  // "http://127.0.0.1:<port>": the origin the page's policy must allow for media.
  std::string origin() const;
  // origin() + "/<secret>/": a media path is appended to it without its leading "/".
  std::string base_address() const;
  std::uint16_t port() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvale_desktop::shell
