/*
 * Keeps a verdict on the server's release up to date and holds cloud requests back by it. One
 * thread runs rounds that fetch the health answer and apply it to the shared ServerCompatState;
 * request threads read that same state in the gate and sleep on its change signal until a verdict
 * lets them decide. The sender installed at start passes through a lock that the program's
 * shutdown can close, since the checking thread itself is never joined.
 */
#include "cloud/server_check.hpp"

#include "base/log.hpp"
#include "base/numeric.hpp"
#include "cloud/state.hpp"
#include "context/status.hpp"

#include <thread>

namespace corvale_desktop::cloud {

namespace {

namespace log = corvale_core::log;
constexpr std::string_view kCheckTarget = "corvale_desktop::server_check";

std::string_view verdict_log_name(events::ServerCompatVerdict verdict) {
  switch (verdict) {
    case events::ServerCompatVerdict::ok:
      return "Ok";
    case events::ServerCompatVerdict::too_old:
      return "TooOld";
    case events::ServerCompatVerdict::app_too_old:
      return "AppTooOld";
    case events::ServerCompatVerdict::unknown:
      break;
  }
  return "Unknown";
}

}  // namespace

// Without a ticket nothing is sent. With one, a result is applied on every path: a failed transfer
// hands over a default HealthResult, an oversized answer its status with an empty body.
void fetch_server_health(ServerCompatState& compat, const http::Client& client) {
  const auto ticket = compat.begin_check();
  if (!ticket) return;
  HealthResult result;
  std::string body;
  bool too_large = false;
  std::optional<std::uint16_t> status;
  auto ended = client.stream(
      http::Request{"GET", ticket->base_address + "/health", {}, {}, {}},
      [&](const http::Head& head) {
        cloud_reach_clock().note_answered();
        status = head.status;
        if (auto length = head.header("Content-Length")) {
          // A length that is no number parses as 0, so the count of received bytes below still has
          // to enforce the limit. A body of exactly 65536 bytes passes.
          too_large = std::strtoull(length->c_str(), nullptr, 10) > kHealthBodyLimit;
        }
      },
      [&](std::string_view piece) {
        if (too_large || body.size() + piece.size() > kHealthBodyLimit) {
          too_large = true;
          body.clear();
          return true;  // read on and drop: the answer counts as empty
        }
        body.append(piece);
        return true;
      });
  if (ended) {
    result.status = ended->status;
    if (!too_large) result.body = std::move(body);
  }
  compat.apply_health_observation(*ticket, result);
}

// When the wait runs out the request still goes, unless the view says refused; a slow or
// unreachable server therefore delays a request but does not block it by itself.
bool await_server_release_check(ServerCompatState& compat, std::string_view url, std::chrono::milliseconds wait) {
  const std::string normalised = normalise_base_address(url);
  const auto deadline = http::deadline_after(std::chrono::steady_clock::now(), wait);
  while (true) {
    // Read before the view: a change that lands between the two makes the version differ from
    // `seen`, so the wait below does not sleep through it.
    const std::uint64_t seen = compat.change_signal().version();
    const auto view = compat.gate_view(normalised);
    if (!view.under_base) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!view.waiting || now >= deadline) return !view.refused;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast cuts fractions, so 0.4 ms left would become 0; at least 1 ms keeps the loop from
    // spinning until the deadline.
    compat.change_signal().wait_for_change(seen, std::max(left, std::chrono::milliseconds(1)));
  }
}

std::expected<http::Answer, GatedFailure> send_gated_cloud_request(ServerCompatState& compat,
                                                                  const http::Client& client,
                                                                  const http::Request& request,
                                                                  const corvale_core::runtime::StopFlag* stop) {
  // Checked ahead of the gate, so a malformed address fails at once instead of after a wait.
  if (auto allowed = http::check_address(request.url); !allowed) {
    return std::unexpected(http::Failure{http::Stage::build, http::FailureKind::invalid_request, allowed.error(), {}});
  }
  if (!await_server_release_check(compat, request.url)) return std::unexpected(ReleaseMismatch{});
  auto sent = client.send(request, stop);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return std::move(*sent);
}

ServerReleaseCheck::ServerReleaseCheck(std::shared_ptr<CloudState> cloud, ServerCompatState& compat,
                                       std::shared_ptr<corvale_core::runtime::Clock> clock, const http::Client& client)
    : cloud_(std::move(cloud)), compat_(compat), clock_(std::move(clock)), client_(client) {}

void ServerReleaseCheck::round() {
  const auto sign_in = current_sign_in(*cloud_);
  // Taken before the check, so its duration counts towards the interval: a check of 4 s in a 30 s
  // round leaves 26 s to wait.
  round_started_ms_ = clock_->monotonic_ms();
  if (!sign_in) {
    interval_ = kKnownRound;
    return;
  }
  // Only fills an empty base address; one already stored is kept.
  if (!compat_.stored_base_address()) compat_.adopt_release_check_base(sign_in->base_url);
  fetch_server_health(compat_, client_);
  const auto status = compat_.snapshot();
  interval_ = status.state == events::ServerCompatVerdict::unknown ? kUnknownRound : kKnownRound;
  log::debug(kCheckTarget, "server release checked",
             {{"state", verdict_log_name(status.state)},
              {"server_release", status.server_release.value_or("null")},
              {"min_release", status.min_release},
              {"min_desktop", status.min_desktop.value_or("null")}});
}

std::optional<std::int64_t> ServerReleaseCheck::next_round_at_ms() const {
  if (!round_started_ms_) return std::nullopt;
  return corvale_core::numeric::saturating_add(*round_started_ms_, interval_.count());
}

void ServerReleaseCheck::run() {
  while (true) {
    round();
    // The dereference holds because round() sets the start time on every path, signed in or not. A
    // round that outlasted its interval gives zero or less, and the next begins without waiting.
    const std::int64_t left = *next_round_at_ms() - clock_->monotonic_ms();
    if (left > 0) compat_.wait_for_recheck(std::chrono::milliseconds(left));
  }
}

ReleaseCheckEvents::ReleaseCheckEvents(ServerCompatState::EventSender sender) : gate_(std::make_shared<Gate>()) {
  gate_->sender = std::move(sender);
}

// Taking the lock waits for a send in progress; later records find no sender and are dropped.
ReleaseCheckEvents::~ReleaseCheckEvents() {
  std::lock_guard lock(gate_->mutex);
  gate_->sender = nullptr;
}

ServerCompatState::EventSender ReleaseCheckEvents::relay() const {
  // Holds the gate by shared pointer, not `this`, so the installed relay stays valid after the
  // owner is gone. The sender runs under the mutex and must not destroy the owner, which would
  // lock it again on the same thread.
  return [gate = gate_](const events::ServerCompatRecord& record) {
    std::lock_guard lock(gate->mutex);
    if (gate->sender) gate->sender(record);
  };
}

std::shared_ptr<ReleaseCheckEvents> start_server_release_check(std::shared_ptr<CloudState> cloud,
                                                               ServerCompatState::EventSender sender) {
  auto events = std::make_shared<ReleaseCheckEvents>(std::move(sender));
  auto& compat = server_compat_state();
  compat.install_event_sender(events->relay());
  const auto sign_in = current_sign_in(*cloud);
  compat.start_release_check_base(sign_in ? std::optional<std::string>(sign_in->base_url) : std::nullopt);
  // Sender and base address are set before the thread starts, so its first round already finds
  // both. `cloud` is moved only here, after the sign-in was read from it.
  std::thread([cloud = std::move(cloud), &compat] {
    ServerReleaseCheck check(cloud, compat, corvale_core::runtime::system_clock());
    check.run();
  }).detach();
  return events;
}

}  // namespace corvale_desktop::cloud
