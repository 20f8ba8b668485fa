/*
 * Turns a track GPS capability and a failed cloud read into text, the first through a table lookup
 * and the second by visiting the error's kind.
 */
#include "sync_tracks.hpp"

#include <array>
#include <cstddef>
#include <type_traits>

namespace corvale_desktop {

namespace {

// Indexed by the enumerator's number, so the order here must follow TrackGpsCapability, and a new
// enumerator needs its word at the same position.
constexpr std::array<std::string_view, 6> kCapabilityWords{"available", "signed_out", "not_admin",
                                                           "offline",   "not_found",  "unavailable"};

}  // namespace

std::string_view to_text(TrackGpsCapability capability) {
  return kCapabilityWords[static_cast<std::size_t>(capability)];
}

std::string to_string(const CloudReadError& error) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, CloudReadError::Unauthorized>) {
          return "the cloud answered with status 401";
        } else if constexpr (std::is_same_v<K, CloudReadError::NotFound>) {
          return "the cloud answered with status 404";
        } else if constexpr (std::is_same_v<K, CloudReadError::Status>) {
          return "the cloud answered with status " + std::to_string(kind.code) + ": " + kind.body;
        } else if constexpr (std::is_same_v<K, CloudReadError::Request>) {
          return kind.message;
        } else {
          // Takes every kind not named above, so a kind added to the variant would compile and
          // read as a timeout until it gets its own branch.
          return "the cloud did not answer in time";
        }
      },
      error.kind);
}

}  // namespace corvale_desktop
