#pragma once

// The program's HTTP client, on libcurl: one request at a time per call, with a connect time-out
// (name resolution, TCP and TLS) and a whole-request time-out (from the start of connecting until
// the whole body is in), an optional rule against following redirects, bodies taken whole or
// piece by piece, request bodies given whole or streamed (a multipart form whose files are read
// as they are sent), and a stop flag that ends a request within a few tens of milliseconds.
//
// Addresses must be https; plain http is allowed only for a loopback host (127.0.0.1, ::1,
// localhost), which is where the tests' fake cloud lives. A redirect may lead to https only (or
// to plain http on loopback when the request began there). The bearer token that a caller puts in
// "Authorization" is not sent on to another host when a redirect is followed.
//
// A failure tells at which stage it happened and what kind it is:
//
//   stage     kind                  when
//   build     invalid_request       the address is refused (not https, not parseable), a header's
//                                   name or value holds CR, LF or NUL, or a streamed body could not
//                                   be read
//   connect   refused               nobody listens at the address
//   connect   connect_timeout       the connection (TCP or TLS) was not made within the connect time-out
//   connect   tls                   the TLS handshake failed (an unknown certificate authority, ...)
//   send      timeout               connected, but no answer's head within the whole-request time-out
//   send      broken                the connection broke before the answer's head
//   redirect  too_many_redirects    more than ten redirects, or a redirect to a refused address
//   body      timeout / broken      the head arrived, then the body ran out of time or was cut
//   body      too_large             the body passed the request's body_limit (announced or read)
//   any       cancelled             the stop flag was raised
//
// A client keeps the connections its requests opened (to the same scheme, host and port only) and
// sends later requests on them; copies of a client share them. Each request has a connection to
// itself while it runs. The connections close when the last copy of the client is gone.
// What arrives on them is acknowledged at once, so a server that holds back a small write until
// its previous one is acknowledged (Nagle's algorithm) does not wait for a delayed acknowledgement.
//
// Failure texts are this client's own and never hold the request's address. Nothing is logged here.

#include "base/runtime/sync.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale_desktop::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name, compared without regard to case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

enum class Redirects { follow, none };

// Fills the front of `room` with the next bytes of a body and answers how many it wrote (0 only
// once the body is all given), or the text of why it could not.
using BodyReader = std::function<std::expected<std::size_t, std::string>(std::span<char> room)>;

// A body made piece by piece while it is sent, never held whole: `length` bytes in all. `open`
// gives a fresh reader for each sending of the body.
struct BodySource {
  std::uint64_t length = 0;
  std::function<std::expected<BodyReader, std::string>()> open;
};

struct ClientConfig {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  Redirects redirects = Redirects::follow;  // follow: up to ten
  // Whether the client keeps the connections its requests opened for later ones. A client that
  // lives as long as the process keeps none: nothing would ever close them.
  bool keep_connections = true;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Replaces the client's whole-request time-out for this request.
  std::optional<std::chrono::milliseconds> total_timeout;
  // Sent in place of `body` when set. A reader's failure ends the request as a build failure.
  std::optional<BodySource> body_source;
  // The most bytes of the answer's body that `send` keeps: a larger Content-Length, or more bytes
  // arriving, end the request there as a body failure of kind too_large (the head kept).
  std::optional<std::uint64_t> body_limit;
};

// The status line and the headers of the final answer.
struct Head {
  std::uint16_t status = 0;
  Headers headers;

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

struct Answer {
  Head head;
  std::string body;
};

enum class Stage { build, connect, send, redirect, body };
enum class FailureKind {
  invalid_request,
  refused,
  connect_timeout,
  tls,
  timeout,
  broken,
  too_many_redirects,
  cancelled,
  too_large
};

struct Failure {
  Stage stage = Stage::send;
  FailureKind kind = FailureKind::broken;
  std::string description;
  std::optional<Head> head;  // present when the answer's head had arrived

  // The connect time-out or the whole-request time-out struck.
  bool is_timeout() const { return kind == FailureKind::connect_timeout || kind == FailureKind::timeout; }
  // No connection to the server could be set up (refused, connect time-out, TLS, unknown host).
  bool is_connect() const { return stage == Stage::connect; }
};

// Reads pieces of a body as they arrive; false stops the request (a body-stage failure).
using BodySink = std::function<bool(std::string_view piece)>;

class ConnectionPool;

class Client {
 public:
  explicit Client(ClientConfig config);

  const ClientConfig& config() const { return config_; }

  // Sends the request and reads the whole body, up to the request's body_limit.
  std::expected<Answer, Failure> send(const Request& request,
                                      const corvale_core::runtime::StopFlag* stop = nullptr) const;

  // Sends the request; `on_head` is called once with the final answer's head, before the first
  // piece of its body; each piece then goes to `on_piece`. Gives the head when the body ended.
  std::expected<Head, Failure> stream(const Request& request, const std::function<void(const Head&)>& on_head,
                                      const BodySink& on_piece,
                                      const corvale_core::runtime::StopFlag* stop = nullptr) const;

 private:
  ClientConfig config_;
  std::shared_ptr<ConnectionPool> connections_;
};

// One part of a multipart/form-data body: the bytes of `file`, read as they are sent, or else
// `text`. A part with a `filename` says so in its Content-Disposition; no part has a content type.
struct FormPart {
  std::string name;
  std::string text;
  std::optional<std::filesystem::path> file;
  std::optional<std::string> filename;
};

struct MultipartBody {
  std::string content_type;  // "multipart/form-data; boundary=..." with a random boundary
  BodySource source;
};

// The form as a streamed body, its parts in the order given. A file's length is taken now; a file
// that cannot be looked at gives the system's text, and one whose length changes while it is sent
// fails that sending. Quotes, CR and LF in a name or file name are sent as %22, %0D and %0A.
std::expected<MultipartBody, std::string> multipart_form(const std::vector<FormPart>& parts);

// Whether the address may be requested: https, or http on a loopback host. The refusal's text.
std::expected<void, std::string> check_address(std::string_view url);

// The status code with its standard reason phrase ("401 Unauthorized"); a code without one is
// followed by "<unknown status code>".
std::string status_with_reason(std::uint16_t status);

// `now` plus `timeout`, saturating at the clock's last instant instead of overflowing.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::milliseconds timeout);

}  // namespace corvale_desktop::http
