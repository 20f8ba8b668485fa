/*
 * Gives tests an HTTP cloud on the loopback address that answers from a script and records what it
 * was asked, along with ways to fail: replies that stall or break off, a port that refuses, a
 * listener that stays silent and a relay that cuts a connection. A request is recorded, delayed,
 * matched to a responder or scripted reply by method and path, and then turned into a library
 * response. The server's worker threads and the test's thread share one State, guarded by its
 * mutex. Destructors end waiting work first and then join their threads, because the threads use
 * State through a raw pointer. A small TLS server with a certificate made at start completes the
 * set.
 */
#include "testkit/fake_cloud.hpp"

#include "base/hash.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>
#include <poll.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace testkit {

FakeReply FakeReply::status(std::uint16_t code) {
  FakeReply reply;
  reply.status_code = code;
  return reply;
}

FakeReply FakeReply::json(std::uint16_t code, std::string body) {
  FakeReply reply = status(code);
  reply.body = std::move(body);
  return reply.header("Content-Type", "application/json");
}

FakeReply FakeReply::text(std::uint16_t code, std::string body) {
  FakeReply reply = status(code);
  reply.body = std::move(body);
  return reply.header("Content-Type", "text/plain");
}

FakeReply& FakeReply::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// The body setters share one `mode`, so the last one called decides how the reply is sent.
FakeReply& FakeReply::in_chunks(std::vector<std::string> parts) {
  chunks = std::move(parts);
  mode = Body::chunked;
  return *this;
}

FakeReply& FakeReply::cut_in_the_middle() {
  mode = Body::cut;
  return *this;
}

FakeReply& FakeReply::stall_before_head() {
  mode = Body::stall_head;
  return *this;
}

FakeReply& FakeReply::stall_in_body() {
  mode = Body::stall_body;
  return *this;
}

// Stores only numbers; the bytes are computed while sending, so a huge body takes no memory. A
// cut_at at or above `size` cuts nothing.
FakeReply& FakeReply::generated(std::uint64_t size, bool announce_length, std::optional<std::uint64_t> cut_at) {
  mode = Body::generated;
  generated_size = size;
  generated_length = announce_length;
  generated_cut_at = cut_at;
  return *this;
}

// Each byte depends only on its offset, so a test can check any range without the whole body: the
// last five bytes of (0, 10) equal (5, 5). Offset 0 gives 0 and offset 1 gives 0xEF. The second
// term shifts the pattern every 1 MiB, so a piece put in the wrong place shows up.
std::string generated_body_bytes(std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t at = offset + i;
    bytes[i] = static_cast<char>((at * 2654435761U >> 11) ^ (at >> 20));
  }
  return bytes;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The lengths are compared first, since strncasecmp alone would accept a longer name that
    // merely begins with this one. When a header is repeated, the first one wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

namespace {

// The server's worker threads, counting the connections handed to them: the server gives its
// workers one task per accepted connection.
class CountingWorkers : public httplib::TaskQueue {
 public:
  explicit CountingWorkers(std::atomic<std::size_t>& accepted) : accepted_(accepted) {}

  // Counts connections, not requests: ten requests over one kept-alive connection add one. A test
  // can tell from this whether a client reuses its connections.
  void enqueue(std::function<void()> task) override {
    ++accepted_;
    workers_.enqueue(std::move(task));
  }
  void shutdown() override { workers_.shutdown(); }

 private:
  std::atomic<std::size_t>& accepted_;
  httplib::ThreadPool workers_{CPPHTTPLIB_THREAD_POOL_COUNT};
};

}  // namespace

// Used by the test's thread and the server's workers at once. The members from `mutex` on need the
// lock; base_path and port are set before the listener thread starts, and `connections` is atomic.
struct FakeCloud::State {
  std::string base_path;
  httplib::Server server;
  std::atomic<std::size_t> connections{0};
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stall_released;
  // Never goes back to false, so after one release later stalls pass straight through.
  bool released = false;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> routes;
  std::map<std::pair<std::string, std::string>, FakeCloud::Responder> responders;
  std::vector<ReceivedRequest> received;
  std::map<std::pair<std::string, std::string>, std::chrono::milliseconds> delays;
  std::chrono::milliseconds default_delay{0};

  std::chrono::milliseconds delay_of(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex);
    auto found = delays.find({method, path});
    // A delay set for the route wins even when it is zero, which exempts that route from the
    // default.
    return found == delays.end() ? default_delay : found->second;
  }

  // The next reply of the route, if it has one; the last stays.
  std::optional<FakeReply> next_reply(const std::string& method, const std::string& path,
                                      const ReceivedRequest& request) {
    std::unique_lock lock(mutex);
    if (auto responder = responders.find({method, path}); responder != responders.end()) {
      // The responder is copied and called without the lock: it may call back into the FakeCloud,
      // whose methods take this same non-recursive mutex, and a slow one must not hold up other
      // requests.
      FakeCloud::Responder respond = responder->second;
      lock.unlock();
      return respond(request);
    }
    auto found = routes.find({method, path});
    if (found == routes.end() || found->second.empty()) return std::nullopt;
    FakeReply reply = found->second.front();
    // The last reply is kept, so a script of A and B answers A, B, B, B.
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }

  void wait_for_release() {
    std::unique_lock lock(mutex);
    // The predicate also covers a release that came before the wait, and `stopping` lets the
    // destructor free a worker that nobody released.
    stall_released.wait(lock, [&] { return released || stopping; });
  }

  static ReceivedRequest received_head(const httplib::Request& request) {
    ReceivedRequest copy{request.method, request.path, request.target, {}, {}};
    for (const auto& [key, value] : request.headers) copy.headers.emplace_back(key, value);
    copy.client_port = request.remote_port;
    return copy;
  }

  void record(const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    received.push_back(request);
  }

  // Records the request and answers it from the route's script or responder.
  void handle(const ReceivedRequest& received, httplib::Response& response) {
    // Recorded before any delay or stall, so a test can see that a request has arrived while its
    // answer is still held back.
    record(received);
    if (const auto latency = delay_of(received.method, received.path); latency.count() > 0)
      std::this_thread::sleep_for(latency);
    // Taken after the delay, so a reply scripted during the latency still counts. No lock is held
    // while sleeping.
    auto reply = next_reply(received.method, received.path, received);
    if (!reply) {
      response.status = 404;
      return;
    }
    // The library sends the head only after the handler returns, so waiting here holds back the
    // whole answer.
    if (reply->mode == FakeReply::Body::stall_head) wait_for_release();
    answer(*reply, response);
  }

  // Reads a multipart form part by part as it arrives, hashing each part and keeping its start.
  static bool read_parts(const httplib::ContentReader& reader, ReceivedRequest& received) {
    corvale_core::Sha256 hasher;
    // The reader announces only the start of a part, so a part is closed when the next one starts,
    // and the last one after the reader returns. At the first start there is nothing to close.
    auto finish_part = [&] {
      if (!received.parts.empty()) received.parts.back().sha256 = corvale_core::to_hex(hasher.finish());
    };
    const bool read = reader(
        [&](const httplib::MultipartFormData& part) {
          finish_part();
          received.parts.push_back(ReceivedPart{part.name, part.filename, part.content_type, 0, {}, {}});
          return true;
        },
        [&](const char* data, std::size_t length) {
          ReceivedPart& part = received.parts.back();
          const std::string_view piece(data, length);
          // Size and hash cover the whole part, while the text stops at kReceivedPartTextLimit, so
          // a large upload can be checked without being kept.
          part.size += length;
          hasher.update(piece);
          if (part.text.size() < kReceivedPartTextLimit) {
            part.text.append(piece.substr(0, kReceivedPartTextLimit - part.text.size()));
          }
          return true;
        });
    finish_part();
    return read;
  }

  // A request with a body: a form is read part by part, any other body whole.
  void handle_with_body(const httplib::Request& request, httplib::Response& response,
                        const httplib::ContentReader& reader) {
    ReceivedRequest received = received_head(request);
    const bool read = request.is_multipart_form_data()
                          ? read_parts(reader, received)
                          : reader([&](const char* data, std::size_t length) {
                              received.body.append(data, length);
                              return true;
                            });
    // A body that broke off is still recorded, marked incomplete, but does not reach handle(), so
    // it uses up no scripted reply.
    if (!read) {
      received.complete = false;
      record(received);
      response.status = 400;
      return;
    }
    handle(received, response);
  }

  // Sends the generated body in pieces of 64 KiB, made as they go; a cut closes the connection.
  static void answer_generated(const FakeReply& reply, const std::string& content_type, httplib::Response& response) {
    const std::uint64_t size = reply.generated_size;
    // Without a cut, `stop` equals `size`, and that is how the sender below tells a normal end
    // from a cut.
    const std::uint64_t stop = std::min(size, reply.generated_cut_at.value_or(size));
    // Writes the piece at `offset`; false ends the connection.
    auto send_from = [size, stop](std::uint64_t offset, httplib::DataSink& sink, std::size_t& piece) {
      piece = 0;
      // With size 200,000 and a cut at 100,000, pieces of 65,536 and 34,464 bytes go out, and the
      // next call returns false, which drops the connection.
      if (offset >= stop && stop < size) return false;
      if (offset >= size) {
        sink.done();
        return true;
      }
      piece = static_cast<std::size_t>(std::min<std::uint64_t>(65'536, stop - offset));
      const std::string bytes = generated_body_bytes(offset, piece);
      return sink.write(bytes.data(), bytes.size());
    };
    // With an announced length the client can see from Content-Length that a cut body is short; in
    // the chunked form it sees the missing final chunk.
    if (reply.generated_length) {
      response.set_content_provider(static_cast<std::size_t>(size), content_type,
                                    [send_from](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      std::size_t piece = 0;
                                      return send_from(offset, sink, piece);
                                    });
      return;
    }
    // Counts the bytes sent so far. It lives behind a shared pointer so that the lambda can
    // advance it without being mutable, and copies of the lambda share one count.
    auto sent = std::make_shared<std::uint64_t>(0);
    response.set_chunked_content_provider(content_type, [send_from, sent](std::size_t, httplib::DataSink& sink) {
      std::size_t piece = 0;
      const bool going = send_from(*sent, sink, piece);
      *sent += piece;
      return going;
    });
  }

  void answer(const FakeReply& reply, httplib::Response& response) {
    response.status = reply.status_code;
    std::string content_type = "application/octet-stream";
    for (const auto& [key, value] : reply.headers) {
      // The content type is handed to the body setters below, which write that header themselves;
      // setting it here too would send it twice.
      if (strcasecmp(key.c_str(), "Content-Type") == 0) {
        content_type = value;
      } else {
        response.set_header(key, value);
      }
    }
    // The content providers run after the handler has returned, when `reply` is gone, so they
    // capture copies.
    const std::string body = reply.body;
    const std::size_t half = body.size() / 2;
    switch (reply.mode) {
      case FakeReply::Body::whole:
      case FakeReply::Body::stall_head:
        // A reply with neither body nor headers stays a bare status, without a content type.
        if (!body.empty() || reply.headers.size() > 0) response.set_content(body, content_type);
        return;
      case FakeReply::Body::chunked:
        response.set_chunked_content_provider(
            content_type, [chunks = reply.chunks](std::size_t, httplib::DataSink& sink) {
              // All chunks go out in a single call, each as its own write, and done() then sends
              // the end mark.
              for (const auto& chunk : chunks) {
                if (!sink.write(chunk.data(), chunk.size())) return false;
              }
              sink.done();
              return true;
            });
        return;
      case FakeReply::Body::cut:
        response.set_content_provider(body.size(), content_type,
                                      [body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        // Content-Length promises the whole body but only half is
                                        // sent: a body of six bytes delivers three before the
                                        // connection closes. A body of one byte sends none, as
                                        // half rounds down to 0.
                                        if (offset == 0 && half > 0) sink.write(body.data(), half);
                                        return false;
                                      });
        return;
      case FakeReply::Body::generated:
        answer_generated(reply, content_type, response);
        return;
      case FakeReply::Body::stall_body:
        response.set_content_provider(body.size(), content_type,
                                      [this, body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        // The first call sends half and returns; the library calls
                                        // again with offset = half, and that call waits for the
                                        // release and then sends the rest. With a body of one byte
                                        // the first call already waits.
                                        if (offset == 0 && half > 0) return sink.write(body.data(), half);
                                        wait_for_release();
                                        return sink.write(body.data() + offset, body.size() - offset);
                                      });
        return;
    }
  }
};

namespace {

// A stop that comes before the listening thread has started its accept loop is lost, and the
// loop then never ends: the constructors return only once the server runs.
void wait_until_listening(const httplib::Server& server) {
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

// Registers the handlers, binds, and only then starts the listener thread, so port() and
// base_url() are valid once the constructor returns. The lambdas hold a plain pointer to State,
// which stays valid because the destructor joins the listener before State goes.
FakeCloud::FakeCloud(std::string base_path, SmallWrites small_writes) : state_(std::make_shared<State>()) {
  state_->base_path = std::move(base_path);
  State* state = state_.get();
  // An idle kept-alive connection occupies a worker thread until this time-out, so it is kept to
  // one second.
  state->server.set_keep_alive_timeout(1);
  // A cloud keeps a connection for many requests (the server's default closes it after five).
  state->server.set_keep_alive_max_count(1000);
  // An answer's head and body leave in two writes; with Nagle's rule the body would wait for the
  // client's delayed acknowledgement of the head (about 40 ms) on every kept-alive connection.
  state->server.set_tcp_nodelay(small_writes == SmallWrites::sent_at_once);
  // The library takes ownership of the returned queue.
  state->server.new_task_queue = [state] { return new CountingWorkers(state->connections); };
  // Every method and path goes to the script (routes see the request's body, read in full, or a
  // form's parts as they arrived).
  auto handle = [state](const httplib::Request& request, httplib::Response& response) {
    ReceivedRequest received = State::received_head(request);
    received.body = request.body;
    state->handle(received, response);
  };
  auto handle_with_body = [state](const httplib::Request& request, httplib::Response& response,
                                  const httplib::ContentReader& reader) {
    state->handle_with_body(request, response, reader);
  };
  const std::string any = ".*";
  state->server.Get(any, handle).Post(any, handle).Put(any, handle).Patch(any, handle).Delete(any, handle).Options(any,
                                                                                                                handle);
  // For POST the library tries handlers with a content reader before the plain ones, so an
  // uploaded form is hashed as it arrives instead of being gathered in memory first. The other
  // methods get their body whole through `handle`.
  state->server.Post(any, handle_with_body);
  // The system picks a free port, so several fake clouds can run side by side.
  state->port = state->server.bind_to_any_port("127.0.0.1");
  if (state->port <= 0) throw std::runtime_error("the fake cloud could not listen on 127.0.0.1");
  state->listener = std::thread([state] { state->server.listen_after_bind(); });
  wait_until_listening(state->server);
}

void FakeCloud::delay(std::string_view method, std::string_view path, std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->delays[{std::string(method), std::string(path)}] = latency;
}

// Applies to routes without a delay of their own; delay() overrides it whichever is called first.
void FakeCloud::delay_every_route(std::chrono::milliseconds latency) {
  std::lock_guard lock(state_->mutex);
  state_->default_delay = latency;
}

FakeCloud::~FakeCloud() {
  {
    // Set under the lock, so a worker that has just tested the predicate but does not sleep yet
    // cannot miss the wake-up.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stall_released.notify_all();
  // Must come after the stalls are released: the listener ends only when its workers have, and a
  // stalled worker would keep the join below waiting for ever.
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::size_t FakeCloud::connections() const { return state_->connections.load(); }

std::uint16_t FakeCloud::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string FakeCloud::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + state_->base_path;
}

// Starts the route's script afresh with this one reply. Requests are matched on their full path,
// so a base path such as "/api/v1" must be part of `path`.
void FakeCloud::on(std::string_view method, std::string_view path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->routes[{std::string(method), std::string(path)}];
  queue.clear();
  queue.push_back(std::move(reply));
}

// A responder goes before the route's scripted replies, including those set later with on() or
// then().
void FakeCloud::respond(std::string_view method, std::string_view path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responders[{std::string(method), std::string(path)}] = std::move(responder);
}

// Adds to the end of the script: on(A), then(B) answers A, B, B. Because the last reply stays
// queued, adding B after A has already been served gives A once more before B.
void FakeCloud::then(std::string_view method, std::string_view path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::string(method), std::string(path)}].push_back(std::move(reply));
}

// Returns a copy made under the lock, which later requests do not change.
std::vector<ReceivedRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ReceivedRequest> FakeCloud::requests_to(std::string_view method, std::string_view path) const {
  std::vector<ReceivedRequest> matching;
  for (auto& request : requests()) {
    // Moving is harmless here: requests() returned a copy of its own, and the stored list is
    // untouched.
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::size_t FakeCloud::count_of(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      state_->received, [&](const ReceivedRequest& request) { return request.method == method && request.path == path; }));
}

// Empties only the record; scripts, delays and the connection count stay as they are.
void FakeCloud::clear_requests() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
}

void FakeCloud::release_stalls() {
  {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
  }
  state_->stall_released.notify_all();
}

std::uint16_t closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("no socket for a closed loopback port");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, and getsockname below reads back which one it was.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no closed loopback port");
  }
  ::close(fd);  // bound but never listening: nothing answers there now
  return ntohs(address.sin_port);
}

// A client's connect succeeds here but no answer ever follows, which brings out its read time-out
// rather than a connection error. Up to the backlog's limit, connections wait in the kernel.
SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd_ < 0) throw std::runtime_error("no socket for the silent listener");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 64) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd_);
    throw std::runtime_error("the silent listener could not listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // The kernel completes the connections into the backlog; nobody ever accepts or reads them.
}

SilentListener::~SilentListener() { ::close(fd_); }

namespace {

// The longest a relay loop sleeps before it looks at `stopping` again, and so roughly what each
// thread adds to the shutdown.
constexpr int kRelayPollMs = 20;

// Closes the socket with a reset, as a broken network leaves it.
void reset_socket(int fd) {
  // Linger switched on with zero seconds makes close discard unsent data and send a reset instead
  // of an orderly end.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof(hard));
  ::close(fd);
}

bool write_all(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return; without it SIGPIPE would end the test process.
    const ssize_t wrote = ::send(fd, data, length, MSG_NOSIGNAL);
    if (wrote <= 0) return false;
    data += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Returns -1 on failure; otherwise the caller owns the descriptor and must close it.
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// One acceptor thread takes connections, and each connection gets a thread of its own running
// pipe(). The two flags are atomic because they are read and written across these threads without
// the mutex.
struct CuttingRelay::State {
  std::uint16_t target_port = 0;
  std::uint64_t cut_after = 0;
  int listener = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> was_cut{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::thread> pipes;

  // Passes bytes both ways until either side ends; the cutting connection ends after cut_after
  // bytes from the client.
  void pipe(int client, bool cutting) {
    const int server = connect_loopback(target_port);
    if (server < 0) {
      ::close(client);
      return;
    }
    std::uint64_t from_client = 0;
    char buffer[65'536];
    while (!stopping) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, kRelayPollMs) <= 0) continue;
      // Any event counts, not only POLLIN: after a hang-up or an error the recv below returns 0 or
      // less and ends the loop.
      if (fds[0].revents != 0) {
        std::size_t room = sizeof(buffer);
        // Never reads past the cut, so the target gets exactly cut_after bytes: with 100,000, a
        // first read of 65,536 leaves room for 34,464. The room never reaches 0, where recv would
        // look like a closed connection, because the loop ends at the cut and cut_after is at
        // least 1.
        if (cutting) room = static_cast<std::size_t>(std::min<std::uint64_t>(room, cut_after - from_client));
        const ssize_t got = ::recv(client, buffer, room, 0);
        if (got <= 0 || !write_all(server, buffer, static_cast<std::size_t>(got))) break;
        from_client += static_cast<std::uint64_t>(got);
        // Tested after the bytes were passed on, so the target has received them when the cut
        // comes. Bytes from the server do not count.
        if (cutting && from_client >= cut_after) {
          was_cut = true;
          break;
        }
      }
      if (fds[1].revents != 0) {
        const ssize_t got = ::recv(server, buffer, sizeof(buffer), 0);
        if (got <= 0 || !write_all(client, buffer, static_cast<std::size_t>(got))) break;
      }
    }
    // Both sides are reset however the loop ended, whether by the cut, by either side closing or
    // by shutdown.
    reset_socket(client);
    reset_socket(server);
  }

  void accept_loop() {
    bool first = true;
    while (!stopping) {
      pollfd fd{listener, POLLIN, 0};
      // Polling with a time-out instead of blocking in accept lets the loop notice `stopping`.
      if (::poll(&fd, 1, kRelayPollMs) <= 0) continue;
      const int client = ::accept(listener, nullptr, nullptr);
      if (client < 0) continue;
      std::lock_guard lock(mutex);
      // Only the first accepted connection is cut; later ones pass whole, so a client's retry can
      // succeed.
      pipes.emplace_back([this, client, cutting = first] { pipe(client, cutting); });
      first = false;
    }
  }
};

CuttingRelay::CuttingRelay(std::uint16_t target_port, std::uint64_t cut_after) : state_(std::make_shared<State>()) {
  state_->target_port = target_port;
  // A cut after zero bytes is raised to one, which keeps the read size in pipe() above zero.
  state_->cut_after = std::max<std::uint64_t>(cut_after, 1);
  state_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (state_->listener < 0) throw std::runtime_error("no socket for the relay");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(state_->listener, 16) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(state_->listener);
    throw std::runtime_error("the relay could not listen on 127.0.0.1");
  }
  state_->port = ntohs(address.sin_port);
  State* state = state_.get();
  state_->acceptor = std::thread([state] { state->accept_loop(); });
}

CuttingRelay::~CuttingRelay() {
  state_->stopping = true;
  // The acceptor goes first, so no new pipe thread can appear while the list is joined. Holding
  // the mutex during those joins cannot deadlock, as pipe() never takes it. The listening socket
  // closes last because the acceptor polls it.
  state_->acceptor.join();
  std::lock_guard lock(state_->mutex);
  for (auto& pipe : state_->pipes) pipe.join();
  ::close(state_->listener);
}

std::uint16_t CuttingRelay::port() const { return state_->port; }

bool CuttingRelay::cut() const { return state_->was_cut; }

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};

void add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The certificate stands as both issuer and subject, as it signs itself.
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension || X509_add_ext(cert, extension, -1) != 1) throw std::runtime_error("no certificate extension");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(extension);
}

// A self-signed authority for 127.0.0.1, valid for one day from now.
std::unique_ptr<X509, CertFree> self_signed_authority(EVP_PKEY* key) {
  std::unique_ptr<X509, CertFree> cert(X509_new());
  if (!cert) throw std::runtime_error("no certificate");
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Starts a minute in the past, so a clock that is slightly behind does not find the certificate
  // not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 60 * 60);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Fake cloud test authority"),
                             -1, -1, 0);
  // An issuer equal to the subject is what marks the certificate as self-signed.
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  // Clients connect by address, and the check of an address looks for an IP entry among the
  // alternative names, not at the common name.
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  // Comes last, since the signature covers every field set above; a later change would invalidate
  // it.
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) throw std::runtime_error("the certificate could not be signed");
  return cert;
}

}  // namespace

// The order of the members matters: they are initialised from top to bottom, the certificate from
// the key and the server from both. Without a key the certificate stays null, and the constructor
// below then finds the server not valid and throws.
struct TlsFakeCloud::State {
  std::unique_ptr<EVP_PKEY, KeyFree> key{EVP_EC_gen("P-256")};
  std::unique_ptr<X509, CertFree> cert = key ? self_signed_authority(key.get()) : nullptr;
  httplib::SSLServer server{cert.get(), key.get()};
  std::atomic<std::size_t> requests{0};
  int port = 0;
  std::thread listener;
};

TlsFakeCloud::TlsFakeCloud() : state_(std::make_unique<State>()) {
  State* state = state_.get();
  if (!state->server.is_valid()) throw std::runtime_error("the TLS fake cloud has no usable certificate");
  state->server.set_tcp_nodelay(true);
  // Any GET path gets the same empty JSON object. The counter is atomic because the server's
  // workers run this at the same time.
  state->server.Get(".*", [state](const httplib::Request&, httplib::Response& response) {
    ++state->requests;
    response.set_content("{}", "application/json");
  });
  state->port = state->server.bind_to_any_port("127.0.0.1");
  if (state->port <= 0) throw std::runtime_error("the TLS fake cloud could not listen on 127.0.0.1");
  state->listener = std::thread([state] { state->server.listen_after_bind(); });
  wait_until_listening(state->server);
}

TlsFakeCloud::~TlsFakeCloud() {
  // The listener thread uses State through a plain pointer, so it has to end before State is
  // destroyed.
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::uint16_t TlsFakeCloud::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string TlsFakeCloud::base_url() const { return "https://127.0.0.1:" + std::to_string(state_->port) + "/api/v1"; }

std::size_t TlsFakeCloud::requests() const { return state_->requests; }

}  // namespace testkit
