#pragma once

// Where a session stands with the cloud: the words of the sessions column `sync_state`, numbered
// from 0 in this order.

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvale_core {

enum class SyncState : std::uint8_t { pending, uploaded, duplicate, needs_review, failed };

// "pending", "uploaded", "duplicate", "needs_review" or "failed".
std::string_view to_text(SyncState state);

// The state of exactly one of the five words; none for any other text.
std::optional<SyncState> parse_sync_state(std::string_view text);

}  // namespace corvale_core
