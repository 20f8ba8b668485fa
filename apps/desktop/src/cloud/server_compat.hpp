#pragma once

// What the program knows of the cloud server's release: the server's release, the oldest desktop
// release it accepts, the record kinds of its change feed, and the verdict whether this build and
// that server fit together. The server release check feeds it from the server's health answers;
// the release gate reads the verdict; the page sees it through `server_compat` and the
// "server-compat-changed" event, sent outside the lock after every change of the revision.
//
// A change of the checked base address (at start with a sign-in, at every sign-in, when the check
// adopts an address) starts a new base generation: the verdict returns to unknown, and results of
// checks started for an older generation, or older than the newest applied check, are dropped.
//
// One ServerCompatState lives per process (server_compat_state()); tests make their own.

#include "base/runtime/sync.hpp"
#include "context/events.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvale_desktop::cloud {

// The oldest server release this build works with: one line, "X.Y.Z" or "none", then a line feed.
inline constexpr std::string_view kMinServerReleaseLine = "2.18.0\n";
inline constexpr std::string_view kMinServerRelease = "2.18.0";

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;

  friend auto operator<=>(const ReleaseVersion&, const ReleaseVersion&) = default;
};

// "X.Y.Z": three decimal parts without sign, blank, suffix or leading zero, each within 64 bits.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);
std::optional<std::uint64_t> parse_release_number(std::string_view piece);
std::string to_text(const ReleaseVersion& release);

// MIN_SERVER_RELEASE of this build; none when the build names none. A malformed line stops the
// program (a build defect).
std::optional<ReleaseVersion> read_min_server_release();

enum class SyncKind : std::uint8_t { driver, kart_profile, driver_weight, track_log_entry, people_tombstone };

// A server's answer as far as it was usable: its release, the minimum desktop release, the sync
// kinds (none when the server lists none).
struct HealthObservation {
  std::optional<ReleaseVersion> release;
  std::optional<ReleaseVersion> min_desktop;
  std::optional<std::vector<SyncKind>> sync_kinds;
};

// The health answer (status 200, one JSON object) read; none when it is unusable.
std::optional<HealthObservation> decode_health_answer(std::uint16_t status, std::string_view body);

// White space trimmed; an absolute URL in canonical form (scheme and host in lower case, default
// port dropped); then every trailing "/" cut.
std::string normalise_base_address(std::string_view address);

// One check's result: no answer, or the HTTP status with the body.
struct HealthResult {
  std::optional<std::uint16_t> status;  // none: no answer
  std::string body;
};

// The sync kinds as known: unknown (monostate), none listed (nullopt), or the kinds.
using KnownSyncKinds = std::variant<std::monostate, std::optional<std::vector<SyncKind>>>;

class ServerCompatState {
 public:
  ServerCompatState();

  using EventSender = std::function<void(const events::ServerCompatRecord&)>;
  // Replaces the sender of "server-compat-changed".
  void install_event_sender(EventSender sender);

  events::ServerCompatRecord snapshot() const;

  // At start: marks the check started; a given address changes the base address.
  void start_release_check_base(const std::optional<std::string>& base_address);
  // At sign-in: changes the base address, then wakes the check task.
  void switch_release_check_base(std::string_view base_address);
  // The check task's adoption: changes the base address only when it differs from the stored one.
  void adopt_release_check_base(std::string_view base_address);
  std::optional<std::string> stored_base_address() const;

  // A check starting: the stored base address with the check's generation and sequence number;
  // none when no base address is stored.
  struct CheckTicket {
    std::string base_address;
    std::uint64_t generation = 0;
    std::uint64_t sequence = 0;
  };
  std::optional<CheckTicket> begin_check();
  // Applies a check's result (dropped when late), then wakes every gate waiter.
  void apply_health_observation(const CheckTicket& ticket, const HealthResult& result);

  KnownSyncKinds server_sync_kinds(std::string_view base_address) const;

  // The gate's view, under the lock: whether the request waits for a check (ordinary path under
  // the base address, check started, no check completed for this generation) and whether the
  // releases do not fit.
  struct GateView {
    bool under_base = false;  // an ordinary path under the checked base address
    bool waiting = false;
    bool refused = false;
  };
  GateView gate_view(std::string_view normalised_url) const;

  const corvale_core::runtime::Notifier& change_signal() const { return changed_; }

  // The re-check trigger: one kept wake-up for the check task.
  void fire_recheck();
  // Waits at most `timeout` for the trigger; true (and the wake-up consumed) when it fired.
  bool wait_for_recheck(std::chrono::milliseconds timeout);

 private:
  // Under the lock: the common change of base address. True when the revision changed.
  bool change_base_locked(const std::optional<std::string>& address);
  events::ServerCompatRecord snapshot_locked() const;
  void emit(const events::ServerCompatRecord& record, const EventSender& sender) const;

  mutable std::mutex mutex_;
  std::optional<ReleaseVersion> min_server_release_;
  ReleaseVersion app_release_;
  // Observed releases: unset optional = not observed; set to nullopt inside = none reported.
  std::optional<std::optional<ReleaseVersion>> server_release_;
  std::optional<std::optional<ReleaseVersion>> min_desktop_;
  KnownSyncKinds sync_kinds_;
  events::ServerCompatVerdict verdict_ = events::ServerCompatVerdict::unknown;
  std::uint64_t revision_ = 0;
  std::optional<std::string> base_address_;
  std::uint64_t base_generation_ = 0;
  std::uint64_t check_seq_ = 0;
  std::optional<std::uint64_t> latest_check_seq_;
  std::optional<std::uint64_t> checked_generation_;
  bool check_started_ = false;
  EventSender event_sender_;

  corvale_core::runtime::Notifier changed_;
  std::mutex recheck_mutex_;
  std::condition_variable recheck_cv_;
  bool recheck_pending_ = false;
};

// The process's one record.
ServerCompatState& server_compat_state();

// A copy of the process record; the answer of `server_compat`.
events::ServerCompatRecord snapshot_server_compat();

// Whether a URL lies under the checked base address and, if so, whether its path is exempt from
// the release gate.
enum class RequestPlace { elsewhere, exempt, ordinary };
RequestPlace classify_cloud_request_url(const std::optional<std::string>& base_address, std::string_view url);

}  // namespace corvale_desktop::cloud
