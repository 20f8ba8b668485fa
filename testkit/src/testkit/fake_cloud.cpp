#include "testkit/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <condition_variable>
#include <deque>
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

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return std::nullopt;
}

struct FakeCloud::State {
  std::string base_path;
  httplib::Server server;
  std::thread listener;
  int port = 0;

  mutable std::mutex mutex;
  std::condition_variable stall_released;
  bool released = false;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> routes;
  std::map<std::pair<std::string, std::string>, FakeCloud::Responder> responders;
  std::vector<ReceivedRequest> received;

  // The next reply of the route, if it has one; the last stays.
  std::optional<FakeReply> next_reply(const std::string& method, const std::string& path,
                                      const ReceivedRequest& request) {
    std::unique_lock lock(mutex);
    if (auto responder = responders.find({method, path}); responder != responders.end()) {
      FakeCloud::Responder respond = responder->second;
      lock.unlock();
      return respond(request);
    }
    auto found = routes.find({method, path});
    if (found == routes.end() || found->second.empty()) return std::nullopt;
    FakeReply reply = found->second.front();
    if (found->second.size() > 1) found->second.pop_front();
    return reply;
  }

  void wait_for_release() {
    std::unique_lock lock(mutex);
    stall_released.wait(lock, [&] { return released || stopping; });
  }

  ReceivedRequest record(const httplib::Request& request) {
    ReceivedRequest copy{request.method, request.path, request.target, {}, request.body};
    for (const auto& [key, value] : request.headers) copy.headers.emplace_back(key, value);
    std::lock_guard lock(mutex);
    received.push_back(copy);
    return copy;
  }

  void answer(const FakeReply& reply, httplib::Response& response) {
    response.status = reply.status_code;
    std::string content_type = "application/octet-stream";
    for (const auto& [key, value] : reply.headers) {
      if (strcasecmp(key.c_str(), "Content-Type") == 0) {
        content_type = value;
      } else {
        response.set_header(key, value);
      }
    }
    const std::string body = reply.body;
    const std::size_t half = body.size() / 2;
    switch (reply.mode) {
      case FakeReply::Body::whole:
      case FakeReply::Body::stall_head:
        if (!body.empty() || reply.headers.size() > 0) response.set_content(body, content_type);
        return;
      case FakeReply::Body::chunked:
        response.set_chunked_content_provider(
            content_type, [chunks = reply.chunks](std::size_t, httplib::DataSink& sink) {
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
                                        if (offset == 0 && half > 0) sink.write(body.data(), half);
                                        return false;
                                      });
        return;
      case FakeReply::Body::stall_body:
        response.set_content_provider(body.size(), content_type,
                                      [this, body, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                        if (offset == 0 && half > 0) return sink.write(body.data(), half);
                                        wait_for_release();
                                        return sink.write(body.data() + offset, body.size() - offset);
                                      });
        return;
    }
  }
};

FakeCloud::FakeCloud(std::string base_path) : state_(std::make_shared<State>()) {
  state_->base_path = std::move(base_path);
  State* state = state_.get();
  state->server.set_keep_alive_timeout(1);
  // Every method and path goes to the script (routes see the request's body, read in full).
  auto handle = [state](const httplib::Request& request, httplib::Response& response) {
    auto reply = state->next_reply(request.method, request.path, state->record(request));
    if (!reply) {
      response.status = 404;
      return;
    }
    if (reply->mode == FakeReply::Body::stall_head) state->wait_for_release();
    state->answer(*reply, response);
  };
  const std::string any = ".*";
  state->server.Get(any, handle).Post(any, handle).Put(any, handle).Patch(any, handle).Delete(any, handle).Options(any,
                                                                                                                handle);
  state->port = state->server.bind_to_any_port("127.0.0.1");
  if (state->port <= 0) throw std::runtime_error("the fake cloud could not listen on 127.0.0.1");
  state->listener = std::thread([state] { state->server.listen_after_bind(); });
}

FakeCloud::~FakeCloud() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stall_released.notify_all();
  state_->server.stop();
  if (state_->listener.joinable()) state_->listener.join();
}

std::uint16_t FakeCloud::port() const { return static_cast<std::uint16_t>(state_->port); }

std::string FakeCloud::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + state_->base_path;
}

void FakeCloud::on(std::string_view method, std::string_view path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->routes[{std::string(method), std::string(path)}];
  queue.clear();
  queue.push_back(std::move(reply));
}

void FakeCloud::respond(std::string_view method, std::string_view path, Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responders[{std::string(method), std::string(path)}] = std::move(responder);
}

void FakeCloud::then(std::string_view method, std::string_view path, FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::string(method), std::string(path)}].push_back(std::move(reply));
}

std::vector<ReceivedRequest> FakeCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::vector<ReceivedRequest> FakeCloud::requests_to(std::string_view method, std::string_view path) const {
  std::vector<ReceivedRequest> matching;
  for (auto& request : requests()) {
    if (request.method == method && request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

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

}  // namespace testkit
