/*
 * Sends a page's request to the cloud under the current sign-in and turns each outcome into a
 * local answer. forward_seam_request_task waits for the cloud state, then
 * forward_seam_request_to_cloud checks the request, sends it through exchange_with_cloud and
 * leaves an arrived status to answer_cloud_status. The sign-in read at the start is carried to the
 * end, so that expiring it or emptying the cache cannot touch one that replaced it meanwhile. The
 * cache functions share state.cloud_answer_cache and reach it only inside run_signed_in.
 */
#include "seam/cloud_forward.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "cloud/auth.hpp"
#include "cloud/server_check.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::seam {

namespace log = corvale_core::log;
namespace db = corvale_core::db;

namespace {

constexpr std::string_view kRadarPath = "/weather/radar";

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// An HTTP method token: one or more of the characters a token allows.
bool is_method_token(std::string_view method) {
  // all_of is true for an empty range, so an empty method has to be refused here.
  if (method.empty()) return false;
  constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return std::all_of(method.begin(), method.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
           kMarks.find(c) != std::string_view::npos;
  });
}

std::string forwarded_path(std::string_view cloud_path, std::string_view query) {
  std::string path(cloud_path);
  // The query comes without its '?' and is added unescaped: "/weather" with "a=1" gives
  // "/weather?a=1". An empty query leaves no trailing '?'.
  if (!query.empty()) {
    path += '?';
    path += query;
  }
  return path;
}

// The answer of an exchange whose answer head arrived.
SeamAnswer answer_cloud_status(cloud::CloudState& state, const std::optional<LibraryHandle>& library,
                               const cloud::CloudSignIn& sign_in, std::string_view method, std::string_view cloud_path,
                               const CloudExchange& exchange) {
  // The order of the checks matters. A 401 counts whatever became of its body, and a body that was
  // too large is absent too, so testing for success first would report it as an unreachable cloud.
  const std::uint16_t status = exchange.status;
  if (status == 401) {
    log::info(kCloudLogTarget, "the cloud refused the sign-in on a forwarded weather request",
              {{"method", method}, {"path", cloud_path}});
    mark_seam_sign_in_expired(library, state, sign_in);
    // The page gets 503 rather than 401, with the fixed text that log_seam_answer recognises and
    // logs at debug level.
    return answer_error(503, kSignInExpired);
  }
  if (exchange.too_large) {
    log::info(kCloudLogTarget,
              "the answer to a forwarded weather request passed its bound; it was not read on",
              {{"method", method}, {"path", cloud_path}, {"status", status}});
    return answer_error(502, kCloudAnswerTooLarge);
  }
  if (is_success(status)) {
    // A success whose body broke off is not passed on as an empty success.
    if (!exchange.body) {
      log::info(kCloudLogTarget, "the answer to a forwarded weather request did not arrive",
                {{"method", method}, {"path", cloud_path}, {"error", exchange.error}});
      return answer_error(503, kCloudUnreachable);
    }
    // A change accepted by the cloud can make the cached answer stale, so a POST answered with 201
    // empties it while a GET leaves it. The comparison is case-sensitive.
    if (method != "GET") clear_cached_cloud_answer(state, sign_in);
    return SeamAnswer{status, std::vector<std::uint8_t>(exchange.body->begin(), exchange.body->end())};
  }
  log::info(kCloudLogTarget, "the cloud answered a forwarded weather request with an error",
            {{"method", method}, {"path", cloud_path}, {"status", status}});
  // Only a 503 on exactly this path gets the radar's own code. Any other error keeps its status,
  // so a 404 stays a 404, but a fixed message replaces the cloud's body.
  if (cloud_path == kRadarPath && status == 503) return answer_radar_unavailable();
  return answer_error(status, kCloudCouldNotAnswer);
}

}  // namespace

std::optional<SeamAnswer> refuse_oversize_forwarded_body(std::span<const std::uint8_t> body) {
  // The limit itself still passes: 262144 bytes are forwarded, 262145 are refused.
  if (body.size() <= kMaxForwardedBody) return std::nullopt;
  return answer_error(413, kBodyTooLarge);
}

cloud::CloudTimeouts forwarded_timeouts(std::chrono::milliseconds timeout) {
  // With 10 seconds in all, connecting may take 3; with 2 seconds in all, both limits are 2, so
  // the connect part never exceeds the whole.
  return cloud::CloudTimeouts{std::min(timeout, kMaxConnectTimeout), timeout};
}

std::optional<std::shared_ptr<cloud::CloudState>> wait_for_cloud_state(const CloudStateCell& cell, std::int64_t deadline_ms,
                                                                const WaitClock& wait) {
  while (true) {
    // The cell is read before the clock, so it is looked at once even when the deadline has
    // already passed, and a state that arrived during the last sleep is still used.
    if (auto state = cell.get()) return state;
    if (wait.clock->monotonic_ms() >= deadline_ms) return std::nullopt;
    wait.sleep(kLibraryWaitStep);
  }
}

SeamAnswer forward_seam_request_task(std::string_view method, std::string_view cloud_path, std::string_view query,
                                     std::span<const std::uint8_t> body, const ApiCells& cells, const WaitClock& wait) {
  // This wait is not taken out of the request's time-out: up to about 5 seconds here can be
  // followed by 10 for the transfer.
  const std::int64_t deadline = wait.clock->monotonic_ms() + kCloudStateWait.count();
  auto state = wait_for_cloud_state(cells.cloud, deadline, wait);
  if (!state) return answer_error(503, kSignInFirst);
  return forward_seam_request_to_cloud(**state, cells.library.get(), *cells.compat, method, cloud_path, query, body,
                                       kForwardTimeout);
}

SeamAnswer forward_seam_request_to_cloud(cloud::CloudState& state, const std::optional<LibraryHandle>& library,
                                         cloud::ServerCompatState& compat, std::string_view method,
                                         std::string_view cloud_path, std::string_view query,
                                         std::span<const std::uint8_t> body, std::chrono::milliseconds timeout,
                                         const corvale_core::runtime::StopFlag* stop) {
  // This one sign-in supplies the address, token and user id of the request and later names what a
  // 401 expires. The checks below come before the client is built, so a refused request never
  // reaches the cloud.
  auto sign_in = cloud::current_sign_in(state);
  if (!sign_in) return answer_error(503, kSignInFirst);
  if (!is_method_token(method)) return answer_error(400, kCloudCouldNotAnswer);
  if (auto refused = refuse_oversize_forwarded_body(body)) return *refused;

  const auto client =
      cloud::build_cloud_client(sign_in->base_url, sign_in->access_token, sign_in->user_id, forwarded_timeouts(timeout));
  const auto request = cloud::cloud_request(client, std::string(method), forwarded_path(cloud_path, query),
                                     cloud::RequestFamily::catalogue, std::string(body.begin(), body.end()));
  const auto exchange = exchange_with_cloud(compat, client.http, request, stop);
  switch (exchange.outcome) {
    // The page sees the same message as for a cloud that gave no answer; only the log tells the
    // two apart.
    case CloudExchange::Outcome::held_by_gate:
      log::info(kCloudLogTarget, cloud::kReleaseMismatch, {{"method", method}, {"path", cloud_path}});
      return answer_error(503, kCloudUnreachable);
    case CloudExchange::Outcome::no_answer:
      log::info(kCloudLogTarget, "a forwarded weather request got no answer from the cloud",
                {{"method", method}, {"path", cloud_path}, {"error", exchange.error}});
      return answer_error(503, kCloudUnreachable);
    case CloudExchange::Outcome::answered:
      break;
  }
  return answer_cloud_status(state, library, *sign_in, method, cloud_path, exchange);
}

CloudExchange exchange_with_cloud(cloud::ServerCompatState& compat, const http::Client& client, const http::Request& request,
                                  const corvale_core::runtime::StopFlag* stop) {
  auto sent = cloud::send_gated_cloud_request(compat, client, request, stop);
  if (sent) {
    cloud::note_cloud_answer(sent->head);
    return {CloudExchange::Outcome::answered, {}, false, sent->head.status, std::move(sent->body)};
  }
  // The other fields keep their defaults, so status is 0 and means nothing for this outcome.
  if (std::holds_alternative<cloud::ReleaseMismatch>(sent.error())) return {CloudExchange::Outcome::held_by_gate};
  const auto& failure = std::get<http::Failure>(sent.error());
  // Without a head there is no status to act on. With one, the exchange counts as answered
  // although the transfer failed, so a 401 whose body broke off still expires the sign-in.
  if (!failure.head) {
    return {CloudExchange::Outcome::no_answer, cloud::cloud_request_error_text(failure), failure.is_connect()};
  }
  cloud::note_cloud_answer(*failure.head);
  // The values are matched to CloudExchange's members by position, so reordering those members
  // changes what is filled here.
  return {CloudExchange::Outcome::answered,
          cloud::cloud_request_error_text(failure),
          false,
          failure.head->status,
          std::nullopt,
          failure.kind == http::FailureKind::too_large};
}

void mark_seam_sign_in_expired(const std::optional<LibraryHandle>& library, cloud::CloudState& state,
                               const cloud::CloudSignIn& refused) {
  // Both the optional and the handle inside it can be empty, and each is tested before the handle
  // is dereferenced.
  if (library && *library) {
    auto marked = corvale_core::library::with_library_lock(
        **library, [&](db::Connection& c) { return cloud::mark_sign_in_expired(c, state, refused); });
    // The step under the lock covers memory and settings together; the memory-only step below is
    // reached just when the library is absent or its lock gave no result.
    if (marked) return;
  }
  cloud::expire_sign_in_in_memory(state, refused);
}

SeamAnswer answer_radar_unavailable() {
  return answer_error_with_code(503, "The radar is not available right now.", "radar_not_available");
}

std::optional<json::JsonValue> read_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                                        std::int64_t now_ms) {
  // There are two layers of optional: the outer is empty when the sign-in is no longer current,
  // the inner when no entry fits. The text is copied out, so it is parsed after the guarded step
  // has ended.
  auto text = cloud::run_signed_in(state, sign_in, [&]() -> std::optional<std::string> {
    const auto& entry = state.cloud_answer_cache;
    // Address and user id must both match, since the same id at another address is a different
    // account.
    if (!entry || entry->base_url != sign_in.base_url || entry->account_user_id != sign_in.user_id) {
      return std::nullopt;
    }
    // The division drops the fraction: an age of 299999 ms counts as 299 and is served, 300000 ms
    // counts as 300 and is not.
    if ((now_ms - entry->stored_at_ms) / 1000 > kCachedAnswerLastSecond) return std::nullopt;
    return entry->answer;
  });
  if (!text || !*text) return std::nullopt;
  auto value = json::parse_json_value(**text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool store_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in, json::JsonValue value,
                               std::int64_t now_ms) {
  // The value is written out before the guarded step, which then only has to replace the entry,
  // whichever account it belonged to.
  std::string text = json::write_value(value);
  return cloud::run_signed_in(state, sign_in, [&] {
           state.cloud_answer_cache = cloud::CachedCloudAnswer{sign_in.base_url, sign_in.user_id, now_ms, std::move(text)};
         }).has_value();
}

// With an outdated sign-in nothing is emptied, as the entry may by then belong to the account that
// followed.
void clear_cached_cloud_answer(cloud::CloudState& state, const cloud::CloudSignIn& sign_in) {
  (void)cloud::run_signed_in(state, sign_in, [&] { state.cloud_answer_cache.reset(); });
}

}  // namespace corvale_desktop::seam
