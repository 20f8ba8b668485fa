/*
 * Turns a capability into its word by indexing a fixed table.
 */
#include "sync/track_gps.hpp"

#include <array>
#include <cstddef>

namespace corvale_desktop::sync {

namespace {

// Must follow the enumerators' order: not_admin is 2 and picks the third word.
constexpr std::array<std::string_view, 6> kCapabilityWords{"available", "signed_out", "not_admin",
                                                           "offline",   "not_found",  "unavailable"};

}  // namespace

std::string_view to_text(TrackGpsCapability capability) {
  return kCapabilityWords[static_cast<std::size_t>(capability)];
}

}  // namespace corvale_desktop::sync
