#include "cloud/http_client.hpp"

#include <curl/curl.h>

#include "base/hash.hpp"
#include "base/uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <mutex>
#include <strings.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>

namespace corvale_desktop::http {

namespace {

namespace runtime = corvale_core::runtime;

// How long one wait for socket activity lasts at most: the stop flag is looked at in between.
constexpr int kStopPollMs = 10;
constexpr long kMaxRedirects = 10;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool header_name_equals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> curl_url_part(const CurlUrl& url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url.get(), part, &text, 0) != CURLUE_OK || !text) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || header_name_equals(host, "localhost");
}

// Whether a redirect from `from` to `location` (absolute or relative to it) may be followed from a
// plain http request on loopback: to https, or to plain http on a loopback host again.
bool loopback_redirect_allowed(const char* from, const std::string& location) {
  CurlUrl target(curl_url(), curl_url_cleanup);
  if (!target || !from || curl_url_set(target.get(), CURLUPART_URL, from, 0) != CURLUE_OK) return false;
  if (curl_url_set(target.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) return false;
  const auto scheme = curl_url_part(target, CURLUPART_SCHEME);
  if (scheme && *scheme == "https") return true;
  const auto host = curl_url_part(target, CURLUPART_HOST);
  return scheme && *scheme == "http" && host && is_loopback_host(*host);
}

// Whether the address is plain http on a loopback host (already checked by check_address).
bool is_loopback_http(std::string_view url) {
  CurlUrl parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return false;
  auto scheme = curl_url_part(parsed, CURLUPART_SCHEME);
  return scheme && *scheme == "http";
}

// A header's name or value that cannot end its line early: no CR, LF or NUL.
bool fits_one_header_line(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Every header of the request fits its line; a value with CR or LF would add header lines.
bool headers_fit_their_lines(const Headers& headers) {
  return std::all_of(headers.begin(), headers.end(), [](const auto& header) {
    return fits_one_header_line(header.first) && fits_one_header_line(header.second);
  });
}

long curl_timeout_ms(std::chrono::milliseconds timeout) {
  // curl reads 0 as "no limit"; the smallest limit it takes is one millisecond.
  return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 1, LONG_MAX));
}

// What one transfer gathers through curl's callbacks.
struct CurlTransfer {
  const std::function<void(const Head&)>* on_head = nullptr;
  const BodySink* on_piece = nullptr;
  const runtime::StopFlag* stop = nullptr;
  Redirects redirects = Redirects::follow;
  CURL* easy = nullptr;
  bool loopback_http = false;         // the request began as plain http on loopback
  bool redirect_refused = false;      // a redirect led off loopback over plain http
  const BodySource* body_source = nullptr;  // the streamed request body, when there is one
  std::optional<BodyReader> body_reader;    // its reader for the present sending
  std::optional<std::string> body_reader_failure;

  Head receiving;                 // the head being read
  std::optional<Head> completed;  // the last head read to its end
  bool head_delivered = false;
  bool sink_refused = false;
  bool stopped = false;

  bool stop_requested() const { return stop && stop->stop_requested(); }

  // The final head: one that curl will not follow further.
  bool is_final(const Head& head) const {
    if (head.status >= 100 && head.status < 200) return false;
    const bool redirect = head.status == 301 || head.status == 302 || head.status == 303 || head.status == 307 ||
                          head.status == 308;
    return !(redirects == Redirects::follow && redirect && head.header("Location"));
  }

  void deliver_head() {
    if (head_delivered || !completed) return;
    head_delivered = true;
    if (on_head && *on_head) (*on_head)(*completed);
  }
};

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    transfer.receiving = Head{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos && line.size() >= space + 4) {
      const std::string code(line.substr(space + 1, 3));
      transfer.receiving.status = static_cast<std::uint16_t>(std::strtoul(code.c_str(), nullptr, 10));
    }
  } else if (line.empty()) {
    if (transfer.receiving.status == 0) return size * count;
    if (transfer.is_final(transfer.receiving)) {
      transfer.completed = transfer.receiving;
    } else if (transfer.loopback_http && transfer.receiving.header("Location")) {
      // curl itself only limits the schemes of a redirect: plain http is kept to loopback here.
      char* from = nullptr;
      curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &from);
      if (!loopback_redirect_allowed(from, *transfer.receiving.header("Location"))) {
        transfer.redirect_refused = true;
        return 0;
      }
    }
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer.receiving.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

std::size_t on_body_piece(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  if (transfer.stop_requested()) {
    transfer.stopped = true;
    return 0;
  }
  transfer.deliver_head();
  const std::size_t length = size * count;
  if (transfer.on_piece && *transfer.on_piece && !(*transfer.on_piece)(std::string_view(data, length))) {
    transfer.sink_refused = true;
    return 0;
  }
  return length;
}

// curl sends a streamed body again from its start when a kept connection turns out closed by the
// server as the body goes out (or a redirect takes the body along): a fresh reader takes over.
int on_request_rewind(void* user, curl_off_t offset, int origin) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  if (offset != 0 || origin != SEEK_SET || !transfer.body_source) return CURL_SEEKFUNC_CANTSEEK;
  auto opened = transfer.body_source->open();
  if (!opened) {
    transfer.body_reader_failure = std::move(opened.error());
    return CURL_SEEKFUNC_FAIL;
  }
  transfer.body_reader = std::move(*opened);
  return CURL_SEEKFUNC_OK;
}

std::size_t on_request_piece(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<CurlTransfer*>(user);
  auto wrote = (*transfer.body_reader)(std::span<char>(buffer, size * count));
  if (!wrote) {
    transfer.body_reader_failure = std::move(wrote.error());
    return CURL_READFUNC_ABORT;
  }
  return *wrote;
}

Failure http_failure(Stage stage, FailureKind kind, std::string description, std::optional<Head> head = std::nullopt) {
  return Failure{stage, kind, std::move(description), std::move(head)};
}

// Sorts a failed transfer into its stage and kind, in this client's own words.
Failure classify_failure(CURLcode code, CURL* easy, const CurlTransfer& transfer, bool https) {
  const bool answered = transfer.completed.has_value();
  const Stage after_connect = answered ? Stage::body : Stage::send;
  if (transfer.body_reader_failure) {
    return http_failure(Stage::build, FailureKind::invalid_request,
                        "the request's body could not be read: " + *transfer.body_reader_failure);
  }
  if (transfer.redirect_refused) {
    return http_failure(Stage::redirect, FailureKind::too_many_redirects,
                        "a redirect led to a refused address");
  }
  if (transfer.stopped || code == CURLE_ABORTED_BY_CALLBACK) {
    return http_failure(after_connect, FailureKind::cancelled, "the request was stopped", transfer.completed);
  }
  if (transfer.sink_refused) {
    return http_failure(Stage::body, FailureKind::broken, "the body's reader stopped the request", transfer.completed);
  }
  curl_off_t connected_us = 0;
  curl_off_t handshaken_us = 0;
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected_us);
  curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshaken_us);
  const bool connection_made = connected_us > 0 && (!https || handshaken_us > 0);
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      if (connection_made) {
        return http_failure(Stage::redirect, FailureKind::too_many_redirects, "a redirect led to a refused address");
      }
      return http_failure(Stage::build, FailureKind::invalid_request, "the address could not be used");
    case CURLE_TOO_MANY_REDIRECTS:
      return http_failure(Stage::redirect, FailureKind::too_many_redirects, "too many redirects");
    case CURLE_COULDNT_RESOLVE_HOST:
      return http_failure(Stage::connect, FailureKind::refused, "the server's name could not be resolved");
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
      if (os_error == ECONNREFUSED) {
        return http_failure(Stage::connect, FailureKind::refused, "the connection was refused");
      }
      return http_failure(Stage::connect, FailureKind::refused, "the connection could not be made");
    }
    case CURLE_OPERATION_TIMEDOUT:
      if (!connection_made) {
        return http_failure(Stage::connect, FailureKind::connect_timeout, "the connection was not made in time");
      }
      return http_failure(after_connect, FailureKind::timeout,
                          answered ? "the body did not arrive in time" : "the answer did not come in time",
                          transfer.completed);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return http_failure(Stage::connect, FailureKind::tls,
                          std::string("the secure connection failed: ") + curl_easy_strerror(code));
    default:
      break;
  }
  if (answered) {
    return http_failure(Stage::body, FailureKind::broken,
                        std::string("the body was cut off: ") + curl_easy_strerror(code), transfer.completed);
  }
  return http_failure(Stage::send, FailureKind::broken,
                      std::string("the connection broke before the answer: ") + curl_easy_strerror(code));
}

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using MultiHandle = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;
using CurlHeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Asks the kernel to acknowledge at once what the sockets that `multi` waits on receive next. On a
// kept connection the kernel soon delays its acknowledgements (by up to 40 ms), to send them with
// the next request; a server that leaves Nagle's algorithm on then holds the body of a small answer
// until the acknowledgement of its head arrives. The kernel drops the setting again as it sees
// fit, so it is set before every read.
void acknowledge_reads_at_once(CURLM* multi) {
  fd_set reads;
  fd_set writes;
  fd_set errors;
  FD_ZERO(&reads);
  FD_ZERO(&writes);
  FD_ZERO(&errors);
  int highest = -1;
  if (curl_multi_fdset(multi, &reads, &writes, &errors, &highest) != CURLM_OK) return;
  const int on = 1;
  for (int fd = 0; fd <= highest; ++fd) {
    if (FD_ISSET(fd, &reads)) (void)setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
  }
}

// Runs the transfer on `multi`, looking at the stop flag between waits for the socket. A transfer
// that is stopped or fails has its connection closed by curl; one that ends well leaves it open in
// `multi` for the next transfer there.
// Whether the transfer broke as its request went out on a kept connection, with nothing of an
// answer read: a connection the server had closed.
bool broke_on_kept_connection(CURLcode result, CURL* easy, const CurlTransfer& transfer) {
  if (result != CURLE_SEND_ERROR || transfer.completed || transfer.stopped || transfer.body_reader_failure) {
    return false;
  }
  long made = 0;  // the connections the transfer had to open: none when it went on a kept one
  return curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made == 0;
}

CURLcode perform_transfer(CURLM* multi, CURL* easy, CurlTransfer& transfer) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  int running = 1;
  while (running > 0) {
    acknowledge_reads_at_once(multi);
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    if (running == 0) break;
    if (transfer.stop_requested()) {
      transfer.stopped = true;
      curl_multi_remove_handle(multi, easy);
      return CURLE_ABORTED_BY_CALLBACK;
    }
    curl_multi_poll(multi, nullptr, 0, kStopPollMs, nullptr);
  }
  CURLcode result = CURLE_RECV_ERROR;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

}  // namespace

// The idle multi handles of a client. Each keeps the connections that its transfers left open,
// which curl hands only to a later transfer to the same scheme, host and port. A request takes
// one for itself alone, so no connection is ever used by two threads at once.
class ConnectionPool {
 public:
  ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;
  ~ConnectionPool() {
    for (CURLM* multi : idle_) curl_multi_cleanup(multi);
  }

  // An idle multi handle, or a new one; empty when curl has no memory for one.
  MultiHandle take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        MultiHandle multi(idle_.back(), curl_multi_cleanup);
        idle_.pop_back();
        return multi;
      }
    }
    return MultiHandle(curl_multi_init(), curl_multi_cleanup);
  }

  void give_back(MultiHandle multi) {
    std::lock_guard lock(mutex_);
    idle_.push_back(multi.release());
  }

 private:
  std::mutex mutex_;
  std::vector<CURLM*> idle_;
};

Client::Client(ClientConfig config) : config_(config), connections_(std::make_shared<ConnectionPool>()) {}

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (header_name_equals(key, name)) return value;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_address(std::string_view url) {
  CurlUrl parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::unexpected(std::string("the address is not a valid URL"));
  }
  const auto scheme = curl_url_part(parsed, CURLUPART_SCHEME);
  if (scheme && *scheme == "https") return {};
  const auto host = curl_url_part(parsed, CURLUPART_HOST);
  if (scheme && *scheme == "http" && host && is_loopback_host(*host)) return {};
  return std::unexpected(std::string("the address must begin with https://"));
}

std::expected<Answer, Failure> Client::send(const Request& request, const runtime::StopFlag* stop) const {
  std::string body;
  const std::uint64_t limit = request.body_limit.value_or(UINT64_MAX);
  bool too_large = false;
  auto ended = stream(
      request,
      [&](const Head& head) {
        // An announced length past the bound ends the request at its first piece, unread.
        if (auto length = head.header("Content-Length"))
          too_large = std::strtoull(length->c_str(), nullptr, 10) > limit;
      },
      [&](std::string_view piece) {
        too_large = too_large || piece.size() > limit - body.size();
        if (too_large) return false;
        body.append(piece);
        return true;
      },
      stop);
  if (!ended && too_large) {
    Failure failure = std::move(ended.error());
    failure.kind = FailureKind::too_large;
    failure.description = "the answer is larger than " + std::to_string(limit) + " bytes";
    return std::unexpected(std::move(failure));
  }
  if (!ended) return std::unexpected(std::move(ended.error()));
  return Answer{std::move(*ended), std::move(body)};
}

std::expected<Head, Failure> Client::stream(const Request& request, const std::function<void(const Head&)>& on_head,
                                            const BodySink& on_piece, const runtime::StopFlag* stop) const {
  if (auto allowed = check_address(request.url); !allowed) {
    return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request, allowed.error()));
  }
  if (!headers_fit_their_lines(request.headers)) {
    return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request,
                                        "a header of the request holds CR, LF or NUL"));
  }
  init_curl_once();
  EasyHandle easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request, "no HTTP handle"));
  const bool loopback_http = is_loopback_http(request.url);
  const bool https = !loopback_http;

  CurlTransfer transfer;
  transfer.on_head = &on_head;
  transfer.on_piece = &on_piece;
  transfer.stop = stop;
  transfer.redirects = config_.redirects;
  transfer.easy = easy.get();
  transfer.loopback_http = loopback_http;

  CurlHeaderList headers(nullptr, curl_slist_free_all);
  auto add_header = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers.get(), line.c_str())) {
      headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  add_header("Expect:");  // no wait for "100 Continue" before a body
  // A write without a body carries no content type of curl's own.
  const bool empty_write =
      request.body.empty() && !request.body_source && request.method != "GET" && request.method != "HEAD";
  if (empty_write && !find_header(request.headers, "Content-Type")) add_header("Content-Type:");

  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, loopback_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, loopback_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, curl_timeout_ms(config_.connect_timeout));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, curl_timeout_ms(request.total_timeout.value_or(config_.total_timeout)));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, config_.redirects == Redirects::follow ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  // A write without a body still says so ("Content-Length: 0"): servers refuse a POST that does not.
  if (!request.body.empty() || empty_write) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.body_source) {
    auto opened = request.body_source->open ? request.body_source->open()
                                            : std::expected<BodyReader, std::string>(std::unexpected("no reader"));
    if (!opened) {
      return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request,
                                          "the request's body could not be read: " + opened.error()));
    }
    transfer.body_source = &*request.body_source;
    transfer.body_reader = std::move(*opened);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The body goes on a kept connection like any other request; sent again, it starts afresh.
    curl_easy_setopt(h, CURLOPT_READFUNCTION, on_request_piece);
    curl_easy_setopt(h, CURLOPT_READDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, on_request_rewind);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body_source->length));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_piece);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  MultiHandle multi = connections_->take();
  if (!multi) {
    return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request, "no HTTP handle"));
  }
  CURLcode result = perform_transfer(multi.get(), h, transfer);
  if (broke_on_kept_connection(result, h, transfer)) {
    // curl sends a request again on a new connection when it finds its kept one closed before it
    // sends, but not always when the closing breaks the sending itself: nothing of the request
    // reached the server whole, so it goes once more, from the start of its body, on a new one.
    if (transfer.body_source) {
      auto reopened = transfer.body_source->open();
      if (!reopened) {
        return std::unexpected(http_failure(Stage::build, FailureKind::invalid_request,
                                            "the request's body could not be read: " + reopened.error()));
      }
      transfer.body_reader = std::move(*reopened);
    }
    transfer.receiving = {};
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    result = perform_transfer(multi.get(), h, transfer);
  }
  if (config_.keep_connections) connections_->give_back(std::move(multi));
  if (result != CURLE_OK) return std::unexpected(classify_failure(result, h, transfer, https));
  if (!transfer.completed) {
    return std::unexpected(http_failure(Stage::send, FailureKind::broken, "the answer had no status line"));
  }
  transfer.deliver_head();
  return *transfer.completed;
}

namespace {

// A name or file name inside the quotes of a Content-Disposition: nothing in it ends the quotes
// or the header line.
std::string disposition_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A run of the form's bytes: written text, or the whole of a file of known length.
struct FormPiece {
  std::string text;
  std::optional<std::filesystem::path> file;
  std::uint64_t file_length = 0;

  std::uint64_t length() const { return file ? file_length : text.size(); }
};

using FileHandle = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Walks the pieces once, opening each file as its turn comes.
class FormReader {
 public:
  explicit FormReader(std::shared_ptr<const std::vector<FormPiece>> pieces) : pieces_(std::move(pieces)) {}

  std::expected<std::size_t, std::string> operator()(std::span<char> room) {
    std::size_t wrote = 0;
    while (wrote < room.size() && index_ < pieces_->size()) {
      const FormPiece& piece = (*pieces_)[index_];
      auto step = piece.file ? from_file(piece, room.subspan(wrote)) : from_text(piece, room.subspan(wrote));
      if (!step) return std::unexpected(std::move(step.error()));
      wrote += *step;
      if (offset_ == piece.length()) next_piece();
    }
    return wrote;
  }

 private:
  std::expected<std::size_t, std::string> from_text(const FormPiece& piece, std::span<char> room) {
    const std::size_t count = std::min<std::size_t>(room.size(), piece.text.size() - offset_);
    std::memcpy(room.data(), piece.text.data() + offset_, count);
    offset_ += count;
    return count;
  }

  std::expected<std::size_t, std::string> from_file(const FormPiece& piece, std::span<char> room) {
    if (!file_) {
      file_.reset(std::fopen(piece.file->c_str(), "rb"));
      if (!file_) return std::unexpected(errno_text(errno));
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room.size(), piece.file_length - offset_));
    const std::size_t got = std::fread(room.data(), 1, want, file_.get());
    if (got < want) {
      if (std::ferror(file_.get())) return std::unexpected(errno_text(errno));
      return std::unexpected(std::string("the file became shorter while it was sent"));
    }
    offset_ += got;
    if (offset_ == piece.file_length && std::fgetc(file_.get()) != EOF) {
      return std::unexpected(std::string("the file became longer while it was sent"));
    }
    return got;
  }

  void next_piece() {
    ++index_;
    offset_ = 0;
    file_.reset();
  }

  std::shared_ptr<const std::vector<FormPiece>> pieces_;
  std::size_t index_ = 0;
  std::uint64_t offset_ = 0;
  FileHandle file_{nullptr, &std::fclose};
};

std::string random_boundary() {
  std::array<std::uint8_t, 16> bytes{};
  corvale_core::fill_random(bytes);
  return "------------------------" + corvale_core::to_hex(bytes);
}

}  // namespace

std::expected<MultipartBody, std::string> multipart_form(const std::vector<FormPart>& parts) {
  const std::string boundary = random_boundary();
  auto pieces = std::make_shared<std::vector<FormPiece>>();
  std::string text;
  for (const FormPart& part : parts) {
    text += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + disposition_text(part.name) + "\"";
    if (part.filename) text += "; filename=\"" + disposition_text(*part.filename) + "\"";
    text += "\r\n\r\n";
    if (part.file) {
      std::error_code error;
      const std::uint64_t length = std::filesystem::file_size(*part.file, error);
      if (error) return std::unexpected(error.message());
      pieces->push_back(FormPiece{std::move(text), std::nullopt, 0});
      pieces->push_back(FormPiece{{}, *part.file, length});
      text.clear();
    } else {
      text += part.text;
    }
    text += "\r\n";
  }
  text += "--" + boundary + "--\r\n";
  pieces->push_back(FormPiece{std::move(text), std::nullopt, 0});

  std::uint64_t length = 0;
  for (const FormPiece& piece : *pieces) length += piece.length();
  std::shared_ptr<const std::vector<FormPiece>> shared = std::move(pieces);
  BodySource source{length, [shared]() -> std::expected<BodyReader, std::string> {
                      return BodyReader([reader = std::make_shared<FormReader>(shared)](std::span<char> room) {
                        return (*reader)(room);
                      });
                    }};
  return MultipartBody{"multipart/form-data; boundary=" + boundary, std::move(source)};
}

std::string status_with_reason(std::uint16_t status) {
  static constexpr std::pair<std::uint16_t, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  }
  return std::to_string(status) + " <unknown status code>";
}

std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now,
                                                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (timeout.count() <= 0) return now;
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeout >= room) return Clock::time_point::max();
  return now + std::chrono::duration_cast<Clock::duration>(timeout);
}

}  // namespace corvale_desktop::http
