#pragma once

// The shared read of one JSON document from the cloud: a prepared GET sent through the server
// release gate, every answer noted (reach and server clock), and every way it can go wrong turned
// into one CloudReadError. Nothing is logged here: each caller words and logs its own failures.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "base/runtime/sync.hpp"
#include "cloud/http_client.hpp"
#include "cloud/records/answer.hpp"
#include "cloud/records/session_detail.hpp"
#include "cloud/server_compat.hpp"

namespace corvale_desktop::cloud {

struct CloudReadError {
  struct Unauthorized {};  // 401; the body is not read
  struct NotFound {};      // 404
  struct Status {          // another status outside 200-299, with the answer's body text
    std::uint16_t code = 0;
    std::string body;
  };
  struct NoAnswer {  // the gate held the request back, or no connection could be made or used
    std::string message;
  };
  struct TimedOut {};
  struct Unreadable {  // any other failure, or a 2xx body that does not decode
    std::string message;
  };

  std::variant<Unauthorized, NotFound, Status, NoAnswer, TimedOut, Unreadable> kind;
};

// The text of a failed read, for log lines.
std::string describe_cloud_read_error(const CloudReadError& error);

// How a request that got no HTTP answer failed.
CloudReadError describe_cloud_error(const http::Failure& failure);

// The outcome of a read stopped by its caller.
struct ReadStopped {};

namespace detail {
// Sends the request through the gate and gives the body text of a 2xx answer, noting every answer.
std::expected<std::string, std::variant<CloudReadError, ReadStopped>> fetch_cloud_text(
    ServerCompatState& compat, const http::Client& client, const http::Request& request,
    const corvale_core::runtime::StopFlag* stop);
CloudReadError undecodable_answer(const corvale_core::json::JsonError& error);
}  // namespace detail

// Reads one JSON document into T (a record of the reading frame, or json::JsonValue).
template <class T>
std::expected<T, CloudReadError> get_cloud_json_gated(ServerCompatState& compat, const http::Client& client,
                                                      const http::Request& request) {
  auto text = detail::fetch_cloud_text(compat, client, request, nullptr);
  if (!text) return std::unexpected(std::get<CloudReadError>(std::move(text.error())));
  auto record = cloud::read_answer<T>(*text);
  if (!record) return std::unexpected(detail::undecodable_answer(record.error()));
  return std::move(*record);
}

// The same read of a cloud session's class, ended within a few milliseconds of `stop` being set.
std::variant<cloud::CloudClass, CloudReadError, ReadStopped> get_cloud_json_cancellable(
    ServerCompatState& compat, const http::Client& client, const http::Request& request,
    const corvale_core::runtime::StopFlag& stop);

}  // namespace corvale_desktop::cloud
