#pragma once

// The server release check and the release gate. A background task asks the server for its
// release (GET "/health" with the check client: no token, no version header, no redirect) and
// hands the answer to the compatibility record; each round begins at once when the last interval
// ran out: 30 s after the start of a round while the verdict is unknown, else 600 s, or at once
// when a sign-in switched the checked base address.
//
// Every other cloud request but the login, the first password and the two health checks goes
// through send_gated_cloud_request: a request to an ordinary path under the checked base address
// waits (at most 10 s) until a check of that address has completed, and is refused with
// ReleaseMismatch while the verdict is too_old or app_too_old.

#include "base/runtime/clock.hpp"
#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"

#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvale_desktop::cloud {

struct CloudState;

// The gate's refusal.
struct ReleaseMismatch {};
inline constexpr std::string_view kReleaseMismatch =
    "the request waits: the server release and the release of this app do not fit together";

inline constexpr std::chrono::milliseconds kGateWait{10'000};
inline constexpr std::chrono::milliseconds kUnknownRound{30'000};
inline constexpr std::chrono::milliseconds kKnownRound{600'000};
inline constexpr std::size_t kHealthBodyLimit = 65'536;

// One check of the stored base address with `client`; returns when the result was applied.
void fetch_server_health(ServerCompatState& compat, const http::Client& client = check_client());

// The gate: true when the request to `url` may go. Waits at most `wait` for a check.
bool await_server_release_check(ServerCompatState& compat, std::string_view url,
                                std::chrono::milliseconds wait = kGateWait);

using GatedFailure = std::variant<http::Failure, ReleaseMismatch>;

// Sends the request through the gate with the client; the answer (any status), its transport
// failure, or ReleaseMismatch. A set `stop` ends the transfer as a cancelled failure.
std::expected<http::Answer, GatedFailure> send_gated_cloud_request(
    ServerCompatState& compat, const http::Client& client, const http::Request& request,
    const corvale_core::runtime::StopFlag* stop = nullptr);

// The check task's rounds, on an injected clock.
class ServerReleaseCheck {
 public:
  ServerReleaseCheck(std::shared_ptr<CloudState> cloud, ServerCompatState& compat,
                     std::shared_ptr<corvale_core::runtime::Clock> clock, const http::Client& client = check_client());

  // Runs one round: records its start, checks the server when signed in, and sets the interval.
  void round();
  // When the next round is due (monotonic milliseconds); none before the first round.
  std::optional<std::int64_t> next_round_at_ms() const;
  std::chrono::milliseconds interval() const { return interval_; }

  // Runs rounds for ever, waiting for the due time or the re-check trigger in between.
  [[noreturn]] void run();

 private:
  std::shared_ptr<CloudState> cloud_;
  ServerCompatState& compat_;
  std::shared_ptr<corvale_core::runtime::Clock> clock_;
  const http::Client& client_;
  std::optional<std::int64_t> round_started_ms_;
  std::chrono::milliseconds interval_{kKnownRound};
};

// The release check's events reach the window only while the program's states live: the check runs
// for the life of the process, the window and its shell end before it. Once this is destroyed, no
// event goes out, and none is still being sent.
class ReleaseCheckEvents {
 public:
  explicit ReleaseCheckEvents(ServerCompatState::EventSender sender);
  ~ReleaseCheckEvents();
  ReleaseCheckEvents(const ReleaseCheckEvents&) = delete;
  ReleaseCheckEvents& operator=(const ReleaseCheckEvents&) = delete;

  // The sender to install: it passes records on while this lives.
  ServerCompatState::EventSender relay() const;

 private:
  struct Gate {
    std::mutex mutex;
    ServerCompatState::EventSender sender;
  };
  std::shared_ptr<Gate> gate_;
};

// At start: installs the event sender, sets the base address of the current sign-in (or none) and
// starts the check task on a thread of its own, for the life of the process. The answer stops the
// events when the program keeps it among its states.
std::shared_ptr<ReleaseCheckEvents> start_server_release_check(std::shared_ptr<CloudState> cloud,
                                                               ServerCompatState::EventSender sender);

}  // namespace corvale_desktop::cloud
