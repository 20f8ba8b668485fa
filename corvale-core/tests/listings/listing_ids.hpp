#pragma once

// Ids that the listing tests share.

#include <string>
#include <string_view>

namespace corvale_core::library::listing_ids {

inline constexpr std::string_view kTrackB = "7ac07ac0-0000-4000-8000-000000000002";

// The session id numbered n.
inline std::string id(int n) {
  std::string digits = std::to_string(n);
  return "5e55105e-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

}  // namespace corvale_core::library::listing_ids
