#pragma once

// The sessions whose laps add up to more than a day: the few whose start says too little of when
// they ran, so that a recording's candidates look for them by their length. Finding them adds up
// every lap of the library, so the answer is kept with the connection until a lap is added or
// removed or changes its session or its time.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// A day, in the laps' milliseconds.
inline constexpr std::int64_t kLongSessionMs = 86'400'000;

struct LongSessions {
  std::vector<std::string> ids;  // live or in the trash, in the order of their ids

  friend bool operator==(const LongSessions&, const LongSessions&) = default;
};

// The sessions whose laps add up to more than kLongSessionMs, read afresh.
std::expected<LongSessions, LibraryError> read_long_sessions(db::Connection& connection);

// The same, kept with the connection until the laps change.
std::expected<std::shared_ptr<const LongSessions>, LibraryError> kept_long_sessions(db::Connection& connection);

}  // namespace corvale_core::library
