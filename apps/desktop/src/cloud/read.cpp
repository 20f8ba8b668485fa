/*
 * Sends one cloud request and sorts its outcome into body text, a CloudReadError or a stop. Both
 * JSON reads go through fetch_cloud_text, the cancellable one with a stop flag and the template in
 * the header with none, and decode the text afterwards. A body that does not decode becomes
 * Unreadable, like an oversized one.
 */
#include "cloud/read.hpp"

#include <type_traits>

#include "base/text.hpp"
#include "cloud/client.hpp"
#include "cloud/server_check.hpp"

namespace corvale_desktop::cloud {

namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::string describe_cloud_read_error(const CloudReadError& error) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, CloudReadError::Unauthorized>) {
          return "the cloud answered with status 401";
        } else if constexpr (std::is_same_v<K, CloudReadError::NotFound>) {
          return "the cloud answered with status 404";
        } else if constexpr (std::is_same_v<K, CloudReadError::Status>) {
          return "the cloud answered with status " + std::to_string(kind.code) + ": " + kind.body;
        } else if constexpr (std::is_same_v<K, CloudReadError::TimedOut>) {
          return "the cloud did not answer in time";
        } else {
          // NoAnswer and Unreadable land here. An alternative added without a `message` member
          // stops the build until it gets its own branch.
          return kind.message;
        }
      },
      error.kind);
}

CloudReadError describe_cloud_error(const http::Failure& failure) {
  // Tested first, because the stage and timeout tests below could otherwise report an oversized
  // answer as NoAnswer.
  if (failure.kind == http::FailureKind::too_large) {
    return {CloudReadError::Unreadable{"the cloud's response was not understood: " + failure.description}};
  }
  const bool unsent = failure.stage == http::Stage::build || failure.stage == http::Stage::redirect;
  // A timeout while connecting gives NoAnswer, a timeout after it goes on to TimedOut, and a
  // failure at the build or redirect stage skips this branch.
  if (!unsent && (!failure.is_timeout() || failure.is_connect())) {
    return {CloudReadError::NoAnswer{failure.description}};
  }
  if (failure.is_timeout()) return {CloudReadError::TimedOut{}};
  return {CloudReadError::Unreadable{failure.description}};
}

namespace detail {

std::expected<std::string, std::variant<CloudReadError, ReadStopped>> fetch_cloud_text(
    ServerCompatState& compat, const http::Client& client, const http::Request& request,
    const corvale_core::runtime::StopFlag* stop) {
  // A stop that is already set ends the read before a request goes out.
  if (stop != nullptr && stop->stop_requested()) return std::unexpected(ReadStopped{});
  auto sent = send_gated_cloud_request(compat, client, request, stop);
  if (!sent) {
    if (std::holds_alternative<ReleaseMismatch>(sent.error())) {
      return std::unexpected(CloudReadError{CloudReadError::NoAnswer{std::string(kReleaseMismatch)}});
    }
    const auto& failure = std::get<http::Failure>(sent.error());
    // Tested before the head, so a stop in the middle of a body is a stop and not a status error.
    // get_cloud_json_gated unwraps the error as CloudReadError and would throw on ReadStopped, so
    // a read without a flag must not end here.
    if (failure.kind == http::FailureKind::cancelled) return std::unexpected(ReadStopped{});
    if (!failure.head) return std::unexpected(describe_cloud_error(failure));
    // The head arrived and the body broke off.
    note_cloud_answer(*failure.head);
    const auto status = failure.head->status;
    if (status == 401) return std::unexpected(CloudReadError{CloudReadError::Unauthorized{}});
    if (status == 404) return std::unexpected(CloudReadError{CloudReadError::NotFound{}});
    // The status outweighs the broken body: a 503 cut off midway stays Status 503, with a note in
    // place of the body. A 200 cut off midway is described by its transport failure instead.
    if (!is_success(status)) {
      return std::unexpected(CloudReadError{
          CloudReadError::Status{status, "(the body could not be read: " + failure.description + ")"}});
    }
    return std::unexpected(describe_cloud_error(failure));
  }
  // Noted before the status is sorted, so refusals such as 401 and 404 count as answers too.
  note_cloud_answer(sent->head);
  const auto status = sent->head.status;
  if (status == 401) return std::unexpected(CloudReadError{CloudReadError::Unauthorized{}});
  if (status == 404) return std::unexpected(CloudReadError{CloudReadError::NotFound{}});
  // Converted before the success test because a Status error carries the body text as well.
  std::string text = corvale_core::utf8_lossy(sent->body);
  if (!is_success(status)) return std::unexpected(CloudReadError{CloudReadError::Status{status, std::move(text)}});
  return text;
}

CloudReadError undecodable_answer(const corvale_core::json::JsonError& error) {
  return {CloudReadError::Unreadable{"the cloud's response was not understood: " +
                                     corvale_core::json::to_string(error)}};
}

}  // namespace detail

std::variant<cloud::CloudClass, CloudReadError, ReadStopped> get_cloud_json_cancellable(
    ServerCompatState& compat, const http::Client& client, const http::Request& request,
    const corvale_core::runtime::StopFlag& stop) {
  auto text = detail::fetch_cloud_text(compat, client, request, &stop);
  if (!text) {
    // Widens the two-way error into the three-way result, keeping whichever alternative it holds.
    return std::visit([](auto failure) -> std::variant<cloud::CloudClass, CloudReadError, ReadStopped> { return failure; },
                      std::move(text.error()));
  }
  // The flag is not looked at again: once the text has arrived, a later stop does not interrupt
  // the decoding.
  auto record = cloud::read_answer<cloud::CloudClass>(*text);
  if (!record) return detail::undecodable_answer(record.error());
  return std::move(*record);
}

}  // namespace corvale_desktop::cloud
