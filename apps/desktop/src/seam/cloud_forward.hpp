#pragma once

// Passing a local API request on to the cloud account, and what hangs on it: the sign-in that the
// cloud refused is marked expired (only while it is still the current one), the radar's own "not
// available" answer, and the one cached cloud answer that the dashboard reads and fills and that
// every successful changing request passed to the cloud empties.
//
// The step never holds the library lock or the sign-in lock across a request, and it always
// answers: every failure is one of the local API's error answers. The cloud's successful answer
// goes back to the page unchanged; its error bodies are never passed on.
//
// A body bound for the cloud is capped at kMaxForwardedBody bytes: a larger one is refused with
// 413 before anything is sent.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/json/json.hpp"
#include "base/runtime/sync.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "seam/answer.hpp"
#include "seam/handler.hpp"

namespace corvale_desktop::seam {

inline constexpr std::string_view kCloudLogTarget = "corvale_desktop::seam::cloud";

inline constexpr std::string_view kCloudUnreachable = "This computer cannot reach the cloud.";
inline constexpr std::string_view kCloudCouldNotAnswer = "The cloud could not answer this request.";
inline constexpr std::string_view kCloudAnswerTooLarge = "The cloud's answer is too large to pass on.";
inline constexpr std::string_view kBodyTooLarge = "The request body is too large.";

// The largest body passed on to the cloud: the page's cloud-bound bodies are small JSON objects.
inline constexpr std::size_t kMaxForwardedBody = 256 * 1024;

inline constexpr std::chrono::milliseconds kCloudStateWait{5'000};
inline constexpr std::chrono::milliseconds kForwardTimeout{10'000};
inline constexpr std::chrono::milliseconds kMaxConnectTimeout{3'000};
// How long a cached cloud answer counts: while its age in whole seconds is at most 299.
inline constexpr std::int64_t kCachedAnswerLastSecond = 299;

// 413 "The request body is too large." for a body over kMaxForwardedBody; none otherwise.
std::optional<SeamAnswer> refuse_oversize_forwarded_body(std::span<const std::uint8_t> body);

// The connect and whole-request time-outs of a request with `timeout` in all: the connect part at
// most 3 seconds.
cloud::CloudTimeouts forwarded_timeouts(std::chrono::milliseconds timeout);

// Looks at the cell every 50 ms until it is filled or the monotonic deadline has passed.
std::optional<std::shared_ptr<cloud::CloudState>> wait_for_cloud_state(const CloudStateCell& cell, std::int64_t deadline_ms,
                                                                const WaitClock& wait);

// The route body of the weather, weather-location and radar paths: waits up to 5 s for the sign-in
// state, then forwards with a 10-second time-out.
SeamAnswer forward_seam_request_task(std::string_view method, std::string_view cloud_path, std::string_view query,
                                     std::span<const std::uint8_t> body, const ApiCells& cells, const WaitClock& wait);

// The forwarding step (see the module comment). `stop` ends the transfer early (a caller's own
// deadline); the answer is then the unreachable one.
SeamAnswer forward_seam_request_to_cloud(cloud::CloudState& state, const std::optional<LibraryHandle>& library,
                                         cloud::ServerCompatState& compat, std::string_view method,
                                         std::string_view cloud_path, std::string_view query,
                                         std::span<const std::uint8_t> body, std::chrono::milliseconds timeout,
                                         const corvale_core::runtime::StopFlag* stop = nullptr);

// Records that the cloud refused `refused`: expired in memory and in the settings under the
// library lock, in memory only without a usable library; nothing when another sign-in is current.
void mark_seam_sign_in_expired(const std::optional<LibraryHandle>& library, cloud::CloudState& state,
                               const cloud::CloudSignIn& refused);

// 503 {"code":"radar_not_available","error":"The radar is not available right now."}
SeamAnswer answer_radar_unavailable();

// The cached cloud answer of `sign_in`'s account while `sign_in` is the current one and the entry
// is fresh at `now_ms` (monotonic).
std::optional<json::JsonValue> read_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                                        std::int64_t now_ms);
// Replaces the entry while `sign_in` is the current one; true when stored.
bool store_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in, json::JsonValue value,
                               std::int64_t now_ms);
// Empties the entry while `sign_in` is the current one.
void clear_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in);

// One request sent through the release gate, as the cloud-backed routes read it. Every answer
// whose head arrived has been noted (reach and server clock).
struct CloudExchange {
  enum class Outcome { held_by_gate, no_answer, answered };
  Outcome outcome = Outcome::no_answer;
  std::string error;  // no_answer, or the reason the body did not arrive
  bool connect_failed = false;  // no_answer: no connection to the cloud could be made
  std::uint16_t status = 0;
  std::optional<std::string> body;  // answered: none when the body did not arrive
  bool too_large = false;           // answered: the body passed the request's bound and was not read on
};
CloudExchange exchange_with_cloud(cloud::ServerCompatState& compat, const http::Client& client, const http::Request& request,
                                  const corvale_core::runtime::StopFlag* stop = nullptr);

// Runs a library step of a cloud-backed route under the library lock: 500 "The library is not
// available." on a poisoned lock, 500 "The library could not answer this request." when the step
// fails unexpectedly.
template <class Step>
auto run_library_step(const LibraryHandle& library, Step&& step)
    -> std::expected<std::invoke_result_t<Step, corvale_core::db::Connection&>, SeamAnswer> {
  try {
    auto result = corvale_core::library::with_library_lock(*library, std::forward<Step>(step));
    if (!result) return std::unexpected(answer_error(500, kLibraryNotAvailable));
    return std::move(*result);
  } catch (...) {
    return std::unexpected(answer_error(500, kCouldNotAnswer));
  }
}

// Runs `step` on a thread of its own and waits at most `limit` for it; none when the limit passed
// first, after raising `stop` so that the abandoned step ends soon. The step must own what it uses.
template <class Step>
auto run_within(Step step, std::chrono::milliseconds limit, const corvale_core::runtime::StopFlag& stop)
    -> std::optional<decltype(step())> {
  using R = decltype(step());
  auto promise = std::make_shared<std::promise<R>>();
  auto result = promise->get_future();
  std::thread([promise, step = std::move(step)]() mutable {
    try {
      promise->set_value(step());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }).detach();
  if (result.wait_for(limit) != std::future_status::ready) {
    stop.request_stop();
    return std::nullopt;
  }
  return result.get();
}

}  // namespace corvale_desktop::seam
