#pragma once

// What a session upload writes into the session's sync columns: the failed-upload record with its
// shortened reason, the shortening of texts that come from the cloud, and the `metadata` part
// that goes with the file. Plain functions; nothing here touches the library.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "sync.hpp"

namespace corvale_core::library {

// The longest error text kept, and the longest stored answer of the cloud, in bytes.
inline constexpr std::size_t kSyncErrorLimit = 2000;
inline constexpr std::size_t kSyncPayloadLimit = 65'536;

// A text of at most `limit` bytes unchanged; a longer one cut at the last character boundary at
// or below `limit`, followed by "..." (so at most `limit` + 3 bytes, never a split character).
std::string truncate_at_char_boundary(std::string_view text, std::size_t limit);

// The failed upload of the session: state failed, the reason cut at kSyncErrorLimit, no cloud id
// and no stored answer.
SessionSyncUpdate upload_failure_outcome(std::string_view session_id, std::string_view error);

// The compact JSON object sent beside an upload: "kart_profile_id" when the profile's cloud id is
// known, then "racer" only for a pilot set by hand (source "manual"); "{}" with neither.
std::string build_upload_metadata(const std::optional<std::string>& pilot_source,
                                  const std::optional<std::string>& pilot,
                                  const std::optional<std::string>& kart_profile_cloud_id);

}  // namespace corvale_core::library
