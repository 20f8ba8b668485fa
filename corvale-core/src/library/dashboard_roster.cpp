#include "library/dashboard_roster.hpp"

#include <algorithm>
#include <utility>

#include "base/hash.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

RosterEntry roster_entry_from_tally(PilotTally tally) {
  Sha256 hasher;
  return roster_entry_from_tally(std::move(tally), hasher);
}

RosterEntry roster_entry_from_tally(PilotTally tally, Sha256& hasher) {
  hasher.update("pilot:");
  hasher.update(tally.key);
  const Sha256Digest digest = hasher.finish();
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());

  RosterEntry entry{.driver_id = to_string(Uuid(bytes)),
                    .name = std::move(tally.name),
                    .session_count = tally.count};
  if (tally.latest) {
    if (auto text = format_rfc3339(*tally.latest)) {
      entry.last_active = std::move(*text);
      entry.last_session_id = tally.latest_session;
      entry.last_outing = std::move(tally.latest_outing);
    }
  }
  return entry;
}

}  // namespace corvale_core::library
