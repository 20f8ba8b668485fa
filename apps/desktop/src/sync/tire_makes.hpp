#pragma once

// The tyre-make pass: sends each tyre-make choice made on this computer ("POST {base}/tire-makes"),
// oldest first, clearing the waiting mark of each choice the cloud stored or refused; then reads
// the account's list ("GET {base}/tire-makes", a body of at most kMaxTireMakesBody bytes) and
// replaces the stored list with it, keeping the rows whose choices still wait. One pass runs at a
// time in the whole process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "cloud/client.hpp"
#include "cloud/server_compat.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"

namespace corvale_desktop::sync {

inline constexpr std::string_view kSyncTireMakesTarget = "corvale_desktop::sync_tire_makes";
inline constexpr std::size_t kMaxTireMakesBody = 1'048'576;

struct TireMakesReport {
  std::uint64_t sent = 0;     // choices the cloud stored
  std::uint64_t refused = 0;  // choices the cloud refused (400)
  std::uint64_t makes = 0;    // names in the list answer
  std::uint64_t failed = 0;   // failed requests and unusable answers
  bool read = false;          // the list was read and stored
  std::optional<std::chrono::seconds> retry_after;  // the longest Retry-After of a 503 or 429

  friend bool operator==(const TireMakesReport&, const TireMakesReport&) = default;
};

// The report, or "offline", "stopped", "unauthorized", "the library lock was poisoned" or a
// library error's text.
using TireMakesOutcome = std::expected<TireMakesReport, std::string>;

TireMakesOutcome run_tire_makes_sync(const corvale_core::library::LibraryConnection& library,
                                     const cloud::CloudClient& client, cloud::CloudState& state, const cloud::CloudSignIn& sign_in,
                                     cloud::ServerCompatState& compat = cloud::server_compat_state());

void log_tire_makes_pass(const corvale_core::library::LibraryConnection& library, cloud::CloudState& state,
                         const cloud::CloudSignIn& sign_in, const TireMakesOutcome& outcome);

}  // namespace corvale_desktop::sync
