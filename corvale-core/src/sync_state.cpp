/*
 * Converts sync states to their words and back through one shared table.
 */
#include "sync_state.hpp"

#include <array>
#include <cstddef>

namespace corvale_core {

namespace {

// Indexed by enumerator value in both directions, so the order must match SyncState.
constexpr std::array<std::string_view, 5> kWords{"pending", "uploaded", "duplicate", "needs_review", "failed"};

}  // namespace

std::string_view to_text(SyncState state) { return kWords[static_cast<std::size_t>(state)]; }

std::optional<SyncState> parse_sync_state(std::string_view text) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == text) return static_cast<SyncState>(i);
  }
  return std::nullopt;
}

}  // namespace corvale_core
